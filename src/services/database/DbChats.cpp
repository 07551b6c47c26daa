// Queries over the chats and messages tables.

#include "services/database/DbChats.h"
#include "core/OutsideJson.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "platform/Clock.h"
#include "services/database/DbSchema.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/SqlWorker.h"
#include "services/database/Sqlite.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <exception>
#include <stdexcept>
#include <unordered_set>

namespace {

// A chat's stored data: a downloaded chat or a restored backup holds it as it came, so it is read
// with the bounds of outside JSON (its size is what the row holds).
std::optional<Json> storedRecord(const std::string &text, QString *error = nullptr) {
    return parseOutsideJson(text, qint64(text.size()), error);
}

// The row forms below look columns up by these names, so one dropped here makes their row.at calls
// fail. The joined variant must keep the same columns in the same order: searchRows puts both
// lists into one UNION ALL, which pairs columns by position.
const char *const kRowColumns = "id, role, content, timestamp, sender, sender_avatar, uuid, is_deleted, is_synced";
// The same of `messages AS m` in a join.
const char *const kRowColumnsOfM =
    "m.id, m.role, m.content, m.timestamp, m.sender, m.sender_avatar, m.uuid, m.is_deleted, m.is_synced";

// A saveChatMessages call of this many messages or more defers their search indexing and
// runs on the database worker.
constexpr size_t kDeferredIndexRows = 100;
// A search for more rows than a page (or for all of them) runs on the database worker.
constexpr int kPageRows = 100;

// With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
// default handler would throw and the whole save would fail.
std::string compactText(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Warns once per method and key for the life of the process, so a bulk store of thousands of
// messages with the same wrong field writes one line. A later value of yet another wrong kind
// under the same key stays silent too.
void logWrongKindOnce(const char *method, const char *key, const Json &value) {
    // Bulk stores call this on the database worker.
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    const QString name = QString::fromUtf8(method) + QLatin1Char('.') + QString::fromUtf8(key);
    if (reported.contains(name)) return;
    reported.insert(name);
    qWarning().noquote() << QStringLiteral("DbService.%1 - 字段 %2 类型不符 (%3)，按缺省处理")
                                .arg(QString::fromUtf8(method), QString::fromUtf8(key),
                                     QString::fromUtf8(value.type_name()));
}

// A text value of a message map: the text, or nothing when absent, null or of another kind.
std::optional<std::string> textOf(const Json &map, const char *key, const char *method) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    logWrongKindOnce(method, key, *it);
    return std::nullopt;
}

SqlValue textValue(const Json &map, const char *key, const char *method) {
    auto text = textOf(map, key, method);
    return text ? SqlValue(std::move(*text)) : SqlValue();
}

// A 0/1 column: an integer is stored as given, a boolean as 0 or 1.
std::optional<qint64> flagOf(const Json &map, const char *key, const char *method) {
    // Integers are not clamped, so 2 is kept as 2. A real such as 1.0 is not an integer to the
    // JSON library: it is logged and answered as nothing, and the caller picks the default.
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<qint64>();
    logWrongKindOnce(method, key, *it);
    return std::nullopt;
}

// Message ids handed in by callers are decimal row ids; anything else fails before any change.
qint64 parseMessageId(const QString &messageId) {
    // toLongLong alone would accept a sign or surrounding spaces, so the digits are checked first:
    // "-5" and " 7" are refused, "007" is 7. A run of digits too long for 64 bits passes the loop
    // but makes toLongLong clear ok, so it throws as well.
    bool ok = !messageId.isEmpty();
    for (QChar c : messageId) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qint64 id = ok ? messageId.toLongLong(&ok) : 0;
    if (!ok)
        throw std::invalid_argument("FormatException: invalid message id \"" + messageId.left(40).toStdString() + "\"");
    return id;
}

// Callers run this before they ask for the database, so a record with a missing or numeric id
// fails with nothing written. An empty string is still a string and passes.
std::string requireStringId(const Json &record, const char *method) {
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string())
        throw std::invalid_argument(std::string("DbService.") + method + ": the record id must be a string");
    return it->get<std::string>();
}

// Row ids leave this class as decimal text and come back through parseMessageId. A value that is
// neither integer nor text gives "", which parseMessageId refuses.
std::string idText(const Json &id) {
    if (id.is_number_integer()) return std::to_string(id.get<qint64>());
    return id.is_string() ? id.get<std::string>() : std::string();
}

// The form for showing messages: role, content and timestamp are there even when null, while a
// null sender, avatar or sync flag is left out, so readers must test for those keys. The uuid and
// the deletion mark are not passed on.
Json displayForm(const SqlRow &row) {
    Json m = Json::object();
    m["id"] = idText(row.at("id"));
    m["role"] = row.at("role");
    m["content"] = row.at("content");
    m["timestamp"] = row.at("timestamp");
    for (const char *key : {"sender", "sender_avatar", "is_synced"})
        if (!row.at(key).is_null()) m[key] = row.at(key);
    return m;
}

// Takes the row's values (a search may hand back thousands of long texts).
Json searchForm(SqlRow &row) {
    // The row is hollow afterwards, so anything that still needs its timestamp, such as
    // sortLatestFirst, must run before this.
    Json m = Json::object();
    m["id"] = idText(row.at("id"));
    m["role"] = std::move(row.at("role"));
    m["content"] = std::move(row.at("content"));
    m["timestamp"] = std::move(row.at("timestamp"));
    for (const char *key : {"sender", "sender_avatar"})
        if (!row.at(key).is_null()) m[key] = std::move(row.at(key));
    return m;
}

// SQLite's order of two column values under the BINARY collation: NULL, then numbers, then
// text (bytewise), then blobs (bytewise).
int storageClass(const Json &v) {
    if (v.is_null()) return 0;
    if (v.is_number()) return 1;
    if (v.is_string()) return 2;
    return 3;
}

// A strict ordering, as std::sort needs: equal values, two nulls included, are not less than each
// other either way round.
bool sqlLess(const Json &a, const Json &b) {
    const int ca = storageClass(a);
    const int cb = storageClass(b);
    if (ca != cb) return ca < cb;
    switch (ca) {
    case 1:
        // Two integers are compared exactly as 64-bit values. A mixed pair goes through long
        // double because a plain double cannot tell neighbouring integers apart above 2^53, where
        // 9007199254740993 rounds to 9007199254740992.
        if (a.is_number_integer() && b.is_number_integer()) return a.get<qint64>() < b.get<qint64>();
        return a.get<long double>() < b.get<long double>();
    // std::string compares its characters as unsigned bytes, which is the BINARY collation's order
    // for UTF-8 text.
    case 2: return a.get_ref<const std::string &>() < b.get_ref<const std::string &>();
    case 3: return a.is_binary() && b.is_binary() && a.get_binary() < b.get_binary();
    default: return false;
    }
}

