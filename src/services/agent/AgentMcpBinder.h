#pragma once
// The remote tools of one agent: one client per MCP server, opened at the first call from the
// server's stored row, closed by dispose() (a later call opens a new session).

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <memory>

class McpClient;

class AgentMcpBinder : public std::enable_shared_from_this<AgentMcpBinder> {
public:
    // The tool of a record with binding {"mcpServerId"}.
    ToolDefinition bind(const Json &record);
    // The server's client; throws when the server is not stored or has no usable address.
    QCoro::Task<std::shared_ptr<McpClient>> client(QString serverId);
    void dispose();

private:
    QMap<QString, std::shared_ptr<McpClient>> m_clients;
};
