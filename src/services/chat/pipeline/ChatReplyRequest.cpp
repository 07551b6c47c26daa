/*
 * Carries one chat request to a model service and brings the reply into its stored row. run()
 * turns the rows into model messages, starts a detached coroutine that either reads a stream or
 * asks once, and waits on the completer of a shared Attempt. That coroutine finishes the text,
 * stores it and completes the Attempt; the first completion wins, so an earlier abort decides the
 * outcome. Streamed text passes through a ReplyWriter, which keeps the writes in order. A new
 * request needs start() before run(), since it clears the abort flag run() tests.
 */
#include "services/chat/pipeline/ChatReplyRequest.h"
#include "services/chat/pipeline/ChatImageEncoder.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatRegexRunner.h"
#include "services/chat/pipeline/RequestCompleter.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

namespace {

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

QString contentOf(const Json &row) {
    if (!row.is_object()) return {};
    const auto it = row.find("content");
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    throw std::runtime_error("message content is not text");
}

// The streamed writes of one reply: at most one runs, the newest text waits for it and the
// texts between are dropped. The final write waits until the last streamed one is done.
struct ReplyWriter {
    bool busy = false;
    // Set as the final text is due; from then on submitWrite() refuses streamed texts, which could
    // otherwise overwrite the finished reply.
    bool finalQueued = false;
    std::optional<std::pair<QString, bool>> next; // text, final
    std::optional<QString> failure;               // the first failed write (disk full, read-only)
    std::shared_ptr<RequestCompleter> drained;    // completed when the running pump ends
};

// Takes the waiting text, writes it and looks again, until none waits or a write fails. If B and C
// arrive while A is being written, C replaces B in next and the loop writes A, then C; each text
// holds the whole reply so far, so dropping B loses nothing. Parameters are held by value because
// the coroutine can outlive the call that started it.
QCoro::Task<> pumpWrites(std::shared_ptr<ChatMessageStore> store, std::shared_ptr<ReplyWriter> writer, QString id) {
    while (writer->next && !writer->failure) {
        const auto [text, isFinal] = *writer->next;
        // Emptied before the await: a text submitted during the write lands in next and must not
        // be cleared afterwards.
        writer->next.reset();
        try {
            co_await store->updateMessageContentById(id, text, isFinal, !isFinal);
        } catch (const std::exception &e) {
            qDebug().noquote() << (isFinal ? QStringLiteral("保存回复内容失败: ")
                                           : QStringLiteral("流式响应时更新消息内容失败: ")) +
                                      errorText(e);
            // The stream stops at the first failure: later writes would fail alike.
            writer->failure = errorText(e);
        }
    }
    writer->next.reset();
    writer->busy = false;
    if (const auto drained = std::exchange(writer->drained, nullptr)) drained->complete(true);
}

void submitWrite(const std::shared_ptr<ChatMessageStore> &store, const std::shared_ptr<ReplyWriter> &writer,
                 const QString &id, const QString &text, bool isFinal) {
    if (!store || writer->finalQueued || writer->failure) return;
    writer->next = std::make_pair(text, isFinal);
    if (isFinal) writer->finalQueued = true;
    if (!writer->busy) {
        writer->busy = true;
        // Set before the pump is started, because a pump whose write finishes at once already
        // completes and clears it inside that call.
        writer->drained = std::make_shared<RequestCompleter>();
        fireAndForget(pumpWrites(store, writer, id));
    }
}

// The last write of a reply, after the streamed ones: awaited, so that a reply reported
// stored is stored. False (with the writer's failure set) when a write failed.
QCoro::Task<bool> writeFinal(std::shared_ptr<ChatMessageStore> store, std::shared_ptr<ReplyWriter> writer, QString id,
                             QString text) {
    // Closes the writer to new streamed texts and drops the waiting one; a write already running
    // can't be recalled and is waited for below.
    writer->finalQueued = true;
    writer->next.reset();
    if (writer->busy) {
        const std::shared_ptr<RequestCompleter> drained = writer->drained;
        co_await drained->result();
    }
    // Tested after the wait, because the write just waited for may be the one that failed.
    if (writer->failure) co_return false;
    if (!store) co_return true;
    try {
        // The reply stored whole ends its in-progress record in the same write.
        co_await store->completeReply(id, text);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存回复内容失败: ") + errorText(e);
        writer->failure = errorText(e);
        co_return false;
    }
    co_return true;
}

// The error of a reply that could not be stored, with the text received so far for the user
// to copy (the request is rolled back, the typed text returns to the input box for a retry).
QString unsavedReplyText(const QString &error, const QString &received) {
    // The two-argument arg() fills both places in one pass, so a %1 or %2 inside the error or the
    // reply stays as text.
    return L("回复无法保存（%1）。已收到的文字如下，可复制后重试：\n\n%2",
             "The reply could not be saved (%1). The text received so far follows; copy it before retrying:\n\n%2")
        .arg(error, received);
}

} // namespace