// ORDER BY timestamp DESC, id DESC, done here: a search without a limit then needs no sorter
// holding every hit's text (which spills to disk for thousands of long messages).
void sortLatestFirst(std::vector<SqlRow> &rows) {
    // Only these small keys are moved about while sorting. The timestamp pointer refers into rows,
    // so rows must stay untouched until the sort is done.
    struct Key {
        const Json *timestamp;
        qint64 id;
        size_t row;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keys.push_back({&rows[i].at("timestamp"), rows[i].at("id").get<qint64>(), i});
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        // The swapped arguments make the order descending, and the id decides only between equal
        // timestamps. Ids 4 and 9 at 10:00 and id 12 at 09:00 come out as 9, 4, 12; rows without a
        // time rank lowest and so come last.
        if (sqlLess(*b.timestamp, *a.timestamp)) return true;
        if (sqlLess(*a.timestamp, *b.timestamp)) return false;
        return a.id > b.id;
    });
    std::vector<SqlRow> sorted;
    sorted.reserve(rows.size());
    // Each row is moved out once by its old index, which is why the key carries it.
    for (const Key &key : keys) sorted.push_back(std::move(rows[key.row]));
    rows = std::move(sorted);
}

// Unlike displayForm this keeps every listed key, null or not, and includes uuid and is_deleted,
// so deletions can be passed on. markMessagesAsSyncedIfUnchanged takes back id, content and
// is_deleted from such maps.
Json syncForm(const SqlRow &row) {
    Json m = Json::object();
    m["id"] = idText(row.at("id"));
    for (const char *key : {"uuid", "role", "content", "timestamp", "is_deleted", "sender", "sender_avatar"})
        m[key] = row.at(key);
    return m;
}

// The rows are const here, so forms copy their values. searchForm takes them out of a mutable row
// and cannot be used with this.
template <class Form>
std::vector<Json> mapRows(const std::vector<SqlRow> &rows, Form form) {
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const auto &row : rows) out.push_back(form(row));
    return out;
}

// Both parts are spliced into the SQL as they are, so only fixed text may be passed and values go
// in as placeholders. The order part may also carry LIMIT and OFFSET, whose arguments are then
// bound after those of the condition.
std::string selectMessages(const char *where, const char *order) {
    return std::string("SELECT ") + kRowColumns + " FROM messages WHERE " + where + " ORDER BY " + order;
}

// The nine stored columns of a message, in the order of kWriteColumns.
struct MessageRow {
    SqlValue role, content, timestamp, sender, senderAvatar;
    std::string uuid;
    bool hasUuid = false; // the message carried a non-empty uuid
    // buildRow leaves isDeleted at 0 and does not read the message's own mark; storeMessages fills
    // it in afterwards, and the two append methods write a literal 0.
    qint64 isDeleted = 0, isSynced = 0;
};

// Turns a caller's message map into column values without touching the database. Keys of the wrong
// kind are logged and treated as absent, so a malformed field does not stop the message from being
// stored.
MessageRow buildRow(const Json &message, const char *method) {
    MessageRow row;
    row.role = textValue(message, "role", method);
    row.content = textValue(message, "content", method);
    auto timestamp = textOf(message, "timestamp", method);
    // A message without a usable time is given the current one, so rows written through here do
    // not add to those with a null timestamp, which the paging methods treat apart.
    row.timestamp = timestamp ? SqlValue(std::move(*timestamp)) : SqlValue(Clock::nowText());
    row.sender = textValue(message, "sender", method);
    row.senderAvatar = textValue(message, "sender_avatar", method);
    auto uuid = textOf(message, "uuid", method);
    row.hasUuid = uuid && !uuid->empty();
    // An empty uuid counts as none and a fresh one is made. hasUuid remembers the difference, so
    // storeMessages does not search for a value that was only just generated.
    row.uuid = row.hasUuid ? *uuid : uuidV4().toStdString();
    row.isSynced = flagOf(message, "is_synced", method).value_or(0);
    return row;
}

} // namespace

DbChats::DbChats(DbSchema &schema) : m_schema(schema) {}

// ---------------------------------------------------------------- chats

QCoro::Task<std::vector<Json>> DbChats::getChatConfigs() {
    auto db = co_await m_schema.database();
    const auto rows = db->query("SELECT c.id AS id, c.created_at AS created_at, c.updated_at AS updated_at, c.data AS data, "
                                "(SELECT m.content FROM messages m WHERE m.chat_id = c.id AND m.is_deleted = 0 "
                                "ORDER BY m.timestamp DESC, m.id DESC LIMIT 1) AS last_message FROM chats c");

    // The time is parsed once per chat and kept beside the summary, so the sort does not parse
    // text again in each comparison.
    struct Entry {
        Json summary;
        std::optional<qint64> updated;
    };
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (const auto &row : rows) {
        const Json &dataText = row.at("data");
        std::optional<Json> data = dataText.is_string() ? storedRecord(dataText.get_ref<const std::string &>())
                                                        : std::nullopt;
        // One unreadable record costs only its own entry: it is logged and left out, and the rest
        // of the list is still returned.
        if (!data || !data->is_object()) {
            qWarning().noquote() << "DbService.getChatConfigs - 跳过数据无效的聊天:" << toQString(idText(row.at("id")));
            continue;
        }
        auto fromData = [&](const char *key) -> Json {
            const auto it = data->find(key);
            return it == data->end() ? Json(nullptr) : *it;
        };
        // The value in the data wins; the table's column only fills in when the key is absent or
        // null. A present value of another kind is passed on as it is.
        auto orColumn = [&](const char *key) -> Json {
            Json value = fromData(key);
            return value.is_null() ? row.at(key) : value;
        };
        // Only a JSON true switches a flag on. A number 1 or a text "true" reads as false and is
        // logged once.
        auto flag = [&](const char *key) -> bool {
            const Json value = fromData(key);
            if (value.is_boolean()) return value.get<bool>();
            if (!value.is_null()) logWrongKindOnce("getChatConfigs", key, value);
            return false;
        };

        Json s = Json::object();
        s["id"] = row.at("id");
        const Json title = fromData("title");
        s["title"] = title.is_string() ? title : Json("New Chat");
        s["created_at"] = orColumn("created_at");
        s["updated_at"] = orColumn("updated_at");
        s["role"] = fromData("role");
        s["mask"] = fromData("mask");
        s["api"] = fromData("api");
        s["last_message"] = row.at("last_message");
        s["is_group_chat"] = flag("is_group_chat");
        s["is_pinned"] = flag("is_pinned");
        if (fromData("is_group_chat") == Json(true) && !fromData("roles").is_null()) s["roles"] = fromData("roles");

        const Json &updated = s["updated_at"];
        std::optional<qint64> when = updated.is_string() ? TimeText::toEpochMicros(toQString(updated.get<std::string>()))
                                                         : std::nullopt;
        entries.push_back({std::move(s), when});
    }
    // Newest first; a summary without a readable time goes after the others.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Two known times compare newest first, and a known one goes before an unknown one. Times
        // 5, none, 9 give 9, 5, none; the stable sort leaves ties in the order the query returned
        // them.
        if (a.updated && b.updated) return *a.updated > *b.updated;
        return a.updated.has_value() && !b.updated.has_value();
    });
    std::vector<Json> out;
    out.reserve(entries.size());
    for (auto &e : entries) out.push_back(std::move(e.summary));
    co_return out;
}

