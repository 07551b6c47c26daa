// The Chat tab's summary reads over the chats table.

#include "services/database/DbChatSummaries.h"
#include "core/OutsideJson.h"
#include "core/TimeText.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

#include <QDebug>
#include <mutex>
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
    "json_extract(c.data, '$.title', '$.created_at', '$.updated_at', '$.is_group_chat', '$.is_pinned') END";

std::string headsQuery(const char *where) {
    return std::string("SELECT c.rowid AS row_id, c.id AS id, c.created_at AS created_at, c.updated_at AS updated_at, ") +
           kHeadValues + " AS head FROM chats c WHERE 1" + where + " ORDER BY c.rowid";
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

// Parsed `updated_at` texts, kept across reads: a refresh parses only the times that
// changed. Reads may run on the worker and (tests) on the event loop, hence the lock.
class TimeCache {
public:
    std::optional<qint64> micros(const std::string &text) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        auto known = m_times.find(text);
        if (known == m_times.end()) known = m_times.emplace(text, TimeText::toEpochMicros(toQString(text))).first;
        return known->second;
    }
    // Times of chats long gone or changed are forgotten once they outnumber the table.
    void bound(size_t rows) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_times.size() > 2 * rows + 1024) m_times.clear();
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::optional<qint64>> m_times;
};

TimeCache &timeCache() {
    static TimeCache cache;
    return cache;
}

std::optional<Head> headOf(const SqlRow &row) {
    const Json &text = row.at("head");
    if (!text.is_string()) return std::nullopt;
    const std::string &t = text.get_ref<const std::string &>();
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
    if (!values || !values->is_array() || values->size() != 5) return std::nullopt;
    const Json &v = *values;
    Json s = Json::object();
    s["id"] = row.at("id");
    s["title"] = v[0].is_string() ? v[0] : Json("New Chat");
    s["created_at"] = v[1].is_null() ? row.at("created_at") : v[1];
    s["updated_at"] = v[2].is_null() ? row.at("updated_at") : v[2];
    s["is_group_chat"] = v[3].is_boolean() && v[3].get<bool>();
    s["is_pinned"] = v[4].is_boolean() && v[4].get<bool>();
    const Json &rowId = row.at("row_id");
    const Json &updated = s["updated_at"];
    std::optional<qint64> micros;
    if (updated.is_string()) micros = timeCache().micros(updated.get_ref<const std::string &>());
    return Head{std::move(s), rowId.is_number_integer() ? rowId.get<qint64>() : 0, micros};
}

} // namespace

QCoro::Task<std::vector<Head>> heads(DbService &db) {
    // Thousands of rows: the query, the values and the times take tens of milliseconds.
    co_return co_await db.schema().onWorker<std::vector<Head>>([](SqlConnection &connection, const SqlWorker::Job &) {
        static const std::string sql = headsQuery("");
        const std::vector<SqlRow> rows = connection.query(sql);
        timeCache().bound(rows.size());
        std::vector<Head> out;
        out.reserve(rows.size());
        for (const SqlRow &row : rows)
            if (auto h = headOf(row)) out.push_back(std::move(*h));
        return out;
    });
}

QCoro::Task<std::optional<Head>> head(DbService &db, QString chatId) {
    auto connection = co_await db.database();
    static const std::string sql = headsQuery(" AND c.id = ?");
    const std::vector<SqlRow> rows = connection->query(sql, {chatId});
    if (rows.empty()) co_return std::nullopt;
    co_return headOf(rows.front());
}

QCoro::Task<std::vector<Json>> details(DbService &db, QStringList chatIds) {
    if (chatIds.isEmpty()) co_return std::vector<Json>{};
    Json ids = Json::array();
    for (const QString &id : chatIds) ids.push_back(fromQString(id));
    auto connection = co_await db.database();
    // The ids come as one bound JSON array.
    static const std::string sql =
        "SELECT c.id AS id, " + field("role") + ", " + field("roles") + ", " + field("is_group_chat") +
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
