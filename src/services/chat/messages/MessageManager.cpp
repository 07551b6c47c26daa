/*
 * Keeps the newest messages of a chat in memory as a window over the database rows, with one
 * shared manager per chat id, and tells listeners when that window changes. Operations are
 * coroutines that wait for initialization, which first clears away unfinished exchanges and then
 * reads the window. A change goes to the database first, then to the search index where that is in
 * use, then to the window and its listeners, and last to a background upload. Database errors in a
 * change reach the caller, while index and upload errors are mostly just logged. The window is
 * either patched in place or read again, and paging, incomplete replies and the upload flags are
 * state shared by these paths.
 */
#include "services/chat/messages/MessageManager.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/memory/PersistentMemoryIndex.h"
#include "services/storage/StorageService.h"
#include "services/sync/CloudSyncService.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

namespace {

// The map owns the managers: an entry keeps its manager alive between screens until
// releaseInstance erases it.
QHash<QString, std::shared_ptr<MessageManager>> &instances() {
    static QHash<QString, std::shared_ptr<MessageManager>> map;
    return map;
}

// One value for all chats. _loadInitialMessages overwrites it with the stored setting whenever
// that is 1 or more.
int g_globalPageSize = 100;

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// A non-object, a missing key and a value that is not a string all give an empty string, so a
// numeric "id" reads as empty too.
QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Row ids travel as decimal strings in the maps: "12" gives 12, while a missing or non-numeric id
// gives nullopt, which compares unequal to any real id.
std::optional<qint64> rowIdOf(const Json &message) {
    bool ok = false;
    const qint64 id = textOf(message, "id").toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

// The manager is put in the map before its load starts, so a call for the same chat during the
// load finds this manager instead of making a second one. It must also already be owned by a
// shared_ptr, because _ensureInitialized calls shared_from_this.
std::shared_ptr<MessageManager> MessageManager::instance(const QString &chatId) {
    auto &map = instances();
    if (auto it = map.find(chatId); it != map.end()) return it.value();
    std::shared_ptr<MessageManager> manager(new MessageManager(chatId));
    map.insert(chatId, manager);
    // The first load starts now; every operation waits for this same run.
    fireAndForget(manager->_ensureInitialized());
    return manager;
}

// A pure lookup: unlike instance, it creates no manager and starts no load.
std::shared_ptr<MessageManager> MessageManager::existing(const QString &chatId) {
    auto &map = instances();
    const auto it = map.find(chatId);
    return it == map.end() ? nullptr : it.value();
}

// Sizes below 1 become 1, since a page of zero rows could never advance the window. Windows
// already read stay as they are until their next read.
void MessageManager::setGlobalPageSize(int size) { g_globalPageSize = std::max(1, size); }

int MessageManager::globalPageSize() { return g_globalPageSize; }

// Drops the chat's manager once nobody listens. Coroutines still running on it hold their own
// shared_ptr and finish on the released object, while a later instance call builds a new manager
// with a new load.
void MessageManager::releaseInstance(const QString &chatId) {
    auto &map = instances();
    const auto it = map.find(chatId);
    if (it == map.end()) return;
    const std::shared_ptr<MessageManager> manager = it.value();
    // Another screen of the chat still listens: it keeps the manager and its window.
    if (!manager->m_listeners.empty()) return;
    manager->dispose();
    manager->resetLoadedPages();
    map.erase(it);
}

MessageManager::MessageManager(QString chatId)
    : m_chatId(std::move(chatId)),
      m_storage(std::make_unique<StorageService>(Preferences::instance(), StorageService::HeldLong{})) {}

MessageManager::~MessageManager() = default;

// Only the listeners go; operations under way are not cancelled and simply notify nobody.
void MessageManager::dispose() { m_listeners.clear(); }

// ---- listeners ----

MessageManager::Listening::Listening(Listening &&other) noexcept
    : m_manager(std::move(other.m_manager)), m_id(std::exchange(other.m_id, 0)) {}

MessageManager::Listening &MessageManager::Listening::operator=(Listening &&other) noexcept {
    if (this == &other) return *this;
    // The registration held so far is removed first; otherwise its id would be overwritten and
    // that listener could no longer be removed through this handle.
    reset();
    m_manager = std::move(other.m_manager);
    m_id = std::exchange(other.m_id, 0);
    return *this;
}

// Id 0 means no registration, so calling this twice or on a moved-from handle does nothing. The
// manager is held weakly: if it is already gone, its listener list went with it and nothing needs
// removing.
void MessageManager::Listening::reset() {
    const quint64 id = std::exchange(m_id, 0);
    if (!id) return;
    if (const auto manager = m_manager.lock()) manager->removeListener(id);
    m_manager.reset();
}

// The listener sits behind a shared_ptr so that the snapshots taken while notifying share it; a
// listener that removes itself from inside its own callback is therefore not destroyed while it
// runs.
MessageManager::Listening MessageManager::listen(Listener listener) {
    const quint64 id = m_nextListener++;
    m_listeners.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
    return Listening(weak_from_this(), id);
}

void MessageManager::removeListener(quint64 id) {
    m_listeners.erase(
        std::remove_if(m_listeners.begin(), m_listeners.end(), [id](const auto &entry) { return entry.first == id; }),
        m_listeners.end());
}

// Changes only the count; the window itself shrinks at its next read.
void MessageManager::resetLoadedPages() { m_loadedPages = 1; }

void MessageManager::setPersistentMemoryEnabled() { m_persistentMemoryEnabled = true; }

QCoro::Task<> MessageManager::_ensureInitialized() {
    // Keeps the manager alive in the coroutine frame across suspensions, even if releaseInstance
    // drops it from the map meanwhile. The lambda below captures a bare this and relies on it. The
    // other operations hold self for the same reason.
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> run = [this] { return _init(); };
    co_await m_init.ensure(std::move(run));
}

// Unfinished exchanges are dealt with before the window is read, so the first window already
// reflects their removal. Nothing called from here may wait for _ensureInitialized, as it would
// wait for the very run it belongs to; that is why _loadInitialMessages is used and not
// refreshMessages.
QCoro::Task<> MessageManager::_init() {
    co_await _finishPendingReplies();
    co_await _loadInitialMessages();
}

// The flag is put on the cached row and not written to the database. The id is remembered as well,
// so that _loadInitialMessages can set the flag again on freshly read rows, and so that a reply
// outside the window is flagged once it is read.
void MessageManager::markReplyIncomplete(const QString &messageId) {
    m_incompleteReplies.insert(messageId);
    Json *entry = windowEntry(messageId.toStdString());
    if (!entry) return;
    (*entry)["reply_incomplete"] = true;
    notifyMessage(&Listener::messageChanged, *entry);
}

QCoro::Task<> MessageManager::_finishPendingReplies() {
    std::vector<DbChats::ReplyInProgress> open;
    try {
        open = co_await m_storage->chats().repliesInProgress(m_chatId);
    } catch (const std::exception &e) {
        // The list stays empty after a failure, and the entries from the preferences are still
        // handled.
        qWarning().noquote() << "MessageManager - the replies in progress cannot be read:" << what(e);
    }
    for (const DbChats::ReplyInProgress &entry : open) co_await finishOne(entry.userId, entry.replyId, false);
    // Exchanges recorded in the preferences by an earlier version.
    for (const SettingsStore::PendingReply &entry : m_storage->settings().getPendingReplies(m_chatId))
        co_await finishOne(entry.userRowId, entry.replyRowId, true);
}

namespace {

// A user message as it was typed: without the picture lines the send appended to it.
QString typedText(const QString &content) {
    static const QRegularExpression pictures(
        QStringLiteral("(?:^|\\n\\n)(?:!\\[Image\\]\\(rel://image_cache/[^)\\n]*\\)(?:\\n|$))+$"));
    QString text = content;
    const QRegularExpressionMatch m = pictures.match(text);
    if (m.hasMatch()) text.truncate(m.capturedStart());
    return text;
}

} // namespace

// Ends one exchange that never completed: read both texts, keep them in the settings, then remove
// the rows. If a step fails, the next ones are skipped, the rows stay, and the reply is marked
// incomplete. It talks to the storage directly because the public rollbackExchange would wait for
// the initialization that is running this.
QCoro::Task<> MessageManager::finishOne(QString userId, QString replyId, bool legacy) {
    QString userText;
    QString received;
    bool readable = true;
    try {
        const std::vector<Json> rows = co_await m_storage->chats().getLiveMessages(m_chatId,
                                                                                   QStringList{userId, replyId});
        for (const Json &row : rows) {
            // The check for an empty userId matters because a row without a string id also reads
            // as empty and would otherwise pass for the user's message.
            if (textOf(row, "id") == userId && !userId.isEmpty()) userText = typedText(textOf(row, "content"));
            else if (textOf(row, "id") == replyId) received = textOf(row, "content");
        }
    } catch (const std::exception &e) {
        readable = false;
        qWarning().noquote() << "MessageManager - the unfinished exchange cannot be read:" << what(e);
    }
    // Nothing is deleted before its texts are kept.
    bool kept = readable;
    // With no user text and a blank reply there is nothing to keep, yet kept stays true and the
    // rows are still rolled back. A reply of whitespace alone is passed on as an empty string.
    if (kept && (!userText.isEmpty() || !received.trimmed().isEmpty())) {
        try {
            co_await m_storage->settings().keepRecoveredExchange(m_chatId, userText,
                                                                 received.trimmed().isEmpty() ? QString() : received);
        } catch (const std::exception &e) {
            kept = false;
            qWarning().noquote() << "MessageManager - the unfinished exchange cannot be kept yet:" << what(e);
        }
    }
    bool ended = false;
    if (kept) {
        try {
            co_await m_storage->chats().rollbackExchange(m_chatId, userId, replyId);
            ended = true;
        } catch (const std::exception &e) {
            qWarning().noquote() << "MessageManager - the unfinished exchange cannot be removed yet:" << what(e);
        }
    }
    // A co_await cannot stand in a catch block, so the outcome is carried here in flags. Marking
    // the id before the first window read makes the reply show up there as incomplete.
    if (!ended) {
        m_incompleteReplies.insert(replyId);
        co_return;
    }
    // The preference entry goes only after the rollback succeeded; if the program stops in
    // between, the entry is still there for the next start.
    if (legacy) co_await m_storage->settings().removePendingReply(m_chatId, replyId);
    if (m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("delete")) {
            for (const QString &id : {replyId, userId}) {
                if (id.isEmpty()) continue;
                try {
                    co_await ix->deleteMessageFromIndex(m_chatId, id);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "MessageManager - removing the message from the index failed:" << what(e);
                }
            }
        }
    }
}

// The index (and with it the segmenter) is built at the first step that needs it, so opening
// a chat without persistent memory loads no dictionary.
QCoro::Task<PersistentMemoryIndex *> MessageManager::index(const char *step) {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> run = [this]() -> QCoro::Task<> {
        if (!m_persistentMemoryService) {
            std::shared_ptr<PersistentMemoryIndex> service = PersistentMemoryIndex::create(std::make_shared<DbService>());
            if (service) co_await service->initialize();
            // The member is set after initialize has finished, so a failed or still running
            // initialization never leaves a half-ready service in it.
            m_persistentMemoryService = std::move(service);
        }
    };
    co_await m_indexInit.ensure(std::move(run));
    if (m_persistentMemoryService) co_return m_persistentMemoryService.get();
    // Logged once per manager, as otherwise each message written would repeat the line.
    if (!m_loggedNoIndex) {
        m_loggedNoIndex = true;
        qInfo().noquote() << "MessageManager - no persistent memory service; index steps are skipped (" << step << ")";
    }
    co_return nullptr;
}

void MessageManager::_notifyChanges() {
    // A snapshot: a listener may add or remove listeners; one removed meanwhile hears nothing.
    const auto listeners = m_listeners;
    for (const auto &entry : listeners) {
        if (entry.second->changed && hasListener(entry.first)) entry.second->changed(m_messages);
    }
}

// Looks in the live list, not in a snapshot; the notifying loops ask it before each call because
// an earlier callback may have removed the next listener.
bool MessageManager::hasListener(quint64 id) const {
    return std::any_of(m_listeners.begin(), m_listeners.end(), [id](const auto &entry) { return entry.first == id; });
}

// Calls the one callback that part points to, such as messageAdded. A listener that has not set it
// gets the whole window through changed instead, so listeners that know only changed miss nothing.
void MessageManager::notifyMessage(std::function<void(const Json &)> Listener::*part, const Json &message) {
    // The message is copied: a listener may change the window that holds it.
    const Json copy = message;
    const auto listeners = m_listeners;
    for (const auto &entry : listeners) {
        if (!hasListener(entry.first)) continue;
        const Listener &listener = *entry.second;
        if (listener.*part) (listener.*part)(copy);
        else if (listener.changed) listener.changed(m_messages);
    }
}

// Replaces the window with the newest rows, as many as the loaded pages cover: 3 pages of 100 read
// up to 300 rows. It does not wait for initialization, since _init itself calls it. Errors are
// logged and not thrown; when the message read fails, the previous window stays and no notice goes
// out.
QCoro::Task<> MessageManager::_loadInitialMessages() {
    try {
        try {
            const qint64 stored = co_await m_storage->settings().getChatMessagePageSize();
            // A stored value below 1 is ignored and the current size stays; a larger one than int
            // can hold is capped before the cast.
            if (stored >= 1) g_globalPageSize = int(std::min<qint64>(stored, std::numeric_limits<int>::max()));
        } catch (const std::exception &e) {
            qWarning().noquote() << "MessageManager - the page size cannot be read:" << what(e);
        }
        // Multiplied as 64-bit and then capped, because pages times page size could overflow an
        // int.
        const qint64 limit = std::min<qint64>(qint64(m_loadedPages) * g_globalPageSize, std::numeric_limits<int>::max());
        ++m_windowReads;
        m_messages = co_await m_storage->chats().getChatMessagesPaginated(m_chatId, int(limit));
        if (!m_incompleteReplies.isEmpty())
            for (Json &row : m_messages)
                if (m_incompleteReplies.contains(textOf(row, "id"))) row["reply_incomplete"] = true;
        const qint64 total = co_await m_storage->chats().getChatMessagesCount(m_chatId);
        // The window holds the newest rows, so a total above its size means older ones remain: 100
        // read out of 250 leaves more to load.
        m_hasMore = qint64(m_messages.size()) < total;
        // Rows come oldest first, so the front row is the anchor from which loadMoreMessages reads
        // further back.
        if (!m_messages.empty())
            if (const auto id = rowIdOf(m_messages.front())) m_oldestMessageId = *id;
        m_windowRead = true;
        _notifyChanges();
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - loading the messages failed:" << what(e);
    }
}

// Returns a copy of the window. After a failed read that is the previous window, since the load
// reports its errors only to the log.
QCoro::Task<std::vector<Json>> MessageManager::refreshMessages() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    co_await _loadInitialMessages();
    std::vector<Json> out = m_messages;
    co_return out;
}

