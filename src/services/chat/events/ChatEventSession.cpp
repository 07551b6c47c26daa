/*
 * Runs the event checks of one chat page as coroutines that can outlive the session object. Before
 * a send, the stored record, the event books, the shown messages and the notebook go through the
 * unlock and activation rules; after a reply, the books and shown messages decide whether an event
 * is complete. Changes are saved to the store first, then passed to the meta manager and the sink.
 * The checks share one busy flag, while the active event is served from a cache that an
 * asynchronous load fills. After a suspension a coroutine must test its QPointer before touching
 * members again.
 */
#include "services/chat/events/ChatEventSession.h"

#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatServices.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/events/EventChecker.h"
#include "services/events/EventState.h"
#include "services/storage/ChatStore.h"
#include "services/storage/EventBookStore.h"
#include "utils/filters/LivePageExtractor.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace {

// The pause lives in a function-local static, so it is shared by all sessions in the process and a
// value set through setPauseForTests stays until the next set.
int &pauseMs() {
    static int ms = 1000;
    return ms;
}

using ChatText::errorText;

// Clears the busy flag however the check ends (also when the session is gone by then).
class BusyGuard {
public:
    BusyGuard(QPointer<ChatEventSession> session, bool &flag) : m_session(std::move(session)), m_flag(&flag) {
        *m_flag = true;
    }
    ~BusyGuard() {
        if (m_session) *m_flag = false;
    }
    // A copy would clear the flag when it is destroyed, while the first guard's check is still
    // running.
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    QPointer<ChatEventSession> m_session;
    // Points at a member of the session, so it may be dereferenced only while m_session is not
    // null.
    bool *m_flag;
};

// An empty list gives an empty JSON array, not null.
Json toArray(const std::vector<Json> &list) {
    Json array = Json::array();
    for (const Json &item : list) array.push_back(item);
    return array;
}

} // namespace

const QString ChatEventSession::kName = QStringLiteral("events");

void ChatEventSession::setPauseForTests(int ms) { pauseMs() = ms; }

ChatEventSession::ChatEventSession(Stores stores, const ChatMessageModel *shown, std::shared_ptr<ChatEventSink> sink,
                                   QObject *owner)
    : QObject(owner), m_stores(std::move(stores)), m_shown(shown), m_sink(std::move(sink)) {
    setObjectName(QStringLiteral("chatEventSession"));
}

// Without a model or a shown page the result is empty, and the checks still run, just without
// messages to match.
std::vector<Json> ChatEventSession::shownMessages() const {
    if (!m_shown || !m_sink->pageShown()) return {};
    return m_shown->window();
}

// ---- before a send ----

