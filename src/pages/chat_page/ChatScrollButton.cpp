/*
 * Provides a round arrow button that slides and fades between a shown and a hidden state. It is
 * constructed fully transparent and click-through, so it stays out of the way until place() asks
 * for the shown state. place() works out the target position and opacity, then jumps or animates
 * to them.
 */
#include "pages/chat_page/ChatScrollButton.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

ChatScrollButton::ChatScrollButton(QWidget *parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("scrollToBottom"));
    setFixedSize(kSize, kSize);
    setIcon(AppIcons::material(QStringLiteral("arrow_downward"), Qt::white, 24));
    setIconSize(QSize(24, 24));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,77); border: none; border-radius: 22px; }"));
    setToolTip(L("回到底部", "Scroll to bottom"));
    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ChatScrollButton::place(QPoint shownPos, bool shown) {
    const QPoint target(shownPos.x(), shown ? shownPos.y() : shownPos.y() + kSize);
    const double opacity = shown ? 1.0 : 0.0;
    // Set before the early return and the animation, so clicks follow the requested state at once
    // and a button still fading out takes none.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // qFuzzyCompare is unreliable against zero, so both sides are shifted by 1: hidden against
    // hidden compares 1 with 1.
    if (pos() == target && qFuzzyCompare(m_opacity->opacity() + 1, opacity + 1)) return;
    if (!parentWidget() || !parentWidget()->isVisible()) {
        move(target);
        m_opacity->setOpacity(opacity);
        return;
    }
    auto *group = new QParallelAnimationGroup(this);
    // No start values are set, so both animations begin from the current position and opacity, and
    // a replacing move carries on from there.
    auto *slide = new QPropertyAnimation(this, "pos", group);
    slide->setDuration(250);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(target);
    auto *fadeIn = new QPropertyAnimation(m_opacity, "opacity", group);
    fadeIn->setDuration(200);
    fadeIn->setEasingCurve(QEasingCurve::OutCubic);
    fadeIn->setEndValue(opacity);
    group->addAnimation(slide);
    group->addAnimation(fadeIn);
    // A newer move replaces a running one.
    for (QParallelAnimationGroup *old : findChildren<QParallelAnimationGroup *>(Qt::FindDirectChildrenOnly)) {
        if (old != group) {
            old->stop();
            old->deleteLater();
        }
    }
    group->start(QAbstractAnimation::DeleteWhenStopped);
}
