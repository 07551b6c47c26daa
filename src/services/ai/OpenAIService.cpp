/*
 * Speaks the OpenAI chat, model-list and image endpoints under a configurable base URL. A chat
 * request becomes a body in which the service's own extra parameters take precedence over the
 * request's temperature; the reply is then read whole, or chunk by chunk by OpenAIChunkMapper
 * through openEventStream. The awaited calls share one pattern: any failure, local or from the
 * server, is thrown inside a try block, logged once with a prefix and rethrown unchanged.
 */
#include "services/ai/OpenAIService.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai/AIDiagnostics.h"

#include <cmath>

namespace {

QString requestFailedPrefix() { return L("API请求失败: ", "API request failed: "); }

// A value's text form parsed as a real; std::nullopt when it is no finite number.
std::optional<double> realOf(const Json &value) {
    bool ok = false;
    const double number = StreamText::textOf(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<qint64> integerOf(const Json &value) {
    bool ok = false;
    // Strict about whole numbers: 4096 and "4096" pass, but 4096.0 has the text form "4096.0" and
    // gives std::nullopt, as does a value beyond 64 bits.
    const qint64 number = StreamText::textOf(value).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

// The result points into `object`, which must outlive it. It is also non-null for a key holding
// JSON null, hence the is_null() tests at some of the calls.
const Json *member(const Json &object, const char *key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

OpenAIService::OpenAIService(QString apiKey, QString baseUrl, std::optional<Json> extraParams,
                             std::optional<QString> defaultModel)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_extraParams(std::move(extraParams)),
      m_defaultModel(std::move(defaultModel)) {
    // The parameter was moved from above, so the member is the one that still holds the key.
    registerSecret(m_apiKey);
}

// Plain joining: the paths bring their own leading slash, so the base URL should end without one.
QUrl OpenAIService::endpoint(const QString &path) const { return QUrl(m_baseUrl + path); }

HttpHeaderList OpenAIService::authHeaders() const {
    HttpHeaderList headers;
    // With an empty key the header is left out entirely, as a bare "Bearer " would be no valid
    // credential.
    if (!m_apiKey.isEmpty())
        headers.append(std::pair<QByteArray, QByteArray>("Authorization", "Bearer " + m_apiKey.toUtf8()));
    return headers;
}

HttpRequest OpenAIService::post(const QString &path, const Json &body) const {
    return HttpRequest::postJson(endpoint(path), body, authHeaders());
}

// Keeps the messages one to one and in order, system messages included.
Json OpenAIService::convertMessages(const QList<AIMessage> &messages) {
    Json out = Json::array();
    for (const AIMessage &message : messages) {
        Json entry = Json::object();
        switch (message.role) {
        case AIMessageRole::system: entry["role"] = "system"; break;
        case AIMessageRole::assistant: entry["role"] = "assistant"; break;
        case AIMessageRole::user: entry["role"] = "user"; break;
        }
        // Only user messages with at least one image take the form of a part list, text first; the
        // others keep plain text content, and images attached to another role are not sent. Image
        // addresses are passed on as they are, web or data URL.
        if (message.role == AIMessageRole::user && message.imageUrls && !message.imageUrls->isEmpty()) {
            Json parts = Json::array();
            parts.push_back({{"type", "text"}, {"text", fromQString(message.content)}});
            for (const QString &url : *message.imageUrls)
                parts.push_back({{"type", "image_url"}, {"image_url", {{"url", fromQString(url)}, {"detail", "high"}}}});
            entry["content"] = std::move(parts);
        } else {
            entry["content"] = fromQString(message.content);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

Json OpenAIService::buildChatBody(const AIChatRequest &request, bool stream) const {
    // The parsed extra parameters, by wire name; a value that does not parse is left out.
    Json extra = Json::object();
    if (m_extraParams && m_extraParams->is_object() && !m_extraParams->empty()) {
        try {
            const Json &p = *m_extraParams;
            for (const char *key : {"temperature", "top_p", "frequency_penalty", "presence_penalty"}) {
                if (const Json *v = member(p, key)) {
                    // A value that cannot be read is treated as not set, so a temperature of "abc"
                    // here lets the request's own temperature through below.
                    if (const auto number = realOf(*v)) extra[key] = *number;
                }
            }
            if (const Json *v = member(p, "max_tokens")) {
                if (const auto number = integerOf(*v)) extra["max_tokens"] = *number;
            }
        } catch (const std::exception &e) {
            AIDiagnostics::failure(QStringLiteral("Extra parameters not applied: "), QString::fromUtf8(e.what()));
            // All or nothing: parameters taken over before the exception are dropped too, so that
            // a half-applied set is never sent.
            extra = Json::object();
        }
    }
    Json body = Json::object();
    body["model"] = fromQString(request.model);
    body["messages"] = convertMessages(request.messages);
    // A parameter that is not set is left out of the body, which leaves its default to the server.
    for (const char *key : {"frequency_penalty", "max_tokens", "presence_penalty"})
        if (extra.contains(key)) body[key] = extra[key];
    body["stream"] = stream;
    // An extra temperature of "0.3" beats a request temperature of 0.9. Without either, or with a
    // non-finite request value, the field is omitted.
    if (extra.contains("temperature")) body["temperature"] = extra["temperature"];
    else if (request.temperature && std::isfinite(*request.temperature)) body["temperature"] = *request.temperature;
    if (extra.contains("top_p")) body["top_p"] = extra["top_p"];
    return body;
}

// The request is held by value, so it survives the suspension while the reply is awaited.
QCoro::Task<AIChatResponse> OpenAIService::createChatCompletion(AIChatRequest request) {
    try {
        const Json body = buildChatBody(request, false);
        AIDiagnostics::dump(
            [&] { return QStringLiteral("OpenAI request: ") + dumpJson(AIDiagnostics::truncateBase64Images(body)); });
        const Json reply = co_await Http::sendJson(post(QStringLiteral("/chat/completions"), body));
        AIDiagnostics::dump([&] {
            const Json *usage = member(reply, "usage");
            // All three values go into one arg() call, so a "%2" inside a server's text is not
            // taken for a place marker.
            return QStringLiteral("OpenAI reply: id=%1 model=%2 usage=%3")
                .arg(member(reply, "id") ? StreamText::textOf(*member(reply, "id")) : QString(),
                     member(reply, "model") ? StreamText::textOf(*member(reply, "model")) : QString(),
                     usage ? dumpJson(*usage) : QString());
        });
        const Json *choices = member(reply, "choices");
        if (choices && choices->is_array() && !choices->empty()) {
            const Json *message = member((*choices)[0], "message");
            const Json *content = message ? member(*message, "content") : nullptr;
            // An empty text is a valid answer and is returned. A content of null or of another
            // kind, like a missing choice or message, falls through to the empty-response error.
            // Choices after the first are ignored.
            if (content && content->is_string())
                co_return AIChatResponse{toQString(content->get_ref<const std::string &>())};
        }
        throw AIError(StreamText::emptyResponse());
    } catch (const std::exception &e) {
        AIDiagnostics::failure(requestFailedPrefix(), QString::fromUtf8(e.what()));
        throw;
    }
}

AIStream OpenAIService::createChatCompletionStream(AIChatRequest request) {
    // The lambda uses `request` by reference and so must run before this function returns.
    // Whatever it throws becomes an error of the stream.
    return openEventStream(
        [&] {
            const Json body = buildChatBody(request, true);
            AIDiagnostics::dump([&] {
                return QStringLiteral("OpenAI stream request: ") + dumpJson(AIDiagnostics::truncateBase64Images(body));
            });
            return post(QStringLiteral("/chat/completions"), body);
        },
        std::make_unique<OpenAIChunkMapper>(), requestFailedPrefix());
}

bool OpenAIChunkMapper::onData(QByteArrayView, QByteArrayView data, StreamOut &out) {
    // This end mark is not JSON, so it has to be caught before the parse, which would fail the
    // stream. It gives no item: the done flag comes from a chunk's finish_reason.
    if (data == "[DONE]") {
        m_sawDoneLine = true;
        return true;
    }
    QString parseError;
    const std::optional<Json> parsed = StreamText::parsePayload(data, &parseError);
    if (!parsed || !parsed->is_object()) {
        out.fail(StreamText::invalidPayload(data, parseError));
        return false;
    }
    const Json &chunk = *parsed;
    const auto choices = chunk.find("choices");
    // The error is looked for only in a chunk without usable choices; a chunk that has some is
    // read for its text.
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) {
        if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
            out.fail(StreamText::errorMessage(*error));
            return false;
        }
        return true; // usage-only and filter chunks carry no text
    }
    const Json &choice = (*choices)[0];
    QString content;
    bool done = false;
    if (choice.is_object()) {
        // A first chunk that only names the role, or a delta with null content, leaves the text
        // empty and still gives an item.
        if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
            if (const auto text = delta->find("content"); text != delta->end() && text->is_string())
                content = toQString(text->get_ref<const std::string &>());
        }
        // The value null, or an empty text, means the answer is still running; "stop" or "length"
        // marks the item as done. A closing chunk with an empty delta and "stop" thus gives an
        // empty item with done set.
        if (const auto reason = choice.find("finish_reason"); reason != choice.end() && !reason->is_null())
            done = !(reason->is_string() && reason->get_ref<const std::string &>().empty());
    }
    out.item(content, done);
    // Reading goes on even after a done item, so that a following usage chunk and the end mark are
    // still consumed.
    return true;
}

QCoro::Task<QStringList> OpenAIService::getModelList() {
    try {
        // Built by hand because post() always sends a JSON body, while this call is a GET without
        // one.
        HttpRequest request;
        request.method = "GET";
        request.url = endpoint(QStringLiteral("/models"));
        request.headers = authHeaders();
        const Json reply = co_await Http::sendJson(std::move(request));
        const Json *data = member(reply, "data");
        // A missing list is an error, but an empty one is a valid answer and gives an empty
        // result.
        if (!data || !data->is_array())
            throw AIError(L("模型列表响应中缺少 data 字段", "The model list reply has no data field"));
        QStringList names;
        for (const Json &entry : *data) {
            // Entries without a text id are skipped; the rest keep the server's order.
            if (const Json *id = member(entry, "id"); id && id->is_string())
                names.append(toQString(id->get_ref<const std::string &>()));
        }
        co_return names;
    } catch (const std::exception &e) {
        AIDiagnostics::failure(L("获取模型列表失败: ", "Failed to get model list: "), QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<Json> OpenAIService::createImage(QString prompt, std::optional<Json> options) {
    try {
        const Json opts = options && options->is_object() ? *options : Json::object();
        QString size = QStringLiteral("1024x1024");
        if (const Json *v = member(opts, "size"); v && !v->is_null()) {
            // Only the two other supported sizes replace the default, compared in lower case:
            // "1024X1792" is accepted, while "512x512" quietly becomes "1024x1024".
            const QString asked = StreamText::textOf(*v).toLower();
            if (asked == QLatin1String("1024x1792") || asked == QLatin1String("1792x1024")) size = asked;
        }
        QString model;
        // Null has to be excluded here, since its text form would be the model name "null". The
        // choice goes from the option to the service's default model to the fixed name, and an
        // empty text at any step moves on to the next.
        if (const Json *v = member(opts, "model"); v && !v->is_null()) model = StreamText::textOf(*v);
        if (model.isEmpty() && m_defaultModel) model = *m_defaultModel;
        if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");
        Json body = Json::object();
        body["prompt"] = fromQString(prompt);
        body["model"] = fromQString(model);
        body["size"] = fromQString(size);
        AIDiagnostics::dump([&] { return QStringLiteral("OpenAI image request: ") + dumpJson(body); });
        const Json reply = co_await Http::sendJson(post(QStringLiteral("/images/generations"), body));
        const Json *data = member(reply, "data");
        // Has to come before the access to the first entry, because indexing an empty constant
        // array is undefined.
        if (data && data->is_array() && data->empty()) throw AIError(StreamText::emptyResponse());
        if (data && data->is_array()) {
            const Json &first = (*data)[0];
            // An address is preferred over inline data when the entry has both. The caller gets
            // either "url", or "base64" with a "mime" that is set to PNG here and not read from
            // the reply. An entry with neither ends in the error below.
            if (const Json *url = member(first, "url");
                url && url->is_string() && !url->get_ref<const std::string &>().empty())
                co_return Json{{"url", *url}};
            if (const Json *b64 = member(first, "b64_json");
                b64 && b64->is_string() && !b64->get_ref<const std::string &>().empty())
                co_return Json{{"base64", *b64}, {"mime", "image/png"}};
        }
        throw AIError(L("API 响应中缺少 data 字段", "API response missing data field"));
    } catch (const std::exception &e) {
        AIDiagnostics::failure(requestFailedPrefix(), QString::fromUtf8(e.what()));
        throw;
    }
}
