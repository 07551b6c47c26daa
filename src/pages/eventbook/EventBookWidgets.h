#pragma once
// Small building blocks shared by the event book screens.

#include <QColor>
#include <QString>
#include <Qt>

class QLabel;
class QToolButton;
class QWidget;
class SwipeRow;

namespace EventBookWidgets {

QToolButton *iconButton(QWidget *parent, const QString &name, const QString &icon, const QColor &color,
                        const QString &tip = {});
// A row whose drag to the right asks deletion and whose drag to the left edits.
SwipeRow *swipeRow(QWidget *content, const QString &name);
// A label that shows plain text, wrapped.
QLabel *plainLabel(const QString &text, QWidget *parent, bool wrap = true);
// "#n" in a small rounded badge.
QLabel *numberBadge(const QString &number, QWidget *parent);

} // namespace EventBookWidgets