QCoro::Task<> DbChats::saveChatMetaDataFromRecord(Json record) {
    const std::string id = requireStringId(record, "saveChatMetaDataFromRecord");
    auto db = co_await m_schema.database();
    Json copy = record;
    // Messages have a table of their own, so they are not written into the chat's data a second
    // time.
    copy.erase("messages");
    const QString now = Clock::nowText();
    // The fallback time goes into the column only; the data stays without the key. getChatConfigs
    // then finds nothing in the data and takes the column through orColumn.
    auto timeOr = [&](const char *key) {
        auto text = textOf(record, key, "saveChatMetaDataFromRecord");
        return text ? SqlValue(*text) : SqlValue(now);
    };
    auto title = textOf(record, "title", "saveChatMetaDataFromRecord");
    // OR REPLACE deletes the conflicting row and inserts a new one, so the whole chat row is
    // exchanged and nothing of the old data is merged in. updateChatConfig instead changes a row
    // in place.
    db->execute(
        "INSERT OR REPLACE INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
        {id, title ? *title : std::string("New Chat"), timeOr("created_at"), timeOr("updated_at"), compactText(copy)});
}

QCoro::Task<> DbChats::replaceChatMetaDataWiping(Json record) {
    requireStringId(record, "replaceChatMetaDataWiping");
    auto db = co_await m_schema.database();
    // The setting must be on before the replace deletes the old row: SQLite then overwrites the
    // freed content with zeros and does not leave the old text in the file's unused space. The
    // checkpoint also runs while it is on.
    db->query("PRAGMA secure_delete=ON");
    std::exception_ptr failure;
    try {
        // One statement, so one transaction of its own.
        co_await saveChatMetaDataFromRecord(std::move(record));
        db->checkpoint();
    } catch (...) {
        // The failure is held back so that the setting is switched off again whether or not the
        // save worked, and is passed on to the caller only after that.
        failure = std::current_exception();
    }
    db->query("PRAGMA secure_delete=OFF");
    if (failure) std::rethrow_exception(failure);
}

// Three outcomes: a stored chat gives its data without a messages key, an unknown id gives a new
// record of the id and an empty messages array, and unreadable data throws.
QCoro::Task<Json> DbChats::getChatRecord(QString chatId) {
    auto db = co_await m_schema.database();
    const auto rows = db->query("SELECT data FROM chats WHERE id = ?", {chatId});
    Json result;
    if (!rows.empty()) {
        const Json &dataText = rows.front().at("data");
        QString error;
        std::optional<Json> data = dataText.is_string() ? storedRecord(dataText.get_ref<const std::string &>(), &error)
                                                        : std::nullopt;
        // Damaged data is an error and not an empty record, since a caller saving such a record
        // back would replace the stored text. The parser's detail text stays out of the message.
        if (!data || !data->is_object())
            throw std::runtime_error("DbService.getChatRecord: the stored chat data is not a JSON object");
        result = std::move(*data);
        // The messages live in their own table; a stray copy in the data is not the record's.
        result.erase("messages");
    } else {
        result = Json::object();
        result["id"] = chatId.toStdString();
        result["messages"] = Json::array();
    }
    co_return result;
}

QCoro::Task<Json> DbChats::getChatRecordWithMessages(QString chatId) {
    Json result = co_await getChatRecord(chatId);
    auto messages = co_await getChatMessages(chatId);
    // The key is set only when there are live messages. A stored chat without any comes back with
    // no messages key at all, while an unknown chat has the empty array from getChatRecord, so
    // callers should test for the key.
    if (!messages.empty()) result["messages"] = std::move(messages);
    co_return result;
}

QCoro::Task<> DbChats::updateChatConfig(Json record) {
    const std::string id = requireStringId(record, "updateChatConfig");
    auto db = co_await m_schema.database();
    Json copy = record;
    copy.erase("messages");
    auto title = textOf(record, "title", "updateChatConfig");
    auto updated = textOf(record, "updated_at", "updateChatConfig");
    // An id that is not stored changes nothing and raises no error, where
    // saveChatMetaDataFromRecord would create the row. The created_at column is left alone; a
    // record without updated_at counts as changed now.
    db->execute("UPDATE OR REPLACE chats SET title = ?, updated_at = ?, data = ? WHERE id = ?",
                {title ? *title : std::string("New Chat"), updated ? SqlValue(*updated) : SqlValue(Clock::nowText()),
                 compactText(copy), id});
}

QCoro::Task<> DbChats::deleteChatRecord(QString chatId) {
    auto db = co_await m_schema.database();
    // Here the rows are really removed, while the message deletions further down only mark them.
    // One transaction keeps a failure from leaving a chat that has lost its messages.
    db->transaction([&] {
        db->execute("DELETE FROM messages WHERE chat_id = ?", {chatId});
        db->execute("DELETE FROM chats WHERE id = ?", {chatId});
    });
}

QCoro::Task<bool> DbChats::hasAnyPersistentMemoryEnabled() {
    try {
        // json_type names the kind of a value, so only a boolean gives 'true'; a number 1 gives
        // 'integer' and a text "true" gives 'text'. The CASE guard is needed because json_type
        // raises an error on malformed JSON, and a single bad row would then fail the query for
        // every chat.
        auto db = co_await m_schema.database();
        // Rows whose data is not valid JSON are skipped; only the JSON value true counts.
        const Json found = db->queryValue(
            "SELECT EXISTS (SELECT 1 FROM chats WHERE "
            "CASE WHEN json_valid(data) THEN json_type(data, '$.persistent_memory_enabled') END = 'true')");
        co_return found.is_number_integer() && found.get<qint64>() != 0;
    } catch (const std::exception &e) {
        // A failed query is answered like "none enabled"; the caller learns of the failure from
        // the log alone.
        qWarning().noquote() << "DbService.hasAnyPersistentMemoryEnabled - 查询失败:" << e.what();
        co_return false;
    }
}

