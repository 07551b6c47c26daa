/*
 * Builds a one-off context menu whose picks are queued on the page instead of running inside the
 * menu's own signal.
 */
#include "pages/browser_lists/RowMenu.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace RowMenu {

void popup(QWidget *page, const QPoint &globalPos, const QList<Entry> &entries) {
    auto *menu = new QMenu(page);
    menu->setObjectName(QStringLiteral("BrowserRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(page);
    for (const Entry &entry : entries)
        QObject::connect(menu->addAction(entry.text), &QAction::triggered, page, [guard, action = entry.action] {
            // An entry with an empty action is still listed but does nothing when picked.
            if (guard && action) QMetaObject::invokeMethod(guard, action, Qt::QueuedConnection);
        });
    menu->popup(globalPos);
}

} // namespace RowMenu
