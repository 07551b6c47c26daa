/*
 * Speaks the chat completions format, in which the conversation is one flat message list.
 * startConversation fills it from the history and prompt, request copies it into a body, and
 * appendTurn adds the assistant's message before appendResults adds the tool messages that answer
 * it. A whole reply goes from parseTurn straight to turnOf; a streamed one is first rebuilt by the
 * parser into the same message shape, so calls and arguments are read in one place.
 */
#include "services/agent/OpenAIAgentDialect.h"

#include "services/ai/EventStream.h"

#include <map>

namespace {

// Rebuilds one assistant message from its deltas. Text grows in m_text, and tool calls in m_calls,
// an ordered map that keeps the pieces of parallel calls apart by index and lists them in index
// order at the end.
class OpenAIStreamParser : public AgentDialect::StreamParser {
public:
    void onData(QByteArrayView data, QString &text) override {
        // The end marker is not JSON, so it must be caught before the payload is parsed.
        if (data.trimmed() == "[DONE]") return;
        QString parseError;
        const auto chunk = StreamText::parsePayload(data, &parseError);
        if (!chunk || !chunk->is_object()) throw AIError(StreamText::invalidPayload(data, parseError));
        if (chunk->contains("error")) throw AIError(StreamText::errorMessage((*chunk)["error"]));
        const auto choices = chunk->find("choices");
        if (choices == chunk->end() || !choices->is_array() || choices->empty()) return;
        const Json &choice = (*choices)[0];
        const auto delta = choice.find("delta");
        if (delta == choice.end() || !delta->is_object()) return;
        const auto content = delta->find("content");
        if (content != delta->end() && content->is_string()) {
            const QString piece = toQString(content->get<std::string>());
            text += piece;
            m_text += piece;
        }
        const auto calls = delta->find("tool_calls");
        if (calls == delta->end() || !calls->is_array()) return;
        for (const Json &c : *calls) {
            if (!c.is_object()) continue;
            // A call without an index gets the current count and so starts a new entry: with calls
            // 0 and 1 pending it becomes 2.
            const qint64 index = c.contains("index") && c["index"].is_number_integer() ? c["index"].get<qint64>()
                                                                                       : qint64(m_calls.size());
            // Strings are appended, not replaced: arguments arriving as {"a": and then 1} end up
            // as {"a":1}. Later pieces usually carry only the index and arguments, which is why
            // each member is checked first.
            Pending &p = m_calls[index];
            if (c.contains("id") && c["id"].is_string()) p.id += toQString(c["id"].get<std::string>());
            const auto fn = c.find("function");
            if (fn == c.end() || !fn->is_object()) continue;
            if (fn->contains("name") && (*fn)["name"].is_string())
                p.name += toQString((*fn)["name"].get<std::string>());
            if (fn->contains("arguments") && (*fn)["arguments"].is_string())
                p.arguments += toQString((*fn)["arguments"].get<std::string>());
        }
    }

    AgentTurn finish() override {
        Json message = Json::object();
        message["role"] = "assistant";
        // With no text the content is null, the form the API uses for a turn that only calls
        // tools.
        message["content"] = m_text.isEmpty() ? Json() : Json(fromQString(m_text));
        if (!m_calls.empty()) {
            Json list = Json::array();
            for (const auto &[index, p] : m_calls) {
                Json fn = Json::object();
                fn["name"] = fromQString(p.name);
                // Arguments stay the raw string, even if broken; turnOf checks them, and the
                // provider gets back what it sent.
                fn["arguments"] = fromQString(p.arguments);
                list.push_back(Json{{"id", fromQString(p.id)}, {"type", "function"}, {"function", fn}});
            }
            message["tool_calls"] = list;
        }
        return OpenAIAgentDialect::turnOf(message);
    }

private:
    struct Pending {
        QString id, name, arguments;
    };
    QString m_text;
    std::map<qint64, Pending> m_calls;
};

} // namespace

// Strips the trailing slashes, so a base ending in "/v1//" still gives "/v1/chat/completions".
OpenAIAgentDialect::OpenAIAgentDialect(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)) {
    while (m_baseUrl.endsWith(QLatin1Char('/'))) m_baseUrl.chop(1);
}

