/*
 * Connects a generator of suggested replies to a chat page. The suggest command starts the
 * generator, which draws its context, chat service and temperature from the pipeline through the
 * sink. Its changed signal carries progress and texts back to the page. The sink checks on each
 * call that the page or pipeline still exists.
 */
#include "pages/chat_page/SuggestedRepliesFeature.h"

#include "core/FireAndForget.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/ChatUnitSink.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/rewrite/ChatSuggestedReplies.h"

#include <QPointer>
#include <stdexcept>

const QString SuggestedRepliesFeature::kName = QStringLiteral("suggest");

namespace {

// The panel is the page's; the context and the chat service are the pipeline's.
class SuggestionSink : public ChatUnitSink<ChatSuggestionSink> {
public:
    using ChatUnitSink::ChatUnitSink;

    void setSuggestionsShown(bool shown) override {
        if (m_page) m_page->setSuggestionsShown(shown);
    }
    QCoro::Task<std::vector<Json>> contextFor(Json chatRecord, std::vector<Json> messages) override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        if (!pipeline) throw std::runtime_error("the chat page closed");
        co_return co_await pipeline->getContextMessages(std::move(chatRecord), std::move(messages));
    }
    std::shared_ptr<AIService> chatService() override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        if (!pipeline) throw std::runtime_error("the chat page closed");
        return pipeline->ensureChatService();
    }
    std::optional<double> temperature() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        // An empty result covers both a pipeline that is gone and a temperature that is switched
        // off. A number is returned only while the setting is enabled.
        if (!pipeline || !pipeline->temperatureEnabled()) return std::nullopt;
        return pipeline->temperature();
    }
};

} // namespace

void SuggestedRepliesFeature::registerFeature() {
    ChatFeatureRegistry::registerFeature(kName, &SuggestedRepliesFeature::attach);
}

void SuggestedRepliesFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatSuggestedReplies> replies(new ChatSuggestedReplies(
        pipeline.busyState(), page.messageModel(), std::make_shared<SuggestionSink>(page, pipeline), &page));
    QPointer<ChatDetailPage> owner(&page);
    // With the page as context object, Qt drops the connection when the page is destroyed. The
    // signal's first flag is not used here.
    QObject::connect(replies, &ChatSuggestedReplies::changed, &page,
                     [owner](bool, bool generating, const QStringList &suggestions) {
                         if (owner) owner->setSuggestionState(generating, suggestions);
                     });
    page.commands().set(ChatCommands::kSuggest, [replies] {
        if (replies) fireAndForget(replies->generateSuggestedReplies());
    });
}
