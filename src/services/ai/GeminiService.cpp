/*
 * Turns chat requests into generate-content calls and reads the replies, either whole or chunk by
 * chunk. Both paths share buildBody and post; they part at the reply, which the one-shot call
 * inspects itself and the streamed call hands to GeminiChunkMapper through openEventStream. A
 * one-shot reply that has a candidate but neither text nor a recognised finish reason triggers a
 * second, tiny request, whose outcome picks the error text. The JSON helpers at the top accept
 * values of any kind and answer with null or empty, so the callers need no shape checks of their
 * own before using them.
 */
#include "services/ai/GeminiService.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai/AIDiagnostics.h"

#include <QUrl>
#include <cmath>

namespace {

const QString kOneShotPrefix = QStringLiteral("Gemini请求失败: ");
const QString kStreamPrefix = QStringLiteral("Gemini流式请求失败: ");

// Gives the same empty result for a missing key, a value that is no text and an empty text, so
// callers can only ask whether there is something to show or compare.
std::string stringAt(const Json &object, const char *key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer leads into `object` and is valid only while that lives unchanged. A key holding JSON
// null still gives a non-null pointer, so a caller for whom null means absent has to test
// is_null() too.
const Json *member(const Json &object, const char *key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Only the first candidate is ever used as the answer, even when candidateCount asked for more;
// logReply alone walks through all of them. Null covers a missing, malformed and empty list alike.
const Json *firstCandidate(const Json &reply) {
    const Json *candidates = member(reply, "candidates");
    if (!candidates || !candidates->is_array() || candidates->empty()) return nullptr;
    return &(*candidates)[0];
}

// The joined parts of a candidate: text parts as text, other parts as their JSON.
QString candidateText(const Json &candidate, bool textOnly) {
    QString text;
    const Json *content = member(candidate, "content");
    const Json *parts = content ? member(*content, "parts") : nullptr;
    // A candidate without content, as a blocked one can be, gives an empty text, which the callers
    // take as the sign to look at the finish reason or carry on.
    if (!parts || !parts->is_array()) return text;
    for (const Json &part : *parts) {
        // With textOnly false, the parts {"text":"A"} and {"functionCall":{}} give A followed by
        // the compact JSON of the second; with textOnly true they give just A. The one-shot reply
        // and its log use the first form, the stream and the probe the second.
        if (const Json *t = member(part, "text"); t && t->is_string())
            text += toQString(t->get_ref<const std::string &>());
        else if (!textOnly) text += dumpJson(part);
    }
    return text;
}

QString wrongKind(const char *key) {
    return L("参数 %1 的类型不正确", "The parameter \"%1\" has the wrong kind of value").arg(QString::fromLatin1(key));
}

// A reply of the generate-content API that holds "error" fails with it.
void throwIfError(const Json &reply) {
    // An "error" key that holds null counts as no error.
    if (const Json *error = member(reply, "error"); error && !error->is_null())
        throw AIError(StreamText::errorMessage(*error));
}

// The dump of a one-shot reply; never throws.
void logReply(const Json &reply, qint64 startedMs) {
    AIDiagnostics::dump([&] {
        QStringList lines;
        // At least 1 ms, because the rate below divides by it: a reply within the same
        // millisecond, or a clock set back meanwhile, would otherwise give a zero or negative
        // divisor. 500 characters in 2000 ms are logged as 250.0 chars/s.
        const qint64 elapsed = std::max<qint64>(1, Clock::nowMillis() - startedMs);
        const Json *candidates = member(reply, "candidates");
        qsizetype chars = 0;
        if (candidates && candidates->is_array()) {
            lines << QStringLiteral("candidates: %1").arg(candidates->size());
            int index = 0;
            for (const Json &candidate : *candidates) {
                const QString text = candidateText(candidate, false);
                chars += text.size();
                lines << QStringLiteral("[%1] finishReason=%2 length=%3 text=%4 safety=%5")
                             .arg(index++)
                             .arg(toQString(stringAt(candidate, "finishReason")))
                             .arg(text.size())
                             .arg(AIDiagnostics::truncateForLog(text))
                             .arg(member(candidate, "safetyRatings") ? dumpJson(*member(candidate, "safetyRatings"))
                                                                     : QString());
            }
        }
        if (const Json *feedback = member(reply, "promptFeedback"))
            lines << QStringLiteral("promptFeedback: ") + dumpJson(*feedback);
        lines << QStringLiteral("time: %1 ms, %2 chars/s").arg(elapsed).arg(chars * 1000.0 / elapsed, 0, 'f', 1);
        return QStringLiteral("Gemini reply:\n") + lines.join(QLatin1Char('\n'));
    });
}

} // namespace

GeminiService::GeminiService(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)) {
    // Reads the member because the parameter has already been moved from. It happens here so that
    // the key is registered before any request can carry it.
    registerSecret(m_apiKey);
}

// "gemini-1.5-pro" becomes "models/gemini-1.5-pro", while "tunedModels/x" is split at its first
// slash and joined again unchanged. The URL and the "model" field of the body both take their
// value from here, so they name the same model.
QString GeminiService::modelPath() const {
    const qsizetype slash = m_model.indexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral("models/") + m_model;
    return m_model.left(slash) + QLatin1Char('/') + m_model.mid(slash + 1);
}

// Shared by the real request and the probe, so the probe is judged under the same filter settings
// as the request it is meant to explain.
Json GeminiService::safetySettings() {
    Json list = Json::array();
    for (const char *category : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH",
                                 "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_DANGEROUS_CONTENT"})
        list.push_back({{"category", category}, {"threshold", "BLOCK_NONE"}});
    return list;
}

