#pragma once
// How one provider family carries an agent run: the request bodies, the reading of a model
// turn (whole or streamed) and how turns and tool results go back into the conversation.
// The conversation is the provider's own list of messages, kept as JSON.

#include "core/Json.h"
#include "services/agent/AgentTypes.h"
#include "services/http/HttpClient.h"

#include <QByteArrayView>
#include <QString>
#include <memory>

class AgentDialect {
public:
    // Reads one streamed reply; throws AIError for an error event or a broken payload.
    class StreamParser {
    public:
        virtual ~StreamParser() = default;
        // One data line; the model text it adds goes to `text`.
        virtual void onData(QByteArrayView data, QString &text) = 0;
        virtual AgentTurn finish() = 0;
    };

    virtual ~AgentDialect() = default;

    virtual QString model() const = 0;
    virtual Json startConversation(const AgentInput &input) const = 0;
    virtual HttpRequest request(const Json &conversation, const QList<AgentDeclaration> &tools, bool stream) const = 0;
    // Throws AIError when the body holds no usable turn.
    virtual AgentTurn parseTurn(const Json &body) const = 0;
    virtual std::unique_ptr<StreamParser> streamParser() const = 0;
    virtual void appendTurn(Json &conversation, const AgentTurn &turn) const = 0;
    // results[i] answers calls[i].
    virtual void appendResults(Json &conversation, const QList<AgentToolCall> &calls,
                               const QList<Json> &results) const = 0;
    // The schema as this provider accepts it (unchanged unless the provider restricts it).
    virtual Json declaredSchema(const Json &schema) const { return schema; }

    // The history and the new user turn as alternating user/model turns: system texts
    // joined into `system`, adjacent turns of one role joined with a blank line, empty ones
    // dropped (providers that refuse consecutive or empty turns).
    struct JoinedTurn {
        bool user = true;
        QString text;
        QList<AgentAttachment> images;
    };
    static QList<JoinedTurn> joinedTurns(const AgentInput &input, QString &system);

    // Arguments given as JSON text: "" is {}; anything but an object is refused.
    static void readArguments(AgentToolCall &call, const QString &text);
};
