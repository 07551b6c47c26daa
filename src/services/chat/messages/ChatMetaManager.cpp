/*
 * Loads, changes and sorts the stored chat summaries, and reports changes to two optional
 * callbacks. A reload replaces m_chatRecords and then hands it to onChatRecordsChanged. Add,
 * update and delete write to storage first and then go through _afterChange, which awaits the row
 * listener if one is set and otherwise reloads the whole list. The two single-record getters go
 * straight to storage and leave the shared list alone.
 */
#include "services/chat/messages/ChatMetaManager.h"

#include "core/TimeText.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <algorithm>
#include <optional>

// The facade caches nothing, so each operation builds its own over the current
// preferences store.

namespace {

// Only a JSON boolean true counts; the number 1, the string "true" or a missing key leaves the
// chat unpinned.
bool pinned(const Json &summary) {
    if (!summary.is_object()) return false;
    const auto it = summary.find("is_pinned");
    return it != summary.end() && it->is_boolean() && it->get<bool>();
}

std::optional<qint64> updatedAt(const Json &summary) {
    if (!summary.is_object()) return std::nullopt;
    const auto it = summary.find("updated_at");
    if (it == summary.end() || !it->is_string()) return std::nullopt;
    return TimeText::toEpochMicros(toQString(it->get<std::string>()));
}

} // namespace

// Every list call reads the list afresh, so none is read ahead (with thousands of chats that
// read would hold up the window at start).
ChatMetaManager &ChatMetaManager::instance() {
    // Allocated once and never deleted, so the reference stays usable even while other statics are
    // destroyed at exit.
    static ChatMetaManager *manager = new ChatMetaManager();
    return *manager;
}

QCoro::Task<> ChatMetaManager::_reloadChatRecords() {
    StorageService storage(Preferences::instance());
    std::vector<Json> records = co_await storage.chats().getChatConfigsOrThrow();
    // Assigned only after the read has succeeded, so an exception above keeps the previous list.
    m_chatRecords = std::move(records);
    _notifyChanges();
}

QCoro::Task<> ChatMetaManager::_loadChatRecords() {
    try {
        co_await _reloadChatRecords();
    } catch (const std::exception &e) {
        qWarning().noquote() << "ChatMetaManager - loading the chat list failed:" << e.what();
    }
}

void ChatMetaManager::_notifyChanges() {
    if (!onChatRecordsChanged) return;
    // Calling a copy keeps the callable alive if the listener reassigns onChatRecordsChanged while
    // it runs.
    const Listener listener = onChatRecordsChanged;
    listener(m_chatRecords);
}

QCoro::Task<std::vector<Json>> ChatMetaManager::refreshChatRecords() {
    try {
        co_await _reloadChatRecords();
    } catch (const std::exception &e) {
        qWarning().noquote() << "ChatMetaManager - reloading the chat list failed:" << e.what();
        throw;
    }
    std::vector<Json> out = m_chatRecords;
    co_return out;
}

std::vector<Json> ChatMetaManager::sortedForDisplay(std::vector<Json> records) {
    struct Entry {
        const Json *summary;
        bool pinned;
        std::optional<qint64> when;
    };
    std::vector<Entry> entries;
    entries.reserve(records.size());
    // Each timestamp is parsed once here, not on every comparison. The entries point into records,
    // which must stay unchanged until the copies below are made.
    for (const Json &r : records) entries.push_back({&r, pinned(r), updatedAt(r)});
    // Two undated entries of the same group compare equal and keep their input order. For example,
    // unpinned at 300, pinned without a time and pinned at 100 come out as pinned 100, pinned
    // without a time, unpinned 300.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.pinned != b.pinned) return a.pinned;
        if (a.when && b.when) return *a.when > *b.when;
        return a.when.has_value() && !b.when.has_value();
    });
    std::vector<Json> out;
    out.reserve(entries.size());
    for (const Entry &e : entries) out.push_back(*e.summary);
    return out;
}

QCoro::Task<std::vector<Json>> ChatMetaManager::getSortedChatRecords() {
    co_await refreshChatRecords();
    std::vector<Json> out = sortedForDisplay(m_chatRecords);
    co_return out;
}

QCoro::Task<> ChatMetaManager::_afterChange(QString chatId) {
    if (!onChatRecordChanged) {
        co_await _loadChatRecords();
        co_return;
    }
    // The copy owns the callable across the suspension, so replacing the member meanwhile cannot
    // destroy a listener that is still running.
    const RowListener listener = onChatRecordChanged;
    try {
        co_await listener(chatId);
    } catch (const std::exception &e) {
        // The change is already stored, so a listener failure is logged and not passed on as a
        // failed change.
        qWarning().noquote() << "ChatMetaManager - updating the chat list failed:" << e.what();
    }
}

namespace {
QString idOf(const Json &record) {
    const auto it = record.is_object() ? record.find("id") : record.end();
    return record.is_object() && it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}
} // namespace

QCoro::Task<> ChatMetaManager::addChatRecord(Json &record) {
    StorageService storage(Preferences::instance());
    co_await storage.chats().saveChatRecord(record);
    // Reached only if the save did not throw; the id is read from the record as the save left it.
    co_await _afterChange(idOf(record));
}

QCoro::Task<> ChatMetaManager::updateChatRecord(Json &record) {
    StorageService storage(Preferences::instance());
    co_await storage.chats().updateChatConfig(record);
    co_await _afterChange(idOf(record));
}

QCoro::Task<bool> ChatMetaManager::deleteChatRecord(QString chatId) {
    StorageService storage(Preferences::instance());
    const bool ok = co_await storage.chats().deleteChatRecord(chatId);
    // Runs for a false result too, so the list is brought up to date either way; an exception
    // skips it.
    co_await _afterChange(chatId);
    co_return ok;
}

QCoro::Task<Json> ChatMetaManager::getChatRecord(QString chatId) {
    StorageService storage(Preferences::instance());
    Json record = co_await storage.chats().getChatRecord(chatId);
    co_return record;
}

QCoro::Task<Json> ChatMetaManager::getLatestChatRecord(QString chatId) {
    StorageService storage(Preferences::instance());
    Json record = co_await storage.chats().getLatestChatRecordById(chatId);
    co_return record;
}
