#include "services/chat_settings/ChatToolCatalogue.h"

#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <algorithm>

namespace {

QString textOf(const Json &row, const char *key) {
    if (!row.is_object()) return {};
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}

// The received map with null as false and every other non-boolean value as off.
Json copyMap(const Json &received, const char *key) {
    Json out = Json::object();
    const auto it = received.is_object() ? received.find(key) : received.end();
    if (!received.is_object() || it == received.end() || !it->is_object()) return out;
    bool logged = false;
    for (const auto &item : it->items()) {
        const Json &v = item.value();
        if (v.is_boolean()) {
            out[item.key()] = v;
        } else {
            if (!v.is_null() && !logged) {
                logged = true;
                qWarning().noquote() << "Tools settings - a value that is neither true, false nor null reads as off in"
                                     << key << ":" << toQString(item.key());
            }
            out[item.key()] = false;
        }
    }
    return out;
}

bool isOn(const Json &map, const QString &key) {
    const auto it = map.find(key.toStdString());
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::vector<ChatToolCatalogue::Server> ChatToolCatalogue::serversFromRows(const std::vector<Json> &rows) {
    std::vector<std::pair<QString, Server>> dated;
    for (const Json &row : rows) {
        if (!row.is_object()) continue;
        Server s;
        s.id = textOf(row, "id");
        s.name = textOf(row, "name");
        s.url = textOf(row, "url");
        const Json active = row.value("is_active", Json());
        s.active = (active.is_number() && active.get<double>() == 1) || (active.is_boolean() && active.get<bool>());
        dated.emplace_back(textOf(row, "created_at"), std::move(s));
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<Server> out;
    out.reserve(dated.size());
    for (auto &d : dated) out.push_back(std::move(d.second));
    return out;
}

QCoro::Task<> ChatToolCatalogue::load(std::shared_ptr<StorageService> storage, Json received) {
    const QString chatId = textOf(received, "id");
    try {
        const auto &source = ChatPipelineLinks::toolSource();
        if (source.getChatBasicTools) {
            const Json list = co_await source.getChatBasicTools(chatId);
            m_tools.clear();
            if (list.is_array())
                for (const Json &t : list)
                    if (t.is_object() && !textOf(t, "name").isEmpty())
                        m_tools.push_back({textOf(t, "name"), textOf(t, "description")});
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Tools settings - loading the tools failed:" << QString::fromUtf8(e.what());
        co_return;
    }
    try {
        const std::vector<Json> rows = co_await storage->getAllMcpServers();
        m_servers = serversFromRows(rows);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Tools settings - loading the MCP servers failed:" << QString::fromUtf8(e.what());
        m_servers.clear();
    }
    m_enabledTools = copyMap(received, "enabled_tools");
    m_enabledServers = copyMap(received, "enabled_mcp_servers");
    for (const Tool &t : m_tools)
        if (!m_enabledTools.contains(t.name.toStdString())) m_enabledTools[t.name.toStdString()] = false;
    for (const Server &s : m_servers)
        if (!m_enabledServers.contains(s.id.toStdString())) m_enabledServers[s.id.toStdString()] = false;
    m_mapsReady = true;
}

bool ChatToolCatalogue::toolOn(const QString &name) const { return isOn(m_enabledTools, name); }
bool ChatToolCatalogue::serverOn(const QString &id) const { return isOn(m_enabledServers, id); }
void ChatToolCatalogue::setTool(const QString &name, bool on) { m_enabledTools[name.toStdString()] = on; }
void ChatToolCatalogue::setServer(const QString &id, bool on) { m_enabledServers[id.toStdString()] = on; }
