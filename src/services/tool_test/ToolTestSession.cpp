/*
 * Sets up two tool-using agents for a chat, one on built-in tools and one on MCP tools, and runs
 * test prompts against them while reporting progress as log lines. initialize() has to finish its
 * agents before a test can start; both kinds of test pass through agentForTest() and share the
 * busy flag. The long operations are coroutines, and the session can be closed or destroyed while
 * one is suspended. They therefore hold a QPointer to the session and test it after a wait, before
 * touching a member.
 */
#include "services/tool_test/ToolTestSession.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/agent/AgentService.h"
#include "services/ai/AIService.h"
#include "services/mcp/McpClient.h"
#include "services/mcp/McpServerConfig.h"
#include "services/mcp/McpServerForm.h"
#include "services/mcp/McpServerService.h"
#include "services/storage/StorageService.h"
#include "services/tools/ToolService.h"

#include <QPointer>
#include <QUrl>

namespace {

// Exception texts go through redaction before they reach a log line, which is kept and shown to
// listeners.
QString failureText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// Turns sole ownership into shared ownership, with dispose() run before the delete once the last
// holder lets go. A shared_ptr built from a null pointer and a deleter still calls that deleter,
// hence the null test.
std::shared_ptr<AIService> shared(std::unique_ptr<AIService> service) {
    return std::shared_ptr<AIService>(service.release(), [](AIService *s) {
        if (!s) return;
        s->dispose();
        delete s;
    });
}

} // namespace

ToolTestSession::Catalogue ToolTestSession::Catalogue::toolService() {
    Catalogue c;
    c.chatTools = [](QString chatId) { return ToolService::instance().getChatBasicTools(std::move(chatId)); };
    c.fullTextAvailable = [](QString chatId) {
        return ToolService::instance().isFullTextSearchAvailable(std::move(chatId));
    };
    c.fullTextTool = [](QString chatId) { return ToolService::instance().createFullTextSearchTool(chatId); };
    return c;
}

// Only stores its arguments; no tool is loaded and no agent exists until initialize() runs.
ToolTestSession::ToolTestSession(QString chatId, Json apiConfig, Catalogue catalogue, QObject *parent)
    : QObject(parent), m_chatId(std::move(chatId)), m_apiConfig(std::move(apiConfig)),
      m_catalogue(std::move(catalogue)) {}

ToolTestSession::~ToolTestSession() { close(); }

// Can be called repeatedly, and the destructor relies on that. The flag is set first, so whatever
// the following steps trigger can no longer add a line or emit busyChanged. A test still running
// holds its own reference to its agent, which lives on until that test lets go.
void ToolTestSession::close() {
    if (m_closed) return;
    m_closed = true;
    if (m_stream) m_stream->cancel();
    m_stream.reset();
    for (const auto &client : std::as_const(m_clients)) fireAndForget(client->close());
    m_clients.clear();
    m_builtInAgent.reset();
    m_mcpAgent.reset();
}

void ToolTestSession::addLog(const QString &message) {
    if (m_closed) return;
    const QString line = Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + message;
    m_logs.append(line);
    emit lineAdded(line);
}

void ToolTestSession::clearLogs() {
    m_logs.clear();
    emit logsCleared();
}

// The flag follows even after closing, but the signal is sent only for a real change on an open
// session.
void ToolTestSession::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    if (!m_closed) emit busyChanged(busy);
}

bool ToolTestSession::hasAgent(int tab) const { return agentOf(tab) != nullptr; }

// Any number other than Mcp selects the built-in agent, so an unknown tab does not give null by
// itself.
std::shared_ptr<AIService> ToolTestSession::agentOf(int tab) const { return tab == Mcp ? m_mcpAgent : m_builtInAgent; }

// The order of the tests decides when a line holds several markers. The full-text availability
// line ends in a cross when there is no index, and so comes out red.
ToolTestSession::LineColor ToolTestSession::colorOf(const QString &line) {
    if (line.contains(QStringLiteral("❌"))) return LineColor::Red;
    if (line.contains(QStringLiteral("✅"))) return LineColor::Green;
    if (line.contains(QStringLiteral("🔧"))) return LineColor::Blue;
    if (line.contains(QStringLiteral("⚠️"))) return LineColor::Orange;
    return LineColor::White;
}

