#pragma once
// Agent runs over the Anthropic messages API: top-level system text, max_tokens 4096,
// tool_use blocks answered by tool_result blocks in a user turn; the assistant's content
// blocks go back as given.

#include "services/agent/AgentDialect.h"

class ClaudeAgentDialect : public AgentDialect {
public:
    ClaudeAgentDialect(QString apiKey, QString baseUrl, QString model);

    QString model() const override { return m_model; }
    Json startConversation(const AgentInput &input) const override;
    HttpRequest request(const Json &conversation, const QList<AgentDeclaration> &tools, bool stream) const override;
    AgentTurn parseTurn(const Json &body) const override;
    std::unique_ptr<StreamParser> streamParser() const override;
    void appendTurn(Json &conversation, const AgentTurn &turn) const override;
    void appendResults(Json &conversation, const QList<AgentToolCall> &calls, const QList<Json> &results) const override;

    static AgentTurn turnOf(const Json &content);

private:
    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
};
