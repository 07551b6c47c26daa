/*
 * Runs an HTTP call and passes its body through an SseReader to an EventMapper, whose items go
 * into an AIStream. A Driver joins these parts and is kept alive by the stream it feeds. onBytes()
 * handles the arriving data, and onFinished() decides whether the body was complete, an error
 * reply, foreign text or cut short. The first failure ends the stream, and later items and
 * failures are dropped.
 */
#include "services/ai/EventStream.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai/AIDiagnostics.h"
#include "services/http/SseReader.h"

namespace {

// Bounds the memory spent on a body that may turn out to be an error reply instead of events.
constexpr qsizetype kHeadKeep = 64 * 1024;

struct Driver final : StreamOut {
    HttpCallPtr call;
    SseReader reader{HttpSettings::maxLineBytes()};
    std::unique_ptr<EventMapper> mapper;
    std::shared_ptr<AIStreamSink> sink;
    QString prefix;
    QByteArray head; // the start of the body while no data line has come
    bool isFailed = false;
    bool stopped = false;
    bool sawDone = false; // an item marked done arrived

    void item(const QString &content, bool isDone) override {
        if (isFailed) return;
        if (isDone) sawDone = true;
        sink->item(AIStreamChatResponse{content, isDone});
    }
    void fail(const QString &message) override {
        if (isFailed) return;
        isFailed = true;
        AIDiagnostics::failure(prefix, message);
        sink->fail(redactSecrets(message));
    }
    bool failed() const override { return isFailed; }

    // For failures the mapper did not raise itself. It gets the chance to close open text first,
    // since item() refuses everything after fail().
    void failFromOutside(const QString &message) {
        if (isFailed) return;
        mapper->beforeFailure(*this);
        fail(message);
    }

    bool onLine(QByteArrayView event, QByteArrayView data) {
        if (isFailed) return false;
        // The mapper may report a failure and still return true, so the flag is checked as well.
        return mapper->onData(event, data, *this) && !isFailed;
    }

    void onBytes(QByteArrayView bytes) {
        if (stopped) return;
        // The count is read before feeding, so the piece that brings the first data line is kept
        // too. With 60 KiB held, a 10 KiB piece adds only 4 KiB.
        if (reader.dataLineCount() == 0 && head.size() < kHeadKeep)
            head.append(bytes.first(std::min<qsizetype>(bytes.size(), kHeadKeep - head.size())));
        const auto handler = [this](QByteArrayView event, QByteArrayView data) { return onLine(event, data); };
        const SseReader::Status status = reader.feed(bytes, handler);
        if (status == SseReader::Status::Ok) return;
        // Set before the abort below, so that an onFinished() caused by it does nothing.
        stopped = true;
        if (status == SseReader::Status::LineTooLong) failFromOutside(HttpText::lineTooLong(reader.maxLineBytes()));
        // A stop without a failure is a regular end, so the consumer gets its remaining items and
        // then std::nullopt.
        if (!isFailed) sink->finish();
        call->abort();
    }

    void onFinished() {
        if (stopped || isFailed) return;
        if (const auto error = call->error()) {
            failFromOutside(*error);
            return;
        }
        const auto handler = [this](QByteArrayView event, QByteArrayView data) { return onLine(event, data); };
        const SseReader::Status status = reader.finish(handler);
        // Finishing the reader can still hand data to the mapper, which may fail on it.
        if (isFailed) return;
        // Without a data line the body may be a plain JSON error: {"error": {"message": "bad
        // key"}} fails the stream with "bad key". Other text fails as not an event stream, and a
        // body with no lines at all ends normally.
        if (status == SseReader::Status::Ok && reader.dataLineCount() == 0) {
            const auto json = parseOutsideJson(head, kHeadKeep);
            if (json && json->is_object() && json->contains("error")) {
                fail(StreamText::errorMessage((*json)["error"]));
                return;
            }
            if (reader.foreignLineCount() > 0) {
                fail(StreamText::notAnEventStream(head));
                return;
            }
        }
        // When the body has no declared length, a dropped connection can look like a normal end.
        // The reply then counts as complete only if an item was marked done or the mapper says
        // that it reached the end.
        if (status == SseReader::Status::Ok && reader.dataLineCount() > 0 && call->bodyHasNoLength() && !sawDone &&
            !mapper->reachedEnd()) {
            failFromOutside(StreamText::cutShort());
            return;
        }
        if (status == SseReader::Status::Ok) mapper->onEnd(*this);
        if (!isFailed) sink->finish();
    }
};

} // namespace

