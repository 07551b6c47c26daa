#pragma once
// The context menu of a manager's row: its entries at the pointer, each run a turn later (the
// row may be rebuilt by then). The menu is named "BrowserRowMenu".

#include <QList>
#include <QPoint>
#include <QString>
#include <functional>

class QWidget;

namespace RowMenu {

struct Entry {
    QString text;
    std::function<void()> action;
};
void popup(QWidget *page, const QPoint &globalPos, const QList<Entry> &entries);

} // namespace RowMenu