// ---------------------------------------------------------------- messages

QCoro::Task<qint64> DbChats::appendChatMessage(QString chatId, Json message) {
    auto db = co_await m_schema.database();
    // An is_deleted key in the message is ignored, as a new message starts out live. The chat's
    // own row is not touched either, so its time and last message need a separate stampChat.
    const MessageRow row = buildRow(message, "appendChatMessage");
    co_return db->insert(
        "INSERT INTO messages (chat_id, role, content, timestamp, sender, sender_avatar, uuid, "
        "is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
        {chatId, row.role, row.content, row.timestamp, row.sender, row.senderAvatar, row.uuid, row.isSynced});
}

// ---------------------------------------------------------------- an exchange in flight

QCoro::Task<std::pair<qint64, qint64>> DbChats::appendExchange(QString chatId, Json userMessage, Json replyMessage,
                                                               QString now) {
    auto db = co_await m_schema.database();
    // Both rows are prepared before the transaction starts, so it holds nothing but the writes.
    // The two inserts, the progress entry and the chat's stamp then succeed or fail together.
    const MessageRow user = buildRow(userMessage, "appendExchange");
    const MessageRow reply = buildRow(replyMessage, "appendExchange");
    const char *insertSql = "INSERT INTO messages (chat_id, role, content, timestamp, sender, sender_avatar, uuid, "
                            "is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)";
    std::pair<qint64, qint64> ids{0, 0};
    db->transaction([&] {
        // The user's message must be inserted first. When both carry the same timestamp the reads
        // order them by row id, and the lower id keeps the question above its reply.
        ids.first = db->insert(insertSql, {chatId, user.role, user.content, user.timestamp, user.sender,
                                           user.senderAvatar, user.uuid, user.isSynced});
        ids.second = db->insert(insertSql, {chatId, reply.role, reply.content, reply.timestamp, reply.sender,
                                            reply.senderAvatar, reply.uuid, reply.isSynced});
        // This entry marks the reply as unfinished and ties it to its question. completeReply and
        // rollbackExchange remove it; until then repliesInProgress lists the pair.
        db->execute("INSERT INTO replies_in_progress (reply_id, chat_id, user_id) VALUES (?, ?, ?)",
                    {ids.second, chatId, ids.first});
        // As the second of two appends leaves the chat row: the reply (still empty) is the last message.
        db->execute("UPDATE chats SET updated_at = ?, data = json_set(data, '$.updated_at', ?, '$.last_message', ?) "
                    "WHERE id = ? AND json_valid(data)",
                    {now, now, reply.content, chatId});
    });
    co_return ids;
}

QCoro::Task<> DbChats::completeReply(QString chatId, QString replyId, QString content) {
    // The id is checked before the database is asked for, so a malformed one throws with nothing
    // changed.
    const qint64 id = parseMessageId(replyId);
    auto db = co_await m_schema.database();
    db->transaction([&] {
        // Clearing is_synced puts the finished text back among the rows getUnsyncedMessages
        // returns. The chat id in the condition keeps an id of another chat from being
        // overwritten.
        db->execute("UPDATE messages SET content = ?, is_synced = 0 WHERE id = ? AND chat_id = ?", {content, id, chatId});
        // Done in the same transaction as the text, so a reply cannot end up with its final
        // content and still be listed as unfinished. The entry goes even when the update matched
        // no message.
        db->execute("DELETE FROM replies_in_progress WHERE reply_id = ?", {id});
    });
}

QCoro::Task<> DbChats::rollbackExchange(QString chatId, QString userId, QString replyId) {
    // An empty id means that side of the exchange does not exist and is skipped. Both ids are
    // parsed first, so a malformed second one cannot leave the exchange half undone.
    const std::optional<qint64> user = userId.isEmpty() ? std::nullopt : std::optional<qint64>(parseMessageId(userId));
    const std::optional<qint64> reply = replyId.isEmpty() ? std::nullopt : std::optional<qint64>(parseMessageId(replyId));
    auto db = co_await m_schema.database();
    db->transaction([&] {
        // The rows are marked deleted and unsynced, not removed, so the deletion still reaches
        // readers of getUnsyncedMessages.
        for (const auto &id : {reply, user})
            if (id)
                db->execute("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id = ?",
                            {chatId, *id});
        if (reply) db->execute("DELETE FROM replies_in_progress WHERE reply_id = ?", {*reply});
    });
}

QCoro::Task<std::vector<DbChats::ReplyInProgress>> DbChats::repliesInProgress(QString chatId) {
    auto db = co_await m_schema.database();
    std::vector<ReplyInProgress> out;
    for (const Json &row :
         db->query("SELECT reply_id, user_id FROM replies_in_progress WHERE chat_id = ? ORDER BY reply_id", {chatId})) {
        ReplyInProgress entry;
        const Json reply = row.value("reply_id", Json());
        const Json user = row.value("user_id", Json());
        // completeReply and rollbackExchange need a decimal reply id, so an entry without one
        // could not be settled and is left out. A missing user id only leaves that field at its
        // default, and the reply is still listed.
        if (!reply.is_number_integer()) continue;
        entry.replyId = QString::number(reply.get<qint64>());
        if (user.is_number_integer()) entry.userId = QString::number(user.get<qint64>());
        out.push_back(std::move(entry));
    }
    co_return out;
}

