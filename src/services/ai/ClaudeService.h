#pragma once
// The AIService for the Anthropic Messages API.

#include "services/ai/AIService.h"
#include "services/ai/EventStream.h"

// The alias table of model names.
namespace ClaudeModels {
// The wire id of a known alias (compared in lower case); any other name exactly as written.
QString getModel(const QString &name);
} // namespace ClaudeModels

class ClaudeService : public AIService {
public:
    // `baseUrl` carries the version path (".../v1") without trailing slashes.
    ClaudeService(QString apiKey, QString baseUrl);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<QStringList> getModelList() override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options = std::nullopt) override;
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::claude; }

    // The Messages body; throws AIError for a "max_tokens" that is no integer.
    static Json buildBody(const AIChatRequest &request, bool stream);
    static Json convertMessages(const QList<AIMessage> &messages);

private:
    HttpRequest post(const Json &body) const;

    QString m_apiKey;
    QString m_baseUrl;
};

// Maps Messages stream events to items, wrapping thinking text in "<think>" … "</think>".
class ClaudeEventMapper final : public EventMapper {
public:
    bool onData(QByteArrayView event, QByteArrayView data, StreamOut &out) override;
    void onEnd(StreamOut &out) override;
    void beforeFailure(StreamOut &out) override;

private:
    void closeThink(StreamOut &out);
    bool m_thinkOpen = false; // "<think>" has been sent for the open block
};
