// The chat page's scrolling: jumps and animated runs to the end, following a streamed reply
// only near the end, the scroll-to-bottom button, the user-scrolling flag, the kept distance
// from the end when the viewport changes, and the overlays of the message area.

#include "pages/chat_page/ChatDetailPage.h"

#include "services/chat/ChatScrollRules.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/chat/ChatStatusBar.h"

#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QToolButton>

namespace {
constexpr int kButtonSize = 44;
constexpr int kButtonRight = 8;
constexpr int kFadeTop = 50;
constexpr int kFadeBottom = 32;
} // namespace

void ChatDetailPage::scrollToBottom() {
    if (m_scrollPending) return;
    m_scrollPending = true;
    QPointer<ChatDetailPage> self(this);
    // After the next frame, so rows built for new messages are measured first.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->m_scrollPending = false;
        self->runScrollToBottom();
    });
}

void ChatDetailPage::runScrollToBottom() {
    if (!isMounted()) return;
    m_list->flushPendingUpdates();
    m_list->scrollToEnd(true, ChatScrollRules::kAnimationMs);
    QPointer<ChatDetailPage> self(this);
    // The end may have grown during the run: one last jump when it is off by more than a pixel.
    QTimer::singleShot(ChatScrollRules::kAnimationMs + 20, this, [self] {
        if (!self || !self->isMounted() || self->m_list->isAnimating()) return;
        if (ChatScrollRules::needsFinalJump(self->m_list->scrollOffset(), self->m_list->maxScrollOffset()))
            self->m_list->scrollToEnd();
    });
    if (m_showScrollToBottom) {
        m_showScrollToBottom = false;
        positionOverlays();
    }
}

void ChatDetailPage::scrollToBottomWhenNearBy() {
    if (m_nearByPending) return;
    m_nearByPending = true;
    QPointer<ChatDetailPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->m_nearByPending = false;
        self->runScrollToBottomWhenNearBy();
    });
}

void ChatDetailPage::runScrollToBottomWhenNearBy() {
    if (!isMounted() || m_isUserScrolling) return;
    // The grown bubble counts: measure it before deciding.
    m_list->flushPendingUpdates();
    if (ChatScrollRules::isNearEnd(m_list->scrollOffset(), m_list->maxScrollOffset())) runScrollToBottom();
}

void ChatDetailPage::updateScrollToBottomVisibility() {
    if (!isMounted() || m_scrollPending) return;
    const bool visible = ChatScrollRules::showScrollButton(m_list->scrollOffset(), m_list->maxScrollOffset());
    if (visible == m_showScrollToBottom) return;
    // An animated run to the end hides the button for good.
    if (visible && m_list->isAnimating()) return;
    m_showScrollToBottom = visible;
    positionOverlays();
}

int ChatDetailPage::scrollButtonBottomOffset() const {
    std::optional<double> row;
    if (m_inputContainerHeight) row = *m_inputContainerHeight;
    return int(ChatScrollRules::scrollButtonBottom(0, row));
}

void ChatDetailPage::updateInputContainerHeight() {
    const int h = m_inputBox->inputRow()->isVisible() ? m_inputBox->inputRow()->height() : 0;
    if (h <= 0 || m_inputContainerHeight == h || !isMounted()) return;
    m_inputContainerHeight = h;
    positionOverlays();
}

void ChatDetailPage::setUserScrolling(bool scrolling) {
    if (!isMounted() || scrolling == m_isUserScrolling) return;
    m_isUserScrolling = scrolling;
    if (scrolling) m_userHasScrolled = true;
}

void ChatDetailPage::onListResized(int oldMax, int oldOffset) {
    if (!isMounted() || m_isUserScrolling) return;
    const auto target = ChatScrollRules::keepDistanceTarget(oldMax, oldOffset, m_list->maxScrollOffset(), 0,
                                                            m_list->scrollOffset());
    if (target) m_list->scrollTo(int(*target + 0.5));
}

void ChatDetailPage::updateFadeMask() {
    // The fade over the top 50 and the bottom 32 pixels of the list's own pixels; the stops
    // follow the viewport's height, so this runs when the viewport itself has been resized.
    const int h = std::max(1, m_list->viewport()->height());
    QLinearGradient fade(0, 0, 0, 1);
    fade.setCoordinateMode(QGradient::ObjectMode);
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(std::min(double(kFadeTop) / h, 1.0), Qt::black);
    fade.setColorAt(1 - std::min(double(kFadeBottom) / h, 1.0), Qt::black);
    fade.setColorAt(1, Qt::transparent);
    m_fadeMask->setOpacityMask(QBrush(fade));
}

void ChatDetailPage::positionOverlays() {
    if (!m_list) return;
    // The status bar along the bottom edge of the message area, centred.
    if (m_statusBar->isVisibleTo(m_messageArea)) {
        const int width = std::min(m_statusBar->sizeHint().width(), m_messageArea->width());
        const int height = m_statusBar->sizeHint().height();
        m_statusBar->setGeometry((m_messageArea->width() - width) / 2, m_messageArea->height() - height, width, height);
        m_statusBar->raise();
    }

    // The scroll button: shown it stands at its place, hidden it is slid down by its height and
    // transparent; both move in 250 ms and fade in 200 ms.
    const int x = width() - kButtonRight - kButtonSize;
    const int shownY = height() - scrollButtonBottomOffset() - kButtonSize;
    const QPoint target(x, m_showScrollToBottom ? shownY : shownY + kButtonSize);
    auto *effect = static_cast<QGraphicsOpacityEffect *>(m_scrollButton->graphicsEffect());
    const double opacity = m_showScrollToBottom ? 1.0 : 0.0;
    m_scrollButton->setAttribute(Qt::WA_TransparentForMouseEvents, !m_showScrollToBottom);
    if (m_scrollButton->pos() == target && qFuzzyCompare(effect->opacity() + 1, opacity + 1)) return;
    if (!isVisible()) {
        m_scrollButton->move(target);
        effect->setOpacity(opacity);
        return;
    }
    auto *group = new QParallelAnimationGroup(m_scrollButton);
    auto *slide = new QPropertyAnimation(m_scrollButton, "pos", group);
    slide->setDuration(250);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(target);
    auto *fadeIn = new QPropertyAnimation(effect, "opacity", group);
    fadeIn->setDuration(200);
    fadeIn->setEasingCurve(QEasingCurve::OutCubic);
    fadeIn->setEndValue(opacity);
    group->addAnimation(slide);
    group->addAnimation(fadeIn);
    // A newer move replaces a running one.
    for (QParallelAnimationGroup *old :
         m_scrollButton->findChildren<QParallelAnimationGroup *>(Qt::FindDirectChildrenOnly)) {
        if (old != group) {
            old->stop();
            old->deleteLater();
        }
    }
    group->start(QAbstractAnimation::DeleteWhenStopped);
}
