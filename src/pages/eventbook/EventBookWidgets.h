#pragma once
// Small building blocks shared by the event book screens.

#include <QColor>
#include <QString>
#include <Qt>

class QLabel;
class QWidget;

namespace EventBookWidgets {

// A label that shows plain text, wrapped.
QLabel *plainLabel(const QString &text, QWidget *parent, bool wrap = true);
// "#n" in a small rounded badge.
QLabel *numberBadge(const QString &number, QWidget *parent);

} // namespace EventBookWidgets
