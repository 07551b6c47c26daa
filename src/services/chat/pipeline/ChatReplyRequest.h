#pragma once
// The request of one reply and its flags: start and end of a request, the request streamed or
// in one piece into the stored reply, abort, rollback of the rows of a failed send and the
// provider error hints. One per pipeline; the running stream keeps the pipeline alive, so a
// request cut off by the page's close still ends and rolls back.

#include "core/Json.h"
#include "services/ai/AIService.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatPipeline;
class RequestCompleter;

class ChatReplyRequest {
public:
    using ServicePtr = std::shared_ptr<AIService>;

    explicit ChatReplyRequest(ChatPipeline &pipeline);
    ~ChatReplyRequest();
    ChatReplyRequest(const ChatReplyRequest &) = delete;
    ChatReplyRequest &operator=(const ChatReplyRequest &) = delete;

    // ---- flags ----
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing) { m_isProcessing = processing; }
    bool isRequesting() const { return m_isRequesting; }
    void setRequesting(bool requesting) { m_isRequesting = requesting; }
    bool isAborted() const { return m_isAborted; }
    bool abortRequested() const { return m_abortRequested; }
    // Counts up with every started request: a send compares it to see whether it was overtaken.
    quint64 generation() const { return m_generation; }

    // A new request: clears the abort flags and, while the page is shown, sets the flags.
    void start();
    // The flags go down while the page is shown.
    void end();
    // Stops the running request: the stream is cancelled, its waiter ends as failed, the page
    // hears "Request aborted" once per request.
    void abort();
    // The page closes: the running request ends as failed and the flags go down.
    void cancelForClose();
    // Shows "Request aborted" unless this request already did.
    void notifyAbortOnce();

    // Streams (or asks in one piece) `rows` through `service` into the reply row placeholderId,
    // with the model and temperature of the chat's API configuration `apiConfig`. True for a
    // stored reply; onEmpty and onError hear of an empty or failed one.
    QCoro::Task<bool> run(ServicePtr service, bool withPictures, Json apiConfig, QString placeholderId,
                          std::vector<Json> rows, std::function<bool()> onEmpty, std::function<void(QString)> onError);

    // Ends the request and removes the reply placeholder and the user row; the typed text
    // goes back into the input above what was typed since.
    void rollback(const QString &placeholderId, const std::optional<QString> &userText, const QString &userRowId);
    // Logs the error and shows it with a hint on the page.
    void handleAPIError(const QString &errorText, const QString &prefix);
    // The message handleAPIError shows (never holds a character of the key).
    static QString explainApiError(const Json &apiConfig, const QString &errorText, const QString &prefix);
    // The reply without its <pat> tags.
    static QString checkForPatTagAndVibrate(const QString &text);
    // The text of the last reply whose writes failed (kept for the user; empty otherwise).
    QString unsavedReply() const { return m_unsavedReply; }

private:
    ChatPipeline &m_pipeline;
    bool m_isProcessing = false;
    bool m_isRequesting = false;
    bool m_isAborted = false;
    bool m_abortRequested = false;
    bool m_abortNotified = false;
    std::optional<AIStream> m_currentStream;
    std::shared_ptr<RequestCompleter> m_currentCompleter;
    quint64 m_generation = 0;
    QString m_unsavedReply;
};