QString ChatReplyRequest::recoveredReplyText(const QString &received) {
    return L("上次的回复未能保存。已收到的文字如下，可复制保留：\n\n%1",
             "The last reply could not be saved. The text received follows; copy it to keep it:\n\n%1")
        .arg(received);
}

namespace {

bool sinkShows(const std::weak_ptr<ChatReplySink> &sink) {
    const auto s = sink.lock();
    return s && s->replyShown();
}

void tellPartWritten(const std::weak_ptr<ChatReplySink> &sink) {
    if (const auto s = sink.lock(); s && s->replyShown()) s->replyPartWritten();
}

QCoro::Task<QString> finishedText(std::shared_ptr<ChatRegexRunner> regex, QString received) {
    QString text = ChatReplyRequest::checkForPatTagAndVibrate(received);
    if (regex && regex->isActive()) text = co_await regex->applySingleText(text);
    co_return text;
}

} // namespace

// What one run shares with its stream: the stream and the waiter of the running request, the
// abort seen by both, and how it ended.
struct ChatReplyRequest::Attempt {
    bool aborted = false;
    std::shared_ptr<RequestCompleter> done = std::make_shared<RequestCompleter>();
    std::optional<AIStream> stream;
    // Text that failed to reach the row; unsavedReply() reads it through m_current until start()
    // drops the Attempt.
    QString unsaved;
    ReplyOutcome outcome;

    // Does nothing once the Attempt is completed, so an error that arrives after an abort doesn't
    // turn the abort into a failure.
    void fail(QString error) {
        if (done->isCompleted()) return;
        outcome.failed = true;
        outcome.error = std::move(error);
        done->complete(false);
    }
    void empty() {
        if (done->isCompleted()) return;
        outcome.failed = true;
        done->complete(false);
    }
    // The finished text into the row; false (with the failure told) when it could not be.
    QCoro::Task<bool> storeFinal(ReplyTarget target, std::shared_ptr<ReplyWriter> writer, QString finalText) {
        const std::shared_ptr<RequestCompleter> keep = done;
        if (!co_await writeFinal(target.store, writer, target.placeholderId, finalText)) {
            unsaved = finalText;
            fail(unsavedReplyText(writer->failure.value_or(QString()), finalText));
            co_return false;
        }
        co_return true;
    }
};

namespace {

// Adds each piece to the text, submits the whole text so far, and at the end finishes and stores
// it. It holds the Attempt, the target and the service itself, so neither the request object nor
// the page has to outlive it.
QCoro::Task<> consumeStream(std::shared_ptr<ChatReplyRequest::Attempt> attempt, AIStream stream, ReplyTarget target,
                            std::weak_ptr<ChatReplySink> sink, std::shared_ptr<AIService> keep) {
    Q_UNUSED(keep);
    auto writer = std::make_shared<ReplyWriter>();
    QString text;
    bool failed = false;
    try {
        while (auto item = co_await stream.next()) {
            // After an abort or a close the loop still reads on until the stream ends, but keeps
            // nothing.
            if (attempt->aborted) continue;
            text += item->content;
            if (writer->failure) {
                // A streamed write failed (disk full, read-only data): stop here.
                stream.cancel();
                failed = true;
                attempt->unsaved = text;
                attempt->fail(unsavedReplyText(*writer->failure, text));
                break;
            }
            // Writes are thinned by the length in UTF-16 units: pieces of 2, 1 and 4 give lengths
            // 2, 3 and 7, and only the 3 is submitted. The lengths skipped are covered by a later
            // write or the final one.
            if (item->content.isEmpty() || !sinkShows(sink) || text.size() % 3 != 0) continue;
            submitWrite(target.store, writer, target.placeholderId, text, false);
            tellPartWritten(sink);
        }
    } catch (const std::exception &e) {
        failed = true;
        attempt->fail(errorText(e));
    }
    attempt->stream.reset();
    if (failed) co_return;
    // Ends with nothing marked as failed, so run() reports neither a reply nor an error; parts
    // already streamed are left in the row here.
    if (attempt->aborted || !sinkShows(sink)) {
        attempt->done->complete(false);
        co_return;
    }
    if (text.isEmpty()) {
        // Nothing arrived: fails like an empty one-piece reply.
        attempt->empty();
        co_return;
    }
    const QString finalText = co_await finishedText(target.regex, text);
    // The rules may suspend; an abort meanwhile has completed the Attempt, and the finished text
    // must not be written then.
    if (attempt->done->isCompleted()) co_return;
    // A failed write after the last piece shows up here, since the loop above looks at the writer
    // only when another piece arrives.
    if (!co_await attempt->storeFinal(target, writer, finalText)) co_return;
    attempt->done->complete(true);
}

// An abort can't cancel this call: no stream is set on the Attempt, so abort() only completes it,
// and an answer that comes later is discarded here.
QCoro::Task<> askOnce(std::shared_ptr<ChatReplyRequest::Attempt> attempt, std::shared_ptr<AIService> service,
                      AIChatRequest request, ReplyTarget target, std::weak_ptr<ChatReplySink> sink) {
    try {
        const AIChatResponse response = co_await service->createChatCompletion(std::move(request));
        if (attempt->aborted) {
            attempt->fail(L("请求已中止", "Request aborted"));
        } else if (!response.content.isEmpty()) {
            const QString finalText = co_await finishedText(target.regex, response.content);
            if (attempt->done->isCompleted()) co_return;
            if (!co_await attempt->storeFinal(target, std::make_shared<ReplyWriter>(), finalText)) co_return;
            tellPartWritten(sink);
            attempt->done->complete(true);
        } else {
            attempt->empty();
        }
    } catch (const std::exception &e) {
        attempt->fail(errorText(e));
    }
}

} // namespace