// Gives a new listener the current window without touching the database. If no read has succeeded
// yet, it tries one, and a successful read sends the notice itself.
QCoro::Task<std::vector<Json>> MessageManager::announceWindow() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    if (m_windowRead) _notifyChanges();
    else co_await _loadInitialMessages();
    std::vector<Json> out = m_messages;
    co_return out;
}

// Returns just the older page, not the whole window. An empty result means either that nothing
// older exists or that reading failed; m_lastLoadMoreFailed tells the two apart.
QCoro::Task<std::vector<Json>> MessageManager::loadMoreMessages() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    m_lastLoadMoreFailed = false;
    if (!m_hasMore || !m_oldestMessageId) co_return std::vector<Json>{};
    try {
        std::vector<Json> page = co_await m_storage->chats().getChatMessagesPaginated(m_chatId, g_globalPageSize,
                                                                                      m_oldestMessageId);
        if (page.empty()) {
            m_hasMore = false;
            co_return std::vector<Json>{};
        }
        if (const auto id = rowIdOf(page.front())) m_oldestMessageId = *id;
        // Older rows go in front. With pages of 100 and rows 101 to 200 in the window, a page of 1
        // to 100 gives 1 to 200, the anchor moves to 1 and m_loadedPages becomes 2, so a later
        // reload reads 200 rows and does not shrink the list under the reader.
        std::vector<Json> grown;
        grown.reserve(page.size() + m_messages.size());
        grown.insert(grown.end(), page.begin(), page.end());
        grown.insert(grown.end(), m_messages.begin(), m_messages.end());
        m_messages = std::move(grown);
        ++m_loadedPages;
        const qint64 total = co_await m_storage->chats().getChatMessagesCount(m_chatId);
        m_hasMore = qint64(m_messages.size()) < total;
        _notifyChanges();
        co_return page;
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - loading older messages failed:" << what(e);
        m_lastLoadMoreFailed = true;
        co_return std::vector<Json>{};
    }
}

