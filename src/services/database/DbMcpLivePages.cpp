// The MCP server list and the LivePage configurations: plain rows keyed by column name.
// Column names of a statement come from the fixed lists below, never from the map alone.

#include "services/database/DbMcpLivePages.h"
#include "services/database/DbSchema.h"
#include "services/database/Sqlite.h"

#include <QDebug>
#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// A key outside this list makes a write throw, so a new column of the table must be added here and
// in the SELECT of getAllMcpServers.
const std::array<const char *, 7> kMcpColumns = {"id",        "name",       "url",       "headers",
                                                 "is_active", "created_at", "updated_at"};
// Used for writes only; the reads of live_pages select every column.
const std::array<const char *, 11> kLivePageColumns = {"id",        "name",       "slug",        "icon",
                                                       "show_icon", "html_code",  "data_define", "data_demo",
                                                       "note",      "created_at", "updated_at"};

// Returns the list's own literal rather than the caller's key, so only fixed text is pasted into a
// statement. The error quotes at most 40 bytes of a refused key.
template <size_t N>
const char *knownColumn(const std::array<const char *, N> &columns, const std::string &key, const char *table) {
    const auto it = std::find_if(columns.begin(), columns.end(), [&](const char *c) { return key == c; });
    if (it == columns.end())
        throw std::invalid_argument("table " + std::string(table) + " has no column \"" + key.substr(0, 40) + "\"");
    return *it;
}

