/*
 * Hosts the message list with its edge fades and status bar, loads older messages and decides when
 * the list moves to its end. Scroll requests wait for the next pass of the event loop, are merged
 * by pending flags and are then checked against the mounted state, the reader's own scrolling and
 * ChatScrollRules. Paging state goes out through rowsRequested and comes back when the rows are
 * set, because setRows stamps it on them. Steps that resume later check that the area still exists
 * and is mounted before they act.
 */
#include "pages/chat_page/ChatMessageArea.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatScrollRules.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/chat/ChatStatusBar.h"
#include "widgets/chat/ListEdgeFade.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kFadeTop = 50;
constexpr int kFadeBottom = 32;
// Bottom margin in pixels while the status bar shows. The bar is not in the layout;
// positionStatusBar places it by hand.
constexpr int kStatusBarRoom = 30;
} // namespace

ChatMessageArea::ChatMessageArea(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("messageArea"));
    auto *messageLayout = new QVBoxLayout(this);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(0);
    m_list = new ChatMessageList(this);
    messageLayout->addWidget(m_list);
    installEventFilter(this);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    // The fade over the top 50 and the bottom 32 pixels of the list: strips over the edges, so
    // a streamed bubble repaints only itself (and the strip part it touches).
    m_fadeTop = new ListEdgeFade(ListEdgeFade::Edge::Top, kFadeTop, this);
    m_fadeTop->setObjectName(QStringLiteral("fadeTop"));
    m_fadeBottom = new ListEdgeFade(ListEdgeFade::Edge::Bottom, kFadeBottom, this);
    m_fadeBottom->setObjectName(QStringLiteral("fadeBottom"));
    connect(m_list, &LazyRowList::scrolled, this, &ChatMessageArea::updateScrollToBottomVisibility);
    // The user scrolls while the scroll bar is held and shortly after each wheel turn.
    m_wheelTimer = new QTimer(this);
    m_wheelTimer->setSingleShot(true);
    m_wheelTimer->setInterval(150);
    // When the wheel goes quiet the flag falls back to the slider's state, so a wheel turn during
    // a drag does not end the drag.
    connect(m_wheelTimer, &QTimer::timeout, this, [this] { setUserScrolling(m_sliderHeld); });
    connect(m_list->verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] {
        m_sliderHeld = true;
        setUserScrolling(true);
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        m_sliderHeld = false;
        // A wheel turn just before the release still counts: letting go 50 ms after it keeps the
        // flag set for the remaining 100 ms.
        setUserScrolling(m_wheelTimer->isActive());
    });
    m_statusBar = new ChatStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->hide();
}

// ---------------------------------------------------------------- rows and status bar

void ChatMessageArea::setRows(ChatMessageListData rows) {
    rows.hasMoreMessages = m_hasMoreMessages;
    rows.isLoadingMore = m_isLoadingMore;
    QPointer<ChatMessageArea> self(this);
    // The list keeps this callback with its rows, so it holds a guarded pointer and does nothing
    // once the area is gone.
    rows.onLoadMore = [self] {
        if (self) fireAndForget(self->loadMoreMessages());
    };
    m_list->setData(std::move(rows));
}

void ChatMessageArea::setStatusBarFields(Json fields) {
    m_statusBarFields = std::move(fields);
    // The fields are stored even when the bar is disabled or they are empty. setStatusBarEnabled
    // only changes the flag, so it takes effect at the next call of this method.
    const bool show = m_statusBarEnabled && m_statusBarFields.is_object() && !m_statusBarFields.empty();
    m_statusBar->setFields(show ? m_statusBarFields : Json::object());
    m_statusBar->setVisible(show);
    // Room for the status bar under the list.
    layout()->setContentsMargins(0, 0, 0, show ? kStatusBarRoom : 0);
    positionStatusBar();
    emit scrollButtonChanged();
}

// isVisibleTo asks whether the bar would show if the area did, so it is placed even before the
// page is on screen. The width is capped at the area's: in an area 400 wide, a hint of 200 puts
// the bar at x 100, and a hint of 500 gives width 400 at x 0.
void ChatMessageArea::positionStatusBar() {
    // Along the bottom edge of the area, centred.
    if (!m_statusBar->isVisibleTo(this)) return;
    const int w = std::min(m_statusBar->sizeHint().width(), width());
    const int h = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry((width() - w) / 2, height() - h, w, h);
    m_statusBar->raise();
}