// Reads straight from the database and leaves the window and its paging alone.
QCoro::Task<std::vector<Json>> MessageManager::getAllMessages() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    auto out = co_await m_storage->chats().getChatMessages(m_chatId);
    co_return out;
}

QCoro::Task<std::vector<Json>> MessageManager::getRecentMessages(int limit) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    // A negative limit is passed on as 0.
    auto out = co_await m_storage->chats().getChatMessagesPaginated(m_chatId, std::max(0, limit));
    co_return out;
}

QCoro::Task<qint64> MessageManager::getMessagesCount() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    const qint64 n = co_await m_storage->chats().getChatMessagesCount(m_chatId);
    co_return n;
}

// The caller does not wait for the upload, and triggerAutoUpload catches its failures itself.
void MessageManager::_startAutoUpload() { fireAndForget(triggerAutoUpload()); }

// The row is written first because the index and the window both need the id the database assigns.
// If that write fails, the error goes to the caller before anything else changed; an index failure
// is only logged, as the message is already stored.
QCoro::Task<qint64> MessageManager::addMessage(Json message) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    const qint64 id = co_await m_storage->chats().appendChatMessage(m_chatId, message);
    const QString role = textOf(message, "role");
    const QString content = textOf(message, "content");
    if (m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("add")) {
            QString timestamp = textOf(message, "timestamp");
            if (timestamp.isEmpty()) timestamp = Clock::nowText();
            const QString messageId = QString::number(id);
            try {
                co_await ix->addMessageToIndex(m_chatId, messageId, role, content, timestamp);
            } catch (const std::exception &e) {
                qWarning().noquote() << "MessageManager - indexing the new message failed:" << what(e);
            }
        }
    }
    // The newest message joins the window's end and is named; anything else reloads.
    if (co_await appendNewest(id)) {
        // The row announced is the one read back from the database, not the map the caller passed
        // in.
        notifyMessage(&Listener::messageAdded, m_messages.back());
    } else {
        co_await _loadInitialMessages();
    }
    // An empty assistant message is the placeholder that streaming fills; its upload
    // happens with the final content.
    if (!(role == QLatin1String("assistant") && content.trimmed().isEmpty())) _startAutoUpload();
    co_return id;
}

