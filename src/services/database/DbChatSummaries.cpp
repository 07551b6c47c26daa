// The Chat tab's summary reads over the chats table.

#include "services/database/DbChatSummaries.h"
#include "core/OutsideJson.h"
#include "core/TimeText.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

#include <QDebug>
#include <functional>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string_view>
#include <unordered_map>

namespace DbChatSummaries {

namespace {

// A row the full summaries read: its data is a text holding a JSON object.
const char *const kReadable = "typeof(c.data) = 'text' AND json_valid(c.data) AND json_type(c.data) = 'object'";

// The SQL of one value of the data, as its JSON type and its value: "<key>_t, <key>_v".
std::string field(const char *key) {
    const std::string path = std::string("'$.") + key + "'";
    return std::string("json_type(c.data, ") + path + ") AS " + key + "_t, json_extract(c.data, " + path + ") AS " +
           key + "_v";
}

// The data's value at the key as the full summaries see it: null when absent.
Json valueOf(const SqlRow &row, const char *key) {
    const Json &type = row.at(std::string(key) + "_t");
    if (!type.is_string()) return nullptr;
    const std::string &t = type.get_ref<const std::string &>();
    const Json &value = row.at(std::string(key) + "_v");
    if (t == "true") return true;
    if (t == "false") return false;
    if (t == "object" || t == "array") {
        if (!value.is_string()) return nullptr;
        const std::string &text = value.get_ref<const std::string &>();
        std::optional<Json> parsed = parseOutsideJson(text, qint64(text.size()));
        return parsed ? std::move(*parsed) : Json(nullptr);
    }
    if (t == "null") return nullptr;
    return value; // text, integer, real
}

// The head's values of the data in one JSON array (one parse of the document per row; each
// JSON function call of SQLite parses it again). A document not starting with "{" is no
// object; the array is null for a row the full summaries skip (left out here, not in SQL,
// which would work the expression out twice).
const char *const kHeadValues =
    "CASE WHEN typeof(c.data) = 'text' AND json_valid(c.data) AND "
    "(substr(c.data, 1, 1) = '{' OR substr(ltrim(c.data, ' ' || char(9, 10, 13)), 1, 1) = '{') THEN "
    "json_extract(c.data, '$.title', '$.created_at', '$.updated_at', '$.is_group_chat', '$.is_pinned', '$.role', "
    "'$.roles') END";

// Every read of heads takes the row's columns and data as they are (for its fingerprint),
// then optionally the head values (column 5).
const char *const kRowColumns = "SELECT c.rowid, c.id, c.created_at, c.updated_at, c.data";

std::string headsQuery(const char *where) {
    return std::string(kRowColumns) + ", " + kHeadValues + " FROM chats c WHERE 1" + where + " ORDER BY c.rowid";
}

// A hash of the row's id, times and data as stored: the head is a function of them alone,
// so a row whose fingerprint is unchanged has the head it had. Never 0 (the "unknown" of
// Head::fingerprint).
quint64 fingerprintOf(sqlite3_stmt *stmt) {
    quint64 h = 0x9E3779B97F4A7C15ULL;
    for (int column = 1; column <= 4; ++column) {
        const int type = sqlite3_column_type(stmt, column);
        std::string_view bytes;
        qint64 number = 0;
        double real = 0;
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            // Text stays text (no conversion): the bytes as stored.
            const auto *p = type == SQLITE_TEXT ? reinterpret_cast<const char *>(sqlite3_column_text(stmt, column))
                                                : static_cast<const char *>(sqlite3_column_blob(stmt, column));
            bytes = std::string_view(p ? p : "", size_t(sqlite3_column_bytes(stmt, column)));
        } else if (type == SQLITE_INTEGER) {
            number = sqlite3_column_int64(stmt, column);
            bytes = std::string_view(reinterpret_cast<const char *>(&number), sizeof number);
        } else if (type == SQLITE_FLOAT) {
            real = sqlite3_column_double(stmt, column);
            bytes = std::string_view(reinterpret_cast<const char *>(&real), sizeof real);
        }
        const quint64 part = quint64(std::hash<std::string_view>{}(bytes));
        h ^= part + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        h = h * 0x100000001B3ULL ^ (quint64(type) << 56 | quint64(bytes.size()));
    }
    return h == 0 ? 1 : h;
}

// SQLite's minified array when it holds only texts without escapes, null, true and false
// (nearly every head): read without a JSON parser. Anything else answers nothing.
std::optional<Json> scalarArray(const std::string &t) {
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    Json out = Json::array();
    size_t i = 1;
    const size_t end = t.size() - 1;
    while (i < end) {
        if (t[i] == '"') {
            const size_t close = t.find('"', i + 1);
            if (close == std::string::npos || close >= end) return std::nullopt;
            if (t.find('\\', i + 1) < close) return std::nullopt; // an escape: the parser's job
            out.push_back(t.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (t.compare(i, 4, "null") == 0) {
            out.push_back(nullptr);
            i += 4;
        } else if (t.compare(i, 4, "true") == 0) {
            out.push_back(true);
            i += 4;
        } else if (t.compare(i, 5, "false") == 0) {
            out.push_back(false);
            i += 5;
        } else {
            return std::nullopt;
        }
        if (i < end && t[i++] != ',') return std::nullopt;
    }
    return out;
}

// The head of a row of headsQuery (the statement on it), nothing for a row the full
// summaries skip.
std::optional<Head> headOf(sqlite3_stmt *stmt, quint64 fingerprint) {
    if (sqlite3_column_type(stmt, 5) != SQLITE_TEXT) return std::nullopt;
    const std::string t(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 5)),
                        size_t(sqlite3_column_bytes(stmt, 5)));
    // SQLite's own array of five values: scalars alone (the common case) parse directly, a
    // value holding an object or array with the bounds of outside JSON (the data may come
    // from a restored backup as it was).
    std::optional<Json> values = scalarArray(t);
    if (values) {
    } else if (t.find_first_of("{[", 1) == std::string::npos) {
        Json parsed = Json::parse(t, nullptr, false);
        if (!parsed.is_discarded()) values = std::move(parsed);
    } else {
        values = parseOutsideJson(t, qint64(t.size()));
    }
    if (!values || !values->is_array() || values->size() != 7) return std::nullopt;
    Json &v = *values;
    Json s = Json::object();
    s["id"] = SqlConnection::columnValue(stmt, 1);
    s["title"] = v[0].is_string() ? v[0] : Json("New Chat");
    s["created_at"] = v[1].is_null() ? SqlConnection::columnValue(stmt, 2) : v[1];
    s["updated_at"] = v[2].is_null() ? SqlConnection::columnValue(stmt, 3) : v[2];
    s["is_group_chat"] = v[3].is_boolean() && v[3].get<bool>();
    s["is_pinned"] = v[4].is_boolean() && v[4].get<bool>();
    const Json &updated = s.at("updated_at");
    std::optional<qint64> micros;
    if (updated.is_string()) micros = TimeText::toEpochMicros(toQString(updated.get_ref<const std::string &>()));
    // The full summaries carry the roles of a group only, and only when there are some.
    Json record = Json::object();
    record["role"] = std::move(v[5]);
    if (s.at("is_group_chat") == Json(true) && !v[6].is_null()) record["roles"] = std::move(v[6]);
    return Head{std::make_shared<const Json>(std::move(s)), qint64(sqlite3_column_int64(stmt, 0)), micros, fingerprint,
                std::make_shared<const Json>(std::move(record))};
}

// The heads of the last full read of one database, by row id with the fingerprint they were
// read from: a refresh works out (in SQLite's JSON functions) only the rows that changed,
// and hands on the summaries it kept without copying them. Only the worker reads through
// it; the lock keeps it sound all the same.
class HeadCache {
public:
    struct Entry {
        quint64 fingerprint = 0;
        std::optional<Head> head; // none: a row the summaries skip
    };
    using Map = std::unordered_map<qint64, Entry>;

