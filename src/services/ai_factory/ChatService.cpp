/*
 * Turns a configuration and message maps into a provider request and delivers the reply whole or
 * as a stream. For a stream, openStream builds the service, opens the provider's stream and
 * returns a second, outer stream; the detached coroutine pump carries text from one to the other,
 * through SentenceCutter when sentences are wanted. pump and the outer stream's cancel handler
 * share one StreamOwner, so whichever finishes first disposes the service and the other does
 * nothing. Failure texts pass through errorText before they are logged or shown.
 */
#include "services/ai_factory/ChatService.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai/AIDiagnostics.h"
#include "services/ai_factory/AIServiceFactory.h"

namespace {

// All five marks fit in one UTF-16 unit, so a single QChar is enough to decide. The ASCII full
// stop is not among them, so "3.5" is never split.
bool isEndMark(QChar c) {
    const char16_t u = c.unicode();
    return u == u'。' || u == u'！' || u == u'？' || u == u'!' || u == u'?';
}

// Accepts whole numbers and texts that hold one: " 2048 " gives 2048. A floating-point value such
// as 1000.0, the text "12.5" and a text too large for 64 bits give std::nullopt.
std::optional<qint64> integerOf(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_unsigned()) return qint64(value.get<quint64>());
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = toQString(value.get_ref<const std::string &>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// Provider messages can quote parts of a request, so secrets are removed before the text goes any
// further.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// Disposes the service of one streamed call exactly once.
struct StreamOwner {
    std::shared_ptr<AIService> service;
    bool disposed = false;
    void dispose() {
        // The service is null when the builder threw before one was stored, and then there is
        // nothing to dispose.
        if (disposed || !service) return;
        // Set before the call, so that a dispose which leads back here finds the work already
        // done.
        disposed = true;
        service->dispose();
    }
};

// Hands the provider's pieces on, cut into whole sentences when `cut`, else as they arrive.
QCoro::Task<> pump(AIStream inner, std::shared_ptr<AIStreamSink> sink, std::shared_ptr<StreamOwner> owner, bool cut) {
    // Lives in the coroutine frame, so an unfinished sentence is kept between two pieces of the
    // stream.
    SentenceCutter cutter;
    try {
        while (auto item = co_await inner.next()) {
            // Once the receiver has closed the stream, reading stops, and the check after the loop
            // keeps the unfinished rest from being sent.
            if (!sink->isOpen()) break;
            // Uncut pieces go on as they are, except empty ones. The done flag is not forwarded in
            // either mode; the receiver learns of the end from finish.
            if (!cut) {
                if (!item->content.isEmpty()) sink->item(AIStreamChatResponse{item->content, false});
                continue;
            }
            // Text is added before the done flag is looked at, because the last item may carry
            // both.
            if (!item->content.isEmpty())
                for (const QString &sentence : cutter.add(item->content))
                    sink->item(AIStreamChatResponse{sentence, false});
            // Sends the unfinished rest as soon as the provider reports the end. The flush after
            // the loop then finds nothing left, so the rest is not sent twice.
            if (item->isDone)
                if (auto rest = cutter.flush()) sink->item(AIStreamChatResponse{*rest, false});
        }
        // A body that simply ends still delivers what it said.
        if (sink->isOpen())
            if (auto rest = cutter.flush()) sink->item(AIStreamChatResponse{*rest, false});
        // The service is disposed before finish, so it is already released when the receiver sees
        // the end. The failure path keeps the same order.
        owner->dispose();
        sink->finish();
    } catch (const std::exception &e) {
        owner->dispose();
        const QString message = L("流式请求出错: ", "Stream message error: ") + errorText(e);
        AIDiagnostics::failure(QString(), message);
        sink->fail(message);
    }
}

} // namespace

// Works on the buffer, so a sentence may arrive in several pieces. After "Hi", adding "! How are"
// returns "Hi!" and keeps " How are" for the next call. If a run of marks is split, as in "What?"
// followed by "!", the late mark has no text before it and is dropped.
QStringList SentenceCutter::add(const QString &text) {
    QStringList out;
    m_buffer += text;
    qsizetype start = 0; // start of the current sentence
    // Starts after the characters that earlier calls found free of marks; start stays 0 because
    // the open sentence begins at the front of the buffer.
    qsizetype i = m_scanned;
    while (i < m_buffer.size()) {
        if (!isEndMark(m_buffer[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < m_buffer.size() && isEndMark(m_buffer[end])) ++end;
        // A sentence is its text and the run of marks that ends it; one without text is dropped.
        if (!QStringView(m_buffer).mid(start, i - start).trimmed().isEmpty()) out << m_buffer.mid(start, end - start);
        start = end;
        i = end;
    }
    // Finished sentences are removed in one step after the loop, so the indexes stay valid during
    // the scan.
    if (start > 0) m_buffer.remove(0, start);
    m_scanned = m_buffer.size();
    return out;
}

std::optional<QString> SentenceCutter::flush() {
    // A blank rest is left in the buffer and becomes the start of whatever text is added next.
    if (m_buffer.trimmed().isEmpty()) return std::nullopt;
    QString rest = std::move(m_buffer);
    // A moved-from string has no guaranteed content, so it is cleared explicitly. The scan
    // position must go back to 0 with it, or the next add would skip the beginning of its text.
    m_buffer.clear();
    m_scanned = 0;
    return rest;
}

ChatService::ChatService(ServiceBuilder builder) : m_builder(std::move(builder)) {
    if (!m_builder) m_builder = [](const Json &config) { return AIServiceFactory::createChatService(config); };
}

ChatService::~ChatService() = default;

AIChatRequest ChatService::buildRequest(const Json &config, const Json &messages, std::optional<double> temperature,
                                        bool stream) {
    AIChatRequest request;
    // A temperature passed by the caller wins. The configured one counts only while
    // enableTemperature is the text "true", and may be a number or a text: "0.7" gives 0.7, while
    // a text that is no number leaves the temperature unset.
    if (!temperature && str(config, "enableTemperature") == QLatin1String("true") && config.contains("temperature")) {
        const Json &t = config["temperature"];
        if (t.is_number()) {
            temperature = t.get<double>();
        } else if (t.is_string()) {
            bool ok = false;
            const double value = toQString(t.get_ref<const std::string &>()).trimmed().toDouble(&ok);
            if (ok) temperature = value;
        }
    }
    if (!messages.is_array()) throw AIError(L("消息列表必须是数组", "The messages must be a list"));
    for (const Json &map : messages) request.messages.append(AIMessage::fromMap(map));
    if (!config.is_object() || !config.contains("chatModel") || !config["chatModel"].is_string())
        throw AIError(L("chatModel 必须是文本", "chatModel must be a text"));
    request.model = toQString(config["chatModel"].get_ref<const std::string &>());
    request.temperature = temperature;
    Json extras = Json::object();
    std::optional<qint64> maxTokens;
    if (config.is_object() && config.contains("maxTokens")) maxTokens = integerOf(config["maxTokens"]);
    // A missing maxTokens, or one that is no whole number, becomes 1000, so the request always
    // carries a limit.
    extras["max_tokens"] = maxTokens.value_or(1000);
    if (stream) extras["stream"] = true;
    request.extras = std::move(extras);
    return request;
}

QCoro::Task<QString> ChatService::sendMessage(Json config, Json messages, std::optional<double> temperature) {
    try {
        // The local shared pointer keeps this call's service alive across the await even if
        // another call replaces m_service meanwhile.
        std::shared_ptr<AIService> service(m_builder(config));
        m_service = service;
        const AIChatRequest request = buildRequest(config, messages, temperature, false);
        const AIChatResponse response = co_await service->createChatCompletion(request);
        QString content = response.content;
        co_return content;
    } catch (const std::exception &e) {
        // Failures while building the service or the request arrive here too, so callers see one
        // kind of error with one prefix.
        AIDiagnostics::failure(QStringLiteral("发送消息错误: "), errorText(e));
        throw AIError(L("发送消息出错: ", "Send message error: ") + errorText(e));
    }
}

AIStream ChatService::sendMessageStream(Json config, Json messages, std::optional<double> temperature) {
    return openStream(std::move(config), std::move(messages), temperature, true);
}

AIStream ChatService::sendMessageStreamUncut(Json config, Json messages, std::optional<double> temperature) {
    return openStream(std::move(config), std::move(messages), temperature, false);
}

// Does not throw for a std::exception during setup: a bad configuration or message list comes back
// as a stream that has already failed, so callers handle errors in one place.
AIStream ChatService::openStream(Json config, Json messages, std::optional<double> temperature, bool cut) {
    auto owner = std::make_shared<StreamOwner>();
    AIStream inner;
    try {
        owner->service = std::shared_ptr<AIService>(m_builder(config));
        m_service = owner->service;
        inner = owner->service->createChatCompletionStream(buildRequest(config, messages, temperature, true));
    } catch (const std::exception &e) {
        // Disposes the service when the request or the stream failed after it was built; if the
        // builder itself threw, this does nothing.
        owner->dispose();
        return AIStream::failed(L("流式请求出错: ", "Stream message error: ") + errorText(e));
    }
    std::shared_ptr<AIStreamSink> sink;
    AIStream outer = AIStream::create(sink);
    // Cancelling stops the provider's stream first and then disposes the service. The handler
    // holds its own references, so it works after this function has returned.
    sink->setOnCancel([inner, owner]() mutable {
        inner.cancel();
        owner->dispose();
    });
    // The pump begins running at once, up to its first suspension, so the cancel handler has to be
    // in place before this line. Nobody awaits the task; it reports failures through the sink.
    fireAndForget(pump(inner, sink, owner, cut));
    return outer;
}
