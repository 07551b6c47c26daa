/*
 * Gathers the tools of the active MCP servers and wraps them as ToolDefinition objects whose
 * handlers call back through the client that listed them. Server rows are loaded into m_servers;
 * getActiveTools() then walks the active ones in turn, reusing clients kept in m_clients by server
 * id. Listings go through runWithin(), which races a detached listInto() against a timer, with the
 * outcome left in a shared Listing. A listing that loses is not cancelled: it runs on, and
 * CloseAfter decides whether its session is closed. listOnce() and listWithin() use the same race
 * without touching the cache.
 */
#include "services/mcp/McpServerService.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>
#include <coroutine>

namespace {

int g_listTimeoutMs = 10000;

// Whichever comes first: the work's end or the time limit. The waiter resumes on a later pass.
struct Race {
    bool done = false;
    bool answered = false;
    std::coroutine_handle<> waiter;

    // The first call fixes the outcome and later ones return at once, so a timer that fires after
    // the answer changes nothing. Without a waiter yet, only the flags are set and await_ready()
    // then skips the suspension.
    void complete(bool byWork) {
        if (done) return;
        done = true;
        answered = byWork;
        if (!waiter) return;
        const auto handle = std::exchange(waiter, {});
        // Resuming through the event loop lets listInto() go on to its closing step instead of
        // running the waiter's code nested inside complete().
        QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    }

    struct Awaiter {
        // Not owning: the shared_ptr in the frame of runWithin() keeps the Race alive while it is
        // suspended here.
        Race *race;
        bool await_ready() const noexcept { return race->done; }
        void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
        bool await_resume() const noexcept { return race->answered; }
    };
};

// Both members stay empty until the listing ends, so a reader must first know that the race was
// answered.
struct Listing {
    std::optional<QList<McpClient::Tool>> tools;
    std::optional<QString> error;
};

// Never suits cached clients that are used again, Always a client made for one listing, WhenLate a
// client its caller keeps only if the listing ended in time.
enum class CloseAfter { Never, Always, WhenLate };

// Takes its shared pointers by value because it can outlive the call that started it. A failure is
// stored as redacted text rather than thrown, since its starter does not await this task.
QCoro::Task<> listInto(std::shared_ptr<McpClient> client, std::shared_ptr<Race> race, std::shared_ptr<Listing> out,
                       CloseAfter closeAfter) {
    try {
        out->tools = co_await client->listTools();
    } catch (const std::exception &e) {
        out->error = redactSecrets(QString::fromUtf8(e.what()));
    }
    // True when the timer ended the race first. With a limit of 10000 ms and a listing that ends
    // after 12000 ms, done is true and answered false, so WhenLate closes the session.
    const bool late = race->done && !race->answered;
    // Comes before the closing so that the waiter does not also wait for the session to end.
    race->complete(true);
    if (closeAfter == CloseAfter::Always || (closeAfter == CloseAfter::WhenLate && late)) co_await client->close();
}

// True when the listing ended in time, whether with tools or with an error; false when the limit
// came first. The timer shares ownership of the Race because it still fires after an early answer
// has let this coroutine finish.
QCoro::Task<bool> runWithin(std::shared_ptr<McpClient> client, std::shared_ptr<Listing> listing, int timeoutMs,
                            CloseAfter closeAfter) {
    auto race = std::make_shared<Race>();
    fireAndForget(listInto(client, race, listing, closeAfter));
    QTimer::singleShot(timeoutMs, QCoreApplication::instance(), [race] { race->complete(false); });
    co_return co_await Race::Awaiter{race.get()};
}

// Keeps only the text values: {"A":"x","B":3} gives just A. Anything but an object gives nullopt,
// which listOnce() turns into an empty map.
std::optional<QMap<QString, QString>> headersOf(const Json &headers) {
    if (!headers.is_object()) return std::nullopt;
    QMap<QString, QString> map;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.value().is_string()) map.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    return map;
}

} // namespace

int McpServerService::listTimeoutMs() { return g_listTimeoutMs; }
// Zero or a negative value restores the default of 10000 ms.
void McpServerService::setListTimeoutMsForTests(int ms) { g_listTimeoutMs = ms > 0 ? ms : 10000; }

// Loading begins in start(), not here: ensureLoaded() calls shared_from_this(), which needs an
// owning shared_ptr that does not exist during construction.
McpServerService::McpServerService(Preferences &preferences) : m_preferences(preferences) {}

void McpServerService::start() { fireAndForget(ensureLoaded()); }

QCoro::Task<> McpServerService::ensureLoaded() {
    // Holds the service alive across the suspension, because the lambda below captures a bare
    // this.
    auto self = shared_from_this();
    co_await m_load.ensure([this] { return loadServers(); });
}

QCoro::Task<> McpServerService::loadServers() {
    QList<McpServerConfig> servers;
    try {
        StorageService storage(m_preferences);
        const std::vector<Json> rows = co_await storage.mcpServers().getAllMcpServers();
        for (const Json &row : rows) servers.append(McpServerConfig::fromRow(row));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[MCP] server list cannot be read:" << redactSecrets(QString::fromUtf8(e.what()));
        // One row that cannot be converted empties the whole list: if the third of three rows
        // throws, none is kept, not two.
        servers.clear();
    }
    // Assigned only once reading has ended, so activeServers() never sees a half-filled list.
    m_servers = servers;
}

