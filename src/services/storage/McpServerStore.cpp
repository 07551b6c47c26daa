// MCP servers: the rows in the database, their headers in the secure store.
#include "services/storage/McpServerStore.h"

#include "services/database/DbService.h"
#include "services/storage/KeyVault.h"
#include "services/storage/StorageDatabase.h"

#include <QDebug>
#include <stdexcept>

namespace {

QString headersEntry(const QString &serverId) { return QStringLiteral("mcp_server/") + serverId; }

QString serverId(const Json &server) {
    const auto it = server.is_object() ? server.find("id") : server.end();
    if (!server.is_object() || it == server.end() || !it->is_string())
        throw std::invalid_argument("an MCP server needs a text id");
    return toQString(it->get<std::string>());
}

// The header text to keep for a column value: the JSON text of a non-empty map, a text as
// it is; none for null, "", "{}" and empty maps.
std::optional<QString> headersText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    QString text = value.is_string() ? toQString(value.get<std::string>()) : dumpJson(value);
    if (value.is_string()) {
        const auto parsed = parseJson(text);
        if (parsed && parsed->is_object()) {
            if (parsed->empty()) return std::nullopt;
            text = dumpJson(*parsed);
        }
    }
    if (text.isEmpty() || text == QLatin1String("{}")) return std::nullopt;
    return text;
}

// Moves the headers of a row into the secure store; the row keeps NULL in their place.
QCoro::Task<> keepHeadersApart(QString id, Json &row) {
    const auto text = headersText(row["headers"]);
    if (text) co_await KeyVault::instance().write(headersEntry(id), *text);
    else co_await KeyVault::instance().erase(headersEntry(id));
    row["headers"] = nullptr;
}

} // namespace

McpServerStore::McpServerStore(StorageDatabase &database) : m_database(database) {}

QCoro::Task<std::vector<Json>> McpServerStore::getAllMcpServers() {
    co_await m_database.ensureInitialized();
    std::vector<Json> rows = co_await m_database.service().mcpLivePages().getAllMcpServers();
    for (Json &row : rows) {
        // A column that still holds headers (older or restored database) is read as stored.
        if (!row.contains("headers") || !row["headers"].is_null() || !row["id"].is_string()) continue;
        const auto text = co_await KeyVault::instance().read(headersEntry(toQString(row["id"].get<std::string>())));
        if (text) row["headers"] = text->toStdString();
    }
    co_return rows;
}

QCoro::Task<> McpServerStore::insertMcpServer(Json server) {
    const QString id = serverId(server);
    co_await m_database.ensureInitialized();
    // The row is replaced whole, so absent headers mean none.
    if (!server.contains("headers")) server["headers"] = nullptr;
    co_await keepHeadersApart(id, server);
    co_await m_database.service().mcpLivePages().insertMcpServer(std::move(server));
}

QCoro::Task<> McpServerStore::updateMcpServer(QString id, Json changes) {
    if (!changes.is_object()) throw std::invalid_argument("updateMcpServer: the changes must be a map");
    co_await m_database.ensureInitialized();
    if (changes.contains("headers")) {
        co_await keepHeadersApart(id, changes);
    } else {
        // Headers still stored in the column move out at this write.
        const std::vector<Json> rows = co_await m_database.service().mcpLivePages().getAllMcpServers();
        Json stored;
        for (const Json &row : rows)
            if (row.value("id", Json()) == Json(id.toStdString())) stored = row.value("headers", Json());
        if (!stored.is_null()) {
            changes["headers"] = stored;
            co_await keepHeadersApart(id, changes);
        }
    }
    co_await m_database.service().mcpLivePages().updateMcpServer(id, std::move(changes));
}

QCoro::Task<> McpServerStore::deleteMcpServer(QString id) {
    co_await m_database.ensureInitialized();
    // The secret goes first: when the secure store fails, the row stays and the delete can be
    // tried again, rather than leaving a secret that no row names.
    co_await KeyVault::instance().erase(headersEntry(id));
    co_await m_database.service().mcpLivePages().deleteMcpServer(id);
}
