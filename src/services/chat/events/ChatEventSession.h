#pragma once
// The chat page's side of the event engine, one per page: the check before every send
// (unlock and activation on the stored record, saved and announced), the completion check
// after a reply (one pause, then "status" and "prompt"), and the active event that context
// assembly and the page's background read.
//
// One busy flag keeps the checks of a page from overlapping: a check that finds another
// running is skipped. Failures are logged (redacted) and never stop the send or the reply.
//
// It is built with the stores it reads and writes (the chat record, the event books, the
// notebook of the data source) and the page's message model, and tells its sink
// (ChatEventSink) a changed record, a change of what the page shows of the events, and the
// announcements. The page's feature adds its checks to the pipeline's hooks.

#include "core/Json.h"
#include "services/ai/AIService.h"
#include "services/chat/pipeline/ChatPageSink.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class ChatDataSource;
class ChatMessageModel;
class ChatStore;
class EventBookStore;

// What the event checks tell the page and ask of it.
class ChatEventSink : public ChatPageSink {
public:
    // The session stored a changed chat record: it becomes the page's working copy.
    virtual void recordChanged(Json record) = 0;
    // What the page shows of the events changed (the active event and its background).
    virtual void eventsChanged() = 0;
    // The page's summary service, or null while none is made.
    virtual std::shared_ptr<AIService> summaryService() const = 0;
};

class ChatEventSession : public QObject {
    Q_OBJECT
public:
    // The feature's name on the pipeline's hook lists.
    static const QString kName;

    struct Stores {
        // The stored chat record, read before each change and saved with it.
        std::shared_ptr<ChatStore> chats;
        std::shared_ptr<EventBookStore> eventBooks;
        // The chat's notebook (its "eventbook" rows unlock events); may be null.
        std::shared_ptr<ChatDataSource> data;
    };

    // `shown`: the page's message model (its window, hidden continue requests included, is read
    // while the page is shown).
    ChatEventSession(Stores stores, const ChatMessageModel *shown, std::shared_ptr<ChatEventSink> sink, QObject *owner);

    QCoro::Task<> checkAndUpdateEvents();
    // Waits the pause, then runs the "status" and the "prompt" check unless a check runs.
    QCoro::Task<> checkAfterReply();
    QCoro::Task<> checkEventComplete(QString type);
    // The active event of the page's record when it is cached; a miss asks for one load on
    // the next event-loop turn and answers none.
    std::optional<Json> getActiveEvent();

    bool isCheckingEvents() const { return m_isCheckingEvents; }

    // The pause before the completion check (one second).
    static void setPauseForTests(int ms);

private:
    QCoro::Task<> loadActiveEvent();
    QCoro::Task<> runCompletion(QString type);
    std::shared_ptr<AIService> summaryService();
    std::vector<Json> shownMessages() const;

    Stores m_stores;
    QPointer<const ChatMessageModel> m_shown;
    std::shared_ptr<ChatEventSink> m_sink;
    bool m_isCheckingEvents = false;
    std::optional<Json> m_cachedActiveEvent;
    bool m_loadPending = false;
    // The eventData of the last load that found no event; no new load until it changes.
    std::optional<std::string> m_missedFor;
    std::shared_ptr<AIService> m_summaryService;
};