// Reads back the single newest row and accepts it only if it has this id. If another message was
// written in the meantime, or the read fails, it returns false and the caller reloads the window.
QCoro::Task<bool> MessageManager::appendNewest(qint64 id) {
    try {
        std::vector<Json> newest = co_await m_storage->chats().getChatMessagesPaginated(m_chatId, 1);
        if (newest.size() != 1 || rowIdOf(newest.front()) != id) co_return false;
        // A window read before the row was written may already hold it.
        if (windowEntry(std::to_string(id))) co_return false;
        if (m_messages.empty()) m_oldestMessageId = id;
        // The window may grow past its limit this way: 100 rows become 101, and the next full read
        // brings back the newest 100.
        m_messages.push_back(std::move(newest.front()));
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - reading the added message failed:" << what(e);
        co_return false;
    }
}

// Reads backwards page by page until all ids were seen, then returns the rows from the oldest
// wanted one to the chat's end, oldest first. With pages of 200, rows 1 to 1000 and ids 950 and
// 700 wanted, it reads 801–1000 and 601–800 and returns 700–1000. If an id is not found, complete
// is false and rows holds everything read. No ids give an empty, complete tail.
QCoro::Task<MessageManager::Tail> MessageManager::tailHolding(QStringList ids) {
    Tail tail;
    QSet<QString> missing(ids.begin(), ids.end());
    // At least 200 rows per read, so that a small display page does not turn the search into many
    // queries.
    const int pageSize = std::max(g_globalPageSize, 200);
    std::optional<qint64> anchor;
    std::vector<std::vector<Json>> pages; // newest first
    qsizetype oldestWanted = -1;          // page index holding the oldest wanted id so far
    while (!missing.isEmpty()) {
        std::vector<Json> page = co_await m_storage->chats().getChatMessagesPaginated(m_chatId, pageSize, anchor);
        if (page.empty()) break;
        for (const Json &row : page) {
            // pages.size() is the index this page gets when it is pushed below. Pages run from new
            // to old, so the last assignment names the oldest page needed.
            if (missing.remove(textOf(row, "id"))) oldestWanted = qsizetype(pages.size());
        }
        const std::optional<qint64> next = rowIdOf(page.front());
        // A short page means the chat's beginning is reached. Without a numeric id there is no
        // anchor for the next read, and going on would fetch the newest page again.
        const bool last = int(page.size()) < pageSize || !next;
        pages.push_back(std::move(page));
        if (last) break;
        anchor = next;
    }
    tail.complete = missing.isEmpty();
    // The rows from the oldest wanted one on (the whole read when some are missing).
    const qsizetype from = tail.complete ? oldestWanted : qsizetype(pages.size()) - 1;
    for (qsizetype p = from; p >= 0; --p) {
        for (Json &row : pages[size_t(p)]) tail.rows.push_back(std::move(row));
    }
    if (tail.complete) {
        const auto first = std::find_if(tail.rows.begin(), tail.rows.end(),
                                        [&](const Json &row) { return ids.contains(textOf(row, "id")); });
        tail.rows.erase(tail.rows.begin(), first);
    }
    co_return tail;
}

