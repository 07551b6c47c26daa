#include "services/chat/events/ChatEventSession.h"

#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineText.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/events/EventChecker.h"
#include "services/events/EventState.h"
#include "services/storage/StorageService.h"
#include "utils/filters/LivePageExtractor.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace {

int &pauseMs() {
    static int ms = 1000;
    return ms;
}

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// Clears the busy flag however the check ends (also when the session is gone by then).
class BusyGuard {
public:
    BusyGuard(QPointer<ChatEventSession> session, bool &flag) : m_session(std::move(session)), m_flag(&flag) {
        *m_flag = true;
    }
    ~BusyGuard() {
        if (m_session) *m_flag = false;
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    QPointer<ChatEventSession> m_session;
    bool *m_flag;
};

Json toArray(const std::vector<Json> &list) {
    Json array = Json::array();
    for (const Json &item : list) array.push_back(item);
    return array;
}

} // namespace

const QString ChatEventSession::kName = QStringLiteral("events");

void ChatEventSession::setPauseForTests(int ms) { pauseMs() = ms; }

ChatEventSession::ChatEventSession(ChatPipeline &pipeline, QObject *owner)
    : QObject(owner), m_pipeline(pipeline.weak_from_this()) {
    setObjectName(QStringLiteral("chatEventSession"));
}

ChatEventSession *ChatEventSession::install(ChatPipeline &pipeline, QObject *owner) {
    auto *session = new ChatEventSession(pipeline, owner);
    QPointer<ChatEventSession> guard(session);
    pipeline.hooks().addEventCheck(kName, session, [guard]() -> QCoro::Task<> {
        if (guard) co_await guard->checkAndUpdateEvents();
    });
    pipeline.hooks().addActiveEventProvider(
        kName, session, [guard]() -> std::optional<Json> { return guard ? guard->getActiveEvent() : std::nullopt; });
    pipeline.hooks().addAfterReply(kName, session, [guard]() -> QCoro::Task<> {
        if (guard) co_await guard->checkAfterReply();
    });
    return session;
}

// ---- before a send ----

