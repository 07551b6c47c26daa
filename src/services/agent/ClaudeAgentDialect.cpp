/*
 * Translates between the agent's own types and the JSON of the Anthropic messages API.
 * startConversation creates a JSON object with the message list, request copies it into a body,
 * and appendTurn followed by appendResults extends it for the next request. Replies reach turnOf
 * in two ways: parseTurn passes the content of a whole body, while the stream parser first
 * rebuilds the same block list from events. The dialect does not change after construction, so the
 * state of a run lives in the conversation and the parser.
 */
#include "services/agent/ClaudeAgentDialect.h"

#include "core/OutsideJson.h"
#include "services/ai/EventStream.h"

#include <map>

namespace {

// Collects one streamed reply. Blocks are keyed by their event index in ordered maps, so finish
// returns them in index order even if their deltas arrive interleaved. Tool input is held apart in
// m_partial because its pieces are not valid JSON until joined.
class ClaudeStreamParser : public AgentDialect::StreamParser {
public:
    // Passes on text pieces as they come by appending them to text, while thinking and signatures
    // go only into the stored block, which is sent back later. Event types not handled here, such
    // as message_stop, fall through without effect.
    void onData(QByteArrayView data, QString &text) override {
        QString parseError;
        const auto event = StreamText::parsePayload(data, &parseError);
        if (!event || !event->is_object()) throw AIError(StreamText::invalidPayload(data, parseError));
        const std::string type = event->value("type", std::string());
        if (type == "error" || event->contains("error"))
            throw AIError(StreamText::errorMessage(event->value("error", *event)));
        if (type == "content_block_start") {
            // Without an index the block takes the current count, so after blocks 0 and 1 it
            // becomes 2.
            const qint64 index = event->value("index", qint64(m_blocks.size()));
            Json block = event->value("content_block", Json::object());
            if (!block.is_object()) block = Json::object();
            if (block.value("type", std::string()) == "tool_use") m_partial[index].clear();
            m_blocks[index] = block;
        } else if (type == "content_block_delta") {
            const qint64 index = event->value("index", qint64(0));
            const Json delta = event->value("delta", Json::object());
            if (!delta.is_object()) return;
            Json &block = m_blocks[index];
            // A delta whose start event never came finds a null block here; it becomes an empty
            // text block so the writes below have an object to work on.
            if (!block.is_object()) block = Json{{"type", "text"}, {"text", ""}};
            const std::string kind = delta.value("type", std::string());
            if (kind == "text_delta" && delta.contains("text") && delta["text"].is_string()) {
                const std::string piece = delta["text"].get<std::string>();
                block["text"] = block.value("text", std::string()) + piece;
                text += toQString(piece);
            } else if (kind == "input_json_delta" && delta.contains("partial_json") && delta["partial_json"].is_string()) {
                // Pieces such as {"city": and "Rome"} stay plain text until finish parses
                // {"city":"Rome"}.
                m_partial[index] += toQString(delta["partial_json"].get<std::string>());
            } else if (kind == "thinking_delta" && delta.contains("thinking") && delta["thinking"].is_string()) {
                block["thinking"] = block.value("thinking", std::string()) + delta["thinking"].get<std::string>();
            } else if (kind == "signature_delta" && delta.contains("signature")) {
                block["signature"] = delta["signature"];
            }
        }
    }

    AgentTurn finish() override {
        Json content = Json::array();
        for (auto &[index, block] : m_blocks) {
            if (block.value("type", std::string()) == "tool_use") {
                // A call with no input pieces gets an empty object; otherwise the joined text
                // replaces the input from the start event.
                const QString partial = m_partial[index];
                const auto parsed = partial.trimmed().isEmpty()
                                        ? std::optional<Json>(Json::object())
                                        : parseOutsideJson(partial, HttpSettings::maxBodyBytes());
                // Broken input stays text so the call is answered with a failure, not dropped.
                block["input"] = parsed ? *parsed : Json(fromQString(partial));
            }
            content.push_back(block);
        }
        return ClaudeAgentDialect::turnOf(content);
    }

private:
    std::map<qint64, Json> m_blocks;
    std::map<qint64, QString> m_partial;
};

} // namespace

// Trailing slashes go so that appending "/messages" yields a single slash.
ClaudeAgentDialect::ClaudeAgentDialect(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)) {
    while (m_baseUrl.endsWith(QLatin1Char('/'))) m_baseUrl.chop(1);
}