namespace {

// Frees a bulk write's messages on the worker a few thousand at a time. They were made on the
// event loop's thread, so their memory returns to that thread's heap; tidied in one go (at its
// next large allocation, or by one trim) that would hold the window for a tenth of a second at
// 100,000 messages, in pieces each step is short.
void releaseInPieces(std::vector<Json> &messages) {
    constexpr size_t kPiece = 4096;
    for (size_t i = 0; i < messages.size(); ++i) {
        // Assigning an empty value frees this message's strings at once; the vector's own storage
        // goes only at the end.
        messages[i] = Json();
#if defined(__GLIBC__)
        // Gives freed memory back after each full piece and once more after the last message:
        // 10,000 messages trim at 4096, 8192 and 10,000. Without glibc the messages are freed with
        // no trimming.
        if ((i + 1) % kPiece == 0 || i + 1 == messages.size()) malloc_trim(0);
#endif
    }
    messages.clear();
    messages.shrink_to_fit();
}

struct StoreOutcome {
    int inserted = 0;
    int updated = 0;
    // True when the texts were left out of the search index; the caller must then start the later
    // indexing once the transaction is through.
    bool deferred = false;
};

// The write of saveChatMessages, in one transaction: on the event loop's connection for a few
// messages, on the database worker's for many (job set there).
StoreOutcome storeMessages(SqlConnection &db, const QString &chatId, const std::vector<Json> &messages,
                           const SqlWorker::Job *job) {
    const SqlValue chat(chatId);
    int inserted = 0;
    int updated = 0;
    // Set inside the transaction and read again at its end, so endDeferred runs only when the call
    // was large enough and beginDeferred agreed.
    bool deferred = false;
    db.transaction([&] {
        // A large write leaves its texts to the search index's later slices.
        deferred = messages.size() >= kDeferredIndexRows && DbSideIndexes::beginDeferred(db);
        // Rows this call has written: the time fallback never merges two messages of one call.
        std::unordered_set<qint64> touched;
        // Counts messages so that a worker's task looks for a stop request at every 64th one: at
        // 64, 128 and 192 of 200. On the event loop there is no job and no check.
        size_t done = 0;
        for (const Json &message : messages) {
            // A store stopped by closing the file rolls back whole.
            if (job && ++done % 64 == 0) job->throwIfStopped();
            MessageRow row = buildRow(message, "saveChatMessages");
            // Unlike the append methods this honours the message's own deletion mark, so rows
            // already deleted elsewhere can be stored as such. Without a usable mark the row is
            // written as live, which also revives a deleted one it matches.
            row.isDeleted = flagOf(message, "is_deleted", "saveChatMessages").value_or(0);

            // Finds the row a message belongs to: by uuid first, then by equal timestamp in the
            // same chat, and a message matching neither is inserted.
            std::optional<qint64> foundId;
            Json foundUuid;
            if (row.hasUuid) {
                // This match ignores the set of written rows: two messages of one call with the
                // same uuid update one row, the later one wins, and both are counted.
                const auto hits = db.query("SELECT id, uuid FROM messages WHERE chat_id = ? AND uuid = ? "
                                           "ORDER BY id LIMIT 1",
                                           {chat, row.uuid});
                if (!hits.empty()) {
                    foundId = hits.front().at("id").get<qint64>();
                    foundUuid = hits.front().at("uuid");
                }
            }
            if (!foundId) {
                // Also tried for a message whose uuid is unknown here, so a row stored earlier
                // under another uuid is updated and not doubled.
                const auto hits = db.query("SELECT id, uuid FROM messages WHERE chat_id = ? AND timestamp = ? "
                                           "ORDER BY id",
                                           {chat, row.timestamp});
                for (const auto &hit : hits) {
                    const qint64 id = hit.at("id").get<qint64>();
                    // Say three messages without uuid share one time and row 7 is stored with it.
                    // The first updates 7; the second finds 7 taken and is inserted, say as 8; the
                    // third finds both taken and is inserted too.
                    if (touched.count(id)) continue;
                    foundId = id;
                    foundUuid = hit.at("uuid");
                    break;
                }
            }

            if (!foundId) {
                touched.insert(db.insert("INSERT INTO messages (chat_id, role, content, timestamp, sender, "
                                         "sender_avatar, uuid, is_deleted, is_synced) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                         {chat, row.role, row.content, row.timestamp, row.sender, row.senderAvatar,
                                          row.uuid, row.isDeleted, row.isSynced}));
                ++inserted;
            } else {
                // The stored uuid is kept and the message's own is used only when the row has
                // none. A row with uuid A matched by time to a message with uuid B stays A, so
                // whoever knows the row by A still finds it.
                const SqlValue uuid = foundUuid.is_null() ? SqlValue(row.uuid) : SqlValue::fromJson(foundUuid);
                // All columns are written, not just the keys the message holds: one without a
                // sender clears the stored sender, and one without is_synced makes the row
                // unsynced again.
                db.execute("UPDATE messages SET chat_id = ?, role = ?, content = ?, timestamp = ?, sender = ?, "
                           "sender_avatar = ?, uuid = ?, is_deleted = ?, is_synced = ? WHERE id = ?",
                           {chat, row.role, row.content, row.timestamp, row.sender, row.senderAvatar, uuid,
                            row.isDeleted, row.isSynced, *foundId});
                touched.insert(*foundId);
                ++updated;
            }
        }
        // Still inside the transaction, so a failure here undoes the messages too.
        if (deferred) DbSideIndexes::endDeferred(db);
    });
    return {inserted, updated, deferred};
}

} // namespace

QCoro::Task<> DbChats::saveChatMessages(QString chatId, std::vector<Json> messages) {
    auto db = co_await m_schema.database();
    StoreOutcome outcome;
    // 99 messages are written directly on the event loop's connection; from 100 on the worker does
    // it, and that is also the size from which storeMessages may defer the indexing.
    if (messages.size() < kDeferredIndexRows) {
        outcome = storeMessages(*db, chatId, messages, nullptr);
    } else {
        // Nothing of this instance is used once the worker has it: the service may go meanwhile.
        // The messages go with the task and are freed there, in pieces (see releaseInPieces).
        auto shared = std::make_shared<std::vector<Json>>(std::move(messages));
        // The task holds the messages through a shared pointer, which keeps them alive for the
        // worker and lets its non-mutable lambda empty the vector after the store.
        outcome = co_await m_schema.onWorker<StoreOutcome>(
            [chatId, shared = std::move(shared)](SqlConnection &worker, const SqlWorker::Job &job) {
                const StoreOutcome stored = storeMessages(worker, chatId, *shared, &job);
                releaseInPieces(*shared);
                return stored;
            });
    }
    // Started only after the store has returned, when the rows to be indexed are in place.
    if (outcome.deferred) DbSideIndexes::indexMarkedLater(db);
    qDebug().noquote() << QStringLiteral("DbService.saveChatMessages - 新增 %1 条，更新 %2 条")
                              .arg(outcome.inserted)
                              .arg(outcome.updated);
}

QCoro::Task<std::vector<Json>> DbChats::getChatMessages(QString chatId) {
    auto db = co_await m_schema.database();
    // Positions from getChatMessagePosition and slices from getChatMessagesRange count in this
    // same order and with this same filter, so the three must change together.
    co_return mapRows(db->query(selectMessages("chat_id = ? AND is_deleted = 0", "timestamp ASC, id ASC"), {chatId}),
                      displayForm);
}

QCoro::Task<std::vector<Json>> DbChats::getLiveMessages(QString chatId, QStringList messageIds) {
    auto db = co_await m_schema.database();
    // The result follows the order of the given ids, not of time, and an id given twice comes back
    // twice. Empty, deleted and foreign ids are passed over without a trace, but a malformed one
    // throws.
    std::vector<Json> out;
    for (const QString &messageId : std::as_const(messageIds)) {
        if (messageId.isEmpty()) continue;
        const qint64 id = parseMessageId(messageId);
        for (Json &row :
             mapRows(db->query(selectMessages("chat_id = ? AND is_deleted = 0 AND id = ?", "id ASC"), {chatId, id}),
                     displayForm))
            out.push_back(std::move(row));
    }
    co_return out;
}