AIStream openEventStream(HttpRequest request, std::unique_ptr<EventMapper> mapper, const QString &failurePrefix) {
    std::shared_ptr<AIStreamSink> sink;
    AIStream stream = AIStream::create(sink);
    auto driver = std::make_shared<Driver>();
    driver->mapper = std::move(mapper);
    driver->sink = sink;
    driver->prefix = failurePrefix;
    driver->call.reset(new HttpCall(std::move(request)));
    // The handlers take a raw pointer because the driver owns the call that stores them; a shared
    // pointer would form a cycle and the driver would never be freed.
    Driver *d = driver.get();
    d->call->setDataHandler([d](QByteArrayView bytes) { d->onBytes(bytes); });
    QObject::connect(d->call.get(), &HttpCall::finished, d->call.get(), [d] { d->onFinished(); });
    sink->setOnCancel([d] {
        // Set first, so that data or a finished signal arising from the abort is ignored.
        d->stopped = true;
        d->call->abort();
    });
    // The local pointer goes away on return, so the stream must own the driver before the call
    // starts.
    sink->keepAlive(driver);
    d->call->start();
    return stream;
}

namespace StreamText {

QString quoted(const QString &text) {
    if (text.size() <= kMaxQuoteChars) return text;
    return text.left(kMaxQuoteChars) + QStringLiteral("…");
}

// A plain text is used as it is and an object gives its non-empty "message"; any other shape is
// quoted as JSON.
QString errorMessage(const Json &error) {
    if (error.is_string()) return quoted(toQString(error.get_ref<const std::string &>()));
    if (error.is_object()) {
        const auto message = error.find("message");
        if (message != error.end() && message->is_string() && !message->get_ref<const std::string &>().empty())
            return quoted(toQString(message->get_ref<const std::string &>()));
    }
    return quoted(dumpJson(error));
}

QString invalidPayload(QByteArrayView payload, const QString &reason) {
    // The cut counts bytes, so it may split a character, which fromUtf8 then shows as a
    // replacement character.
    QString head = QString::fromUtf8(payload.first(std::min<qsizetype>(payload.size(), 200)));
    if (!OutsideJson::isLimitError(reason))
        return L("事件流中的数据不是有效的 JSON：%1", "Invalid JSON in the event stream: %1").arg(head);
    return L("事件流中的数据不是有效的 JSON（%1）：%2", "Invalid JSON in the event stream (%1): %2").arg(reason, head);
}

std::optional<Json> parsePayload(QByteArrayView payload, QString *error) {
    // A payload is one line, which the reader already limits.
    return parseOutsideJson(payload, HttpSettings::maxLineBytes(), error);
}

QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    return dumpJson(value);
}

QString notAnEventStream(const QByteArray &head) {
    const QString start = QString::fromUtf8(head.left(200)).trimmed();
    return L("服务器的响应不是事件流：%1", "The server's reply is not an event stream: %1").arg(start);
}

QString emptyResponse() { return L("接收到空响应", "Empty response received"); }

QString cutShort() { return L("连接在回复完成之前被关闭", "The connection closed before the reply was complete"); }

} // namespace StreamText

AIStream openEventStream(const std::function<HttpRequest()> &build, std::unique_ptr<EventMapper> mapper,
                         const QString &failurePrefix) {
    // build() may throw, as ClaudeService::buildBody does for a bad "max_tokens". The error is
    // logged here and thrown by the first next() of the returned stream.
    try {
        return openEventStream(build(), std::move(mapper), failurePrefix);
    } catch (const std::exception &e) {
        const QString message = redactSecrets(QString::fromUtf8(e.what()));
        AIDiagnostics::failure(failurePrefix, message);
        return AIStream::failed(message);
    }
}
