/*
 * Runs a chat's uploads and downloads as coroutines that share one running slot, one request log
 * and one last sync time. An entry point keeps the object alive, claims the slot with begin() and
 * awaits its run function, which opens a client, stops if that is not configured, moves the rows
 * and gives the slot back through endFlags(). Uploads read local rows, send them and mark them as
 * synced; downloads note a summary, then merge the rows they got. A message manager that is still
 * kept is refreshed after the rows are written, and exceptions end in failed().
 */
#include "services/chat_settings/ChatCloudTransfers.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/chat/messages/MessageManager.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/sync/CloudSyncService.h"

#include <QDebug>
#include <exception>

namespace {

// Strings come back without quotes and other values as their JSON text, so an id of 42 gives "42".
// A map that is not an object, a missing key and a null all give an empty string.
QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}

// A downloaded message as the data store merges it.
Json mergedRow(const Json &m) {
    // The server's `id` becomes the local `uuid`, by which a later download finds the same row
    // again. Fields the server left out are stored as null instead of being skipped.
    Json row = Json::object();
    row["role"] = m.value("role", Json());
    row["content"] = m.value("content", Json());
    row["timestamp"] = m.value("timestamp", Json());
    row["uuid"] = m.value("id", Json());
    // A missing or null mark counts as not deleted; any other value is kept in the form it came
    // in.
    const Json deleted = m.value("is_deleted", Json());
    row["is_deleted"] = deleted.is_null() ? Json(0) : deleted;
    // The row came from the server, so it must not look like a local change waiting for the next
    // incremental upload.
    row["is_synced"] = 1;
    return row;
}

} // namespace

QCoro::Task<std::optional<QString>> ChatCloudTransfers::latestMessageTime(QString chatId) {
    DbService db;
    const SqlConnectionPtr connection = co_await db.database();
    // Deleted rows count too; the stored text is kept as it is, the server compares it.
    const Json latest = connection->queryValue("SELECT MAX(timestamp) FROM messages WHERE chat_id = ?", {chatId});
    // MAX over no rows, or over null timestamps alone, is SQL NULL, which matches neither test and
    // ends as nullopt. SQLite ranks text above numbers, so a number appears here only when no row
    // of the chat holds a text timestamp.
    if (latest.is_string()) co_return toQString(latest.get<std::string>());
    if (latest.is_number()) co_return toQString(latest.dump());
    co_return std::nullopt;
}

// The constructor is private, so make_shared cannot reach it. Shared ownership is a precondition
// of the transfers: shared_from_this() throws on an object that no shared_ptr owns.
std::shared_ptr<ChatCloudTransfers> ChatCloudTransfers::create(Json record) {
    return std::shared_ptr<ChatCloudTransfers>(new ChatCloudTransfers(std::move(record)));
}

// m_record is declared before m_chatId and so is initialised first; the id is read from the member
// because the parameter may already have been moved from.
ChatCloudTransfers::ChatCloudTransfers(Json record)
    : m_record(record.is_object() ? std::move(record) : Json::object()), m_chatId(textOf(m_record, "id")) {
    const auto it = m_record.find("last_sync_time");
    if (it != m_record.end() && it->is_string()) m_lastSyncTime = toQString(it->get<std::string>());
}

ChatCloudTransfers::~ChatCloudTransfers() = default;

// Only sets a flag. An await in progress runs to its end, and the transfer still clears its
// running state afterwards.
void ChatCloudTransfers::detach() { m_detached = true; }

void ChatCloudTransfers::emitInfo(const QString &text) {
    if (!m_detached) emit info(text);
}

void ChatCloudTransfers::emitError(const QString &text) {
    if (!m_detached) emit error(text);
}

// The test and the claim have no co_await between them, so two starts on one thread cannot both
// pass. A caller that gets false must return without endFlags(), which would release the slot of
// the transfer that holds it.
bool ChatCloudTransfers::begin(Kind kind) {
    if (busy()) {
        if (!m_detached) emit warning(L("同步正在进行中，请稍候", "Syncing in progress, please wait"));
        return false;
    }
    m_running = kind;
    if (!m_detached) emit changed();
    return true;
}

// `finished` decides whether the last sync time moves to now; with false the earlier time stays.
// The slot is released before changed() goes out, so a slot function that asks busy() already sees
// the new state.
void ChatCloudTransfers::endFlags(bool finished) {
    m_running = Kind::None;
    if (finished) m_lastSyncTime = Clock::nowText();
    if (!m_detached) emit changed();
}