// The "contents" list built here knows just the roles "user" and "model", so system texts are
// gathered first, from the whole conversation, and put in front of the first user message.
Json GeminiService::convertMessages(const QList<AIMessage> &messages) {
    QString system;
    // Each system text ends with a line break and one more is added when it is joined, so the
    // system text "Be brief" and the message "Hi" become "Be brief", a blank line, then "Hi".
    for (const AIMessage &message : messages)
        if (message.role == AIMessageRole::system) system += message.content + QLatin1Char('\n');
    Json contents = Json::array();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const AIMessage &message = messages[i];
        if (message.role == AIMessageRole::system) continue;
        if (message.role == AIMessageRole::assistant) {
            // The innermost extra pair of braces makes the part an object; with one pair less the
            // JSON library would build a two-element array of "text" and the content.
            contents.push_back({{"role", "model"}, {"parts", Json::array({{{"text", fromQString(message.content)}}})}});
            continue;
        }
        QString text = message.content;
        if (!system.isEmpty() && (i == 0 || messages[i - 1].role != AIMessageRole::user)) {
            text = system + QLatin1Char('\n') + text;
            // Clearing it keeps the system text from being repeated in later user turns.
            system.clear();
        }
        Json parts = Json::array();
        parts.push_back({{"text", fromQString(text)}});
        if (message.imageUrls) {
            for (const QString &url : *message.imageUrls) {
                // Images travel inline, so only data URLs can be sent; a web address, or a data
                // URL that does not split into exactly two pieces at its comma, is left out
                // without an error.
                if (!url.startsWith(QLatin1String("data:image/"))) continue;
                const QStringList pieces = url.split(QLatin1Char(','));
                if (pieces.size() != 2) continue;
                const QString &head = pieces[0];
                const qsizetype colon = head.indexOf(QLatin1Char(':'));
                const qsizetype semi = head.indexOf(QLatin1Char(';'));
                // For the head "data:image/png;base64" the colon is at 4 and the semicolon at 14,
                // so 9 characters from position 5 give "image/png". Without a semicolon, indexOf
                // gives -1 and everything after the colon is taken.
                const QString mime = semi > colon ? head.mid(colon + 1, semi - colon - 1) : head.mid(colon + 1);
                parts.push_back({{"inlineData", {{"data", fromQString(pieces[1])}, {"mimeType", fromQString(mime)}}}});
            }
        }
        contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
    }
    return contents;
}

Json GeminiService::buildBody(const AIChatRequest &request) const {
    Json config = Json::object();
    // A missing, infinite or NaN temperature falls back to the default; JSON has no form for the
    // non-finite ones.
    const double temperature = request.temperature && std::isfinite(*request.temperature) ? *request.temperature
                                                                                          : m_defaultTemperature;
    config["temperature"] = temperature;
    if (request.extras && request.extras->is_object()) {
        const Json &extras = *request.extras;
        // An extra that is present must have the right kind, and null does not pass as absent: it
        // throws before anything is sent. Keys not handled in this block are ignored. The range of
        // a value is left to the server.
        for (const char *key : {"maxOutputTokens", "topK", "candidateCount"}) {
            if (const Json *v = member(extras, key)) {
                if (!v->is_number_integer()) throw AIError(wrongKind(key));
                config[key] = *v;
            }
        }
        if (const Json *v = member(extras, "topP")) {
            // Kind is checked strictly: 0.9 and 1.0 are accepted, while the integer 1 throws.
            if (!v->is_number_float()) throw AIError(wrongKind("topP"));
            config["topP"] = *v;
        }
        if (const Json *v = member(extras, "stopSequences")) {
            if (!v->is_array()) throw AIError(wrongKind("stopSequences"));
            if (!v->empty()) {
                Json list = Json::array();
                // Entries that are no text are sent in their JSON form, so the number 5 becomes
                // the stop sequence "5". An empty list leaves the field out.
                for (const Json &entry : *v) list.push_back(fromQString(StreamText::textOf(entry)));
                config["stopSequences"] = std::move(list);
            }
        }
    }
    Json body = Json::object();
    body["model"] = fromQString(modelPath());
    body["contents"] = convertMessages(request.messages);
    body["safetySettings"] = safetySettings();
    body["generationConfig"] = std::move(config);
    return body;
}

