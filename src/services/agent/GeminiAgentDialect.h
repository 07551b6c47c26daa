#pragma once
// Agent runs over the Gemini generateContent API: function declarations with the schema keys
// Gemini accepts, the model's content (parts with any thoughtSignature) sent back as given,
// results as functionResponse parts holding the result object.

#include "services/agent/AgentDialect.h"

class GeminiAgentDialect : public AgentDialect {
public:
    GeminiAgentDialect(QString apiKey, QString baseUrl, QString model);

    QString model() const override { return m_model; }
    Json startConversation(const AgentInput &input) const override;
    HttpRequest request(const Json &conversation, const QList<AgentDeclaration> &tools, bool stream) const override;
    AgentTurn parseTurn(const Json &body) const override;
    std::unique_ptr<StreamParser> streamParser() const override;
    void appendTurn(Json &conversation, const AgentTurn &turn) const override;
    void appendResults(Json &conversation, const QList<AgentToolCall> &calls, const QList<Json> &results) const override;
    Json declaredSchema(const Json &schema) const override;

    // The schema with only the keys Gemini's API accepts (recursively), string formats
    // other than "date-time" and "enum" dropped.
    static Json geminiSchema(const Json &schema);
    static AgentTurn turnOf(const Json &parts);

private:
    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
};
