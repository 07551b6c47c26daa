#include "pages/chat_page/ChatEventsFeature.h"

#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/ChatUnitSink.h"
#include "platform/Preferences.h"
#include "services/chat/events/ChatEventSession.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/storage/HeldStore.h"
#include "services/storage/StorageService.h"

#include <QPointer>

const QString ChatEventsFeature::kName = QStringLiteral("events");

namespace {

// A changed record becomes the page's; the page redraws what depends on the events.
class EventSink : public ChatUnitSink<ChatEventSink> {
public:
    using ChatUnitSink::ChatUnitSink;

    void recordChanged(Json record) override {
        if (const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock())
            pipeline->setChatRecord(std::move(record));
    }
    void eventsChanged() override {
        if (pageShown()) m_page->rebuild();
    }
    std::shared_ptr<AIService> summaryService() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline ? pipeline->summaryService() : nullptr;
    }
};

} // namespace

void ChatEventsFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &ChatEventsFeature::attach); }

void ChatEventsFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    const auto storage = std::make_shared<StorageService>(Preferences::instance(), StorageService::HeldLong{});
    ChatEventSession::Stores stores;
    stores.chats = heldStore(storage, &StorageService::chats);
    stores.eventBooks = heldStore(storage, &StorageService::eventBooks);
    stores.data = pipeline.dataSource();
    auto *session = new ChatEventSession(std::move(stores), page.messageModel(),
                                         std::make_shared<EventSink>(page, pipeline), &page);
    // The pre-send check, the active-event provider and the after-reply completion check.
    QPointer<ChatEventSession> guard(session);
    const QString &name = ChatEventSession::kName;
    pipeline.hooks().addEventCheck(name, session, [guard]() -> QCoro::Task<> {
        if (guard) co_await guard->checkAndUpdateEvents();
    });
    pipeline.hooks().addActiveEventProvider(
        name, session, [guard]() -> std::optional<Json> { return guard ? guard->getActiveEvent() : std::nullopt; });
    pipeline.hooks().addAfterReply(name, session, [guard]() -> QCoro::Task<> {
        if (guard) co_await guard->checkAfterReply();
    });
}