// Patches the cached row and spares a reload, but only if nothing besides content and is_synced
// changes and the row is in the window; otherwise it returns null and the caller must reload.
// updates has to contain "content", because the const operator[] cannot add a missing key. The row
// is marked unsynced whatever value was passed.
const Json *MessageManager::applyContentInPlace(const QString &messageId, const Json &updates) {
    for (const auto &item : updates.items())
        if (item.key() != "content" && item.key() != "is_synced") return nullptr;
    const Json &content = updates["content"];
    if (!content.is_string() && !content.is_null()) return nullptr;
    Json *entry = windowEntry(messageId.toStdString());
    if (!entry) return nullptr;
    (*entry)["content"] = content;
    (*entry)["is_synced"] = 0;
    return entry;
}

// Searches from the end, where a reply being streamed sits. The pointer goes stale as soon as the
// window is replaced or grows, so it must not be kept across a co_await.
Json *MessageManager::windowEntry(const std::string &messageId) {
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
        const auto idIt = it->find("id");
        if (idIt != it->end() && idIt->is_string() && idIt->get_ref<const std::string &>() == messageId) return &*it;
    }
    return nullptr;
}

// New content marks the row unsynced, also in the caller's map, and starts an upload unless
// skipAutoSync is set. An update without content leaves the sync flag as given, reloads the window
// and starts no upload. updateFts false leaves the index on the old text, which suits frequent
// streamed writes.
QCoro::Task<> MessageManager::updateMessage(QString messageId, Json &updates, bool skipAutoSync, bool updateFts) {
    auto self = shared_from_this();
    // The caller's map is changed and copied before the first suspension.
    const bool hasContent = updates.is_object() && updates.contains("content");
    if (hasContent) updates["is_synced"] = 0;
    const Json changes = updates;
    co_await _ensureInitialized();
    co_await m_storage->chats().updateChatMessage(m_chatId, messageId, changes);
    if (m_persistentMemoryEnabled && hasContent && updateFts) {
        if (auto *ix = co_await index("update")) {
            try {
                const QString content = textOf(changes, "content");
                co_await ix->updateMessageInIndex(m_chatId, messageId, content);
            } catch (const std::exception &e) {
                qWarning().noquote() << "MessageManager - re-indexing the message failed:" << what(e);
            }
        }
    }
    // A streamed write touches only its row: the cached map follows, no reload, and the
    // notice names that message.
    if (const Json *changed = hasContent ? applyContentInPlace(messageId, changes) : nullptr) {
        notifyMessage(&Listener::messageChanged, *changed);
    } else {
        co_await _loadInitialMessages();
    }
    if (hasContent && !skipAutoSync) _startAutoUpload();
}

QCoro::Task<> MessageManager::updateMessageContentById(QString messageId, QString content, bool skipAutoSync,
                                                       bool updateFts) {
    // updateMessage takes the map by reference; this local lives in the coroutine frame until the
    // await below has finished.
    Json updates = Json::object();
    updates["content"] = content.toStdString();
    co_await updateMessage(std::move(messageId), updates, skipAutoSync, updateFts);
}