    // The cache of that database (moved out while a read works on it).
    Map take(const QString &path) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (path != m_path) return {};
        return std::move(m_entries);
    }
    void put(const QString &path, Map entries) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_path = path;
        m_entries = std::move(entries);
    }

private:
    std::mutex m_mutex;
    QString m_path;
    Map m_entries;
};

HeadCache &headCache() {
    static HeadCache cache;
    return cache;
}

std::vector<Head> readHeads(SqlConnection &connection) {
    static const std::string all = headsQuery("");
    static const std::string some = headsQuery(" AND c.rowid IN (SELECT value FROM json_each(?))");
    static const std::string rowsOnly = std::string(kRowColumns) + " FROM chats c ORDER BY c.rowid";
    HeadCache::Map known = headCache().take(connection.path());

    // The rows and their fingerprints first; the rows not known as they are get their
    // heads from SQLite after (all of them when most are new).
    std::vector<qint64> rows;
    Json missing = Json::array();
    if (!known.empty()) {
        rows.reserve(known.size());
        connection.forEachRow(rowsOnly, {}, [&](sqlite3_stmt *stmt) {
            const qint64 rowId = sqlite3_column_int64(stmt, 0);
            rows.push_back(rowId);
            const auto it = known.find(rowId);
            if (it == known.end() || it->second.fingerprint != fingerprintOf(stmt)) missing.push_back(rowId);
        });
    }
    auto takeHead = [&](sqlite3_stmt *stmt) {
        const qint64 rowId = sqlite3_column_int64(stmt, 0);
        const quint64 fingerprint = fingerprintOf(stmt);
        known[rowId] = HeadCache::Entry{fingerprint, headOf(stmt, fingerprint)};
        return rowId;
    };
    if (known.empty() || missing.size() * 2 > rows.size()) {
        // Every row read again, in one pass.
        rows.clear();
        known.clear();
        connection.forEachRow(all, {}, [&](sqlite3_stmt *stmt) { rows.push_back(takeHead(stmt)); });
    } else if (!missing.empty()) {
        // A row changed or gone since the scan is read as it is now (its fingerprint with it).
        for (const Json &rowId : missing) known.erase(rowId.get<qint64>());
        connection.forEachRow(some, {dumpJsonUtf8(missing)}, [&](sqlite3_stmt *stmt) { takeHead(stmt); });
    }

    std::vector<Head> out;
    out.reserve(rows.size());
    for (const qint64 rowId : rows) {
        const auto it = known.find(rowId);
        if (it == known.end() || !it->second.head) continue; // deleted since the scan, or skipped
        out.push_back(*it->second.head);                     // shares the summary
    }
    if (known.size() > rows.size()) {
        // Rows deleted since the last read: only the listed ones are kept.
        HeadCache::Map listed;
        listed.reserve(rows.size());
        for (const qint64 rowId : rows)
            if (auto it = known.find(rowId); it != known.end()) listed.emplace(rowId, std::move(it->second));
        known = std::move(listed);
    }
    headCache().put(connection.path(), std::move(known));
    return out;
}

} // namespace