QCoro::Task<std::vector<Json>> DbChats::getChatMessagesPaginated(QString chatId, int limit,
                                                                 std::optional<qint64> sinceId) {
    auto db = co_await m_schema.database();
    const SqlValue chat(chatId);
    // Each branch fills this newest first, since LIMIT must keep the messages nearest the anchor;
    // the page is turned round at the end.
    std::vector<SqlRow> rows;
    if (!sinceId) {
        rows = db->query(selectMessages("chat_id = ? AND is_deleted = 0", "timestamp DESC, id DESC LIMIT ?"),
                         {chat, limit});
    } else {
        // The anchor's deletion mark is not checked, so paging goes on from a message that was
        // deleted after it had been shown.
        const auto anchor = db->query("SELECT timestamp FROM messages WHERE id = ? AND chat_id = ?", {*sinceId, chat});
        if (anchor.empty()) {
            // With no row for the anchor there is no time to compare, so the row id alone marks
            // where the older messages begin.
            rows = db->query(
                selectMessages("chat_id = ? AND is_deleted = 0 AND id < ?", "timestamp DESC, id DESC LIMIT ?"),
                {chat, *sinceId, limit});
        } else if (const Json &t = anchor.front().at("timestamp"); t.is_null()) {
            // Rows without a time sort before all others; among them the row id decides.
            rows = db->query(
                selectMessages("chat_id = ? AND is_deleted = 0 AND timestamp IS NULL AND id < ?", "id DESC LIMIT ?"),
                {chat, *sinceId, limit});
        } else {
            const SqlValue time = SqlValue::fromJson(t);
            // The first bound takes everything up to the anchor's time; the second drops the
            // anchor itself and rows of the same time with a higher id. For anchor 5 at 10:00,
            // rows 4 and 8 at 10:00 and 3 at 09:00 give 4, then 3.
            rows = db->query(selectMessages("chat_id = ? AND is_deleted = 0 AND timestamp <= ? "
                                            "AND (timestamp < ? OR id < ?)",
                                            "timestamp DESC, id DESC LIMIT ?"),
                             {chat, time, time, *sinceId, limit});
            // Comparisons with a null timestamp are not true, so the query above cannot return
            // rows without a time. They are the oldest in this order and fill what is left: 15
            // rows of a limit of 20 ask for 5 more.
            if (int(rows.size()) < limit) {
                auto rest = db->query(
                    selectMessages("chat_id = ? AND is_deleted = 0 AND timestamp IS NULL", "id DESC LIMIT ?"),
                    {chat, limit - int(rows.size())});
                rows.insert(rows.end(), rest.begin(), rest.end());
            }
        }
    }
    std::vector<Json> page = mapRows(rows, displayForm);
    // Callers get the page oldest first, in the order of getChatMessages.
    std::reverse(page.begin(), page.end());
    co_return page;
}

QCoro::Task<qint64> DbChats::getChatMessagesCount(QString chatId) {
    auto db = co_await m_schema.database();
    try {
        // The kept count spares reading the chat's rows. If it cannot be had because of an
        // SqlError, the rows are counted below; other exceptions go to the caller.
        co_return DbSideIndexes::liveCount(*db, chatId);
    } catch (const SqlError &e) {
        qWarning().noquote() << "DbService.getChatMessagesCount - counting the rows:" << e.what();
    }
    const Json count = db->queryValue("SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0",
                                      {chatId});
    co_return count.is_number_integer() ? count.get<qint64>() : 0;
}

QCoro::Task<std::vector<Json>> DbChats::getChatMessagesRange(QString chatId, qint64 offset, int limit) {
    // SQLite reads a negative LIMIT as no limit and a negative OFFSET as 0, so without this check
    // a bad range would return messages, perhaps the whole chat.
    if (offset < 0 || limit <= 0) co_return std::vector<Json>{};
    auto db = co_await m_schema.database();
    // The placeholders stand as LIMIT, then OFFSET, so the values are bound in that order, the
    // reverse of the parameters.
    co_return mapRows(db->query(selectMessages("chat_id = ? AND is_deleted = 0", "timestamp ASC, id ASC LIMIT ? OFFSET ?"),
                                {chatId, limit, offset}),
                      displayForm);
}

QCoro::Task<std::optional<qint64>> DbChats::getChatMessagePosition(QString chatId, QString messageId) {
    bool ok = false;
    const qint64 id = messageId.trimmed().toLongLong(&ok);
    // A text that is no number means "not found" here and does not throw, unlike the methods that
    // use parseMessageId.
    if (!ok) co_return std::nullopt;
    auto db = co_await m_schema.database();
    const SqlValue chat(chatId);
    const auto rows = db->query("SELECT timestamp FROM messages WHERE id = ? AND chat_id = ? AND is_deleted = 0",
                                {id, chat});
    if (rows.empty()) co_return std::nullopt;
    // The position is the number of live messages sorted before this one, so it starts at 0 and
    // can serve as an offset for getChatMessagesRange. For id 4 at 10:00, with id 9 without a time
    // and id 2 at 10:00, both come before it and the answer is 2.
    const Json &t = rows.front().at("timestamp");
    // Rows without a time sort first (ascending order), among them by row id.
    const Json count = t.is_null()
                           ? db->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                                            "AND timestamp IS NULL AND id < ?",
                                            {chat, id})
                           : db->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                                            "AND (timestamp IS NULL OR timestamp < ? OR (timestamp = ? AND id < ?))",
                                            {chat, SqlValue::fromJson(t), SqlValue::fromJson(t), id});
    co_return count.is_number_integer() ? std::optional<qint64>(count.get<qint64>()) : std::nullopt;
}

QCoro::Task<qint64> DbChats::getUserMessagesCount(QString chatId) {
    auto db = co_await m_schema.database();
    try {
        // Falls back to counting rows on an SqlError, as getChatMessagesCount does, here only for
        // rows with the role user.
        co_return DbSideIndexes::liveUserCount(*db, chatId);
    } catch (const SqlError &e) {
        qWarning().noquote() << "DbService.getUserMessagesCount - counting the rows:" << e.what();
    }
    const Json count = db->queryValue(
        "SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0 AND role = 'user'", {chatId});
    co_return count.is_number_integer() ? count.get<qint64>() : 0;
}