QCoro::Task<> MessageManager::deleteMessage(QString messageId) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    co_await m_storage->chats().deleteChatMessage(m_chatId, messageId);
    if (m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("delete")) {
            try {
                co_await ix->deleteMessageFromIndex(m_chatId, messageId);
            } catch (const std::exception &e) {
                qWarning().noquote() << "MessageManager - removing the message from the index failed:" << what(e);
            }
        }
    }
    // The window is read again and not edited, so its size, m_hasMore and the paging anchor are
    // all worked out afresh.
    co_await _loadInitialMessages();
    _startAutoUpload();
}

// Stores the user's message and its reply in one storage call and returns their ids in that order.
// As in addMessage, a failed write reaches the caller and a failed index step does not.
QCoro::Task<std::pair<qint64, qint64>> MessageManager::addExchange(Json userMessage, Json replyMessage) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    const std::pair<qint64, qint64> ids = co_await m_storage->chats().appendExchange(m_chatId, userMessage, replyMessage);
    if (m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("add")) {
            const std::pair<qint64, const Json *> rows[] = {{ids.first, &userMessage}, {ids.second, &replyMessage}};
            for (const auto &[id, message] : rows) {
                QString timestamp = textOf(*message, "timestamp");
                if (timestamp.isEmpty()) timestamp = Clock::nowText();
                try {
                    co_await ix->addMessageToIndex(m_chatId, QString::number(id), textOf(*message, "role"),
                                                   textOf(*message, "content"), timestamp);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "MessageManager - indexing the new message failed:" << what(e);
                }
            }
        }
    }
    // Both join the window's end when they are the chat's newest rows; anything else reloads.
    bool appended = false;
    try {
        std::vector<Json> newest = co_await m_storage->chats().getChatMessagesPaginated(m_chatId, 2);
        // The two newest rows must be exactly this pair, in order, and not yet in the window. For
        // ids 41 and 42, a row 43 written meanwhile makes the newest two 42 and 43, and the window
        // is reloaded.
        appended = newest.size() == 2 && rowIdOf(newest[0]) == ids.first && rowIdOf(newest[1]) == ids.second &&
                   !windowEntry(std::to_string(ids.first)) && !windowEntry(std::to_string(ids.second));
        if (appended) {
            if (m_messages.empty()) m_oldestMessageId = ids.first;
            for (Json &row : newest) {
                m_messages.push_back(std::move(row));
                // Each row is announced right after it is pushed, so during the first notice the
                // window holds the user's message but not yet the reply.
                notifyMessage(&Listener::messageAdded, m_messages.back());
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - reading the added messages failed:" << what(e);
    }
    // Done outside the catch block, where co_await is not allowed; a failed read leaves appended
    // false and ends up here as well.
    if (!appended) co_await _loadInitialMessages();
    _startAutoUpload();
    co_return ids;
}

QCoro::Task<> MessageManager::completeReply(QString replyId, QString content) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    co_await m_storage->chats().completeReply(m_chatId, replyId, content);
    // Forgotten only after the final text is stored: if the write throws, the reply stays marked
    // as incomplete, and after it succeeds later reads no longer flag the row.
    m_incompleteReplies.remove(replyId);
    if (m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("update")) {
            try {
                co_await ix->updateMessageInIndex(m_chatId, replyId, content);
            } catch (const std::exception &e) {
                qWarning().noquote() << "MessageManager - re-indexing the message failed:" << what(e);
            }
        }
    }
    // Holds nothing but the content, which is what lets applyContentInPlace patch the cached row.
    Json updates = Json::object();
    updates["content"] = content.toStdString();
    if (const Json *changed = applyContentInPlace(replyId, updates)) notifyMessage(&Listener::messageChanged, *changed);
    else co_await _loadInitialMessages();
    _startAutoUpload();
}

// Removes an exchange on request. Unlike finishOne it keeps no copy of the texts, and a failing
// rollback is thrown to the caller. Empty ids are skipped for the index.
QCoro::Task<> MessageManager::rollbackExchange(QString userId, QString replyId) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    co_await m_storage->chats().rollbackExchange(m_chatId, userId, replyId);
    if (m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("delete")) {
            for (const QString &id : {replyId, userId}) {
                if (id.isEmpty()) continue;
                try {
                    co_await ix->deleteMessageFromIndex(m_chatId, id);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "MessageManager - removing the message from the index failed:" << what(e);
                }
            }
        }
    }
    co_await _loadInitialMessages();
    _startAutoUpload();
}

// Returns after the initialization run has ended. A failed window read does not show here, because
// that error is only logged.
QCoro::Task<> MessageManager::ensureReady() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
}