// A streamed call for "gemini-1.5-pro" goes to the base URL followed by
// "/models/gemini-1.5-pro:streamGenerateContent?alt=sse". The query makes the API answer with the
// data lines that openEventStream needs. The key goes into a header and so stays out of the URL.
HttpRequest GeminiService::post(const QString &task, const Json &body, bool sse) const {
    QUrl url(m_baseUrl + QLatin1Char('/') + modelPath() + QLatin1Char(':') + task +
             (sse ? QStringLiteral("?alt=sse") : QString()));
    HttpHeaderList headers;
    if (!m_apiKey.isEmpty()) headers.append(std::pair<QByteArray, QByteArray>("x-goog-api-key", m_apiKey.toUtf8()));
    return HttpRequest::postJson(url, body, headers);
}

// Sends a minimal prompt with the same model and key to tell a setup problem from a problem with
// the caller's own request. It reports through its returned text: a failure of the probe itself
// ends in the empty handler and gives the connection text below.
QCoro::Task<QString> GeminiService::probe() const {
    Json body = Json::object();
    body["model"] = fromQString(modelPath());
    body["contents"] = Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", "你好"}}})}}});
    body["safetySettings"] = safetySettings();
    body["generationConfig"] = {{"maxOutputTokens", 10}, {"temperature", 0.7}};
    try {
        const Json reply = co_await Http::sendJson(post(QStringLiteral("generateContent"), body, false));
        throwIfError(reply);
        const Json *feedback = member(reply, "promptFeedback");
        const Json *candidate = firstCandidate(reply);
        const std::string reason = candidate ? stringAt(*candidate, "finishReason") : std::string();
        if ((feedback && !stringAt(*feedback, "blockReason").empty()) || reason == "SAFETY" || reason == "RECITATION")
            co_return L("API连接或配置有问题，请检查API密钥和网络连接",
                        "API connection or config problem check api key and network");
        if (candidate && !candidateText(*candidate, true).isEmpty())
            co_return L("API正常工作，但您的特定请求生成了空内容。可能是输入过长或复杂度过高，请尝试简化请求",
                        "API normal work but empty content");
        co_return L("API返回空内容，请检查API密钥和配置是否正确", "API empty content check api key and config");
    } catch (const std::exception &) {
    }
    co_return L("API连接或配置有问题，请检查API密钥和网络连接",
                "API connection or config problem check api key and network");
}

// The request is taken by value so that it stays in the coroutine's frame across the suspensions.
QCoro::Task<AIChatResponse> GeminiService::createChatCompletion(AIChatRequest request) {
    try {
        const Json body = buildBody(request);
        AIDiagnostics::dump(
            [&] { return QStringLiteral("Gemini request: ") + dumpJson(AIDiagnostics::truncateBase64Images(body)); });
        const qint64 started = Clock::nowMillis();
        const Json reply = co_await Http::sendJson(post(QStringLiteral("generateContent"), body, false));
        // Logged before the error check, so that a reply holding an error leaves its timing in the
        // dump too. The error check in turn comes before the search for a candidate, so the
        // server's own message wins over the general one for an empty reply.
        logReply(reply, started);
        throwIfError(reply);
        const Json *candidate = firstCandidate(reply);
        if (!candidate) throw AIError(StreamText::emptyResponse());
        const QString text = candidateText(*candidate, false);
        // Text wins over the finish reason: a candidate cut short by a filter still returns what
        // it has. The reasons below matter only when there is nothing to return.
        if (!text.isEmpty()) co_return AIChatResponse{text};
        const std::string reason = stringAt(*candidate, "finishReason");
        if (reason == "SAFETY")
            throw AIError(
                L("生成的内容被安全过滤拦截，请修改请求或尝试减少敏感内容", "Generated content filtered by safety"));
        if (reason == "RECITATION")
            throw AIError(L("生成的内容被检测为背诵或大量重复，请尝试使用不同的提示",
                            "Generated content detected as recitation"));
        if (reason == "OTHER")
            throw AIError(L("生成的内容被其他原因拦截，可能是违反了使用政策", "Generated content filtered by other"));
        const QString explanation = co_await probe();
        throw AIError(explanation);
    } catch (const std::exception &e) {
        AIDiagnostics::failure(kOneShotPrefix, QString::fromUtf8(e.what()));
        // Rethrown as it is, so the caller sees the original type; everything from building the
        // body to the probe's verdict passes here and is logged once.
        throw;
    }
}