namespace {

struct SearchOutcome {
    std::vector<Json> rows;
    bool marked = false; // texts wait for the index
};

// The read of searchChatMessages: through the trigram index when the keyword allows it, else
// (or when the index fails) by scanning the chat's texts.
SearchOutcome searchRows(SqlConnection &db, const QString &chatId, const QString &keyword, std::optional<int> limit) {
    // Percent and underscore in the keyword act as wildcards.
    const QString pattern = QLatin1Char('%') + keyword + QLatin1Char('%');
    // Builds and runs one of two statements that are meant to find the same rows, so the caller
    // can repeat the search without the index.
    auto run = [&](bool indexed) {
        std::string statement = std::string("SELECT ") + kRowColumns +
                                " FROM messages WHERE chat_id = ? AND content LIKE ? AND is_deleted = 0";
        SqlArgs args{chatId, pattern};
        if (indexed) {
            // The index's candidates, then the texts not indexed yet, each looked up by its id
            // (the chat's own indexes are kept out with "+": one of them would be read beside
            // each row). The marked ids are read in their own order as the outer loop: after a
            // bulk store they are every text of the chat, and an IN list of them is sorted
            // into a temporary index first. The index's LIKE may read unindexed texts too (a
            // pattern without three plain characters scans the content), so the first part
            // leaves the marked ones to the second. The LIKE still decides: the rows are the
            // scan's.
            const std::string marked = DbSideIndexes::kMarkedTable;
            statement = std::string("SELECT ") + kRowColumns + " FROM messages WHERE " +
                        DbSideIndexes::indexedCondition(keyword) +
                        " AND +chat_id = ? AND +is_deleted = 0 AND content LIKE ? AND NOT EXISTS (SELECT 1 FROM " +
                        marked + " AS k WHERE k.id = messages.id) UNION ALL SELECT " + kRowColumnsOfM + " FROM " +
                        marked +
                        " AS s CROSS JOIN messages AS m ON m.id = s.id"
                        " WHERE +m.chat_id = ? AND +m.is_deleted = 0 AND m.content LIKE ?";
            // The arguments follow the placeholders: the index's candidates, then chat and pattern
            // for the indexed half, then both again for the marked half. A condition added to
            // either half needs its value at the matching place.
            args = SqlArgs{DbSideIndexes::candidateArgument(keyword), chatId, pattern, chatId, pattern};
        }
        if (limit) {
            // Written after the last SELECT, this orders and cuts the whole union, not just its
            // second half, so the newest hits win whichever half they came from.
            statement += " ORDER BY timestamp DESC, id DESC LIMIT ?";
            args.emplace_back(qint64(*limit));
        }
        std::vector<SqlRow> rows = db.query(statement, args);
        // Must come before the rows are turned into results, since searchForm empties them.
        if (!limit) sortLatestFirst(rows);
        std::vector<Json> out;
        out.reserve(rows.size());
        for (SqlRow &row : rows) out.push_back(searchForm(row));
        return out;
    };
    if (DbSideIndexes::searchable(keyword)) {
        try {
            std::vector<Json> rows = run(true);
            // Asked after the search, to tell the caller whether texts still wait for indexing.
            return {std::move(rows), DbSideIndexes::hasMarked(db)};
        } catch (const SqlError &e) {
            // A stopped worker task ends here, not in a scan.
            if ((e.code() & 0xff) == 9 /* SQLITE_INTERRUPT */) throw;
            qWarning().noquote() << "DbService.searchChatMessages - searching without the index:" << e.what();
        }
    }
    // Reached when the keyword does not suit the index or the indexed search failed. It reports no
    // waiting texts, so the caller starts no indexing from here.
    return {run(false), false};
}

} // namespace

QCoro::Task<std::vector<Json>> DbChats::searchChatMessages(QString chatId, QString keyword, std::optional<int> limit) {
    // Checked outside the try block, so a negative limit reaches the caller as an exception, while
    // failures of the search itself are logged and answered with an empty list.
    if (limit && *limit < 0) throw std::invalid_argument("limit must not be negative");
    try {
        auto db = co_await m_schema.database();
        SearchOutcome found;
        // No limit at all also takes the worker, as does a limit of 101 or more.
        if (limit && *limit <= kPageRows) {
            found = searchRows(*db, chatId, keyword, limit);
        } else {
            // Thousands of hits, or a scan of texts not indexed yet, take longer than a frame.
            found = co_await m_schema.onWorker<SearchOutcome>(
                [chatId, keyword, limit](SqlConnection &worker, const SqlWorker::Job &) {
                    return searchRows(worker, chatId, keyword, limit);
                });
        }
        if (found.marked) DbSideIndexes::indexMarkedLater(db);
        co_return std::move(found.rows);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService.searchChatMessages - 搜索失败:" << e.what();
        co_return std::vector<Json>{};
    }
}

QCoro::Task<> DbChats::updateChatMessage(QString chatId, QString messageId, Json changes) {
    const qint64 id = parseMessageId(messageId);
    std::string assignments;
    SqlArgs args;
    // Builds the SET list from the known keys that are present; other keys are ignored.
    // {"content": "Hi", "is_synced": false} gives "content = ?, is_synced = ?" with Hi and 0. The
    // sync mark changes only when it is given, so an edit that should be sent again must pass it.
    if (changes.is_object()) {
        for (const char *key : {"content", "role", "timestamp", "sender", "sender_avatar"}) {
            const auto it = changes.find(key);
            if (it == changes.end()) continue;
            // An explicit null is written and clears the column; a number or object is logged and
            // leaves the column as it was.
            if (!it->is_null() && !it->is_string()) {
                logWrongKindOnce("updateChatMessage", key, *it);
                continue;
            }
            assignments += (assignments.empty() ? "" : ", ") + std::string(key) + " = ?";
            args.push_back(SqlValue::fromJson(*it));
        }
        for (const char *key : {"is_synced", "is_deleted"}) {
            const auto it = changes.find(key);
            if (it == changes.end()) continue;
            const auto flag = flagOf(changes, key, "updateChatMessage");
            // flagOf answers nothing both for null and for a wrong kind. Null is written to the
            // column, while a wrong kind is skipped.
            if (!flag && !it->is_null()) continue;
            assignments += (assignments.empty() ? "" : ", ") + std::string(key) + " = ?";
            args.push_back(flag ? SqlValue(*flag) : SqlValue());
        }
    }
    // With no usable change left the statement would have an empty SET list, which is a syntax
    // error.
    if (assignments.empty()) co_return;
    auto db = co_await m_schema.database();
    // These two follow the SET values because their placeholders come last in the statement.
    args.push_back(id);
    args.push_back(chatId);
    // Column names come from the fixed list above; values are bound.
    db->execute("UPDATE messages SET " + assignments + " WHERE id = ? AND chat_id = ?", args);
}