Json ClaudeAgentDialect::startConversation(const AgentInput &input) const {
    QString system;
    const QList<JoinedTurn> turns = joinedTurns(input, system);
    Json messages = Json::array();
    for (const JoinedTurn &t : turns) {
        Json message = Json::object();
        message["role"] = t.user ? "user" : "assistant";
        if (t.images.isEmpty()) {
            message["content"] = fromQString(t.text);
        } else {
            Json blocks = Json::array();
            for (const AgentAttachment &a : t.images) {
                Json source = Json::object();
                source["type"] = "base64";
                source["media_type"] = fromQString(a.mimeType);
                source["data"] = a.data.toBase64().toStdString();
                blocks.push_back(Json{{"type", "image"}, {"source", source}});
            }
            // Images without a prompt send no text block, since the API refuses empty ones.
            if (!t.text.isEmpty()) blocks.push_back(Json{{"type", "text"}, {"text", fromQString(t.text)}});
            message["content"] = blocks;
        }
        messages.push_back(message);
    }
    Json conversation = Json::object();
    if (!system.isEmpty()) conversation["system"] = fromQString(system);
    conversation["messages"] = messages;
    return conversation;
}

HttpRequest ClaudeAgentDialect::request(const Json &conversation, const QList<AgentDeclaration> &tools,
                                        bool stream) const {
    Json body = Json::object();
    body["model"] = fromQString(m_model);
    body["max_tokens"] = 4096;
    if (conversation.contains("system")) body["system"] = conversation["system"];
    body["messages"] = conversation.value("messages", Json::array());
    if (!tools.isEmpty()) {
        Json list = Json::array();
        for (const AgentDeclaration &t : tools) {
            Json tool = Json::object();
            tool["name"] = fromQString(t.name);
            tool["description"] = fromQString(t.description);
            tool["input_schema"] = t.schema;
            list.push_back(tool);
        }
        body["tools"] = list;
    }
    if (stream) body["stream"] = true;
    HttpHeaderList headers;
    if (!m_apiKey.isEmpty()) headers.emplaceBack("x-api-key", m_apiKey.toUtf8());
    headers.emplaceBack("anthropic-version", "2023-06-01");
    return HttpRequest::postJson(QUrl(m_baseUrl + QStringLiteral("/messages")), body, headers);
}

// Shared by both reply paths. The blocks are kept whole in raw, including kinds not read here such
// as thinking, because the API expects those back with their signatures when tool results follow.
// Text blocks are joined without a separator.
AgentTurn ClaudeAgentDialect::turnOf(const Json &content) {
    AgentTurn turn;
    turn.raw = Json{{"role", "assistant"}, {"content", content}};
    for (const Json &block : content) {
        if (!block.is_object()) continue;
        const std::string type = block.value("type", std::string());
        if (type == "text" && block.contains("text") && block["text"].is_string()) {
            turn.text += toQString(block["text"].get<std::string>());
        } else if (type == "tool_use") {
            AgentToolCall call;
            call.id = str(block, "id");
            call.name = str(block, "name");
            const Json input = block.value("input", Json::object());
            if (input.is_object()) call.arguments = input;
            else if (input.is_string()) readArguments(call, toQString(input.get<std::string>()));
            else {
                call.argumentsValid = false;
                call.argumentsError = QStringLiteral("arguments must be a JSON object");
            }
            // A call with bad arguments is still listed, since each tool_use block needs a
            // tool_result in the next turn.
            turn.calls.append(call);
        }
    }
    return turn;
}

// The error member is checked first so that the provider's message is thrown instead of the
// generic empty-response one.
AgentTurn ClaudeAgentDialect::parseTurn(const Json &body) const {
    if (body.is_object() && body.contains("error")) throw AIError(StreamText::errorMessage(body["error"]));
    if (!body.is_object() || !body.contains("content") || !body["content"].is_array())
        throw AIError(StreamText::emptyResponse());
    return turnOf(body["content"]);
}

std::unique_ptr<AgentDialect::StreamParser> ClaudeAgentDialect::streamParser() const {
    return std::make_unique<ClaudeStreamParser>();
}

// Comes before appendResults for the same turn, because a tool_result has to follow the message
// holding its tool_use.
void ClaudeAgentDialect::appendTurn(Json &conversation, const AgentTurn &turn) const {
    conversation["messages"].push_back(turn.raw);
}

// results[i] must belong to calls[i], and there must be at least as many results as calls. The
// results go into one user message, each tied to its call by tool_use_id and sent as JSON text.
void ClaudeAgentDialect::appendResults(Json &conversation, const QList<AgentToolCall> &calls,
                                       const QList<Json> &results) const {
    Json blocks = Json::array();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        Json block = Json::object();
        block["type"] = "tool_result";
        block["tool_use_id"] = fromQString(calls[i].id);
        block["content"] = results[i].dump();
        blocks.push_back(block);
    }
    conversation["messages"].push_back(Json{{"role", "user"}, {"content", blocks}});
}
