#pragma once
// Doubles for the chat-core units of a page, built without a page or a pipeline: the recording
// part every unit's sink shares (shown, settings, prompt overrides, toasts), a message model
// holding a given window, and model services over a local server.

#include "core/Json.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPageSink.h"

#include <QStringList>
#include <memory>
#include <vector>

// The part of a unit's sink that ChatPageSink declares, recorded; a test sets what it answers.
template <class Sink>
class RecordingSink : public Sink {
public:
    bool shown = true;
    ChatPageSettings values;
    PromptOverrideMap prompts;
    QStringList infos;
    QStringList warnings;
    QStringList errors;

    bool pageShown() const override { return shown; }
    const ChatPageSettings &settings() const override { return values; }
    PromptOverrideMap customPrompts() const override { return prompts; }
    void showInfo(const QString &message) override { infos << message; }
    void showWarning(const QString &message) override { warnings << message; }
    void showError(const QString &message) override { errors << message; }
};

// A model service of an API configuration, disposed with its last holder.
inline std::shared_ptr<AIService> sharedService(std::unique_ptr<AIService> service) {
    return std::shared_ptr<AIService>(service.release(), [](AIService *s) {
        s->dispose();
        delete s;
    });
}

inline std::shared_ptr<AIService> chatServiceOf(const Json &api) {
    return sharedService(AIServiceFactory::createChatService(api));
}

inline std::shared_ptr<AIService> summaryServiceOf(const Json &api) {
    return sharedService(AIServiceFactory::createSummaryService(api));
}

// A message model showing `window` (no message manager behind it).
inline std::unique_ptr<ChatMessageModel> modelOf(std::vector<Json> window) {
    auto model = std::make_unique<ChatMessageModel>();
    model->setWindow(std::move(window));
    return model;
}