QCoro::Task<> DbChats::stampChat(QString chatId, std::optional<QString> lastMessage) {
    auto db = co_await m_schema.database();
    // One time is used for the column and for the copy in the data. getChatConfigs prefers the
    // copy, so writing just the column would leave the chat at its old place in the list.
    const QString now = Clock::nowText();
    // Without a last message the one stored in the data stays; an empty text is a value and is
    // written.
    if (lastMessage) {
        db->execute("UPDATE chats SET updated_at = ?, data = json_set(data, '$.updated_at', ?, '$.last_message', ?) "
                    "WHERE id = ? AND json_valid(data)",
                    {now, now, *lastMessage, chatId});
    } else {
        db->execute("UPDATE chats SET updated_at = ?, data = json_set(data, '$.updated_at', ?) "
                    "WHERE id = ? AND json_valid(data)",
                    {now, now, chatId});
    }
}

QCoro::Task<> DbChats::stampEditedMessage(QString chatId, QString messageId, QString lastMessage) {
    auto db = co_await m_schema.database();
    // The same filter and order as the last_message of getChatConfigs. An edit of an older message
    // changes neither the chat's time nor its stored last message.
    const Json newest = db->queryValue(
        "SELECT id FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp DESC, id DESC LIMIT 1",
        {chatId});
    if (!newest.is_number_integer() || QString::number(newest.get<qint64>()) != messageId) co_return;
    co_await stampChat(std::move(chatId), std::move(lastMessage));
}

QCoro::Task<> DbChats::deleteChatMessage(QString chatId, QString messageId) {
    const qint64 id = parseMessageId(messageId);
    auto db = co_await m_schema.database();
    // The row is kept with its mark set and its sync flag cleared, so getUnsyncedMessages, which
    // does not filter deleted rows, still hands the deletion on.
    db->execute("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id = ?", {chatId, id});
}

QCoro::Task<> DbChats::deleteChatMessagesSince(QString chatId, QString messageId) {
    const qint64 id = parseMessageId(messageId);
    auto db = co_await m_schema.database();
    // Goes by row id, not by time, and keeps the given message itself: with ids 3, 5 and 8,
    // calling it for 5 marks only 8.
    db->execute("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id > ?", {chatId, id});
}

QCoro::Task<> DbChats::deleteAllChatMessages(QString chatId) {
    auto db = co_await m_schema.database();
    // Rows deleted earlier are matched too and become unsynced again.
    db->execute("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ?", {chatId});
}

QCoro::Task<std::vector<Json>> DbChats::getUnsyncedMessages(QString chatId) {
    try {
        auto db = co_await m_schema.database();
        // Gives at most the ten oldest unsynced messages, deleted ones included. The same ten come
        // back until they are marked, so a caller working through a backlog must mark each batch
        // before asking again.
        co_return mapRows(
            db->query(selectMessages("chat_id = ? AND is_synced = 0", "timestamp ASC, id ASC LIMIT 10"), {chatId}),
            syncForm);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService.getUnsyncedMessages - 查询失败:" << e.what();
        // An empty list can also mean a failed query, not just that nothing is left to send.
        co_return std::vector<Json>{};
    }
}

QCoro::Task<> DbChats::markMessagesAsSynced(QString chatId, QStringList messageIds) {
    try {
        std::vector<qint64> ids;
        ids.reserve(size_t(messageIds.size()));
        // All ids are parsed before the transaction, so a single malformed one means that none is
        // marked.
        for (const QString &messageId : messageIds) ids.push_back(parseMessageId(messageId));
        auto db = co_await m_schema.database();
        db->transaction([&] {
            for (qint64 id : ids)
                db->execute("UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ?", {id, chatId});
        });
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService.markMessagesAsSynced - 标记失败:" << e.what();
        // Passed on, where the reads answer with an empty list: a caller that took a failed
        // marking for done would believe these messages settled.
        throw;
    }
}

QCoro::Task<std::vector<Json>> DbChats::getAllChatMessages(QString chatId) {
    try {
        auto db = co_await m_schema.database();
        // Deleted messages are included, in contrast to getChatMessages, and syncForm carries
        // their mark.
        co_return mapRows(db->query(selectMessages("chat_id = ?", "timestamp ASC, id ASC"), {chatId}), syncForm);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService.getAllChatMessages - 查询失败:" << e.what();
        co_return std::vector<Json>{};
    }
}

QCoro::Task<int> DbChats::markMessagesAsSyncedIfUnchanged(QString chatId, std::vector<Json> sentMessages) {
    try {
        struct Sent {
            qint64 id;
            // The values as they were sent. The update compares them with the row, so a message
            // changed in the meantime is not marked.
            SqlValue content, isDeleted;
        };
        std::vector<Sent> sent;
        sent.reserve(sentMessages.size());
        for (const Json &m : sentMessages) {
            const Json id = m.is_object() && m.contains("id") ? m["id"] : Json();
            // Accepts the id as a number or as the decimal text of syncForm. A map without an id
            // gives "" and throws here, before anything is marked.
            const qint64 rowId = id.is_number_integer() ? id.get<qint64>() : parseMessageId(toQString(idText(id)));
            const Json content = m.is_object() && m.contains("content") ? m["content"] : Json();
            const Json deleted = m.is_object() && m.contains("is_deleted") ? m["is_deleted"] : Json();
            sent.push_back({rowId, SqlValue::fromJson(content), SqlValue::fromJson(deleted)});
        }
        auto db = co_await m_schema.database();
        int marked = 0;
        db->transaction([&] {
            for (const Sent &s : sent) {
                // IS is needed because two nulls count as equal with it, while "=" would never
                // match a null content. If "Hi" was sent and the row now says "Hi!", nothing
                // matches, the row stays unsynced and is offered again.
                marked += db->execute("UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ? "
                                      "AND content IS ? AND is_deleted IS ?",
                                      {s.id, chatId, s.content, s.isDeleted});
            }
        });
        co_return marked;
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService.markMessagesAsSyncedIfUnchanged - 标记失败:" << e.what();
        throw;
    }
}

QCoro::Task<bool> DbChats::isChatAutoSyncEnabled(QString chatId) {
    auto db = co_await m_schema.database();
    const Json type = db->queryValue(
        "SELECT CASE WHEN json_valid(data) THEN json_type(data, '$.auto_sync_enabled') END FROM chats WHERE id = ?",
        {chatId});
    // The answer is the name of a JSON kind, so only the boolean true switches syncing on. A
    // number 1, a text "true", a missing key and unreadable data all count as off.
    co_return type.is_string() && type.get<std::string>() == "true";
}
