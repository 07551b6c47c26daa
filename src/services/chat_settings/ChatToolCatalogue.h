#pragma once
// What the Tools tab lists and switches: the chat's offered built-in tools (from the
// registered tool source, in its order), the configured MCP servers (newest first), and the
// two working maps `enabled_tools` and `enabled_mcp_servers` copied from the chat record.
//
// Loading follows its steps in order; a step that fails ends the load and keeps what came
// before: until the maps are copied the tab shows no switch and Save carries both maps as
// received, so an early end never stores empty maps.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <vector>

class StorageService;

class ChatToolCatalogue {
public:
    struct Tool {
        QString name;
        QString description;
    };
    struct Server {
        QString id;
        QString name;
        QString url;
        bool active = false;
    };

    // Steps 1 to 4: tools, servers, then the maps (null reads as false; another non-boolean
    // value reads as off, logged once per map, and the load goes on), then an entry of false
    // for each listed tool and server without one. A failing tool read ends the load there
    // (logged); a failing server read gives an empty list.
    QCoro::Task<> load(std::shared_ptr<StorageService> storage, Json received);

    const std::vector<Tool> &tools() const { return m_tools; }
    const std::vector<Server> &servers() const { return m_servers; }
    // The maps have been copied: switches show and Save writes the working maps.
    bool mapsReady() const { return m_mapsReady; }
    const Json &enabledTools() const { return m_enabledTools; }
    const Json &enabledServers() const { return m_enabledServers; }
    bool toolOn(const QString &name) const;
    bool serverOn(const QString &id) const;
    void setTool(const QString &name, bool on);
    void setServer(const QString &id, bool on);

    // The server rows of the store as the tab lists them, newest `created_at` first.
    static std::vector<Server> serversFromRows(const std::vector<Json> &rows);

private:
    std::vector<Tool> m_tools;
    std::vector<Server> m_servers;
    Json m_enabledTools = Json::object();
    Json m_enabledServers = Json::object();
    bool m_mapsReady = false;
};
