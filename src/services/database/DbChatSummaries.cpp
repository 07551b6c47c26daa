// The Chat tab's summary reads over the chats table.

#include "services/database/DbChatSummaries.h"
#include "core/OutsideJson.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

#include <QDebug>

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

bool flag(const SqlRow &row, const char *key) {
    const Json value = valueOf(row, key);
    return value.is_boolean() && value.get<bool>();
}

std::string headsQuery(const char *where) {
    return "SELECT c.rowid AS row_id, c.id AS id, c.created_at AS created_at, c.updated_at AS updated_at, " +
           field("title") + ", " + field("created_at") + ", " + field("updated_at") + ", " + field("is_group_chat") +
           ", " + field("is_pinned") + " FROM chats c WHERE " + kReadable + where + " ORDER BY c.rowid";
}

Head headOf(const SqlRow &row) {
    Json s = Json::object();
    s["id"] = row.at("id");
    const Json title = valueOf(row, "title");
    s["title"] = title.is_string() ? title : Json("New Chat");
    for (const char *key : {"created_at", "updated_at"}) {
        Json value = valueOf(row, key);
        s[key] = value.is_null() ? row.at(key) : std::move(value);
    }
    s["is_group_chat"] = flag(row, "is_group_chat");
    s["is_pinned"] = flag(row, "is_pinned");
    const Json &rowId = row.at("row_id");
    return {std::move(s), rowId.is_number_integer() ? rowId.get<qint64>() : 0};
}

} // namespace

QCoro::Task<std::vector<Head>> heads(DbService &db) {
    auto connection = co_await db.database();
    static const std::string sql = headsQuery("");
    const std::vector<SqlRow> rows = connection->query(sql);
    std::vector<Head> out;
    out.reserve(rows.size());
    for (const SqlRow &row : rows) out.push_back(headOf(row));
    co_return out;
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
