#pragma once
// The chat page's message area: the message list with the fade of its edges, the status bar
// along its bottom edge, paging (older messages on request) and scrolling - the two jumps to
// the end of a new list, jumps and animated runs to the end, following a streamed reply only
// near the end, the user-scrolling flag, the kept distance from the end when the viewport
// changes and whether the scroll-to-bottom button is offered. The page fills the rows.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class ChatMessageList;
class ChatStatusBar;
class MessageManager;
class ListEdgeFade;
class QTimer;
struct ChatMessageListData;

class ChatMessageArea : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageArea(QWidget *parent = nullptr);

    ChatMessageList *list() const { return m_list; }
    // Shown and not closing: scrolling and paging act only then.
    void setMounted(bool mounted) { m_mounted = mounted; }
    // What shows through the faded edges of the list (the page's background layers).
    void setFadeBackdrop(QWidget *backdrop);
    // The manager older messages are loaded from.
    void setMessageManager(std::shared_ptr<MessageManager> manager) { m_messageManager = std::move(manager); }

    // ---- rows ----
    // Shows the rows; the paging fields (more to load, loading, the load-more action) are the area's.
    void setRows(ChatMessageListData rows);

    // ---- status bar ----
    void setStatusBarEnabled(bool enabled) { m_statusBarEnabled = enabled; }
    const Json &statusBarFields() const { return m_statusBarFields; }
    // Shows the fields (an empty object hides the bar) and makes room for it under the list.
    void setStatusBarFields(Json fields);

    // ---- paging ----
    bool hasMoreMessages() const { return m_hasMoreMessages; }
    void setHasMoreMessages(bool more) { m_hasMoreMessages = more; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    QCoro::Task<> loadMoreMessages();

    // ---- scrolling ----
    bool initialScrollDone() const { return m_initialScrollDone; }
    // The two jumps to the end of a new list: on the second frame and once more after the
    // rows have settled; then the initial scroll is done.
    void runInitialScroll();
    void finishInitialScroll();
    // After the next frame, so rows built for new messages are measured first.
    void scrollToBottom();
    void scrollToBottomWhenNearBy();
    bool showScrollToBottom() const { return m_showScrollToBottom; }
    // The button was pressed: hides it and runs to the end.
    void scrollButtonPressed();
    bool isUserScrolling() const { return m_isUserScrolling; }

signals:
    // The paging state changed: the page fills the rows again.
    void rowsRequested();
    void initialScrollFinished();
    // Whether the scroll button is offered may have changed.
    void scrollButtonChanged();
    // A mouse release on the area or the list: a tap outside the input.
    void tapped();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runScrollToBottom();
    void runScrollToBottomWhenNearBy();
    void updateScrollToBottomVisibility();
    void setUserScrolling(bool scrolling);
    void onListResized(int oldMax, int oldOffset);
    // Lays the faded edges over the viewport's top and bottom.
    void placeFades();
    void positionStatusBar();

    ChatMessageList *m_list = nullptr;
    ListEdgeFade *m_fadeTop = nullptr;
    ListEdgeFade *m_fadeBottom = nullptr;
    ChatStatusBar *m_statusBar = nullptr;
    QTimer *m_wheelTimer = nullptr;
    std::shared_ptr<MessageManager> m_messageManager;

    Json m_statusBarFields = Json::object();
    bool m_mounted = false;
    bool m_statusBarEnabled = true;
    bool m_hasMoreMessages = true;
    bool m_isLoadingMore = false;
    bool m_initialScrollDone = false;
    bool m_showScrollToBottom = false;
    bool m_isUserScrolling = false;
    bool m_userHasScrolled = false;
    bool m_sliderHeld = false;
    bool m_scrollPending = false;
    bool m_nearByPending = false;
};
