#pragma once
// The chat page's side of the event engine, one per page: the check before every send
// (unlock and activation on the stored record, saved and announced), the completion check
// after a reply (one pause, then "status" and "prompt"), and the active event that context
// assembly and the page's background read.
//
// One busy flag keeps the checks of a page from overlapping: a check that finds another
// running is skipped. Failures are logged (redacted) and never stop the send or the reply.

#include "core/Json.h"
#include "services/ai/AIService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class ChatPipeline;

class ChatEventSession : public QObject {
    Q_OBJECT
public:
    // The feature's name on the pipeline's hook lists.
    static const QString kName;

    // Makes the session of one page (a child of owner) and adds its hooks to the pipeline:
    // the pre-send check, the active-event provider and the after-reply completion check.
    static ChatEventSession *install(ChatPipeline &pipeline, QObject *owner);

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
    ChatEventSession(ChatPipeline &pipeline, QObject *owner);
    QCoro::Task<> loadActiveEvent();
    QCoro::Task<> runCompletion(QString type);
    std::shared_ptr<AIService> summaryService();

    std::weak_ptr<ChatPipeline> m_pipeline;
    bool m_isCheckingEvents = false;
    std::optional<Json> m_cachedActiveEvent;
    bool m_loadPending = false;
    // The eventData of the last load that found no event; no new load until it changes.
    std::optional<std::string> m_missedFor;
    std::shared_ptr<AIService> m_summaryService;
};