// Clears the deletion mark and the sync mark together, so that the next upload carries the
// restored state too. Only ids are passed in, so the texts for the index have to be read back from
// the database.
QCoro::Task<> MessageManager::restoreMessages(QStringList messageIds) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    if (messageIds.isEmpty()) co_return;
    for (const QString &id : std::as_const(messageIds)) {
        Json changes = Json::object();
        changes["is_deleted"] = 0;
        changes["is_synced"] = 0;
        co_await m_storage->chats().updateChatMessage(m_chatId, id, changes);
    }
    if (m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("restore")) {
            // Restored rows are usually the newest: read back from the end until all are seen.
            const Tail live = co_await tailHolding(messageIds);
            for (const Json &row : live.rows) {
                const QString id = textOf(row, "id");
                // The tail also contains the rows lying between the restored ones; those were not
                // deleted here and are left alone in the index.
                if (!messageIds.contains(id)) continue;
                QString timestamp = textOf(row, "timestamp");
                if (timestamp.isEmpty()) timestamp = Clock::nowText();
                try {
                    co_await ix->addMessageToIndex(m_chatId, id, textOf(row, "role"), textOf(row, "content"), timestamp);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "MessageManager - indexing a restored message failed:" << what(e);
                }
            }
        }
    }
    co_await _loadInitialMessages();
    _startAutoUpload();
}

// Empties the window directly instead of reading it again, as no rows remain. With clearIndex
// false the chat's index entries are left in place after its messages are gone.
QCoro::Task<> MessageManager::clearMessages(bool clearIndex) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    co_await m_storage->chats().deleteAllChatMessages(m_chatId);
    if (m_persistentMemoryEnabled && clearIndex) {
        if (auto *ix = co_await index("clear")) {
            try {
                co_await ix->clearChatIndex(m_chatId);
            } catch (const std::exception &e) {
                qWarning().noquote() << "MessageManager - clearing the index failed:" << what(e);
            }
        }
    }
    m_messages = std::vector<Json>{};
    m_hasMore = false;
    // Without an anchor loadMoreMessages returns at once, and the next added message sets a new
    // one.
    m_oldestMessageId.reset();
    m_loadedPages = 1;
    _notifyChanges();
    _startAutoUpload();
}

QCoro::Task<> MessageManager::clearMessagesSince(QString messageId, bool trimIndex) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    co_await m_storage->chats().deleteChatMessagesSince(m_chatId, messageId);
    if (trimIndex) {
        if (auto *ix = co_await index("clear since")) {
            try {
                co_await ix->deleteChatIndexSince(m_chatId, messageId);
            } catch (const std::exception &e) {
                qWarning().noquote() << "MessageManager - trimming the index failed:" << what(e);
            }
        }
    }
    // Set before the read, which uses it for its limit: the window falls back to a single page.
    m_loadedPages = 1;
    co_await _loadInitialMessages();
    _startAutoUpload();
}

// Deletes what follows the message and keeps the message itself. An id that is not found changes
// nothing, though the search then reads back through the whole chat.
QCoro::Task<> MessageManager::clearMessagesAfter(QString messageId, bool trimIndex) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    // The message is usually near the end: read back from the end until it is seen. The list
    // is built first: GCC 12 cannot keep a braced list's array across a co_await.
    const QStringList wanted{messageId};
    const Tail tail = co_await tailHolding(wanted);
    QStringList later;
    bool found = false;
    // Ids are collected only once the message was passed: with rows 700, 701 and 702 and id 700,
    // found turns true at 700 and later becomes 701, 702.
    for (const Json &row : tail.rows) {
        const QString id = textOf(row, "id");
        if (found) later << id;
        else found = id == messageId;
    }
    if (!found || later.isEmpty()) co_return;
    for (const QString &id : std::as_const(later)) co_await m_storage->chats().deleteChatMessage(m_chatId, id);
    if (trimIndex && m_persistentMemoryEnabled) {
        if (auto *ix = co_await index("clear after")) {
            for (const QString &id : std::as_const(later)) {
                try {
                    co_await ix->deleteMessageFromIndex(m_chatId, id);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "MessageManager - trimming the index failed:" << what(e);
                }
            }
        }
    }
    m_loadedPages = 1;
    co_await _loadInitialMessages();
    _startAutoUpload();
}

// Returns the window from its last user message on: for user, assistant, user, assistant that is
// the last two rows. Only the window is searched, so a user message older than it gives an empty
// list.
QCoro::Task<std::vector<Json>> MessageManager::getLastUserMessagesToEnd() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    if (m_messages.empty()) co_await _loadInitialMessages();
    for (size_t i = m_messages.size(); i-- > 0;) {
        if (textOf(m_messages[i], "role") == QLatin1String("user"))
            co_return std::vector<Json>(m_messages.begin() + qsizetype(i), m_messages.end());
    }
    co_return std::vector<Json>{};
}

QCoro::Task<> MessageManager::loadChatHistory(QString historyId) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    try {
        co_await m_storage->archives().loadChatHistory(m_chatId, historyId);
        co_await _loadInitialMessages();
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - loading the archived topic failed:" << what(e);
        // Thrown on after logging, so the caller learns that the topic was not loaded and no
        // upload starts.
        throw;
    }
    _startAutoUpload();
}

