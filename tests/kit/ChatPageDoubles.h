#pragma once
// Stand-ins a chat page test opens a real ChatDetailPage with: a model service that answers
// nothing and a read-aloud service that is never playing.

#include "services/ai/AIService.h"
#include "services/chat/page/ChatPageMedia.h"

namespace TestKit {

class NullAIService : public AIService {
public:
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
    AIStream createChatCompletionStream(AIChatRequest) override { return AIStream(); }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

class SilentSpeech : public ChatSpeech {
public:
    QCoro::Task<> speak(QString, Json, Json, QString) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};

} // namespace TestKit
