#include "pages/eventbook/EventBookWidgets.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QToolButton>

namespace EventBookWidgets {

QToolButton *iconButton(QWidget *parent, const QString &name, const QString &icon, const QColor &color,
                        const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(AppIcons::feather(icon, color));
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

SwipeRow *swipeRow(QWidget *content, const QString &name) {
    auto *swipe = new SwipeRow(content);
    swipe->setObjectName(name);
    swipe->setBackgrounds(SwipeRow::iconBackground(QColor(Qt::red), QStringLiteral("trash-2"), Qt::white, Qt::AlignLeft),
                          SwipeRow::iconBackground(QColor(Qt::black), QStringLiteral("edit-2"),
                                                   AppTheme::colors().primary, Qt::AlignRight));
    return swipe;
}

QLabel *plainLabel(const QString &text, QWidget *parent, bool wrap) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

QLabel *numberBadge(const QString &number, QWidget *parent) {
    const auto &colors = AppTheme::colors();
    auto *badge = plainLabel(QStringLiteral("#") + number, parent, false);
    badge->setObjectName(QStringLiteral("EventNumberBadge"));
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 4px; padding: 1px 6px;")
                             .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
    return badge;
}

} // namespace EventBookWidgets
