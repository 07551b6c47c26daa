#pragma once
// The AIService for the Gemini generate-content API. The model is fixed when the service is
// built; every safety filter is switched off.

#include "services/ai/AIService.h"
#include "services/ai/EventStream.h"

class GeminiService : public AIService {
public:
    // `baseUrl` without trailing slashes; `model` like "gemini-1.5-pro" or "tunedModels/x".
    GeminiService(QString apiKey, QString baseUrl, QString model);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<QStringList> getModelList() override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options = std::nullopt) override;
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::gemini; }

    // The generate-content body; throws AIError for an extra of the wrong kind.
    Json buildBody(const AIChatRequest &request) const;
    static Json convertMessages(const QList<AIMessage> &messages);
    static Json safetySettings();
    // "models/<name>" or the name itself when it holds a "/".
    QString modelPath() const;

private:
    HttpRequest post(const QString &task, const Json &body, bool sse) const;
    QCoro::Task<QString> probe() const;

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
    double m_defaultTemperature = 0.0;
};

// Maps streamed generate-content chunks to items; the end of the body gives ("", done).
class GeminiChunkMapper final : public EventMapper {
public:
    bool onData(QByteArrayView event, QByteArrayView data, StreamOut &out) override;
    void onEnd(StreamOut &out) override;
    bool reachedEnd() const override { return m_sawFinishReason; }

private:
    bool m_sawFinishReason = false; // a candidate said why it ended
};