QList<McpServerConfig> McpServerService::activeServers() const {
    QList<McpServerConfig> out;
    for (const McpServerConfig &server : m_servers)
        if (server.isActive()) out.append(server);
    return out;
}

std::shared_ptr<McpClient> McpServerService::clientFor(const McpServerConfig &server) {
    const QUrl url(server.url(), QUrl::StrictMode);
    if (!Http::isAllowedUrl(url)) return nullptr;
    return std::make_shared<McpClient>(server.name(), url, server.headers().value_or(QMap<QString, QString>()));
}

ToolDefinition McpServerService::toolDefinition(const std::shared_ptr<McpClient> &client, const QString &serverId,
                                                const McpClient::Tool &tool) {
    ToolDefinition def;
    def.name = tool.name;
    def.description = tool.description.isEmpty() ? QString()
                                                 : client->serverName() + QStringLiteral(": ") + tool.description;
    def.argumentSchema = tool.inputSchema;
    def.binding = Json{{"mcpServerId", fromQString(serverId)}};
    const QString name = tool.name;
    // The handler shares ownership of the client, so a definition stays callable after the client
    // has left the cache. The name is copied because `tool` refers to an element of a listing that
    // may be gone by then.
    def.handler = [client, name](Json arguments) -> QCoro::Task<Json> {
        const Json result = co_await client->callTool(name, std::move(arguments));
        co_return McpClient::toolAnswer(result);
    };
    return def;
}

QCoro::Task<QList<ToolDefinition>> McpServerService::getActiveTools() {
    auto self = shared_from_this();
    co_await ensureLoaded();
    QList<ToolDefinition> result;
    // Walks a copy of the list, which stays stable across the suspensions below. Servers are asked
    // one after another, so waits add up: three silent ones at 10000 ms each take about 30
    // seconds.
    for (const McpServerConfig &server : activeServers()) {
        std::shared_ptr<McpClient> client = m_clients.value(server.id());
        if (!client) {
            client = clientFor(server);
            if (!client) {
                m_clients.remove(server.id());
                qDebug().noquote() << "[MCP] server" << server.name() << "has no usable http(s) address";
                continue;
            }
            m_clients.insert(server.id(), client);
        } else if (!Http::isAllowedUrl(QUrl(server.url(), QUrl::StrictMode))) {
            m_clients.remove(server.id());
            continue;
        }
        auto listing = std::make_shared<Listing>();
        const bool answered = co_await runWithin(client, listing, g_listTimeoutMs, CloseAfter::Never);
        if (!answered) {
            qDebug().noquote() << "[MCP] server" << server.name() << "did not answer in time";
            // A slow server keeps its cached client, so the next call asks the same one again.
            continue;
        }
        if (listing->error || !listing->tools) {
            qDebug().noquote() << "[MCP] server" << server.name() << "failed:" << listing->error.value_or(QString());
            // While this call was suspended, dispose() or another call may have emptied or
            // replaced the entry; only the client that failed here is closed and removed.
            if (m_clients.value(server.id()) == client) {
                fireAndForget(client->close());
                m_clients.remove(server.id());
            }
            continue;
        }
        for (const McpClient::Tool &tool : *listing->tools) result.append(toolDefinition(client, server.id(), tool));
    }
    co_return result;
}

// The sessions end in the background while the cache is empty at once, so a later getActiveTools()
// makes new clients.
void McpServerService::dispose() {
    for (const auto &client : std::as_const(m_clients)) fireAndForget(client->close());
    m_clients.clear();
}

QCoro::Task<std::optional<Json>> McpServerService::listOnce(QString serverId, QString name, QString url, Json headers,
                                                            int timeoutMs) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!Http::isAllowedUrl(parsed)) throw McpError(QStringLiteral("MCP server address is not an http(s) URL"));
    auto client = std::make_shared<McpClient>(name, parsed, headersOf(headers).value_or(QMap<QString, QString>()));
    auto listing = std::make_shared<Listing>();
    // Separates three outcomes: nullopt for the time limit, an exception for a server failure, and
    // an empty array for a server without tools. The session is closed by listInto(), possibly
    // after this has returned.
    if (!co_await runWithin(client, listing, timeoutMs, CloseAfter::Always)) co_return std::nullopt;
    if (listing->error) throw McpError(*listing->error);
    Json records = Json::array();
    for (const McpClient::Tool &tool : listing->tools.value_or(QList<McpClient::Tool>()))
        records.push_back(toolDefinition(client, serverId, tool).toRecord());
    co_return records;
}

// An answer or a failure in time leaves the session open, and closing it is then up to the caller.
QCoro::Task<std::optional<QList<McpClient::Tool>>> McpServerService::listWithin(std::shared_ptr<McpClient> client,
                                                                                int timeoutMs) {
    auto listing = std::make_shared<Listing>();
    if (!co_await runWithin(client, listing, timeoutMs, CloseAfter::WhenLate)) co_return std::nullopt;
    if (listing->error) throw McpError(*listing->error);
    co_return listing->tools.value_or(QList<McpClient::Tool>());
}