void ChatCloudTransfers::record(const QString &path, const std::optional<Json> &body) {
    try {
        Json entry = Json::object();
        entry["path"] = fromQString(path);
        // A request without a body is kept as null, and requestLog() later passes over it.
        entry["data"] = body ? *body : Json();
        m_requests.push_back(std::move(entry));
    } catch (...) {
        // The log is a convenience; a failure to record changes nothing else.
    }
}

void ChatCloudTransfers::setDownloadSummary(Json summary) { m_lastLog = toQString(summary.dump(2)); }

void ChatCloudTransfers::clearRequestLog() {
    m_lastLog.reset();
    m_requests.clear();
}

std::optional<QString> ChatCloudTransfers::requestLog() const {
    // The download summary is shown only while no upload request is recorded.
    if (m_requests.empty()) return m_lastLog;
    Json list = Json::array();
    for (const Json &r : m_requests) {
        const QString path = textOf(r, "path");
        // One branch is an lvalue and the other a temporary, so the expression yields a copy,
        // which the reference keeps alive for this iteration.
        const Json &data = r.contains("data") ? r.at("data") : Json();
        // Requests to other paths, or with a body that is not an object, are left out, so the text
        // can be an empty list although requests were recorded.
        if (path.contains(QLatin1String("/api/chats/sync"))) {
            if (!data.is_object()) continue;
            Json entry = Json::object();
            entry["type"] = "chat_sync";
            // Only the cipher field is copied, which keeps the other fields of the body off the
            // log page.
            entry["data_cipher"] = data.value("data_cipher", Json());
            list.push_back(std::move(entry));
        } else if (path.contains(QLatin1String("/api/messages/sync"))) {
            if (!data.is_object()) continue;
            const Json messages = data.value("messages", Json::array());
            if (!messages.is_array()) continue;
            Json shown = Json::array();
            bool ok = true;
            // One entry among the first three that is not an object drops the whole batch from the
            // log, not just that entry.
            for (size_t i = 0; i < messages.size() && i < 3; ++i) {
                if (!messages[i].is_object()) {
                    ok = false;
                    break;
                }
                Json m = Json::object();
                m["content_cipher"] = messages[i].value("content_cipher", Json());
                shown.push_back(std::move(m));
            }
            if (!ok) continue;
            // A batch of 10 shows three envelopes and the ellipsis; a batch of exactly 3 shows no
            // ellipsis.
            if (messages.size() > 3) shown.push_back(Json{{"ellipsis", "..."}});
            Json entry = Json::object();
            entry["type"] = "messages_sync";
            entry["messages"] = std::move(shown);
            list.push_back(std::move(entry));
        }
    }
    return toQString(list.dump(2));
}

QCoro::Task<> ChatCloudTransfers::refreshKeptManager() {
    // Only a manager something still keeps: a late end must not create one.
    const std::shared_ptr<MessageManager> manager = MessageManager::existing(m_chatId);
    if (!manager) co_return;
    try {
        // The transfer has stored its rows by now, so a failed refresh is logged and the transfer
        // still counts as finished.
        co_await manager->refreshMessages();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Cloud transfers - refreshing the message manager failed:"
                             << redactSecrets(QString::fromUtf8(e.what()));
    }
}

// A plain function because the run functions call it from catch handlers, where co_await is not
// allowed. The text is redacted once, before it reaches either the log or the screen, and the last
// sync time stays as it was.
void ChatCloudTransfers::failed(const std::exception &e, bool dialogOpen) {
    const QString text = redactSecrets(QString::fromUtf8(e.what()));
    qWarning().noquote() << "Cloud transfers - the transfer failed:" << text;
    if (dialogOpen && !m_detached) emit progressClosed();
    endFlags(false);
    emitError(L("同步失败: ", "Sync failed: ") + text);
}

// Start, common to the four: a fresh client; false (flags cleared, error shown) when it is
// not configured.
QCoro::Task<bool> ChatCloudTransfers::initClient(CloudSyncService &cloud) {
    // An exception from init() is not caught here; it reaches the catch of the run function, and
    // failed() releases the slot.
    co_await cloud.init();
    if (cloud.isConfigured()) co_return true;
    endFlags(false);
    emitError(L("云同步未配置，请先到设置中配置密钥", "Cloud sync not configured, please configure the key first"));
    co_return false;
}