AIStream GeminiService::createChatCompletionStream(AIChatRequest request) {
    // The lambda holds `request` by reference, so it has to run before this function returns. An
    // AIError from buildBody is raised inside it and therefore reaches the reader as a stream
    // error.
    return openEventStream(
        [&] {
            const Json body = buildBody(request);
            AIDiagnostics::dump([&] {
                return QStringLiteral("Gemini stream request: ") + dumpJson(AIDiagnostics::truncateBase64Images(body));
            });
            return post(QStringLiteral("streamGenerateContent"), body, true);
        },
        std::make_unique<GeminiChunkMapper>(), kStreamPrefix);
}

// A fixed list, given without any request, so it says nothing about what the key may use; a new
// model has to be added by hand.
QCoro::Task<QStringList> GeminiService::getModelList() {
    co_return QStringList{
        QStringLiteral("gemini-3-pro-preview"),
        QStringLiteral("gemini-3-flash-preview"),
        QStringLiteral("gemini-2.0-flash"),
        QStringLiteral("gemini-2.0-flash-exp"),
        QStringLiteral("gemini-2.0-flash-lite"),
        QStringLiteral("gemini-2.0-flash-lite-preview-02-05"),
        QStringLiteral("gemini-2.5-pro-preview-03-25"),
        QStringLiteral("gemini-2.5-pro-exp-03-25"),
        QStringLiteral("gemini-2.5-pro"),
        QStringLiteral("gemini-2.5-flash"),
        QStringLiteral("gemini-1.5-pro"),
        QStringLiteral("gemini-1.5-pro-exp-0827"),
        QStringLiteral("gemini-1.5-flash"),
        QStringLiteral("gemini-1.5-flash-8b"),
        QStringLiteral("gemini-1.0-pro"),
    };
}

QCoro::Task<Json> GeminiService::createImage(QString, std::optional<Json>) {
    throw AIError(QStringLiteral("Image generation is not supported by Gemini service"));
    // Never reached, but its co_return makes this function a coroutine, so the error arrives when
    // the task is awaited and not at the call.
    co_return Json();
}

bool GeminiChunkMapper::onData(QByteArrayView, QByteArrayView data, StreamOut &out) {
    QString parseError;
    const std::optional<Json> parsed = StreamText::parsePayload(data, &parseError);
    if (!parsed || !parsed->is_object()) {
        out.fail(StreamText::invalidPayload(data, parseError));
        return false;
    }
    const Json &chunk = *parsed;
    if (const Json *error = member(chunk, "error"); error && !error->is_null()) {
        out.fail(StreamText::errorMessage(*error));
        return false;
    }
    const Json *candidate = firstCandidate(chunk);
    // Without a candidate the chunk is either a refusal of the prompt, which ends the stream, or a
    // chunk with other data, which passes on as an empty item.
    if (!candidate) {
        const Json *feedback = member(chunk, "promptFeedback");
        const QString reason = feedback ? toQString(stringAt(*feedback, "blockReason")) : QString();
        if (!reason.isEmpty()) {
            QString message = QStringLiteral("Response was blocked due to ") + reason;
            const QString detail = toQString(stringAt(*feedback, "blockReasonMessage"));
            if (!detail.isEmpty()) message += QStringLiteral(": ") + detail;
            out.fail(message);
            return false;
        }
        out.item(QString());
        return true;
    }
    const QString reason = toQString(stringAt(*candidate, "finishReason"));
    // Unlike in the one-shot call, a block fails the stream even if this chunk also holds text;
    // items already delivered are not taken back. Other finish reasons, such as MAX_TOKENS, count
    // as normal text chunks.
    if (reason == QLatin1String("SAFETY") || reason == QLatin1String("RECITATION")) {
        QString message = QStringLiteral("Candidate was blocked due to ") + reason;
        const QString detail = toQString(stringAt(*candidate, "finishMessage"));
        if (!detail.isEmpty()) message += QStringLiteral(": ") + detail;
        out.fail(message);
        return false;
    }
    out.item(candidateText(*candidate, true));
    return true;
}

// No chunk marks its item as done, whatever its finish reason, so this is the one place where the
// reader learns that the answer is complete.
void GeminiChunkMapper::onEnd(StreamOut &out) { out.item(QString(), true); }
