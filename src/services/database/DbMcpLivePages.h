#pragma once
// The MCP server list and the LivePage configurations (tables mcp_servers, live_pages): plain
// rows keyed by column name. Runs on the connection of the schema it is given.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class DbSchema;

class DbMcpLivePages {
public:
    explicit DbMcpLivePages(DbSchema &schema);

    // Rows keyed by column; a key outside the table's columns is refused.
    QCoro::Task<std::vector<Json>> getAllMcpServers();
    QCoro::Task<> insertMcpServer(Json row); // replaces a row of the same id
    QCoro::Task<> updateMcpServer(QString id, Json row);
    QCoro::Task<> deleteMcpServer(QString id);
    QCoro::Task<std::vector<Json>> getLivePages(); // newest updated_at first
    QCoro::Task<std::optional<Json>> getLivePageById(QString id);
    QCoro::Task<std::optional<Json>> getLivePageBySlug(QString slug);
    QCoro::Task<bool> livePageSlugExists(QString slug, std::optional<QString> excludeId = std::nullopt);
    // Inserts a new page or updates the page of the same id; a slug held by another page
    // fails with the UNIQUE error and leaves that page alone.
    QCoro::Task<> saveLivePage(Json row);
    QCoro::Task<> deleteLivePage(QString id);

private:
    DbSchema &m_schema;
};