QCoro::Task<> ChatCloudTransfers::fullUpload() {
    // Lives in the coroutine frame, so `this` stays valid across the awaits even after the screen
    // drops its pointer.
    auto self = shared_from_this();
    if (!begin(Kind::FullUpload)) co_return;
    // Cleared only once the slot is won, so a refused start leaves the log of the running upload
    // intact.
    clearRequestLog();
    co_await runFullUpload();
}

QCoro::Task<> ChatCloudTransfers::incrementalUpload() {
    auto self = shared_from_this();
    if (!begin(Kind::IncrementalUpload)) co_return;
    clearRequestLog();
    co_await runIncrementalUpload();
}

QCoro::Task<> ChatCloudTransfers::fullDownload() {
    auto self = shared_from_this();
    if (!begin(Kind::FullDownload)) co_return;
    co_await runFullDownload();
}

QCoro::Task<> ChatCloudTransfers::incrementalDownload() {
    auto self = shared_from_this();
    if (!begin(Kind::IncrementalDownload)) co_return;
    co_await runIncrementalDownload();
}

QCoro::Task<> ChatCloudTransfers::runFullUpload() {
    bool dialogOpen = false;
    try {
        CloudSyncService cloud;
        if (!co_await initClient(cloud)) co_return;
        std::weak_ptr<ChatCloudTransfers> weak = weak_from_this();
        // Set after initClient(), so the log begins with the metadata request. The weak pointer
        // keeps the callback from owning the object.
        cloud.onRawRequest = [weak](const QString &path, const std::optional<Json> &body) {
            if (auto s = weak.lock()) s->record(path, body);
        };
        // The chat record goes first; if that fails, no message is read or sent.
        const bool metadata = co_await cloud.syncChatMetadata(m_record);
        if (!metadata) {
            endFlags(false);
            emitError(L("同步聊天元数据失败", "Failed to sync chat metadata"));
            co_return;
        }
        DbService db;
        const std::vector<Json> all = co_await db.getAllChatMessages(m_chatId);
        if (all.empty()) {
            emitInfo(L("没有消息需要同步", "No messages to sync"));
            // The metadata did reach the cloud, so an empty chat still gets a new last sync time.
            endFlags(true);
            co_return;
        }
        const int total = int(all.size());
        int synced = 0;
        dialogOpen = true;
        if (!m_detached) emit progress(synced, total);
        // Steps of ten, with the end clamped to the list: 23 messages travel as 0 to 9, 10 to 19
        // and 20 to 22.
        for (size_t start = 0; start < all.size(); start += 10) {
            if (m_detached || !busy()) break;
            const std::vector<Json> batch(all.begin() + qsizetype(start),
                                          all.begin() + qsizetype(std::min(all.size(), start + 10)));
            const int n = co_await cloud.syncMessages(m_chatId, batch);
            // A batch that confirms nothing is neither marked nor counted, and the loop goes on
            // with the next one.
            if (n > 0) {
                // A row edited while its batch travelled stays unsynced for the next upload.
                co_await db.markMessagesAsSyncedIfUnchanged(m_chatId, batch);
                synced += n;
                if (!m_detached) emit progress(synced, total);
            }
        }
        // Reset before progressClosed() is emitted, so an exception in the steps below does not
        // make failed() close the dialog a second time.
        dialogOpen = false;
        // After a detach the last sync time stays unchanged, while rows of batches already
        // confirmed keep their synced mark.
        if (m_detached) {
            endFlags(false);
            co_return;
        }
        emit progressClosed();
        co_await refreshKeptManager();
        endFlags(true);
        emitInfo(L(QStringLiteral("全量同步完成！已同步 %1 条消息"),
                   QStringLiteral("Full sync complete! Synced %1 messages"))
                     .arg(synced));
    } catch (const std::exception &e) {
        failed(e, dialogOpen);
    }
}

