#pragma once
// The convenience entry for callers that hold a configuration and message maps: the whole
// reply, or the reply cut into sentences for read-aloud while the model is still writing.

#include "core/Json.h"
#include "services/ai/AIService.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Cuts streamed text at runs of 。！？!? ; each scan looks only at text not seen before.
class SentenceCutter {
public:
    // Appends the text; returns the complete sentences it closes (blank ones dropped).
    QStringList add(const QString &text);
    // The rest (untrimmed) when it is not blank, and empties the buffer.
    std::optional<QString> flush();
    const QString &buffer() const { return m_buffer; }

private:
    QString m_buffer;
    qsizetype m_scanned = 0; // characters of the buffer already scanned (no mark among them)
};

class ChatService {
public:
    // Builds the provider service from a configuration; the factory's chat builder unless
    // replaced (tests).
    using ServiceBuilder = std::function<std::unique_ptr<AIService>(const Json &config)>;

    explicit ChatService(ServiceBuilder builder = {});
    ~ChatService();

    // The whole reply; failures as "Send message error: …".
    QCoro::Task<QString> sendMessage(Json config, Json messages, std::optional<double> temperature = std::nullopt);
    // Pieces of one or more whole sentences; failures end the stream with
    // "Stream message error: …". The stream owns the service built for it and disposes it once
    // when it ends, fails or is cancelled.
    AIStream sendMessageStream(Json config, Json messages, std::optional<double> temperature = std::nullopt);
    // The same stream with the provider's pieces as they arrive, not cut into sentences (the
    // connection test times the first character).
    AIStream sendMessageStreamUncut(Json config, Json messages, std::optional<double> temperature = std::nullopt);

    // The service built for the latest call (empty before the first).
    std::shared_ptr<AIService> service() const { return m_service; }

    // The request for a configuration and message maps; throws for a `chatModel` that is no
    // text or a malformed message.
    static AIChatRequest buildRequest(const Json &config, const Json &messages, std::optional<double> temperature,
                                      bool stream);

private:
    AIStream openStream(Json config, Json messages, std::optional<double> temperature, bool cut);

    ServiceBuilder m_builder;
    std::shared_ptr<AIService> m_service;
};