QCoro::Task<> ChatEventSession::checkAndUpdateEvents() {
    QPointer<ChatEventSession> self(this);
    auto pipeline = m_pipeline.lock();
    if (!pipeline || m_isCheckingEvents) co_return;
    BusyGuard busy(self, m_isCheckingEvents);
    m_missedFor.reset();
    try {
        const QString chatId = ChatText::field(pipeline->chatRecord(), "id");
        Json stored = co_await pipeline->storage().getChatRecord(chatId);
        const std::vector<Json> books = co_await pipeline->storage().getEventBooks();
        if (!self) co_return;
        const std::vector<Json> messages = pipeline->view() ? pipeline->view()->shownMessages() : std::vector<Json>();
        const Json livePages = LivePageExtractor::extractFromMessages(toArray(messages));
        std::vector<Json> notebook;
        if (pipeline->dataSource())
            notebook = co_await pipeline->dataSource()->getKvDataByCategory(chatId, QStringLiteral("eventbook"));
        if (!self) co_return;

        auto unlocked = EventChecker::autoUnlockEventsSync(stored, books, livePages, messages, notebook);
        auto activated = EventChecker::autoActivateEventSync(unlocked.record, books);
        if (unlocked.unlocked.isEmpty() && !activated.activated) co_return;

        Json record = activated.record;
        co_await pipeline->storage().saveChatMetaData(record);
        co_await ChatMetaManager::instance().updateChatRecord(record);
        if (!self) co_return;
        pipeline->setChatRecord(record);
        if (pipeline->isMounted()) pipeline->view()->rebuild();

        const std::optional<QString> bookId = EventState::selectedBookId(EventState::eventDataOf(record));
        const Json *book = bookId ? EventState::findBook(books, *bookId) : nullptr;
        if (book) {
            for (const QString &id : std::as_const(unlocked.unlocked)) {
                const Json *event = EventState::findEvent(*book, id);
                if (!event) continue;
                const QString type = str(*event, "unlockType", QStringLiteral("none"));
                if (type == QLatin1String("none")) continue;
                // One wording in both languages.
                if (pipeline->isMounted())
                    pipeline->view()->showInfo(QStringLiteral("事件【") + str(*event, "title") +
                                               QStringLiteral("】已解锁！"));
            }
            if (activated.activated) {
                if (const Json *event = EventState::findEvent(*book, *activated.activated)) {
                    m_cachedActiveEvent = *event;
                    if (pipeline->isMounted()) pipeline->view()->rebuild();
                }
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("检查事件状态失败: ") + errorText(e);
    }
}

// ---- the active event ----

std::optional<Json> ChatEventSession::getActiveEvent() {
    auto pipeline = m_pipeline.lock();
    if (!pipeline) return std::nullopt;
    const Json &eventData = EventState::eventDataOf(pipeline->chatRecord());
    const std::optional<QString> bookId = EventState::selectedBookId(eventData);
    if (!bookId) return std::nullopt;
    const Json *map = EventState::stateMap(eventData, *bookId);
    if (!map) return std::nullopt;
    const std::optional<QString> activeId = EventState::lastActiveId(*map);
    if (!activeId) return std::nullopt;
    if (m_cachedActiveEvent && EventState::eventId(*m_cachedActiveEvent) == activeId) return m_cachedActiveEvent;
    if (m_loadPending) return std::nullopt;
    const std::string key = eventData.dump();
    if (m_missedFor && *m_missedFor == key) return std::nullopt;
    m_loadPending = true;
    QTimer::singleShot(0, this, [this] { fireAndForget(loadActiveEvent()); });
    return std::nullopt;
}

QCoro::Task<> ChatEventSession::loadActiveEvent() {
    QPointer<ChatEventSession> self(this);
    auto pipeline = m_pipeline.lock();
    if (!pipeline) co_return;
    const std::string before = EventState::eventDataOf(pipeline->chatRecord()).dump();
    bool found = false;
    try {
        const std::vector<Json> books = co_await pipeline->storage().getEventBooks();
        if (!self) co_return;
        const Json &eventData = EventState::eventDataOf(pipeline->chatRecord());
        const std::optional<QString> bookId = EventState::selectedBookId(eventData);
        const Json *map = bookId ? EventState::stateMap(eventData, *bookId) : nullptr;
        const std::optional<QString> activeId = map ? EventState::lastActiveId(*map) : std::nullopt;
        const Json *book = bookId ? EventState::findBook(books, *bookId) : nullptr;
        const Json *event = book && activeId ? EventState::findEvent(*book, *activeId) : nullptr;
        if (event) {
            m_cachedActiveEvent = *event;
            found = true;
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("加载当前事件失败: ") + errorText(e);
    }
    if (!self) co_return;
    m_loadPending = false;
    if (!found) {
        m_missedFor = before;
        co_return;
    }
    m_missedFor.reset();
    if (pipeline->isMounted()) pipeline->view()->rebuild();
}

// ---- after a reply ----

QCoro::Task<> ChatEventSession::checkAfterReply() {
    QPointer<ChatEventSession> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(pauseMs()));
    if (!self || m_isCheckingEvents) co_return;
    BusyGuard busy(self, m_isCheckingEvents);
    try {
        co_await runCompletion(QStringLiteral("status"));
        if (!self) co_return;
        co_await runCompletion(QStringLiteral("prompt"));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("检查事件完成条件失败: ") + errorText(e);
    }
}

QCoro::Task<> ChatEventSession::checkEventComplete(QString type) {
    QPointer<ChatEventSession> self(this);
    if (m_isCheckingEvents) co_return;
    BusyGuard busy(self, m_isCheckingEvents);
    co_await runCompletion(std::move(type));
}

std::shared_ptr<AIService> ChatEventSession::summaryService() {
    auto pipeline = m_pipeline.lock();
    if (pipeline && pipeline->summaryService()) return pipeline->summaryService();
    if (!m_summaryService && pipeline)
        m_summaryService = ChatPipeline::share(
            AIServiceFactory::createSummaryService(pipeline->chatRecord().value("api", Json::object())));
    return m_summaryService;
}

QCoro::Task<> ChatEventSession::runCompletion(QString type) {
    QPointer<ChatEventSession> self(this);
    auto pipeline = m_pipeline.lock();
    if (!pipeline) co_return;
    try {
        const std::vector<Json> books = co_await pipeline->storage().getEventBooks();
        if (!self) co_return;
        const std::vector<Json> messages = pipeline->view() ? pipeline->view()->shownMessages() : std::vector<Json>();
        Json record = pipeline->chatRecord();
        EventChecker::Verdict verdict;
        if (type == QLatin1String("prompt")) {
            verdict = [self, record, messages](Json event, QString criterion) -> QCoro::Task<bool> {
                if (!self) throw std::runtime_error("chat page closed");
                auto pipe = self->m_pipeline.lock();
                if (!pipe) throw std::runtime_error("chat page closed");
                // Built here: a factory failure falls back to the text match.
                const std::shared_ptr<AIService> service = self->summaryService();
                if (!service) throw std::runtime_error("no summary service");
                Json copy = record;
                copy["messages"] = toArray(messages);
                co_return co_await EventChecker::checkPromptTypeEventCompletion(copy, criterion, event, messages,
                                                                                *service, pipe->customPrompts());
            };
        }
        const auto completion = co_await EventChecker::checkCompletion(record, books, messages, type, verdict);
        if (!completion || !self) co_return;

        Json stored = co_await pipeline->storage().getChatRecord(ChatText::field(record, "id"));
        if (!self) co_return;
        if (!EventChecker::markCompleted(stored, completion->bookId, completion->eventId)) co_return;
        co_await pipeline->storage().saveChatMetaData(stored);
        co_await ChatMetaManager::instance().updateChatRecord(stored);
        if (!self) co_return;
        Json page = pipeline->chatRecord();
        page["eventData"] = stored["eventData"];
        pipeline->setChatRecord(std::move(page));
        if (pipeline->isMounted()) {
            const QString title = str(completion->event, "title");
            pipeline->view()->showInfo(L(QStringLiteral("事件【") + title + QStringLiteral("】已完成！"),
                                         QStringLiteral("Event [") + title + QStringLiteral("] completed!")));
            pipeline->view()->rebuild();
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("检查") + type + QStringLiteral("事件完成条件失败: ") + errorText(e);
    }
}