// Memory switched off, no index service and a failed search all give an empty list, which the
// caller cannot tell from a search without hits.
QCoro::Task<std::vector<Json>> MessageManager::searchPersistentMemory(QString query, int maxResults) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    if (!m_persistentMemoryEnabled) co_return std::vector<Json>{};
    auto *ix = co_await index("search");
    if (!ix) co_return std::vector<Json>{};
    try {
        auto hits = co_await ix->searchMessages(m_chatId, query, maxResults);
        co_return hits;
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - the memory search failed:" << what(e);
        co_return std::vector<Json>{};
    }
}

QCoro::Task<Json> MessageManager::getPersistentMemoryStats() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    Json stats = Json::object();
    // Stays 0 when there is no service or the count fails.
    stats["indexed_messages"] = 0;
    if (auto *ix = co_await index("stats")) {
        try {
            stats["indexed_messages"] = co_await ix->getChatIndexCount(m_chatId);
        } catch (const std::exception &e) {
            qWarning().noquote() << "MessageManager - the index count failed:" << what(e);
        }
    }
    co_return stats;
}

// Does nothing, not even a progress call, when persistent memory is off. Otherwise a missing
// service, a failed read and an incomplete rebuild are all thrown, since the caller asked for the
// rebuild itself.
QCoro::Task<> MessageManager::rebuildPersistentMemoryIndexWithProgress(Progress onProgress) {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    if (!m_persistentMemoryEnabled) co_return;
    auto *ix = co_await index("rebuild");
    if (!ix) throw std::runtime_error("no index service");
    try {
        // The total is unknown until the messages are read, hence 0 of 0.
        if (onProgress) onProgress(0, 0, L("正在获取所有消息...", "Fetching all messages..."));
        std::vector<Json> all = co_await m_storage->chats().getChatMessages(m_chatId);
        // The index reports a pause or failure only through its progress; keep the last text.
        auto lastText = std::make_shared<QString>();
        // The text is shared through a pointer so that copies of this callback write to the same
        // string, which becomes the error message below if the rebuild does not complete.
        Progress relay = [onProgress, lastText](int done, int total, const QString &text) {
            *lastText = text;
            if (onProgress) onProgress(done, total, text);
        };
        const bool completed = co_await ix->rebuildChatIndexWithProgress(m_chatId, std::move(all), relay);
        if (!completed) throw std::runtime_error(lastText->toStdString());
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - rebuilding the index failed:" << what(e);
        throw;
    }
}

QCoro::Task<> MessageManager::clearPersistentMemoryIndex() {
    auto self = shared_from_this();
    co_await _ensureInitialized();
    if (!m_persistentMemoryEnabled) co_return;
    auto *ix = co_await index("clear index");
    if (!ix) co_return;
    try {
        co_await ix->clearChatIndex(m_chatId);
    } catch (const std::exception &e) {
        qWarning().noquote() << "MessageManager - clearing the index failed:" << what(e);
        // Clearing is the whole task here, so the failure reaches the caller; in clearMessages it
        // is a side step and only logged.
        throw;
    }
}

// Runs one upload at a time and merges the requests that arrive meanwhile: three calls during a
// run lead to one further run, not three.
QCoro::Task<> MessageManager::triggerAutoUpload() {
    auto self = shared_from_this();
    if (m_uploadRunning) {
        m_uploadAgain = true;
        co_return;
    }
    m_uploadRunning = true;
    do {
        // Cleared before the run, so that a request made during it survives to the loop condition.
        m_uploadAgain = false;
        try {
            co_await _uploadOnce();
        } catch (const std::exception &e) {
            qWarning().noquote() << "MessageManager - automatic upload failed:" << what(e);
        } catch (...) {
            qWarning().noquote() << "MessageManager - automatic upload failed";
        }
    } while (m_uploadAgain);
    m_uploadRunning = false;
}

// Each condition ends the run early: auto sync off for this chat, cloud not configured, chat
// unknown to the cloud, or nothing unsynced.
QCoro::Task<> MessageManager::_uploadOnce() {
    DbService db;
    const bool enabled = co_await db.chats().isChatAutoSyncEnabled(m_chatId);
    if (!enabled) co_return;
    CloudSyncService cloud; // a fresh client per run picks up changed settings
    co_await cloud.init();
    if (!cloud.isConfigured()) {
        qInfo().noquote() << "MessageManager - cloud sync is not configured; nothing uploaded";
        co_return;
    }
    const bool known = co_await cloud.checkChatExists(m_chatId);
    if (!known) co_return; // a chat that was never uploaded is not uploaded here
    const std::vector<Json> rows = co_await db.chats().getUnsyncedMessages(m_chatId);
    if (rows.empty()) co_return;
    const int count = co_await cloud.syncMessages(m_chatId, rows);
    // Nothing was accepted, so no row is marked and all of them are found again by the next run.
    if (count <= 0) co_return;
    // Rows edited while they travelled keep is_synced 0 for the next run.
    const int marked = co_await db.chats().markMessagesAsSyncedIfUnchanged(m_chatId, rows);
    qInfo().noquote()
        << QStringLiteral("MessageManager - uploaded %1 message(s), %2 marked as synced").arg(rows.size()).arg(marked);
    // Brings the new sync marks into the window. This read starts no upload, so the run does not
    // trigger itself.
    co_await refreshMessages();
}