// ---------------------------------------------------------------- paging

QCoro::Task<> ChatMessageArea::loadMoreMessages() {
    // The loading flag is set before the first suspension, so a second request during a load
    // returns here and loads never overlap.
    if (!m_hasMoreMessages || m_isLoadingMore || !m_messageManager) co_return;
    QPointer<ChatMessageArea> self(this);
    // The local copy keeps this manager alive across the await, even if the area is destroyed or
    // given another manager meanwhile.
    std::shared_ptr<MessageManager> manager = m_messageManager;
    m_isLoadingMore = true;
    // The first request makes the rows show the loading state; the one after the load clears it.
    emit rowsRequested();
    bool failed = false;
    try {
        co_await manager->loadMoreMessages();
        // The manager logs and keeps its list on a failure; the reader still has to hear of it.
        failed = manager->lastLoadMoreFailed();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat page - loading older messages failed:"
                             << redactSecrets(QString::fromUtf8(e.what()));
        failed = true;
    }
    // The area may have been destroyed during the await, so from here its members are reached only
    // through self.
    if (!self || !self->m_mounted) co_return;
    // After a failure the flag keeps its value, so the reader can ask for the older messages
    // again.
    if (!failed) self->m_hasMoreMessages = manager->hasMore();
    self->m_isLoadingMore = false;
    emit self->rowsRequested();
    if (failed) ToastUtils::showError(L("加载历史消息失败", "Load history message failed"));
}

// ---------------------------------------------------------------- scrolling

void ChatMessageArea::runInitialScroll() {
    QPointer<ChatMessageArea> self(this);
    // The two nested zero timers wait two passes of the event loop before the first jump. The
    // initial scroll counts as finished after the second jump's delay, even when the reader has
    // scrolled and both jumps were skipped.
    QTimer::singleShot(0, this, [self] {
        QTimer::singleShot(0, self, [self] {
            if (!self || !self->m_mounted) return;
            // A reader who has scrolled (wheel or bar) since opening is not pulled back to the end.
            if (!self->m_userHasScrolled) self->m_list->scrollToEnd();
            QTimer::singleShot(ChatScrollRules::kSecondJumpMs, self, [self] {
                if (!self || !self->m_mounted) return;
                if (!self->m_userHasScrolled) self->m_list->scrollToEnd();
                self->finishInitialScroll();
            });
        });
    });
}

void ChatMessageArea::finishInitialScroll() {
    m_initialScrollDone = true;
    emit initialScrollFinished();
}

void ChatMessageArea::scrollToBottom() {
    // Several calls before the next pass give a single run. The flag is cleared before that run,
    // so a request made during it schedules a new one.
    if (m_scrollPending) return;
    m_scrollPending = true;
    QPointer<ChatMessageArea> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->m_scrollPending = false;
        self->runScrollToBottom();
    });
}

void ChatMessageArea::runScrollToBottom() {
    if (!m_mounted) return;
    // Pending row changes are applied first, so the run aims at the end as it is now.
    m_list->flushPendingUpdates();
    m_list->scrollToEnd(true, ChatScrollRules::kAnimationMs);
    QPointer<ChatMessageArea> self(this);
    // The end may have grown during the run: one last jump when it is off by more than a pixel.
    QTimer::singleShot(ChatScrollRules::kAnimationMs + 20, this, [self] {
        // If the list is still animating, another run is under way and a jump would cut it short;
        // a newer run from here has queued its own check.
        if (!self || !self->m_mounted || self->m_list->isAnimating()) return;
        if (ChatScrollRules::needsFinalJump(self->m_list->scrollOffset(), self->m_list->maxScrollOffset()))
            self->m_list->scrollToEnd();
    });
    if (m_showScrollToBottom) {
        m_showScrollToBottom = false;
        positionStatusBar();
        emit scrollButtonChanged();
    }
}

void ChatMessageArea::scrollToBottomWhenNearBy() {
    // This flag is separate from m_scrollPending, so a conditional request that ends up doing
    // nothing cannot swallow an unconditional scrollToBottom.
    if (m_nearByPending) return;
    m_nearByPending = true;
    QPointer<ChatMessageArea> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->m_nearByPending = false;
        self->runScrollToBottomWhenNearBy();
    });
}

