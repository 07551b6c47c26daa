#pragma once
// The AIService for a bot on the Coze platform: a one-shot reply by creating a chat, polling
// its status and reading its messages; a streamed reply from an event-stream body. The bot
// is fixed when the service is built; a request's model and temperature are not used.

#include "services/ai/AIService.h"

#include <QString>
#include <memory>

// Waits and limits of one service (tests shorten them).
struct CozeTimings {
    int pollIntervalMs = 2000;
    int pollCapMs = 5 * 60 * 1000; // total time spent polling one chat
    int connectTimeoutMs = 30000;  // no byte at all for this long
    int receiveTimeoutMs = 60000;  // no further byte for this long
};

class CozeService : public AIService {
public:
    // `baseUrl` is the chat API's address ending in "/v3" (trailing slashes are removed);
    // an empty `botId` becomes "default-bot-id".
    CozeService(QString apiKey, QString baseUrl, QString botId, CozeTimings timings = {});
    ~CozeService() override;

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<QStringList> getModelList() override;
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options = std::nullopt) override;
    // Aborts requests in flight and stops polling at once; later calls fail.
    void dispose() override;
    AIApiSpec apiSpec() const override { return AIApiSpec::coze; }

    QString botId() const;
    QString baseUrl() const;

    // The one user id of this installation: the preference "coze_user_id", created as
    // "kovra_user_" + a UUID v4 when absent. Read and write happen without a suspension point.
    static QString userId();
    // One "additional_messages" entry per turn: assistant turns as "assistant", every other
    // turn as "user", text only.
    static Json convertMessages(const QList<AIMessage> &messages);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
