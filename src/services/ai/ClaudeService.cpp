/*
 * Turns neutral requests into Messages API bodies, posts them and reads the replies back as text.
 * One-shot and streamed calls share buildBody() and post(). The one-shot call joins the text
 * blocks of the JSON reply, while the streamed call gives openEventStream() a ClaudeEventMapper
 * that translates each event. The mapper's only state is whether a thinking tag is open, and it
 * must be closed before the stream ends or fails.
 */
#include "services/ai/ClaudeService.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai/AIDiagnostics.h"

#include <QUrl>
#include <cmath>

namespace {

const QString kOneShotPrefix = QStringLiteral("Claude请求失败: ");
const QString kStreamPrefix = QStringLiteral("Claude流式请求失败: ");

// Matches by substring, so "image/jpg" becomes "image/jpeg". A type that matches nothing here also
// gets "image/jpeg".
QString mediaTypeOf(const QString &head) {
    if (head.contains(QLatin1String("jpeg")) || head.contains(QLatin1String("jpg")))
        return QStringLiteral("image/jpeg");
    if (head.contains(QLatin1String("png"))) return QStringLiteral("image/png");
    if (head.contains(QLatin1String("gif"))) return QStringLiteral("image/gif");
    if (head.contains(QLatin1String("webp"))) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

// Gives an empty string for a value that is no object, a missing key or a field that is not text,
// so callers can probe a reply freely but cannot tell these cases from an empty text.
std::string stringAt(const Json &object, const char *key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

namespace ClaudeModels {
QString getModel(const QString &name) {
    static const QList<std::pair<const char *, const char *>> table = {
        {"claude-3-opus", "claude-3-opus-20240229"},
        {"claude-3-opus-20240229", "claude-3-opus-20240229"},
        {"claude-3-sonnet", "claude-3-sonnet-20240229"},
        {"claude-3-sonnet-20240229", "claude-3-sonnet-20240229"},
        {"claude-3-haiku", "claude-3-haiku-20240307"},
        {"claude-3-haiku-20240307", "claude-3-haiku-20240307"},
        {"claude-3.5-sonnet", "claude-3-5-sonnet-20240620"},
        {"claude-3.5-sonnet-20240620", "claude-3-5-sonnet-20240620"},
        {"claude-3.5-sonnet-20241022", "claude-3-5-sonnet-20241022"},
        {"claude-3.5-sonnet-latest", "claude-3-5-sonnet-latest"},
        {"claude-3-opus-latest", "claude-3-opus-latest"},
    };
    // Only the comparison ignores case: "Claude-3.5-Sonnet" gives "claude-3-5-sonnet-20240620",
    // while an unlisted "My-Model" keeps its capitals.
    const QString lower = name.toLower();
    for (const auto &[alias, id] : table)
        if (lower == QLatin1String(alias)) return QString::fromLatin1(id);
    return name;
}
} // namespace ClaudeModels

ClaudeService::ClaudeService(QString apiKey, QString baseUrl)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)) {
    registerSecret(m_apiKey);
}

// Builds turns made of content blocks. System text is held back during the loop, where a later one
// replaces an earlier one, and is then placed in front as a user turn: system "S" and user "U"
// give user "S", then user [text "U"].
Json ClaudeService::convertMessages(const QList<AIMessage> &messages) {
    QString system;
    Json out = Json::array();
    for (const AIMessage &message : messages) {
        if (message.role == AIMessageRole::system) {
            system = message.content;
            continue;
        }
        Json blocks = Json::array();
        if (!message.content.isEmpty()) blocks.push_back({{"type", "text"}, {"text", fromQString(message.content)}});
        if (message.imageUrls) {
            for (const QString &url : *message.imageUrls) {
                // Network URLs are skipped, so a turn holding nothing else ends up without blocks
                // and is dropped below.
                if (!url.startsWith(QLatin1String("data:image/"))) continue;
                // Base64 data contains no comma, so a well-formed image URL splits into exactly a
                // head and its data.
                const QStringList pieces = url.split(QLatin1Char(','));
                if (pieces.size() != 2) continue;
                const QString &head = pieces[0];
                const qsizetype colon = head.indexOf(QLatin1Char(':'));
                const qsizetype semi = head.indexOf(QLatin1Char(';'));
                // For "data:image/png;base64" the colon is at 4 and the semicolon at 14, so 9
                // characters from position 5 give "image/png". Without a semicolon the rest of the
                // head is taken.
                const QString type = semi > colon ? head.mid(colon + 1, semi - colon - 1) : head.mid(colon + 1);
                blocks.push_back({{"type", "image"},
                                  {"source",
                                   {{"type", "base64"},
                                    {"media_type", fromQString(mediaTypeOf(type))},
                                    {"data", fromQString(pieces[1])}}}});
            }
        }
        // The Messages API refuses a turn without content, so such a turn is left out.
        if (blocks.empty()) continue;
        out.push_back(
            {{"role", message.role == AIMessageRole::user ? "user" : "assistant"}, {"content", std::move(blocks)}});
    }
    if (!system.isEmpty()) out.insert(out.begin(), Json{{"role", "user"}, {"content", fromQString(system)}});
    return out;
}

Json ClaudeService::buildBody(const AIChatRequest &request, bool stream) {
    // The Messages API requires a token limit, so one is sent even when the request names none.
    qint64 maxTokens = 1024;
    if (request.extras && request.extras->is_object()) {
        if (const auto it = request.extras->find("max_tokens"); it != request.extras->end()) {
            // A present key must hold an integer: 1024.0, "1024" and null all throw instead of
            // falling back to the default.
            if (!it->is_number_integer())
                throw AIError(L("max_tokens 必须是整数", "\"max_tokens\" must be an integer"));
            maxTokens = it->get<qint64>();
        }
    }
    Json body = Json::object();
    body["model"] = fromQString(ClaudeModels::getModel(request.model));
    body["max_tokens"] = maxTokens;
    // JSON cannot express NaN or infinity, so such a temperature is left out.
    if (request.temperature && std::isfinite(*request.temperature)) body["temperature"] = *request.temperature;
    body["messages"] = convertMessages(request.messages);
    body["stream"] = stream;
    return body;
}

HttpRequest ClaudeService::post(const Json &body) const {
    HttpHeaderList headers;
    // An empty key sends no header at all, rather than a blank one.
    if (!m_apiKey.isEmpty()) headers.append(std::pair<QByteArray, QByteArray>("x-api-key", m_apiKey.toUtf8()));
    headers.append(std::pair<QByteArray, QByteArray>("anthropic-version", "2023-06-01"));
    return HttpRequest::postJson(QUrl(m_baseUrl + QStringLiteral("/messages")), body, headers);
}

// The request is taken by value so that it lives in the coroutine frame across the co_await.
// Building the body inside the try block means that its errors are logged like network errors.
QCoro::Task<AIChatResponse> ClaudeService::createChatCompletion(AIChatRequest request) {
    try {
        const Json body = buildBody(request, false);
        AIDiagnostics::dump(
            [&] { return QStringLiteral("Claude request: ") + dumpJson(AIDiagnostics::truncateBase64Images(body)); });
        const Json reply = co_await Http::sendJson(post(body));
        AIDiagnostics::dump([&] {
            return QStringLiteral("Claude reply: id=%1 model=%2 usage=%3")
                .arg(toQString(stringAt(reply, "id")), toQString(stringAt(reply, "model")),
                     reply.is_object() && reply.contains("usage") ? dumpJson(reply["usage"]) : QString());
        });
        const Json *content = nullptr;
        if (reply.is_object()) {
            if (const auto it = reply.find("content"); it != reply.end() && it->is_array()) content = &*it;
        }
        // Missing, non-array and empty content count as an empty response. Content holding only
        // blocks of other types passes and yields an empty text.
        if (!content || content->empty()) throw AIError(StreamText::emptyResponse());
        QString text;
        for (const Json &block : *content)
            if (stringAt(block, "type") == "text") text += toQString(stringAt(block, "text"));
        co_return AIChatResponse{text};
    } catch (const std::exception &e) {
        AIDiagnostics::failure(kOneShotPrefix, QString::fromUtf8(e.what()));
        // Rethrows the caught exception itself, so callers still see its original type.
        throw;
    }
}

AIStream ClaudeService::createChatCompletionStream(AIChatRequest request) {
    // The body is built inside the callback so that an invalid "max_tokens" reaches the caller
    // through the stream instead of being thrown here. The callback runs before openEventStream()
    // returns, which keeps the captured reference to the request valid.
    return openEventStream(
        [&] {
            const Json body = buildBody(request, true);
            AIDiagnostics::dump([&] {
                return QStringLiteral("Claude stream request: ") + dumpJson(AIDiagnostics::truncateBase64Images(body));
            });
            return post(body);
        },
        std::make_unique<ClaudeEventMapper>(), kStreamPrefix);
}

// A fixed list; no request is sent.
QCoro::Task<QStringList> ClaudeService::getModelList() {
    co_return QStringList{
        QStringLiteral("claude-3-5-sonnet-latest"),   QStringLiteral("claude-3-7-sonnet-latest"),
        QStringLiteral("claude-3-5-sonnet-20241022"), QStringLiteral("claude-3-5-sonnet-20240620"),
        QStringLiteral("claude-3-5-haiku-latest"),    QStringLiteral("claude-3-5-haiku-20241022"),
        QStringLiteral("claude-3-opus-latest"),       QStringLiteral("claude-3-opus-20240229"),
        QStringLiteral("claude-3-sonnet-20240229"),   QStringLiteral("claude-3-haiku-20240307"),
        QStringLiteral("claude-3-7-sonnet-20250219"), QStringLiteral("claude-3-7-sonnet-latest"),
        QStringLiteral("claude-sonnet-4-20250514"),   QStringLiteral("claude-sonnet-4-latest"),
        QStringLiteral("claude-opus-4-20250514"),
    };
}

QCoro::Task<Json> ClaudeService::createImage(QString, std::optional<Json>) {
    throw AIError(QStringLiteral("Image generation is not supported by Claude service"));
    // Never reached, but the co_return makes this function a coroutine. Without it the error would
    // be thrown at the call instead of when the task is awaited.
    co_return Json();
}

// The flag makes repeated calls harmless: after content_block_stop has closed the tag,
// message_stop sends no second one.
void ClaudeEventMapper::closeThink(StreamOut &out) {
    if (!m_thinkOpen) return;
    m_thinkOpen = false;
    out.item(QStringLiteral("</think>"));
}

bool ClaudeEventMapper::onData(QByteArrayView event, QByteArrayView data, StreamOut &out) {
    QString parseError;
    const std::optional<Json> parsed = StreamText::parsePayload(data, &parseError);
    if (!parsed || !parsed->is_object()) {
        closeThink(out);
        out.fail(StreamText::invalidPayload(data, parseError));
        return false;
    }
    const Json &payload = *parsed;
    // The type inside the payload wins; the event name of the stream is used only when the payload
    // has none.
    std::string type = stringAt(payload, "type");
    if (type.empty()) type = event.toByteArray().toStdString();

    if (type == "message_start" || type == "ping" || type == "message_delta") {
        out.item(QString());
    } else if (type == "content_block_start") {
        // Covers a thinking block whose stop event never came, so that the next block's text does
        // not land inside the tag.
        closeThink(out);
        out.item(QString());
    } else if (type == "content_block_delta") {
        const auto delta = payload.find("delta");
        const std::string kind = delta != payload.end() ? stringAt(*delta, "type") : std::string();
        if (kind == "text_delta") {
            out.item(toQString(stringAt(*delta, "text")));
        } else if (kind == "thinking_delta") {
            QString text = toQString(stringAt(*delta, "thinking"));
            // Only the first delta of a block carries the tag: "a" and "b" followed by the stop
            // event give "<think>a", "b", "</think>".
            if (!m_thinkOpen) {
                m_thinkOpen = true;
                text.prepend(QStringLiteral("<think>"));
            }
            out.item(text);
        } else {
            out.item(QString()); // signature and tool-input deltas carry no reply text
        }
    } else if (type == "content_block_stop") {
        if (m_thinkOpen) closeThink(out);
        else out.item(QString());
    } else if (type == "message_stop") {
        // The closing tag goes out before the item marked done, so no text follows the end mark.
        closeThink(out);
        out.item(QString(), true);
    } else if (type == "error") {
        // The tag must be closed before out.fail(), because the stream accepts no items after a
        // failure.
        closeThink(out);
        const auto error = payload.find("error");
        QString message;
        if (error != payload.end() && error->is_object()) {
            const QString kind = toQString(stringAt(*error, "type"));
            const QString text = toQString(stringAt(*error, "message"));
            // Joins what is present: type "overloaded_error" with message "Overloaded" gives
            // "overloaded_error: Overloaded", and either one alone stands by itself.
            message = StreamText::quoted(kind.isEmpty()   ? text
                                         : text.isEmpty() ? kind
                                                          : kind + QStringLiteral(": ") + text);
        }
        // Still empty when the error is no object or has neither text. The error value is then
        // quoted, or the whole payload if it has no "error" field.
        if (message.isEmpty())
            message = error != payload.end() ? StreamText::errorMessage(*error) : StreamText::quoted(dumpJson(payload));
        out.fail(message);
        return false;
    }
    // An unlisted event type adds no item and reading continues.
    return true;
}

// Closes a tag left open by a body that ended without message_stop.
void ClaudeEventMapper::onEnd(StreamOut &out) { closeThink(out); }
void ClaudeEventMapper::beforeFailure(StreamOut &out) { closeThink(out); }
