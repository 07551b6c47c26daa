#pragma once
// The AIService for every OpenAI-compatible chat-completions server, hosted or local.

#include "services/ai/AIService.h"
#include "services/ai/EventStream.h"

#include <QUrl>
#include <optional>

class OpenAIService : public AIService {
public:
    // `baseUrl` without trailing slashes; an empty key sends no Authorization header.
    // `extraParams`: the configuration's parsed chat-model parameters (chat services only);
    // `defaultModel`: the model createImage uses when its options name none.
    OpenAIService(QString apiKey, QString baseUrl, std::optional<Json> extraParams = std::nullopt,
                  std::optional<QString> defaultModel = std::nullopt);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<QStringList> getModelList() override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options = std::nullopt) override;
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }

    // The chat-completions body for a request (extra parameters applied).
    Json buildChatBody(const AIChatRequest &request, bool stream) const;
    static Json convertMessages(const QList<AIMessage> &messages);

private:
    HttpRequest post(const QString &path, const Json &body) const;
    QUrl endpoint(const QString &path) const;
    HttpHeaderList authHeaders() const;

    QString m_apiKey;
    QString m_baseUrl;
    std::optional<Json> m_extraParams;
    std::optional<QString> m_defaultModel;
};

// Maps OpenAI chat-completion chunks to stream items (exposed for the benchmark).
class OpenAIChunkMapper final : public EventMapper {
public:
    bool onData(QByteArrayView event, QByteArrayView data, StreamOut &out) override;
    bool reachedEnd() const override { return m_sawDoneLine; }

private:
    bool m_sawDoneLine = false; // "data: [DONE]"
};