void ChatMessageArea::runScrollToBottomWhenNearBy() {
    // A streamed reply must not pull the list away while the reader is moving it.
    if (!m_mounted || m_isUserScrolling) return;
    // The grown bubble counts: measure it before deciding.
    m_list->flushPendingUpdates();
    if (ChatScrollRules::isNearEnd(m_list->scrollOffset(), m_list->maxScrollOffset())) runScrollToBottom();
}

// The button goes at the press, before the list moves. The pending flag and then the running
// animation keep updateScrollToBottomVisibility from bringing it back on the way down.
void ChatMessageArea::scrollButtonPressed() {
    m_showScrollToBottom = false;
    positionStatusBar();
    emit scrollButtonChanged();
    scrollToBottom();
}

void ChatMessageArea::updateScrollToBottomVisibility() {
    // While a run to the end is pending, the current offset is about to be outdated and must not
    // decide about the button.
    if (!m_mounted || m_scrollPending) return;
    const bool visible = ChatScrollRules::showScrollButton(m_list->scrollOffset(), m_list->maxScrollOffset());
    if (visible == m_showScrollToBottom) return;
    // An animated run to the end hides the button for good.
    if (visible && m_list->isAnimating()) return;
    m_showScrollToBottom = visible;
    positionStatusBar();
    emit scrollButtonChanged();
}

void ChatMessageArea::setUserScrolling(bool scrolling) {
    if (!m_mounted || scrolling == m_isUserScrolling) return;
    m_isUserScrolling = scrolling;
    // This flag is set once and not cleared again, unlike m_isUserScrolling. runInitialScroll
    // reads it to leave a reader who has moved the list where they are.
    if (scrolling) m_userHasScrolled = true;
}

// Runs one pass after the resize, so the old maximum and offset describe the list before its new
// layout and the values read here describe it after.
void ChatMessageArea::onListResized(int oldMax, int oldOffset) {
    if (!m_mounted || m_isUserScrolling) return;
    const auto target = ChatScrollRules::keepDistanceTarget(oldMax, oldOffset, m_list->maxScrollOffset(), 0,
                                                            m_list->scrollOffset());
    // Without a target the list stays put. Adding 0.5 before the cut rounds to the nearest pixel:
    // 120.6 becomes 121, where a plain cast would give 120.
    if (target) m_list->scrollTo(int(*target + 0.5));
}

void ChatMessageArea::setFadeBackdrop(QWidget *backdrop) {
    m_fadeTop->setBackdrop(backdrop);
    m_fadeBottom->setBackdrop(backdrop);
}

void ChatMessageArea::placeFades() {
    if (!m_fadeTop || !m_fadeBottom) return;
    const QWidget *viewport = m_list->viewport();
    // The fades are children of the area, not of the viewport, so the viewport's rectangle is
    // mapped into the area's coordinates first.
    const QRect over(viewport->mapTo(this, QPoint(0, 0)), viewport->size());
    m_fadeTop->place(over);
    m_fadeBottom->place(over);
}

bool ChatMessageArea::eventFilter(QObject *watched, QEvent *event) {
    // Children report events while the area is still being built.
    if (!m_list || !m_statusBar) return QWidget::eventFilter(watched, event);
    if (watched == m_list && event->type() == QEvent::Resize) {
        // Before the list lays out for its new size: keep the distance from the end.
        const int oldMax = m_list->maxScrollOffset();
        const int oldOffset = m_list->scrollOffset();
        QPointer<ChatMessageArea> self(this);
        // The filter sees the resize before the list does. The old values are captured by copy
        // here and compared once the list has handled its new size.
        QTimer::singleShot(0, this, [self, oldMax, oldOffset] {
            if (self) self->onListResized(oldMax, oldOffset);
        });
        positionStatusBar();
        placeFades();
        emit scrollButtonChanged();
    } else if (watched == m_list && event->type() == QEvent::Move) {
        placeFades();
    } else if (watched == m_list->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeFades();
    } else if (watched == m_list->viewport() && event->type() == QEvent::Wheel) {
        setUserScrolling(true);
        // Each wheel turn restarts the 150 ms, so steady scrolling keeps the flag set without
        // gaps.
        m_wheelTimer->start();
    }
    // The release is only observed: the event goes on to its receiver, so clicks inside the list
    // keep working.
    if ((watched == this || watched == m_list->viewport()) && event->type() == QEvent::MouseButtonRelease)
        emit tapped();
    return QWidget::eventFilter(watched, event);
}