QCoro::Task<> ChatCloudTransfers::runIncrementalUpload() {
    try {
        CloudSyncService cloud;
        if (!co_await initClient(cloud)) co_return;
        // This upload sends messages without the chat's metadata, so the chat must already be in
        // the cloud.
        const bool exists = co_await cloud.checkChatExists(m_chatId);
        if (!exists) {
            endFlags(false);
            emitError(L("聊天记录不存在于云端，请先执行全量同步",
                        "Chat record not exists in cloud, please perform full sync first"));
            co_return;
        }
        DbService db;
        const std::vector<Json> rows = co_await db.getUnsyncedMessages(m_chatId);
        std::weak_ptr<ChatCloudTransfers> weak = weak_from_this();
        // Set after the existence check, which therefore does not appear in the log.
        cloud.onRawRequest = [weak](const QString &path, const std::optional<Json> &body) {
            if (auto s = weak.lock()) s->record(path, body);
        };
        if (rows.empty()) {
            // Nothing was sent, so the last sync time stays, unlike in a full upload of an empty
            // chat.
            endFlags(false);
            emitInfo(L("没有消息需要同步", "No messages to sync"));
            co_return;
        }
        // The rows go in one call without a progress dialog. A count below 1 is a failure, and the
        // rows stay unmarked for the next attempt.
        const int n = co_await cloud.syncMessages(m_chatId, rows);
        if (n < 1) {
            endFlags(false);
            emitError(L("增量同步失败", "Incremental sync failed"));
            co_return;
        }
        co_await db.markMessagesAsSyncedIfUnchanged(m_chatId, rows);
        co_await refreshKeptManager();
        endFlags(true);
        emitInfo(L(QStringLiteral("增量同步完成！已同步 %1 条消息"),
                   QStringLiteral("Incremental sync complete! Synced %1 messages"))
                     .arg(n));
    } catch (const std::exception &e) {
        failed(e, false);
    }
}

// Both parameters are taken by value: they live in the coroutine frame, where references could
// dangle after a suspension.
QCoro::Task<> ChatCloudTransfers::mergeDownloaded(QString chatId, std::vector<Json> messages) {
    std::vector<Json> rows;
    rows.reserve(messages.size());
    for (const Json &m : messages) rows.push_back(mergedRow(m));
    DbService db;
    co_await db.saveChatMessages(chatId, std::move(rows));
}

QCoro::Task<> ChatCloudTransfers::runFullDownload() {
    try {
        CloudSyncService cloud;
        if (!co_await initClient(cloud)) co_return;
        const std::vector<Json> messages = co_await cloud.downloadMessages(m_chatId);
        Json summary = Json::object();
        summary["action"] = "full_download";
        summary["chatId"] = fromQString(m_chatId);
        summary["endpoint"] = fromQString(QStringLiteral("/api/messages/") + m_chatId);
        summary["messages_count"] = messages.size();
        // Stored before the empty check, so the log page also shows a download that brought 0
        // messages.
        setDownloadSummary(std::move(summary));
        if (messages.empty()) {
            endFlags(false);
            emitInfo(L("云端没有消息", "No messages on cloud"));
            co_return;
        }
        co_await mergeDownloaded(m_chatId, messages);
        co_await refreshKeptManager();
        endFlags(true);
        emitInfo(L(QStringLiteral("全量下行完成！已合并 %1 条消息"),
                   QStringLiteral("Full download complete! Merged %1 messages"))
                     .arg(messages.size()));
    } catch (const std::exception &e) {
        failed(e, false);
    }
}

QCoro::Task<> ChatCloudTransfers::runIncrementalDownload() {
    try {
        CloudSyncService cloud;
        if (!co_await initClient(cloud)) co_return;
        QString since = QString::fromLatin1(kDefaultSince);
        // A failed read of the newest time does not stop the download. `since` keeps its early
        // default, which asks for more messages than needed rather than too few.
        try {
            const std::optional<QString> latest = co_await latestMessageTime(m_chatId);
            if (latest && !latest->isEmpty()) since = *latest;
        } catch (const std::exception &e) {
            qWarning().noquote() << "Cloud transfers - reading the newest message time failed:"
                                 << redactSecrets(QString::fromUtf8(e.what()));
        }
        const std::vector<Json> messages = co_await cloud.downloadUpdatedMessages(m_chatId, since);
        Json summary = Json::object();
        summary["action"] = "incremental_download";
        summary["chatId"] = fromQString(m_chatId);
        summary["endpoint"] = fromQString(QStringLiteral("/api/messages/") + m_chatId + QStringLiteral("/updated"));
        summary["query"] = Json{{"since", fromQString(since)}};
        summary["messages_count"] = messages.size();
        setDownloadSummary(std::move(summary));
        if (messages.empty()) {
            endFlags(false);
            emitInfo(L("没有新的更新", "No new updates"));
            co_return;
        }
        co_await mergeDownloaded(m_chatId, messages);
        co_await refreshKeptManager();
        endFlags(true);
        emitInfo(L(QStringLiteral("增量下行完成！已合并 %1 条更新"),
                   QStringLiteral("Incremental download complete! Merged %1 messages"))
                     .arg(messages.size()));
    } catch (const std::exception &e) {
        failed(e, false);
    }
}