// Names and values are gathered in the same pass, so each placeholder meets its value: {"id": "a",
// "name": "b"} with "OR REPLACE " gives INSERT OR REPLACE INTO mcp_servers (id, name) VALUES (?,
// ?). A non-empty `conflict` must end in a space, because INTO follows it directly. Columns absent
// from the row are left to the table's defaults.
template <size_t N>
void insertRow(SqlConnection &db, const char *table, const std::array<const char *, N> &columns, const Json &row,
               const char *conflict) {
    if (!row.is_object() || row.empty())
        throw std::invalid_argument(std::string("a row of ") + table + " must be a map");
    std::string names, marks;
    SqlArgs args;
    for (const auto &item : row.items()) {
        if (!args.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += knownColumn(columns, item.key(), table);
        marks += "?";
        args.push_back(SqlValue::fromJson(item.value()));
    }
    db.execute(std::string("INSERT ") + conflict + "INTO " + table + " (" + names + ") VALUES (" + marks + ")", args);
}

// Changes only the columns present in the row and returns how many rows matched, 0 meaning that
// the id is unknown.
template <size_t N>
int updateRow(SqlConnection &db, const char *table, const std::array<const char *, N> &columns, const Json &row,
              const QString &id) {
    if (!row.is_object()) throw std::invalid_argument(std::string("a row of ") + table + " must be a map");
    std::string sets;
    SqlArgs args;
    for (const auto &item : row.items()) {
        if (!sets.empty()) sets += ", ";
        sets += std::string(knownColumn(columns, item.key(), table)) + " = ?";
        args.push_back(SqlValue::fromJson(item.value()));
    }
    // Without any column the UPDATE would have an empty SET, which is a syntax error. Counting the
    // row instead keeps the meaning of the result: 1 if it exists, 0 if not.
    if (args.empty()) return int(db.query(std::string("SELECT id FROM ") + table + " WHERE id = ?", {id}).size());
    // Appended last because the WHERE placeholder follows those of SET.
    args.emplace_back(id);
    return db.execute(std::string("UPDATE ") + table + " SET " + sets + " WHERE id = ?", args);
}

// The error text is joined on after arg() has run, so a "%1" inside it stays as it is.
void logFailure(const char *method, const char *what, const std::exception &e) {
    qWarning().noquote() << QStringLiteral("DbService.%1 - %2: ").arg(QString::fromUtf8(method), QString::fromUtf8(what)) +
                                QString::fromUtf8(e.what());
}

// Takes the rows by value so that the first one can be moved out instead of copied.
std::optional<Json> firstRow(std::vector<SqlRow> rows) {
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

} // namespace

DbMcpLivePages::DbMcpLivePages(DbSchema &schema) : m_schema(schema) {}

// ---------------------------------------------------------------- MCP servers

QCoro::Task<std::vector<Json>> DbMcpLivePages::getAllMcpServers() {
    try {
        auto db = co_await m_schema.database();
        co_return db->query("SELECT id, name, url, headers, is_active, created_at, updated_at FROM mcp_servers "
                            "ORDER BY created_at DESC");
    } catch (const std::exception &e) {
        logFailure("getAllMcpServers", "获取MCP服务器失败", e);
        throw;
    }
}

// OR REPLACE deletes the old row and inserts a new one, so columns missing from `row` do not keep
// their earlier values. Use updateMcpServer for a partial change.
QCoro::Task<> DbMcpLivePages::insertMcpServer(Json row) {
    try {
        auto db = co_await m_schema.database();
        insertRow(*db, "mcp_servers", kMcpColumns, row, "OR REPLACE ");
    } catch (const std::exception &e) {
        logFailure("insertMcpServer", "插入MCP服务器失败", e);
        throw;
    }
}

// The `id` argument picks the row, while an "id" key inside `row` is written like any other column
// and would change the row's id. An unknown id is only noted in the debug log.
QCoro::Task<> DbMcpLivePages::updateMcpServer(QString id, Json row) {
    try {
        auto db = co_await m_schema.database();
        if (updateRow(*db, "mcp_servers", kMcpColumns, row, id) == 0)
            qDebug().noquote() << "DbService.updateMcpServer - no server with id" << id;
    } catch (const std::exception &e) {
        logFailure("updateMcpServer", "更新MCP服务器失败", e);
        throw;
    }
}

// Deleting an id that is not stored succeeds and leaves just a debug line.
QCoro::Task<> DbMcpLivePages::deleteMcpServer(QString id) {
    try {
        auto db = co_await m_schema.database();
        if (db->execute("DELETE FROM mcp_servers WHERE id = ?", {id}) == 0)
            qDebug().noquote() << "DbService.deleteMcpServer - no server with id" << id;
    } catch (const std::exception &e) {
        logFailure("deleteMcpServer", "删除MCP服务器失败", e);
        throw;
    }
}

// ---------------------------------------------------------------- LivePages

QCoro::Task<std::vector<Json>> DbMcpLivePages::getLivePages() {
    auto db = co_await m_schema.database();
    co_return db->query("SELECT * FROM live_pages ORDER BY updated_at DESC");
}

QCoro::Task<std::optional<Json>> DbMcpLivePages::getLivePageById(QString id) {
    auto db = co_await m_schema.database();
    co_return firstRow(db->query("SELECT * FROM live_pages WHERE id = ? LIMIT 1", {id}));
}

QCoro::Task<std::optional<Json>> DbMcpLivePages::getLivePageBySlug(QString slug) {
    auto db = co_await m_schema.database();
    co_return firstRow(db->query("SELECT * FROM live_pages WHERE slug = ? LIMIT 1", {slug}));
}

// `excludeId` lets a page keep its own slug: if page p1 holds "home", the answer for "home" is
// true, but false with p1 excluded.
QCoro::Task<bool> DbMcpLivePages::livePageSlugExists(QString slug, std::optional<QString> excludeId) {
    auto db = co_await m_schema.database();
    const auto rows = excludeId
                          ? db->query("SELECT id FROM live_pages WHERE slug = ? AND id != ? LIMIT 1", {slug, *excludeId})
                          : db->query("SELECT id FROM live_pages WHERE slug = ? LIMIT 1", {slug});
    co_return !rows.empty();
}

// Looks the id up, then inserts or updates. An update leaves the columns missing from `row` as
// they were, so a partial row is enough for a stored page.
QCoro::Task<> DbMcpLivePages::saveLivePage(Json row) {
    try {
        const auto id = row.is_object() ? row.find("id") : row.end();
        // The tests run from left to right, so the iterator is dereferenced only when the row is
        // an object that has an id.
        if (!row.is_object() || id == row.end() || !id->is_string())
            throw std::invalid_argument("a LivePage row needs a text id");
        const QString pageId = toQString(id->get<std::string>());
        // This is the last suspension point: the lookup and the write below follow each other
        // without another coroutine of this thread running in between.
        auto db = co_await m_schema.database();
        // No REPLACE rule: a slug that another page holds fails instead of deleting that page.
        if (db->query("SELECT id FROM live_pages WHERE id = ? LIMIT 1", {pageId}).empty())
            insertRow(*db, "live_pages", kLivePageColumns, row, "");
        else updateRow(*db, "live_pages", kLivePageColumns, row, pageId);
    } catch (const std::exception &e) {
        logFailure("saveLivePage", "保存LivePage失败", e);
        throw;
    }
}

// The number of deleted rows is not looked at, so an unknown id passes silently.
QCoro::Task<> DbMcpLivePages::deleteLivePage(QString id) {
    try {
        auto db = co_await m_schema.database();
        db->execute("DELETE FROM live_pages WHERE id = ?", {id});
    } catch (const std::exception &e) {
        logFailure("deleteLivePage", "删除LivePage失败", e);
        throw;
    }
}
