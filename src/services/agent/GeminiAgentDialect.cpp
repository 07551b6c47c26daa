/*
 * Maps agent runs onto Gemini's contents list. The conversation object holds contents and, if
 * there is system text, systemInstruction; request copies both into a body, and appendTurn then
 * appendResults add the model's content and the tool results for the next one. Streamed and whole
 * replies both end in turnOf: the parser gathers parts over the chunks, and parseTurn takes them
 * from the first candidate. Tool schemas are filtered by declaredSchema, not by request, which
 * sends the schema it is given.
 */
#include "services/agent/GeminiAgentDialect.h"

#include "services/ai/EventStream.h"

#include <QSet>

namespace {

// Gathers the parts of the chunks in arrival order. They are not merged, so text split over three
// chunks stays three parts in the turn that goes back, and a signature stays on the part it came
// with.
class GeminiStreamParser : public AgentDialect::StreamParser {
public:
    void onData(QByteArrayView data, QString &text) override {
        QString parseError;
        const auto chunk = StreamText::parsePayload(data, &parseError);
        if (!chunk || !chunk->is_object()) throw AIError(StreamText::invalidPayload(data, parseError));
        if (chunk->contains("error")) throw AIError(StreamText::errorMessage((*chunk)["error"]));
        const Json candidates = chunk->value("candidates", Json::array());
        // A chunk without a usable candidate or parts, such as one with only usage data, adds
        // nothing and is no error.
        if (!candidates.is_array() || candidates.empty() || !candidates[0].is_object()) return;
        const Json content = candidates[0].value("content", Json::object());
        if (!content.is_object()) return;
        const Json parts = content.value("parts", Json::array());
        if (!parts.is_array()) return;
        for (const Json &part : parts) {
            if (!part.is_object()) continue;
            if (part.contains("text") && part["text"].is_string() && !part.value("thought", false))
                text += toQString(part["text"].get<std::string>());
            m_parts.push_back(part);
        }
    }

    AgentTurn finish() override { return GeminiAgentDialect::turnOf(m_parts); }

private:
    Json m_parts = Json::array();
};

} // namespace

GeminiAgentDialect::GeminiAgentDialect(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)) {
    while (m_baseUrl.endsWith(QLatin1Char('/'))) m_baseUrl.chop(1);
}

// Rebuilds the schema key by key and calls itself for properties, items and anyOf entries, so
// nested schemas are filtered as well. Keys off the list, such as additionalProperties, are
// dropped with all they hold.
Json GeminiAgentDialect::geminiSchema(const Json &schema) {
    // Also ends the recursion for values such as true, or an items array, which pass through
    // unchanged.
    if (!schema.is_object()) return schema;
    static const QSet<QString> allowed = {
        "type",     "format",     "title",    "description",      "nullable",      "enum",      "maxItems",
        "minItems", "properties", "required", "minProperties",    "maxProperties", "minLength", "maxLength",
        "pattern",  "example",    "anyOf",    "propertyOrdering", "items",         "minimum",   "maximum"};
    Json out = Json::object();
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const QString key = toQString(it.key());
        if (!allowed.contains(key)) continue;
        if (key == QLatin1String("format")) {
            const std::string format = it.value().is_string() ? it.value().get<std::string>() : std::string();
            // Only string formats are filtered: {"type":"string","format":"uri"} loses its format,
            // while {"type":"integer","format":"int32"} keeps it.
            if (schema.value("type", std::string()) == "string" && format != "date-time" && format != "enum") continue;
            out[it.key()] = it.value();
        } else if (key == QLatin1String("properties") && it.value().is_object()) {
            Json props = Json::object();
            // Property names are kept whatever they are; only their schemas are filtered. A
            // property called "default" survives although the keyword would not.
            for (auto p = it.value().begin(); p != it.value().end(); ++p) props[p.key()] = geminiSchema(p.value());
            out[it.key()] = props;
        } else if (key == QLatin1String("items")) {
            out[it.key()] = geminiSchema(it.value());
        } else if (key == QLatin1String("anyOf") && it.value().is_array()) {
            Json list = Json::array();
            for (const Json &entry : it.value()) list.push_back(geminiSchema(entry));
            out[it.key()] = list;
        } else {
            out[it.key()] = it.value();
        }
    }
    return out;
}

Json GeminiAgentDialect::declaredSchema(const Json &schema) const { return geminiSchema(schema); }

Json GeminiAgentDialect::startConversation(const AgentInput &input) const {
    QString system;
    const QList<JoinedTurn> turns = joinedTurns(input, system);
    Json contents = Json::array();
    for (const JoinedTurn &t : turns) {
        Json parts = Json::array();
        if (!t.text.isEmpty()) parts.push_back(Json{{"text", fromQString(t.text)}});
        for (const AgentAttachment &a : t.images)
            parts.push_back(Json{
                {"inlineData", Json{{"mimeType", fromQString(a.mimeType)}, {"data", a.data.toBase64().toStdString()}}}});
        contents.push_back(Json{{"role", t.user ? "user" : "model"}, {"parts", parts}});
    }
    Json conversation = Json::object();
    if (!system.isEmpty())
        conversation["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", fromQString(system)}}})}};
    conversation["contents"] = contents;
    return conversation;
}

