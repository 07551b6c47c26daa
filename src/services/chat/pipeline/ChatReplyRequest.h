#pragma once
// The request of one reply: the rows streamed (or asked in one piece) through a model service
// into the stored reply row, abort and the close of the page, and the provider error hints.
// It takes its options and its target as values and tells a small sink what the page needs
// to hear; it knows no pipeline. A running stream keeps its target, service and state alive,
// so a request cut off by the page's close still ends.

#include "core/Json.h"
#include "services/ai/AIService.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class ChatMessageStore;
class ChatRegexRunner;

// How the reply is asked for, decided once per request.
struct RequestOptions {
    bool stream = true;
    std::optional<double> temperature;
    QString model;

    // From the chat record (`stream_enabled`), its API configuration (`enableTemperature`,
    // `temperature`, `visionModel`, `chatModel`) and the global temperature (none when the
    // global switch is off). Throws AIError "Invalid temperature: ..." for an unreadable one.
    static RequestOptions from(const Json &chatRecord, const Json &apiConfig, bool withPictures,
                               std::optional<double> globalTemperature);
};

// Where the reply goes: the reply row of `store` and the to-database rules applied to the
// finished text (none when `regex` is null or inactive).
struct ReplyTarget {
    std::shared_ptr<ChatMessageStore> store;
    QString placeholderId;
    std::shared_ptr<ChatRegexRunner> regex;
};

// What a running reply tells the page that shows it.
class ChatReplySink {
public:
    virtual ~ChatReplySink() = default;
    // Still shown: false once the page closed (streamed writes stop).
    virtual bool replyShown() const = 0;
    // A part of the reply was written: follow the end of the list when near it.
    virtual void replyPartWritten() = 0;
};

// How a request ended. `stored`: the reply is in its row. `failed` with `error` (a failed
// request or write) or without it (an empty reply).
struct ReplyOutcome {
    bool stored = false;
    bool failed = false;
    std::optional<QString> error;
};

class ChatReplyRequest {
public:
    using ServicePtr = std::shared_ptr<AIService>;

    ChatReplyRequest();
    ~ChatReplyRequest();
    ChatReplyRequest(const ChatReplyRequest &) = delete;
    ChatReplyRequest &operator=(const ChatReplyRequest &) = delete;

    bool isAborted() const { return m_isAborted; }
    bool abortRequested() const { return m_abortRequested; }
    // Counts up with every started request: a send compares it to see whether it was overtaken.
    quint64 generation() const { return m_generation; }

    // A new request: clears the abort flags and the kept unsaved reply.
    void start();
    // Stops the running request: the stream is cancelled and its waiter ends as failed.
    void abort();
    // The page closes: the running request ends as failed.
    void cancelForClose();
    // True the first time it is asked after an abort of this request (the "Request aborted"
    // notice is shown once per request).
    bool takeAbortNotice();

    // Streams (or asks in one piece) `rows` through `service` into the target. The sink is
    // held weakly: a page gone stops the streamed writes. A failed request or write is told in
    // the outcome; only a row that cannot become a model message (content not text) throws.
    QCoro::Task<ReplyOutcome> run(ServicePtr service, RequestOptions options, std::vector<Json> rows,
                                  ReplyTarget target, std::weak_ptr<ChatReplySink> sink);

    // The message an API error is shown with (never holds a character of the key).
    static QString explainApiError(const Json &apiConfig, const QString &errorText, const QString &prefix);
    // The reply without its <pat> tags.
    static QString checkForPatTagAndVibrate(const QString &text);
    // The text of the last reply whose writes failed (kept for the user; empty otherwise).
    QString unsavedReply() const;
    // The error that offers, once, the text a reply had received when an earlier run could not
    // store it whole (an exchange ended at the chat's next opening).
    static QString recoveredReplyText(const QString &received);

    // What one run shares with its stream (defined in the source).
    struct Attempt;

private:
    bool m_isAborted = false;
    bool m_abortRequested = false;
    bool m_abortNotified = false;
    quint64 m_generation = 0;
    std::shared_ptr<Attempt> m_current;
};
