// MCP servers and LivePages through the facade. An MCP server's headers (authorisation
// tokens) never rest in the database: they are kept in the secure store under the server's
// id and filled back into the rows on read.
#include "services/storage/KeyVault.h"
#include "services/storage/StorageService.h"

#include "core/NumberText.h"
#include "platform/Preferences.h"

#include <QDebug>
#include <stdexcept>

namespace {

const QString kLivePageApiId = QStringLiteral("livepage_api_config_id");
const QString kLivePageEnv = QStringLiteral("livepage_env_variables");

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

// A LivePage variable value as text (numbers as the stored records write them).
std::string variableText(const Json &value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<qint64>());
    if (value.is_number_float()) return numberText(value.get<double>()).toStdString();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

// --- MCP servers ---

QCoro::Task<std::vector<Json>> StorageService::getAllMcpServers() {
    co_await ensureDatabaseInitialized();
    std::vector<Json> rows = co_await _dbService.getAllMcpServers();
    for (Json &row : rows) {
        // A column that still holds headers (older or restored database) is read as stored.
        if (!row.contains("headers") || !row["headers"].is_null() || !row["id"].is_string()) continue;
        const auto text = co_await KeyVault::instance().read(headersEntry(toQString(row["id"].get<std::string>())));
        if (text) row["headers"] = text->toStdString();
    }
    co_return rows;
}

QCoro::Task<> StorageService::insertMcpServer(Json server) {
    const QString id = serverId(server);
    co_await ensureDatabaseInitialized();
    // The row is replaced whole, so absent headers mean none.
    if (!server.contains("headers")) server["headers"] = nullptr;
    co_await keepHeadersApart(id, server);
    co_await _dbService.insertMcpServer(std::move(server));
}

QCoro::Task<> StorageService::updateMcpServer(QString id, Json changes) {
    if (!changes.is_object()) throw std::invalid_argument("updateMcpServer: the changes must be a map");
    co_await ensureDatabaseInitialized();
    if (changes.contains("headers")) {
        co_await keepHeadersApart(id, changes);
    } else {
        // Headers still stored in the column move out at this write.
        const std::vector<Json> rows = co_await _dbService.getAllMcpServers();
        Json stored;
        for (const Json &row : rows)
            if (row.value("id", Json()) == Json(id.toStdString())) stored = row.value("headers", Json());
        if (!stored.is_null()) {
            changes["headers"] = stored;
            co_await keepHeadersApart(id, changes);
        }
    }
    co_await _dbService.updateMcpServer(id, std::move(changes));
}

QCoro::Task<> StorageService::deleteMcpServer(QString id) {
    co_await ensureDatabaseInitialized();
    co_await _dbService.deleteMcpServer(id);
    co_await KeyVault::instance().erase(headersEntry(id));
}

// --- LivePages ---

QCoro::Task<std::vector<Json>> StorageService::getLivePages() {
    co_await ensureDatabaseInitialized();
    co_return co_await _dbService.getLivePages();
}

QCoro::Task<std::optional<Json>> StorageService::getLivePageById(QString id) {
    co_await ensureDatabaseInitialized();
    co_return co_await _dbService.getLivePageById(id);
}

QCoro::Task<std::optional<Json>> StorageService::getLivePageBySlug(QString slug) {
    co_await ensureDatabaseInitialized();
    co_return co_await _dbService.getLivePageBySlug(slug);
}

QCoro::Task<bool> StorageService::livePageSlugExists(QString slug, std::optional<QString> excludeId) {
    co_await ensureDatabaseInitialized();
    co_return co_await _dbService.livePageSlugExists(slug, excludeId);
}

QCoro::Task<> StorageService::saveLivePage(Json page) {
    co_await ensureDatabaseInitialized();
    co_await _dbService.saveLivePage(std::move(page));
}

QCoro::Task<> StorageService::deleteLivePage(QString id) {
    co_await ensureDatabaseInitialized();
    co_await _dbService.deleteLivePage(id);
}

std::optional<QString> StorageService::getLivePageApiConfigId() {
    const auto read = m_prefs.readString(kLivePageApiId);
    return read.value;
}

QCoro::Task<> StorageService::setLivePageApiConfigId(QString id) {
    m_prefs.setString(kLivePageApiId, id);
    co_return;
}

QCoro::Task<Json> StorageService::getLivePageApiConfig() {
    if (const auto id = getLivePageApiConfigId()) {
        const Json configs = co_await getApiConfigs();
        for (const Json &config : configs) {
            if (!config.is_object() || config.value("id", Json()) != Json(id->toStdString())) continue;
            if (!config.empty()) co_return config;
            break;
        }
    }
    co_return co_await getActiveApiConfig();
}

Json StorageService::getLivePageEnvVariables() {
    Json out = Json::object();
    const auto read = m_prefs.readString(kLivePageEnv);
    if (!read.value || read.value->isEmpty()) {
        if (read.wrongType) qWarning().noquote() << "Error parsing LivePage environment variables: not a text";
        return out;
    }
    Json parsed;
    try {
        parsed = Json::parse(read.value->toStdString());
    } catch (const Json::parse_error &e) {
        // The parser's message quotes the text it read; only the position is logged.
        qWarning().noquote() << "Error parsing LivePage environment variables: invalid JSON at byte " +
                                    QString::number(e.byte);
        return out;
    }
    if (!parsed.is_object()) {
        qWarning().noquote() << "Error parsing LivePage environment variables: not an object";
        return out;
    }
    for (const auto &item : parsed.items()) out[item.key()] = variableText(item.value());
    return out;
}

QCoro::Task<> StorageService::saveLivePageEnvVariables(Json variables) {
    m_prefs.setString(kLivePageEnv, dumpJson(variables));
    co_return;
}
