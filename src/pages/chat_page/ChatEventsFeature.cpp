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

// A changed record becomes the page's; the page takes the event in force and redraws what
// depends on it.
class EventSink : public ChatUnitSink<ChatEventSink> {
public:
    using ChatUnitSink::ChatUnitSink;
    QPointer<ChatEventSession> session;

    void recordChanged(Json record) override {
        if (!m_page) return;
        ChatPageSettings settings = m_page->settings();
        settings.chatRecord = std::move(record);
        m_page->updateSettings(std::move(settings));
    }
    void eventsChanged() override {
        if (!pageShown()) return;
        tellActiveEvent();
        m_page->rebuild();
    }
    // The page's background shows the picture of the event in force.
    void tellActiveEvent() {
        if (m_page) m_page->setActiveEvent(session ? session->getActiveEvent() : std::nullopt);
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
    const auto sink = std::make_shared<EventSink>(page, pipeline);
    auto *session = new ChatEventSession(std::move(stores), page.messageModel(), sink, &page);
    sink->session = session;
    // The event in force follows every record the page holds (a miss asks for one load, which
    // tells eventsChanged when it found one).
    sink->tellActiveEvent();
    QObject::connect(&page, &ChatDetailPage::settingsChanged, session, [sink] { sink->tellActiveEvent(); });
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
