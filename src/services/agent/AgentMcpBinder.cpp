/*
 * Turns stored tool records into callable tools whose calls go to a remote MCP server. bind()
 * makes no connection; the handler it builds asks client() for the server's client at each call,
 * and client() opens one or reuses the one in m_clients. The binder must be owned by a shared_ptr,
 * since both methods rely on that.
 */
#include "services/agent/AgentMcpBinder.h"

#include "core/FireAndForget.h"
#include "platform/Preferences.h"
#include "services/mcp/McpClient.h"
#include "services/mcp/McpServerConfig.h"
#include "services/mcp/McpServerService.h"
#include "services/storage/StorageService.h"

ToolDefinition AgentMcpBinder::bind(const Json &record) {
    ToolDefinition tool;
    tool.name = str(record, "name");
    tool.description = str(record, "description");
    tool.argumentSchema = record.value("argumentSchema", Json::object());
    tool.binding = record.value("binding", Json::object());
    const QString serverId = str(tool.binding, "mcpServerId");
    const QString name = tool.name;
    // A weak reference lets the binder go away while tools bound by it still exist; their later
    // calls then throw.
    std::weak_ptr<AgentMcpBinder> weak = weak_from_this();
    tool.handler = [weak, serverId, name](Json arguments) -> QCoro::Task<Json> {
        const auto self = weak.lock();
        if (!self) throw McpError(QStringLiteral("MCP tools are no longer available"));
        const std::shared_ptr<McpClient> mcp = co_await self->client(serverId);
        const Json result = co_await mcp->callTool(name, std::move(arguments));
        co_return McpClient::toolAnswer(result);
    };
    return tool;
}

QCoro::Task<std::shared_ptr<McpClient>> AgentMcpBinder::client(QString serverId) {
    // Keeps the binder, and with it m_clients, alive while the storage read is awaited.
    auto self = shared_from_this();
    if (auto cached = m_clients.value(serverId)) co_return cached;
    StorageService storage(Preferences::instance());
    const std::vector<Json> rows = co_await storage.mcpServers().getAllMcpServers();
    for (const Json &row : rows) {
        if (str(row, "id") != serverId) continue;
        const std::shared_ptr<McpClient> created = McpServerService::clientFor(McpServerConfig::fromRow(row));
        if (!created) throw McpError(QStringLiteral("MCP server address is not an http(s) URL"));
        // Another call may have opened one meanwhile.
        if (auto cached = m_clients.value(serverId)) co_return cached;
        m_clients.insert(serverId, created);
        co_return created;
    }
    throw McpError(QStringLiteral("MCP server not found"));
}

void AgentMcpBinder::dispose() {
    // Closing is started but not awaited. A call in progress holds its own reference to the
    // client, so clearing the map does not destroy that client under it.
    for (const auto &mcp : std::as_const(m_clients)) fireAndForget(mcp->close());
    m_clients.clear();
}
