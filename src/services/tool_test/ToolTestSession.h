#pragma once
// The work behind the tool test page of one chat: two agents over the chat's configuration,
// one with every built-in tool of the chat's catalogue (and the full-text search tool when
// the chat has an index), one with the tools of every active MCP server, and tests that send
// a prompt to either of them, as one request or as a stream. Every step is a log line
// "HH:mm:ss <message>", in the language current when it is written.
//
// Busy from the start to the end of the initialisation and of each test; a test is refused
// while busy. close() (the page is leaving) drops every later line, cancels a running stream
// and closes the MCP sessions; a running one-shot test ends unseen.

#include "core/Json.h"
#include "services/ai/AIStream.h"
#include "services/ai/AITypes.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class AIService;
class McpClient;

class ToolTestSession : public QObject {
    Q_OBJECT
public:
    enum Tab { BuiltIn = 0, Mcp = 1 };
    enum class LineColor { Red, Green, Blue, Orange, White };

    // Where the built-in tools come from (the tool catalogue unless a test gives its own).
    struct Catalogue {
        std::function<QCoro::Task<QList<ToolDefinition>>(QString chatId)> chatTools;
        std::function<QCoro::Task<bool>(QString chatId)> fullTextAvailable;
        std::function<ToolDefinition(QString chatId)> fullTextTool;
        static Catalogue toolService();
    };

    ToolTestSession(QString chatId, Json apiConfig, Catalogue catalogue = Catalogue::toolService(),
                    QObject *parent = nullptr);
    ~ToolTestSession() override;

    QCoro::Task<> initialize();
    // Both empty the caller's input afterwards (see testFinished).
    QCoro::Task<> testTool(int tab, QString prompt);
    QCoro::Task<> testStreamMode(int tab, QString prompt);
    void clearLogs();
    void close();

    bool isBusy() const { return m_busy; }
    bool isClosed() const { return m_closed; }
    QStringList logs() const { return m_logs; }
    QList<ToolDefinition> builtInTools() const { return m_builtInTools; }
    QList<ToolDefinition> mcpTools() const { return m_mcpTools; }
    bool hasAgent(int tab) const;

    // The request of both tests: the configuration's chatModel (else "gpt-4o-mini"), the test
    // system prompt in the current language and the trimmed prompt; no temperature.
    static AIChatRequest testRequest(const Json &apiConfig, const QString &prompt);
    static QString testSystemPrompt();
    // Red for "❌", else green for "✅", blue for "🔧", orange for "⚠️", else white.
    static LineColor colorOf(const QString &line);

signals:
    void lineAdded(const QString &line);
    void logsCleared();
    void busyChanged(bool busy);
    void toolsChanged();
    // A test that became busy has ended (its input is emptied).
    void testFinished();

private:
    void addLog(const QString &message);
    void setBusy(bool busy);
    std::shared_ptr<AIService> agentOf(int tab) const;
    std::shared_ptr<AIService> agentForTest(int tab, const QString &text);
    QCoro::Task<> initializeMcpTools();

    QString m_chatId;
    Json m_apiConfig;
    Catalogue m_catalogue;
    QStringList m_logs;
    QList<ToolDefinition> m_builtInTools;
    QList<ToolDefinition> m_mcpTools;
    std::shared_ptr<AIService> m_builtInAgent;
    std::shared_ptr<AIService> m_mcpAgent;
    QList<std::shared_ptr<McpClient>> m_clients;
    std::optional<AIStream> m_stream;
    bool m_busy = false;
    bool m_closed = false;
};