// History messages go out one by one with their own roles, system ones included, and the prompt
// always follows as a user message, even when it is empty.
Json OpenAIAgentDialect::startConversation(const AgentInput &input) const {
    Json messages = Json::array();
    for (const AgentHistoryMessage &h : input.history) {
        const char *role = h.role == AgentHistoryMessage::Role::system ? "system"
                           : h.role == AgentHistoryMessage::Role::user ? "user"
                                                                       : "assistant";
        messages.push_back(Json{{"role", role}, {"content", fromQString(h.text)}});
    }
    Json user = Json::object();
    user["role"] = "user";
    if (input.attachments.isEmpty()) {
        user["content"] = fromQString(input.prompt);
    } else {
        Json parts = Json::array();
        parts.push_back(Json{{"type", "text"}, {"text", fromQString(input.prompt)}});
        for (const AgentAttachment &a : input.attachments) {
            const QString url = QStringLiteral("data:") + a.mimeType + QStringLiteral(";base64,") +
                                QString::fromLatin1(a.data.toBase64());
            parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", fromQString(url)}}}});
        }
        user["content"] = parts;
    }
    messages.push_back(user);
    return Json{{"messages", messages}};
}

HttpRequest OpenAIAgentDialect::request(const Json &conversation, const QList<AgentDeclaration> &tools,
                                        bool stream) const {
    Json body = Json::object();
    body["model"] = fromQString(m_model);
    body["messages"] = conversation.value("messages", Json::array());
    if (!tools.isEmpty()) {
        Json list = Json::array();
        for (const AgentDeclaration &t : tools) {
            Json fn = Json::object();
            fn["name"] = fromQString(t.name);
            fn["description"] = fromQString(t.description);
            fn["parameters"] = t.schema;
            list.push_back(Json{{"type", "function"}, {"function", fn}});
        }
        body["tools"] = list;
    }
    body["stream"] = stream;
    HttpHeaderList headers;
    if (!m_apiKey.isEmpty()) headers.emplaceBack("Authorization", "Bearer " + m_apiKey.toUtf8());
    return HttpRequest::postJson(QUrl(m_baseUrl + QStringLiteral("/chat/completions")), body, headers);
}

// Used for whole and rebuilt messages alike. raw is the message itself, so members not read here
// go back with it. In this API arguments are a JSON string, which goes through readArguments; an
// object is accepted as well.
AgentTurn OpenAIAgentDialect::turnOf(const Json &message) {
    AgentTurn turn;
    turn.raw = message;
    const auto content = message.find("content");
    if (content != message.end() && content->is_string()) turn.text = toQString(content->get<std::string>());
    const auto calls = message.find("tool_calls");
    if (calls == message.end() || !calls->is_array()) return turn;
    for (const Json &c : *calls) {
        if (!c.is_object()) continue;
        AgentToolCall call;
        call.id = str(c, "id");
        const Json fn = c.value("function", Json::object());
        call.name = fn.is_object() ? str(fn, "name") : QString();
        // Missing arguments count as an empty string and take the same path through readArguments.
        const Json args = fn.is_object() ? fn.value("arguments", Json("")) : Json("");
        if (args.is_string()) readArguments(call, toQString(args.get<std::string>()));
        else if (args.is_object()) call.arguments = args;
        else {
            call.argumentsValid = false;
            call.argumentsError = QStringLiteral("arguments must be a JSON object");
        }
        // Invalid calls are listed too, because each tool call id must be answered by a tool
        // message in the next request.
        turn.calls.append(call);
    }
    return turn;
}

AgentTurn OpenAIAgentDialect::parseTurn(const Json &body) const {
    if (body.is_object() && body.contains("error")) throw AIError(StreamText::errorMessage(body["error"]));
    const auto choices = body.is_object() ? body.find("choices") : body.end();
    // The order of these tests matters: choices may only be dereferenced once the body is known to
    // be an object that has it.
    if (!body.is_object() || choices == body.end() || !choices->is_array() || choices->empty() ||
        !(*choices)[0].is_object() || !(*choices)[0].contains("message") || !(*choices)[0]["message"].is_object())
        throw AIError(StreamText::emptyResponse());
    return turnOf((*choices)[0]["message"]);
}

std::unique_ptr<AgentDialect::StreamParser> OpenAIAgentDialect::streamParser() const {
    return std::make_unique<OpenAIStreamParser>();
}

void OpenAIAgentDialect::appendTurn(Json &conversation, const AgentTurn &turn) const {
    conversation["messages"].push_back(turn.raw);
}

// calls and results run in parallel, so results needs an entry for each call. Each result becomes
// its own tool message, matched by tool_call_id and holding the result as JSON text.
void OpenAIAgentDialect::appendResults(Json &conversation, const QList<AgentToolCall> &calls,
                                       const QList<Json> &results) const {
    for (qsizetype i = 0; i < calls.size(); ++i) {
        Json message = Json::object();
        message["role"] = "tool";
        message["tool_call_id"] = fromQString(calls[i].id);
        message["content"] = results[i].dump();
        conversation["messages"].push_back(message);
    }
}
