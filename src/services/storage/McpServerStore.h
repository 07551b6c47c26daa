#pragma once
// MCP servers in the database. A server's headers (authorisation tokens) never rest in the
// database: they are kept in the secure store under "mcp_server/<id>" and filled back into
// the rows on read.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

class StorageDatabase;

class McpServerStore {
public:
    explicit McpServerStore(StorageDatabase &database);

    // Rows with `headers` filled back as JSON text; fails when the secure store cannot be read.
    QCoro::Task<std::vector<Json>> getAllMcpServers();
    QCoro::Task<> insertMcpServer(Json server);
    QCoro::Task<> updateMcpServer(QString id, Json changes);
    QCoro::Task<> deleteMcpServer(QString id);

private:
    StorageDatabase &m_database;
};