ChatReplyRequest::ChatReplyRequest() = default;

ChatReplyRequest::~ChatReplyRequest() = default;

RequestOptions RequestOptions::from(const Json &chatRecord, const Json &api, bool withPictures,
                                    std::optional<double> globalTemperature) {
    RequestOptions options;
    options.stream = boolValue(chatRecord, "stream_enabled", true);
    // The API's own temperature counts only when its switch reads true and the value is there;
    // otherwise the global one applies, which may be none. A number is taken as it is and other
    // values are read as text: " 0.7 " gives 0.7, while "0,7" doesn't parse and throws.
    if (str(api, "enableTemperature") == QLatin1String("true") && api.contains("temperature") &&
        !api["temperature"].is_null()) {
        const Json &value = api["temperature"];
        if (value.is_number()) {
            options.temperature = value.get<double>();
        } else {
            bool parsed = false;
            const double number = ChatText::textOf(value).trimmed().toDouble(&parsed);
            if (!parsed) throw AIError(QStringLiteral("Invalid temperature: ") + ChatText::textOf(value));
            options.temperature = number;
        }
    } else {
        options.temperature = globalTemperature;
    }
    const QString visionModel = str(api, "visionModel");
    if (withPictures && !visionModel.isEmpty()) options.model = visionModel;
    else if (api.contains("chatModel") && !api["chatModel"].is_null()) options.model = str(api, "chatModel");
    else options.model = QStringLiteral("gpt-4o-mini");
    return options;
}

// ---- the request ----

void ChatReplyRequest::start() {
    // A run still going isn't stopped here: its coroutine holds the Attempt and ends by itself. A
    // send that noted generation 4 sees 5 after this and knows it was overtaken.
    ++m_generation;
    m_isAborted = false;
    m_abortRequested = false;
    m_abortNotified = false;
    m_current.reset();
}

QString ChatReplyRequest::unsavedReply() const { return m_current ? m_current->unsaved : QString(); }

QCoro::Task<ReplyOutcome> ChatReplyRequest::run(ServicePtr service, RequestOptions options, std::vector<Json> rows,
                                                ReplyTarget target, std::weak_ptr<ChatReplySink> sink) {
    ReplyOutcome outcome;
    if (!service) {
        outcome.failed = true;
        outcome.error = L("无法创建聊天服务", "The chat service could not be created");
        co_return outcome;
    }
    AIChatRequest request;
    request.model = options.model;
    request.temperature = options.temperature;
    for (const Json &row : rows) {
        AIMessage message;
        const QString role = ChatText::field(row, "role");
        message.role = role == QLatin1String("system") ? AIMessageRole::system
                       : role == QLatin1String("user") ? AIMessageRole::user
                                                       : AIMessageRole::assistant;
        message.content = ThinkTagFilter::filter(contentOf(row));
        if (row.is_object() && row.contains("images")) {
            QStringList refs;
            if (row["images"].is_array())
                for (const Json &ref : row["images"]) refs << ChatText::textOf(ref);
            message.imageUrls = co_await ChatImageEncoder::convertImagePathsToBase64(refs);
        }
        request.messages.append(message);
    }
    // Encoding the pictures may suspend, and an abort then finds no Attempt to complete; the flag
    // catches it before anything is sent.
    if (m_isAborted) co_return outcome;

    auto attempt = std::make_shared<Attempt>();
    m_current = attempt;
    if (options.stream) {
        AIStream stream = service->createChatCompletionStream(request);
        // Set before consumeStream() starts, which may run at once and clears it when done; set
        // later, it would leave a finished stream behind.
        attempt->stream = stream;
        fireAndForget(consumeStream(attempt, std::move(stream), std::move(target), std::move(sink), service));
    } else {
        fireAndForget(askOnce(attempt, std::move(service), std::move(request), std::move(target), std::move(sink)));
    }
    const std::shared_ptr<RequestCompleter> done = attempt->done;
    outcome.stored = co_await done->result();
    outcome.failed = attempt->outcome.failed;
    outcome.error = attempt->outcome.error;
    co_return outcome;
}