HttpRequest GeminiAgentDialect::request(const Json &conversation, const QList<AgentDeclaration> &tools,
                                        bool stream) const {
    Json body = Json::object();
    if (conversation.contains("systemInstruction")) body["systemInstruction"] = conversation["systemInstruction"];
    body["contents"] = conversation.value("contents", Json::array());
    if (!tools.isEmpty()) {
        Json declarations = Json::array();
        for (const AgentDeclaration &t : tools) {
            Json d = Json::object();
            d["name"] = fromQString(t.name);
            d["description"] = fromQString(t.description);
            d["parameters"] = t.schema;
            declarations.push_back(d);
        }
        body["tools"] = Json::array({Json{{"functionDeclarations", declarations}}});
    }
    // Both "x" and "models/x" lead to the path "models/x:generateContent", or to
    // streamGenerateContent when streaming.
    const QString model = m_model.startsWith(QLatin1String("models/")) ? m_model : QStringLiteral("models/") + m_model;
    // alt=sse asks for server-sent events; without it the stream is one JSON array, whose
    // fragments onData could not parse one by one.
    QUrl url(m_baseUrl + QLatin1Char('/') + model +
             (stream ? QStringLiteral(":streamGenerateContent?alt=sse") : QStringLiteral(":generateContent")));
    HttpHeaderList headers;
    if (!m_apiKey.isEmpty()) headers.emplaceBack("x-goog-api-key", m_apiKey.toUtf8());
    return HttpRequest::postJson(url, body, headers);
}

// Text and calls are only read out of the parts; raw keeps the parts unchanged, so thought parts
// and signatures return to the model though thoughts stay out of the text. Several functionCall
// parts give several calls, in part order.
AgentTurn GeminiAgentDialect::turnOf(const Json &parts) {
    AgentTurn turn;
    turn.raw = Json{{"role", "model"}, {"parts", parts}};
    for (const Json &part : parts) {
        if (!part.is_object()) continue;
        if (part.contains("text") && part["text"].is_string() && !part.value("thought", false))
            turn.text += toQString(part["text"].get<std::string>());
        const auto fn = part.find("functionCall");
        if (fn == part.end() || !fn->is_object()) continue;
        AgentToolCall call;
        call.name = str(*fn, "name");
        call.id = str(*fn, "id");
        // Missing args mean a call without arguments; a value that is no object marks the call
        // invalid but still lists it, so it can be answered.
        const Json args = fn->value("args", Json::object());
        if (args.is_object()) call.arguments = args;
        else {
            call.argumentsValid = false;
            call.argumentsError = QStringLiteral("arguments must be a JSON object");
        }
        turn.calls.append(call);
    }
    return turn;
}

// No candidate at all is an error, yet a candidate without parts gives a turn with no text and no
// calls.
AgentTurn GeminiAgentDialect::parseTurn(const Json &body) const {
    if (body.is_object() && body.contains("error")) throw AIError(StreamText::errorMessage(body["error"]));
    const Json candidates = body.is_object() ? body.value("candidates", Json::array()) : Json::array();
    if (!candidates.is_array() || candidates.empty() || !candidates[0].is_object())
        throw AIError(StreamText::emptyResponse());
    const Json content = candidates[0].value("content", Json::object());
    const Json parts = content.is_object() ? content.value("parts", Json::array()) : Json::array();
    return turnOf(parts.is_array() ? parts : Json::array());
}

std::unique_ptr<AgentDialect::StreamParser> GeminiAgentDialect::streamParser() const {
    return std::make_unique<GeminiStreamParser>();
}

void GeminiAgentDialect::appendTurn(Json &conversation, const AgentTurn &turn) const {
    conversation["contents"].push_back(turn.raw);
}

// Expects results in the order of calls, one for each. The name goes back as the model wrote it,
// since with no id only name and order tie a result to its call.
void GeminiAgentDialect::appendResults(Json &conversation, const QList<AgentToolCall> &calls,
                                       const QList<Json> &results) const {
    Json parts = Json::array();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        Json response = Json::object();
        response["name"] = fromQString(calls[i].name);
        if (!calls[i].id.isEmpty()) response["id"] = fromQString(calls[i].id);
        // The API wants an object here, so a bare 5 would be sent as {"result":5}.
        response["response"] = results[i].is_object() ? results[i] : Json{{"result", results[i]}};
        parts.push_back(Json{{"functionResponse", response}});
    }
    conversation["contents"].push_back(Json{{"role", "user"}, {"parts", parts}});
}