QString ToolTestSession::testSystemPrompt() {
    return L("你是一个智能助手，可以使用工具来帮助用户。当需要计算时使用计算器工具，当需要查看时间时使用时间工具，"
             "当需要搜索历史对话时使用搜索工具。请根据用户的需求选择合适的工具。",
             "You are a smart assistant that can use tools to help users. When you need to calculate, use the "
             "calculator tool, when you need to check the time, use the time tool, when you need to search history "
             "conversations, use the search tool. Please select the appropriate tool according to the user's needs.");
}

AIChatRequest ToolTestSession::testRequest(const Json &apiConfig, const QString &prompt) {
    AIChatRequest request;
    // Only the type is checked: a chatModel of 5 falls back to the default, while an empty string
    // is taken as it stands.
    const auto model = apiConfig.is_object() ? apiConfig.find("chatModel") : apiConfig.end();
    request.model = apiConfig.is_object() && model != apiConfig.end() && model->is_string()
                        ? toQString(model->get<std::string>())
                        : QStringLiteral("gpt-4o-mini");
    AIMessage system;
    system.role = AIMessageRole::system;
    system.content = testSystemPrompt();
    AIMessage user;
    user.role = AIMessageRole::user;
    user.content = prompt.trimmed();
    request.messages = {system, user};
    return request;
}

// Built-in tools come first, then the built-in agent, then the MCP part. If creating the built-in
// agent throws, the MCP part is not reached. When the session closes during a wait the coroutine
// just returns and leaves the busy flag set, which no longer matters because a closed session
// refuses tests.
QCoro::Task<> ToolTestSession::initialize() {
    QPointer<ToolTestSession> self(this);
    setBusy(true);
    addLog(L("🔧 初始化工具测试服务...", "🔧 Init tool test service..."));
    try {
        QList<ToolDefinition> tools = co_await m_catalogue.chatTools(m_chatId);
        // The pointer must be tested before m_closed, since reading the member of a destroyed
        // session would be invalid. The same order holds after the later waits.
        if (!self || m_closed) co_return;
        addLog(L("✅ 已添加基础工具: ", "✅ Added ") + QString::number(tools.size()) + L(" 个", " basic tools"));
        // This inner try keeps a failed full-text check from ending the initialisation: the chat
        // merely goes without that one tool.
        try {
            const bool available = co_await m_catalogue.fullTextAvailable(m_chatId);
            if (!self || m_closed) co_return;
            addLog(L("🔍 全文检索可用性: ", "🔍 Full text search available: ") +
                   (available ? QStringLiteral("✅") : QStringLiteral("❌")));
            if (available) {
                tools.append(m_catalogue.fullTextTool(m_chatId));
                addLog(L("✅ 已添加全文检索工具: 1 个", "✅ Added 1 full text search tool"));
            }
        } catch (const std::exception &e) {
            if (!self || m_closed) co_return;
            addLog(L("⚠️ 全文检索工具检查失败: ", "⚠️ Full text search tool check failed: ") +
                   failureText(e));
        }
        // Published before the agent is created, so builtInTools() can be filled while
        // hasAgent(BuiltIn) is still false, also for good if the creation throws.
        m_builtInTools = tools;
        emit toolsChanged();
        addLog(L("📋 总工具数量: ", "📋 Total tools: ") + QString::number(tools.size()));
        for (int i = 0; i < tools.size(); ++i)
            addLog(QStringLiteral("  ") + QString::number(i + 1) + QStringLiteral(". ") + tools[i].name +
                   QStringLiteral(": ") + tools[i].description);
        m_builtInAgent = shared(AgentService::create(m_apiConfig, tools));
        addLog(L("🎯 内置工具 AgentService 创建成功！", "🎯 Built-in tool AgentService created successfully!"));
        co_await initializeMcpTools();
        // initializeMcpTools() returns quietly when the session goes away during its own waits, so
        // the check is needed again here.
        if (!self || m_closed) co_return;
        addLog(L("💡 现在可以输入测试提示词，例如：\n\n- \"现在几点了？\"\n- \"帮我计算 15 * 27\"\n- "
                 "\"搜索我们对话中关于工具的内容\"",
                 "💡 Now you can input test prompt, for example:\n\n- \"What time is it?\"\n- \"Calculate 15 * "
                 "27\"\n- \"Search for content about tools in our conversation\""));
    } catch (const std::exception &e) {
        if (!self || m_closed) co_return;
        addLog(L("❌ 初始化失败: ", "❌ Init failed: ") + failureText(e));
    }
    if (self) setBusy(false);
}

