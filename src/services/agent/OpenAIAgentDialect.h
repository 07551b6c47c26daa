#pragma once
// Agent runs over an OpenAI-compatible chat-completions endpoint: function tools, the
// assistant message with its tool_calls sent back as given, results as "tool" messages.
// Streamed tool calls are joined by their index.

#include "services/agent/AgentDialect.h"

class OpenAIAgentDialect : public AgentDialect {
public:
    OpenAIAgentDialect(QString apiKey, QString baseUrl, QString model);

    QString model() const override { return m_model; }
    Json startConversation(const AgentInput &input) const override;
    HttpRequest request(const Json &conversation, const QList<AgentDeclaration> &tools, bool stream) const override;
    AgentTurn parseTurn(const Json &body) const override;
    std::unique_ptr<StreamParser> streamParser() const override;
    void appendTurn(Json &conversation, const AgentTurn &turn) const override;
    void appendResults(Json &conversation, const QList<AgentToolCall> &calls, const QList<Json> &results) const override;

    // The turn of an assistant message object.
    static AgentTurn turnOf(const Json &message);

private:
    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
};
