#include "widgets/layout/FoldToggle.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace {
constexpr int kArrow = 20;
}

FoldToggle::FoldToggle(const QString &text, bool open, QWidget *parent, int pointSize)
    : ElidedText<QToolButton>(text, parent, Qt::ElideRight) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setCheckable(true);
    setIconSize(QSize(kArrow, kArrow));
    setStyleSheet(pointSize > 0 ? QStringLiteral("font-weight: bold; font-size: %1pt;").arg(pointSize)
                                : QStringLiteral("font-weight: bold;"));
    setChecked(open);
    showArrow();
    // A click of the mouse or a key changes the state without checkStateSet; toggled comes
    // then, and checkStateSet covers setChecked with the signals blocked.
    connect(this, &QToolButton::toggled, this, [this] { showArrow(); });
}

void FoldToggle::checkStateSet() {
    ElidedText<QToolButton>::checkStateSet();
    showArrow();
}

void FoldToggle::showArrow() {
    // Closed: the arrow says the section opens downwards; open: that it folds up again.
    setIcon(AppIcons::material(isChecked() ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                               AppTheme::colors().onSurface, kArrow));
}

void FoldToggle::paintEvent(QPaintEvent *) {
    // The arrow tells the state: no sunken frame while open.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_On;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