// ---- errors, abort ----

QString ChatReplyRequest::explainApiError(const Json &apiConfig, const QString &errorTextIn, const QString &prefix) {
    const QString key = str(apiConfig, "apiKey");
    if (key.isEmpty())
        return L("请先到「设置」→「API设置」处左滑设置卡片填写API密钥", "Please set API key before using");
    registerSecret(key);
    QString text = redactSecrets(errorTextIn);
    if (key.size() >= 4) text.replace(key, QStringLiteral("[redacted]"));
    const QString lower = text.toLower();
    struct Kind {
        QStringList keywords;
        const char *zh;
        const char *en;
    };
    static const QList<Kind> kinds = {
        {{"invalid token", "invalid api key", "invalid key", "authentication failed", "unauthorized", "401",
          "incorrect api key", "wrong api key"},
         "可能原因：API密钥（...）无效，请核查密钥是否正确或已失效   ",
         "Possible reason: API key (...) is invalid, please check if the key is correct or has expired "},
        {{"quota exceeded", "insufficient quota", "billing", "rate limit", "exceeded your current quota",
          "maximum monthly", "account balance", "credit"},
         "可能原因：账户额度不足或者请求超过频次限制，请检查账户余额或充值后再试 ",
         "Possible reason: account balance insufficient or request frequency limit exceeded, please check account "
         "balance or recharge and try again "},
        {{"connection", "timeout", "network", "socket", "could not resolve host", "connect", "timed out",
          "connection terminated"},
         "可能原因：网络连接问题，请检查您的网络状态后重试 ",
         "Possible reason: network connection problem, please check your network status and try again "},
        {{"model not found", "invalid model", "unsupported model", "model overloaded", "currently overloaded"},
         "可能原因：模型调用错误，当前选择的模型可能不可用或过载 ",
         "Possible reason: model call error, the current selected model may be unavailable or overloaded "},
    };
    // The first match in list order decides: "401: connection closed" is reported as a key
    // problem, though the network entry has "connection" too. Keywords must be lower case, as the
    // searched text is.
    for (const Kind &kind : kinds)
        for (const QString &keyword : kind.keywords)
            if (lower.contains(keyword)) return L(kind.zh, kind.en) + text;
    return prefix + QStringLiteral(" (API Key: ") + QStringLiteral("...): ") + text;
}

// Without a running request only the flags are set, for run() to find after building its messages.
void ChatReplyRequest::abort() {
    m_isAborted = true;
    m_abortRequested = true;
    if (!m_current) return;
    // Set before cancelling, so a reader woken by cancel() already sees it. An exception from
    // cancel() is swallowed so that the waiter in run() is released all the same.
    m_current->aborted = true;
    if (m_current->stream) {
        try {
            m_current->stream->cancel();
        } catch (...) {
        }
        m_current->stream.reset();
    }
    m_current->done->complete(false);
}

bool ChatReplyRequest::takeAbortNotice() { return !std::exchange(m_abortNotified, true); }

// Doesn't set m_abortRequested, so abortRequested() can tell a call of abort() from a page that
// merely closed.
void ChatReplyRequest::cancelForClose() {
    m_isAborted = true;
    if (!m_current) return;
    m_current->aborted = true;
    if (m_current->stream) m_current->stream->cancel();
    m_current->stream.reset();
    m_current->done->complete(false);
}

// Only removes tags: "Hi<pat/> there<PAT >" becomes "Hi there", while a closing tag stays. If the
// expression fails on a text, that text comes back unchanged.
QString ChatReplyRequest::checkForPatTagAndVibrate(const QString &text) {
    static const EcmaRegex pat = EcmaRegex::compile(QStringLiteral("<pat\\s*/?>"), QStringLiteral("gi"));
    try {
        return pat.replaceAll(text, QString());
    } catch (const std::exception &) {
        return text;
    }
}