// Handles its own exceptions, so a failing MCP setup leaves the built-in agent usable and
// initialize() carries on to its closing hint. Servers are asked one after another, which makes
// the waiting times add up.
QCoro::Task<> ToolTestSession::initializeMcpTools() {
    QPointer<ToolTestSession> self(this);
    addLog(L("🔌 初始化 MCP 工具...", "🔌 Init MCP tools..."));
    try {
        StorageService storage(Preferences::instance());
        const std::vector<Json> rows = co_await storage.mcpServers().getAllMcpServers();
        if (!self || m_closed) co_return;
        QList<McpServerConfig> servers;
        for (const Json &row : rows) {
            // This loop lies outside the try of a single server: an exception from one row ends
            // the MCP setup as a whole.
            McpServerConfig server = McpServerConfig::fromRow(row);
            if (server.isActive()) servers.append(server);
        }
        addLog(L("📡 找到 ", "📡 Found ") + QString::number(servers.size()) +
               L(" 个激活的MCP服务器", " active MCP servers"));
        QList<ToolDefinition> collected;
        for (const McpServerConfig &server : std::as_const(servers)) {
            const QString name = server.name();
            addLog(L("🔗 连接到服务器: ", "🔗 Connected to server: ") + name + QStringLiteral(" (") + server.url() +
                   QStringLiteral(")"));
            const QString failedPrefix = L("❌ 连接服务器 ", "❌ Connect server ") + name + L(" 失败: ", " failed: ");
            if (!McpServerForm::isValidUrl(server.url())) {
                addLog(failedPrefix + QStringLiteral("Invalid URL: ") + server.url());
                continue;
            }
            try {
                auto client = std::make_shared<McpClient>(name, QUrl(server.url(), QUrl::StrictMode),
                                                          server.headers().value_or(McpServerConfig::Headers()));
                // Registered before the wait below, so that close() can reach a client whose
                // listing is still under way.
                m_clients.append(client);
                const std::optional<QList<McpClient::Tool>> listed = co_await McpServerService::listWithin(
                    client, McpServerService::listTimeoutMs());
                if (!self || m_closed) co_return;
                // No value means the time ran out, which is different from an empty list. As
                // nothing is found either way, a timeout is followed by the "no tools" line as
                // well.
                QList<McpClient::Tool> found;
                if (!listed) addLog(L("⏰ 服务器 ", "⏰ Server ") + name + L(" 超时", " timeout"));
                else found = *listed;
                // The listed tools stay usable: a call connects again.
                if (listed) fireAndForget(client->close());
                if (!found.isEmpty()) {
                    const QString count = QString::number(found.size());
                    addLog(L(QStringLiteral("✅ 从 ") + name + QStringLiteral(" 获取了 ") + count +
                                 QStringLiteral(" 个工具"),
                             QStringLiteral("✅ Got ") + count + QStringLiteral(" MCP tools from ") + name));
                    for (const McpClient::Tool &tool : std::as_const(found)) {
                        // The definition is given the client it came from, along with the server's
                        // id.
                        ToolDefinition def = McpServerService::toolDefinition(client, server.id(), tool);
                        addLog(QStringLiteral("  • ") + def.name + QStringLiteral(": ") + def.description);
                        collected.append(std::move(def));
                    }
                } else {
                    addLog(L("⚠️ 服务器 ", "⚠️ Server ") + name + L(" 没有返回工具", " has no tools"));
                }
            } catch (const std::exception &e) {
                // A failure here costs only this server; the loop goes on with the next one.
                if (!self || m_closed) co_return;
                addLog(failedPrefix + failureText(e));
            }
        }
        // Set once after all servers, so listeners never see a partly collected list and a session
        // closed midway publishes nothing.
        m_mcpTools = collected;
        emit toolsChanged();
        addLog(L("🔧 总共获取了 ", "📋 Total MCP tools: ") + QString::number(collected.size()) + L(" 个MCP工具", ""));
        // Without tools m_mcpAgent stays as it was, null on a first run, and agentForTest() then
        // turns down tests on the MCP tab.
        if (!collected.isEmpty()) {
            m_mcpAgent = shared(AgentService::create(m_apiConfig, collected));
            addLog(L("🎯 MCP AgentService 创建成功！", "🎯 MCP AgentService created successfully!"));
        } else {
            addLog(L("⚠️ 没有可用的MCP工具，跳过MCP AgentService创建",
                     "⚠️ No available MCP tools, skipping MCP AgentService creation"));
        }
    } catch (const std::exception &e) {
        if (!self || m_closed) co_return;
        addLog(L("⚠️ MCP 工具初始化失败: ", "❌ MCP tools initialization failed: ") + failureText(e));
    }
}

