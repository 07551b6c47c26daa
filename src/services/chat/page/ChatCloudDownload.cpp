/*
 * Fetches the messages of one chat that changed remotely and merges them into local storage. run()
 * passes its gates first (sync flag, chat id, configured client), asks since() for the starting
 * timestamp, downloads from there, converts each message with rowOf() and saves the rows in one
 * call. Only then does indexMerged() bring the full-text index in line, since it reads the saved
 * rows back, and the manager's window is reloaded last. Errors end up in the log with secrets
 * redacted, and the caller just gets a count.
 */
#include "services/chat/page/ChatCloudDownload.h"

#include "core/Redact.h"
#include "services/chat/messages/MessageManager.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/memory/PersistentMemoryIndex.h"
#include "services/sync/CloudSyncService.h"

#include <QDebug>

const QString ChatCloudDownload::kEarliest = QStringLiteral("2020-01-01T00:00:00Z");

namespace {

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// Only a JSON boolean counts: the string "true" or the number 1 leaves the option off.
bool isTrue(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Strings come out without JSON quotes, null becomes an empty text, and other values keep their
// JSON form, so a numeric id 42 gives "42".
QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_null()) return {};
    return toQString(value.dump());
}

// The downloaded message as a row of the messages table, in the stored key order.
Json rowOf(const Json &message) {
    Json row = Json::object();
    row["role"] = message.value("role", Json());
    row["content"] = message.value("content", Json());
    row["timestamp"] = message.value("timestamp", Json());
    // The remote id becomes the uuid; the row carries no local id, which is why indexMerged() has
    // to look it up.
    row["uuid"] = message.value("id", Json());
    const Json deleted = message.value("is_deleted", Json());
    row["is_deleted"] = deleted.is_null() ? Json(0) : deleted;
    // Marked as synced because the row came from the cloud; otherwise the automatic upload of
    // unsynced rows would send it back.
    row["is_synced"] = 1;
    return row;
}

// The merged rows go into the full-text index: a live row replaces its entry, a deleted one
// loses it. Index failures are logged and end nothing.
QCoro::Task<> indexMerged(QString chatId, std::vector<Json> rows) {
    auto db = std::make_shared<DbService>();
    std::shared_ptr<PersistentMemoryIndex> index = PersistentMemoryIndex::create(db);
    if (!index) co_return;
    co_await index->initialize();
    SqlConnectionPtr connection = co_await db->database();
    for (const Json &row : rows) {
        const Json uuid = row.value("uuid", Json());
        // Without a uuid the stored row cannot be found by the query below, so such a message is
        // merged but not indexed here.
        if (uuid.is_null()) continue;
        // The index is keyed by the local row id, and the stored row, not the downloaded one,
        // supplies the text and the deleted state. ORDER BY id with LIMIT 1 settles duplicates on
        // the lowest id.
        const auto hits = connection->query("SELECT id, role, content, timestamp, is_deleted FROM messages "
                                            "WHERE chat_id = ? AND uuid = ? ORDER BY id LIMIT 1",
                                            {SqlValue(chatId), SqlValue::fromJson(uuid)});
        if (hits.empty()) continue;
        const Json &hit = hits.front();
        const QString id = textOf(hit.at("id"));
        // The old entry goes first so that an edited message is not indexed twice. A failed
        // removal is logged and the add is still tried, whereas a failed add leaves the loop and
        // is logged by run().
        try {
            co_await index->deleteMessageFromIndex(chatId, id);
        } catch (const std::exception &e) {
            qWarning().noquote() << "Cloud download - removing an index entry failed:" << errorText(e);
        }
        if (hit.value("is_deleted", Json(0)) != Json(0)) continue;
        co_await index->addMessageToIndex(chatId, id, textOf(hit.at("role")), textOf(hit.at("content")),
                                          textOf(hit.at("timestamp")));
    }
}

} // namespace

QCoro::Task<QString> ChatCloudDownload::since(QString chatId) {
    try {
        DbService db;
        SqlConnectionPtr connection = co_await db.database();
        const auto rows = connection->query("SELECT MAX(timestamp) as max_timestamp FROM messages WHERE chat_id = ?",
                                            {SqlValue(chatId)});
        // MAX over no rows still returns one row, holding NULL; the string check turns that into
        // the fallback below.
        if (!rows.empty()) {
            const Json value = rows.front().value("max_timestamp", Json());
            if (value.is_string()) co_return toQString(value.get<std::string>());
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Cloud download - the newest timestamp cannot be read:" << errorText(e);
    }
    co_return kEarliest;
}

QCoro::Task<int> ChatCloudDownload::run(Json chatRecord, std::shared_ptr<MessageManager> manager) {
    if (!chatRecord.is_object() || !isTrue(chatRecord, "auto_sync_enabled")) co_return 0;
    const Json idValue = chatRecord.value("id", Json());
    if (!idValue.is_string() || idValue.get<std::string>().empty()) co_return 0;
    const QString chatId = toQString(idValue.get<std::string>());
    try {
        CloudSyncService cloud;
        co_await cloud.init();
        if (!cloud.isConfigured()) {
            qDebug().noquote() << "Cloud download - cloud sync is not configured; nothing is asked";
            co_return 0;
        }
        const QString from = co_await since(chatId);
        const std::vector<Json> downloaded = co_await cloud.downloadUpdatedMessages(chatId, from);
        if (downloaded.empty()) co_return 0;

        std::vector<Json> rows;
        rows.reserve(downloaded.size());
        for (const Json &m : downloaded) rows.push_back(rowOf(m));
        DbService db;
        co_await db.saveChatMessages(chatId, rows);
        qInfo().noquote() << "Cloud download - merged" << rows.size() << "message(s)";

        // Either source is enough: the record passed in or the live manager, which may be null.
        const bool memoryOn = isTrue(chatRecord, "persistent_memory_enabled") ||
                              (manager && manager->persistentMemoryEnabled());
        if (memoryOn) {
            // Caught separately because the rows are already saved: a failing index must not skip
            // the window reload or change the returned count.
            try {
                co_await indexMerged(chatId, rows);
            } catch (const std::exception &e) {
                qWarning().noquote() << "Cloud download - indexing the merged messages failed:" << errorText(e);
            }
        }
        if (manager) co_await manager->refreshMessages();
        co_return int(rows.size());
    } catch (const std::exception &e) {
        qWarning().noquote() << "Cloud download - the download ended:" << errorText(e);
    }
    co_return 0;
}
