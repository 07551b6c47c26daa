/*
 * Builds the small labels that the event book screens share, with numberBadge layered on
 * plainLabel so both treat their text the same way.
 */
#include "pages/eventbook/EventBookWidgets.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QToolButton>

namespace EventBookWidgets {

QLabel *plainLabel(const QString &text, QWidget *parent, bool wrap) {
    auto *label = new QLabel(text, parent);
    // Left on its default, QLabel guesses the format and would render a text such as <b>x</b> as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

QLabel *numberBadge(const QString &number, QWidget *parent) {
    const auto &colors = AppTheme::colors();
    // Number "3" shows as "#3", unwrapped so that the badge stays on one line.
    auto *badge = plainLabel(QStringLiteral("#") + number, parent, false);
    badge->setObjectName(QStringLiteral("EventNumberBadge"));
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 4px; padding: 1px 6px;")
                             .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
    return badge;
}

} // namespace EventBookWidgets