QCoro::Task<std::vector<Head>> heads(DbService &db) {
    // Thousands of rows: the query, the values and the times take tens of milliseconds.
    co_return co_await db.schema().onWorker<std::vector<Head>>(
        [](SqlConnection &connection, const SqlWorker::Job &) { return readHeads(connection); });
}

QCoro::Task<std::optional<Head>> head(DbService &db, QString chatId) {
    auto connection = co_await db.database();
    static const std::string sql = headsQuery(" AND c.id = ?");
    std::optional<Head> out;
    bool found = false;
    connection->forEachRow(sql, {chatId}, [&](sqlite3_stmt *stmt) {
        if (found) return;
        found = true;
        out = headOf(stmt, fingerprintOf(stmt));
    });
    co_return out;
}

QCoro::Task<std::vector<Json>> details(DbService &db, QStringList chatIds) {
    if (chatIds.isEmpty()) co_return std::vector<Json>{};
    Json ids = Json::array();
    for (const QString &id : chatIds) ids.push_back(fromQString(id));
    auto connection = co_await db.database();
    // The ids come as one bound JSON array.
    static const std::string sql = "SELECT c.id AS id, " + field("role") + ", " + field("roles") + ", " +
                                   field("is_group_chat") +
                                   ", (SELECT m.content FROM messages m WHERE m.chat_id = c.id AND m.is_deleted = 0 "
                                   "ORDER BY m.timestamp DESC, m.id DESC LIMIT 1) AS last_message "
                                   "FROM chats c WHERE c.id IN (SELECT value FROM json_each(?)) AND " +
                                   kReadable;
    const std::vector<SqlRow> rows = connection->query(sql, {dumpJsonUtf8(ids)});
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const SqlRow &row : rows) {
        Json d = Json::object();
        d["id"] = row.at("id");
        d["role"] = valueOf(row, "role");
        d["last_message"] = row.at("last_message");
        // The full summaries carry the roles of a group only, and only when there are some.
        Json roles = valueOf(row, "roles");
        if (valueOf(row, "is_group_chat") == Json(true) && !roles.is_null()) d["roles"] = std::move(roles);
        out.push_back(std::move(d));
    }
    co_return out;
}