QCoro::Task<> ChatEventSession::checkAndUpdateEvents() {
    // The local copies of the sink and the stores keep those objects alive across each co_await;
    // the members die with the session.
    QPointer<ChatEventSession> self(this);
    const std::shared_ptr<ChatEventSink> sink = m_sink;
    const Stores stores = m_stores;
    if (m_isCheckingEvents) co_return;
    BusyGuard busy(self, m_isCheckingEvents);
    // A new check allows getActiveEvent to try loading again, even if eventData is still the same
    // as at the last miss.
    m_missedFor.reset();
    try {
        const QString chatId = ChatText::field(sink->settings().chatRecord, "id");
        Json stored = co_await stores.chats->getChatRecord(chatId);
        const std::vector<Json> books = co_await stores.eventBooks->getEventBooks();
        if (!self) co_return;
        const std::vector<Json> messages = shownMessages();
        const Json livePages = LivePageExtractor::extractFromMessages(toArray(messages));
        std::vector<Json> notebook;
        if (stores.data) notebook = co_await stores.data->getKvDataByCategory(chatId, QStringLiteral("eventbook"));
        if (!self) co_return;

        auto unlocked = EventChecker::autoUnlockEventsSync(stored, books, livePages, messages, notebook);
        auto activated = EventChecker::autoActivateEventSync(unlocked.record, books);
        // Nothing unlocked and nothing activated means no save and no notification, so an ordinary
        // send leaves the record untouched.
        if (unlocked.unlocked.isEmpty() && !activated.activated) co_return;

        Json record = activated.record;
        co_await stores.chats->saveChatMetaData(record);
        co_await ChatMetaManager::instance().updateChatRecord(record);
        if (!self) co_return;
        // The page's working copy is replaced even when the page is hidden; only the visible
        // updates depend on pageShown.
        sink->recordChanged(record);
        if (sink->pageShown()) sink->eventsChanged();

        // The book is looked up in the changed record, because the titles for the announcements
        // are in the book and unlocked holds only ids.
        const std::optional<QString> bookId = EventState::selectedBookId(EventState::eventDataOf(record));
        const Json *book = bookId ? EventState::findBook(books, *bookId) : nullptr;
        if (book) {
            for (const QString &id : std::as_const(unlocked.unlocked)) {
                const Json *event = EventState::findEvent(*book, id);
                if (!event) continue;
                // A missing unlockType counts as "none", and such events are unlocked without an
                // announcement.
                const QString type = str(*event, "unlockType", QStringLiteral("none"));
                if (type == QLatin1String("none")) continue;
                // One wording in both languages.
                if (sink->pageShown())
                    sink->showInfo(QStringLiteral("事件【") + str(*event, "title") + QStringLiteral("】已解锁！"));
            }
            if (activated.activated) {
                if (const Json *event = EventState::findEvent(*book, *activated.activated)) {
                    // Filling the cache here lets getActiveEvent answer at once without a load.
                    // The second eventsChanged is needed because the first one was sent before the
                    // cache held this event.
                    m_cachedActiveEvent = *event;
                    if (sink->pageShown()) sink->eventsChanged();
                }
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("检查事件状态失败: ") + errorText(e);
    }
}

// ---- the active event ----

std::optional<Json> ChatEventSession::getActiveEvent() {
    const Json &eventData = EventState::eventDataOf(m_sink->settings().chatRecord);
    const std::optional<QString> bookId = EventState::selectedBookId(eventData);
    if (!bookId) return std::nullopt;
    const Json *map = EventState::stateMap(eventData, *bookId);
    if (!map) return std::nullopt;
    const std::optional<QString> activeId = EventState::lastActiveId(*map);
    if (!activeId) return std::nullopt;
    if (m_cachedActiveEvent && EventState::eventId(*m_cachedActiveEvent) == activeId) return m_cachedActiveEvent;
    if (m_loadPending) return std::nullopt;
    // The whole eventData serves as the key of a miss. Without this test an id that no book
    // contains would start a new load on each call.
    const std::string key = eventData.dump();
    if (m_missedFor && *m_missedFor == key) return std::nullopt;
    m_loadPending = true;
    // The zero timer moves the load out of the caller's stack, and having this as its context
    // drops it if the session is destroyed first.
    QTimer::singleShot(0, this, [this] { fireAndForget(loadActiveEvent()); });
    return std::nullopt;
}

QCoro::Task<> ChatEventSession::loadActiveEvent() {
    QPointer<ChatEventSession> self(this);
    const std::shared_ptr<ChatEventSink> sink = m_sink;
    const Stores stores = m_stores;
    // Taken before the wait: if eventData changes during a failed load, the stored miss no longer
    // matches and the next call may load again.
    const std::string before = EventState::eventDataOf(sink->settings().chatRecord).dump();
    bool found = false;
    try {
        const std::vector<Json> books = co_await stores.eventBooks->getEventBooks();
        if (!self) co_return;
        // Read again after the wait, since the selection may have changed while the books were
        // loading.
        const Json &eventData = EventState::eventDataOf(sink->settings().chatRecord);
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
    // Reached after an exception too, so the pending mark is cleared on failure as well and later
    // loads are not blocked.
    if (!self) co_return;
    m_loadPending = false;
    if (!found) {
        m_missedFor = before;
        co_return;
    }
    m_missedFor.reset();
    if (sink->pageShown()) sink->eventsChanged();
}

// ---- after a reply ----

QCoro::Task<> ChatEventSession::checkAfterReply() {
    QPointer<ChatEventSession> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(pauseMs()));
    // The flag is tested after the pause, not before it, because another check may have started
    // meanwhile. self comes first, as the flag is a member.
    if (!self || m_isCheckingEvents) co_return;
    BusyGuard busy(self, m_isCheckingEvents);
    try {
        // The two checks run one after the other under a single guard. runCompletion handles its
        // own errors, so a failed "status" check does not keep "prompt" from running.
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

// Prefers the page's service. Failing that, it builds one from the record's api settings on first
// use and keeps it for later calls.
std::shared_ptr<AIService> ChatEventSession::summaryService() {
    if (std::shared_ptr<AIService> shared = m_sink->summaryService()) return shared;
    if (!m_summaryService)
        m_summaryService = ChatServices::share(
            AIServiceFactory::createSummaryService(m_sink->settings().chatRecord.value("api", Json::object())));
    return m_summaryService;
}

// Does not touch the busy flag itself; callers hold the guard. It judges with the page's record,
// but marks the completion on a freshly read stored record.
QCoro::Task<> ChatEventSession::runCompletion(QString type) {
    QPointer<ChatEventSession> self(this);
    const std::shared_ptr<ChatEventSink> sink = m_sink;
    const Stores stores = m_stores;
    try {
        const std::vector<Json> books = co_await stores.eventBooks->getEventBooks();
        if (!self) co_return;
        const std::vector<Json> messages = shownMessages();
        Json record = sink->settings().chatRecord;
        EventChecker::Verdict verdict;
        if (type == QLatin1String("prompt")) {
            // Only the "prompt" type gets a verdict; for others it stays empty. The captures live
            // in the closure, not in the coroutine it starts, so the closure must outlive that
            // coroutine.
            verdict = [self, sink, record, messages](Json event, QString criterion) -> QCoro::Task<bool> {
                if (!self) throw std::runtime_error("chat page closed");
                // Built here: a factory failure falls back to the text match.
                const std::shared_ptr<AIService> service = self->summaryService();
                if (!service) throw std::runtime_error("no summary service");
                // The record is copied so that the shown messages can be added for the prompt
                // without changing the captured one.
                Json copy = record;
                copy["messages"] = toArray(messages);
                co_return co_await EventChecker::checkPromptTypeEventCompletion(copy, criterion, event, messages,
                                                                                *service, sink->customPrompts());
            };
        }
        const auto completion = co_await EventChecker::checkCompletion(record, books, messages, type, verdict);
        if (!completion || !self) co_return;

        Json stored = co_await stores.chats->getChatRecord(ChatText::field(record, "id"));
        if (!self) co_return;
        // Nothing is saved or announced when the mark changes nothing.
        if (!EventChecker::markCompleted(stored, completion->bookId, completion->eventId)) co_return;
        co_await stores.chats->saveChatMetaData(stored);
        co_await ChatMetaManager::instance().updateChatRecord(stored);
        if (!self) co_return;
        Json page = sink->settings().chatRecord;
        // Only eventData is carried over, so other fields of the page's working copy keep their
        // present values.
        page["eventData"] = stored["eventData"];
        sink->recordChanged(std::move(page));
        if (sink->pageShown()) {
            const QString title = str(completion->event, "title");
            sink->showInfo(L(QStringLiteral("事件【") + title + QStringLiteral("】已完成！"),
                             QStringLiteral("Event [") + title + QStringLiteral("] completed!")));
            sink->eventsChanged();
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("检查") + type + QStringLiteral("事件完成条件失败: ") + errorText(e);
    }
}
