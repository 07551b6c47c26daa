#pragma once
// The tools of the user's active MCP servers for one open chat. The server list is read once,
// when the service is made; each server gets one cached client, asked for its tools with a
// time limit that covers connecting, the handshake and the listing.

#include "core/Json.h"
#include "services/chat/messages/InitOnce.h"
#include "services/mcp/McpClient.h"
#include "services/mcp/McpServerConfig.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

class Preferences;

class McpServerService : public std::enable_shared_from_this<McpServerService> {
public:
    // Starts loading the server list (not awaited). Make it with std::make_shared.
    explicit McpServerService(Preferences &preferences);
    void start();

    QList<McpServerConfig> activeServers() const;
    // The tools of every active server, in server order; never fails (a failing or silent
    // server contributes nothing).
    QCoro::Task<QList<ToolDefinition>> getActiveTools();
    // Closes every cached client's session and empties the cache; the server list stays.
    void dispose();
    bool hasClient(const QString &serverId) const { return m_clients.contains(serverId); }

    // The tool of a listed remote tool: its own name, "<server>: <description>" (empty when
    // the server gives none), its schema, binding {"mcpServerId"}; the handler calls it.
    static ToolDefinition toolDefinition(const std::shared_ptr<McpClient> &client, const QString &serverId,
                                         const McpClient::Tool &tool);
    // A client for a stored server, or null when its address is not an http(s) URL with a host.
    static std::shared_ptr<McpClient> clientFor(const McpServerConfig &server);
    // One listing on a fresh client whose session is closed afterwards, also when the answer
    // comes after the time limit. The tool records, none after the time limit; throws on a
    // failure of the server.
    static QCoro::Task<std::optional<Json>> listOnce(QString serverId, QString name, QString url, Json headers,
                                                     int timeoutMs);

    // The client's tools within the time limit (connecting and the handshake included); none
    // after it, and the session is then closed once the late listing ends. Throws on a
    // failure of the server.
    static QCoro::Task<std::optional<QList<McpClient::Tool>>> listWithin(std::shared_ptr<McpClient> client,
                                                                         int timeoutMs);

    // 10 s unless changed (tests shorten it).
    static int listTimeoutMs();
    static void setListTimeoutMsForTests(int ms);

private:
    QCoro::Task<> ensureLoaded();
    QCoro::Task<> loadServers();

    Preferences &m_preferences;
    QList<McpServerConfig> m_servers;
    QMap<QString, std::shared_ptr<McpClient>> m_clients;
    InitOnce m_load;
};