QCoro::Task<std::vector<LastMessage>> lastMessages(DbService &db, QStringList chatIds, bool onWorker) {
    if (chatIds.isEmpty()) co_return std::vector<LastMessage>{};
    Json idList = Json::array();
    for (const QString &id : chatIds) idList.push_back(fromQString(id));
    auto read = [ids = dumpJsonUtf8(idList)](SqlConnection &connection) {
        // The ids come as one bound JSON array.
        static const std::string sql =
            "SELECT c.id, (SELECT m.content FROM messages m WHERE m.chat_id = c.id AND m.is_deleted = 0 "
            "ORDER BY m.timestamp DESC, m.id DESC LIMIT 1) FROM chats c WHERE c.id IN (SELECT value FROM json_each(?))";
        std::vector<LastMessage> out;
        connection.forEachRow(sql, {ids}, [&](sqlite3_stmt *stmt) {
            if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) return;
            out.push_back({std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                       size_t(sqlite3_column_bytes(stmt, 0))),
                           SqlConnection::columnValue(stmt, 1)});
        });
        return out;
    };
    if (onWorker) {
        co_return co_await db.schema().onWorker<std::vector<LastMessage>>(
            [read](SqlConnection &connection, const SqlWorker::Job &) { return read(connection); });
    }
    auto connection = co_await db.database();
    co_return read(*connection);
}

Json compose(const Head &head, const Json &lastMessage) {
    const Json &h = *head.summary;
    const Json &record = *head.recordDetails;
    Json s = Json::object();
    for (const char *key : {"id", "title", "created_at", "updated_at"}) s[key] = h.at(key);
    s["role"] = record.at("role");
    s["last_message"] = lastMessage;
    s["is_group_chat"] = h.at("is_group_chat");
    s["is_pinned"] = h.at("is_pinned");
    if (const auto roles = record.find("roles"); roles != record.end()) s["roles"] = *roles;
    return s;
}

Json compose(const Json &head, const Json *details) {
    auto from = [](const Json &map, const char *key) -> Json {
        const auto it = map.find(key);
        return it == map.end() ? Json(nullptr) : *it;
    };
    Json s = Json::object();
    for (const char *key : {"id", "title", "created_at", "updated_at"}) s[key] = from(head, key);
    s["role"] = details ? from(*details, "role") : Json(nullptr);
    s["last_message"] = details ? from(*details, "last_message") : Json(nullptr);
    s["is_group_chat"] = from(head, "is_group_chat");
    s["is_pinned"] = from(head, "is_pinned");
    if (details && details->contains("roles")) s["roles"] = (*details)["roles"];
    return s;
}

} // namespace DbChatSummaries