// The agent a test of the given tab runs on, or null after logging why none can run.
std::shared_ptr<AIService> ToolTestSession::agentForTest(int tab, const QString &text) {
    if (text.isEmpty()) {
        addLog(L("⚠️ 请输入测试提示词", "⚠️ Please input test prompt"));
        return nullptr;
    }
    std::shared_ptr<AIService> agent = agentOf(tab);
    if (!agent) {
        addLog(L("⚠️ AgentService 未初始化", "❌ AgentService not initialized"));
        return nullptr;
    }
    // Unlike the two refusals above, this one writes no log line. The callers set busy without any
    // wait in between, so two tests cannot both get past this point.
    if (m_busy || m_closed) return nullptr;
    return agent;
}

QCoro::Task<> ToolTestSession::testTool(int tab, QString prompt) {
    QPointer<ToolTestSession> self(this);
    const QString text = prompt.trimmed();
    // This reference keeps the agent alive during the request even when close() drops the
    // session's own.
    const std::shared_ptr<AIService> agent = agentForTest(tab, text);
    if (!agent) co_return;
    setBusy(true);
    try {
        addLog(L("🚀 开始测试，用户输入: ", "🚀 Start testing, user input: ") + text);
        const AIChatRequest request = testRequest(m_apiConfig, text);
        addLog(L("📡 发送请求到 Agent...", "📡 Send request to Agent..."));
        const AIChatResponse response = co_await agent->createChatCompletion(request);
        // Closing is not tested here because the request is not cancelled: addLog() ignores the
        // lines, and the end of the method skips the signal.
        if (!self) co_return;
        addLog(L("✅ 收到响应: ", "✅ Received response: ") + response.content);
        addLog(L("📄 AI 回复: ", "📄 AI response: ") + response.content);
    } catch (const std::exception &e) {
        if (!self) co_return;
        addLog(L("❌ 测试失败: ", "❌ Test failed: ") + failureText(e));
    }
    // Busy ends before testFinished, so a listener may start the next test straight from that
    // signal.
    setBusy(false);
    if (!m_closed) emit testFinished();
}

// Works like testTool(), but keeps its stream in m_stream so that close() can cancel it from
// outside.
QCoro::Task<> ToolTestSession::testStreamMode(int tab, QString prompt) {
    QPointer<ToolTestSession> self(this);
    const QString text = prompt.trimmed();
    const std::shared_ptr<AIService> agent = agentForTest(tab, text);
    if (!agent) co_return;
    setBusy(true);
    try {
        const AIChatRequest request = testRequest(m_apiConfig, text);
        addLog(L("📡 发送流式请求到 Agent...", "📡 Send stream request to Agent..."));
        m_stream = agent->createChatCompletionStream(request);
        // close() resets m_stream while next() may be suspended, so the loop works on its own
        // AIStream object.
        AIStream stream = *m_stream;
        QString collected;
        while (true) {
            const std::optional<AIStreamChatResponse> piece = co_await stream.next();
            if (!self || m_closed) co_return;
            if (!piece) break;
            // A done piece does not end the loop; only an empty result from next() does. Content
            // carried by a done piece is not added to the collected text.
            if (piece->isDone) {
                addLog(L("✅ 流式响应完成", "✅ Stream response done"));
                addLog(L("✅ 流式响应完成: ", "✅ Stream response done: ") + collected);
                continue;
            }
            if (piece->content.isEmpty()) continue;
            collected += piece->content;
            addLog(L("📤 流式内容: ", "📤 Stream content: ") + piece->content);
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        // The member is tested because close() may have emptied it during the wait.
        if (m_stream) m_stream->cancel();
        addLog(L("❌ 流式测试失败: ", "❌ Stream test failed: ") + failureText(e));
    }
    if (!self) co_return;
    // Dropped before busy ends: a listener of busyChanged could start another stream at once, and
    // a reset after that would discard the new one.
    m_stream.reset();
    setBusy(false);
    if (!m_closed) emit testFinished();
}
