// The MCP client and the agent against a real MCP server: the pinned reference server
// ("everything") run by node in its streamable-HTTP mode on a free local port.

#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "platform/Preferences.h"
#include "services/agent/AgentService.h"
#include "services/mcp/McpClient.h"
#include "services/storage/StorageService.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {
QString dump(const Json &v) { return QString::fromStdString(v.dump()); }

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
} // namespace

class TestMcpEverything : public QObject {
    Q_OBJECT
    QProcess m_node;
    QByteArray m_stderr;
    QUrl m_url;

    std::shared_ptr<McpClient> client() {
        return std::make_shared<McpClient>(QStringLiteral("Everything"), m_url, QMap<QString, QString>());
    }

private slots:
    // Starts the server on a port that was free a moment ago. Ready means the server's own
    // "listening" line: a connect probe can reach another process that took the port since,
    // or the socket itself (a self-connect on an ephemeral port), under a loaded test run.
    bool startServer(quint16 port, QString *failure) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PORT"), QString::number(port));
        m_node.setProcessEnvironment(env);
        m_node.setProcessChannelMode(QProcess::SeparateChannels);
        m_stderr.clear();
        m_node.start(QStringLiteral(KOVRA_NODE), {QStringLiteral(KOVRA_MCP_EVERYTHING), QStringLiteral("streamableHttp")});
        if (!m_node.waitForStarted(10000)) {
            *failure = QStringLiteral("node did not start");
            return false;
        }
        const bool ready = TestKit::waitFor(
            [this] { return m_stderr.contains("listening on port") || m_node.state() == QProcess::NotRunning; });
        if (ready && m_stderr.contains("listening on port")) return true;
        *failure = QString::fromUtf8(m_stderr);
        m_node.kill();
        m_node.waitForFinished(5000);
        return false;
    }

    void initTestCase() {
        const QString script = QStringLiteral(KOVRA_MCP_EVERYTHING);
        QVERIFY2(QFileInfo::exists(script), qPrintable(script + " is missing (scripts/install-deps.sh installs it)"));
        connect(&m_node, &QProcess::readyReadStandardError, this, [this] {
            const QByteArray chunk = m_node.readAllStandardError();
            m_stderr += chunk;
            fputs(chunk.constData(), stderr);
        });
        QString failure;
        quint16 port = 0;
        for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
            const quint16 candidate = freePort();
            if (startServer(candidate, &failure)) port = candidate;
        }
        QVERIFY2(port != 0, qPrintable(failure));
        m_url = QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    }
    void cleanupTestCase() {
        m_node.terminate();
        if (!m_node.waitForFinished(5000)) m_node.kill();
        m_node.waitForFinished(5000);
    }
    void init() { TestKit::freshHome(); }

    void echoAndTinyImage() {
        auto c = client();
        QStringList names;
        for (const auto &tool : wait(c->listTools())) names << tool.name;
        QVERIFY2(names.contains(QStringLiteral("echo")), qPrintable(names.join(',')));
        QCOMPARE(dump(McpClient::toolAnswer(wait(c->callTool("echo", Json{{"message", "hi"}})))),
                 QStringLiteral(R"({"result":"Echo: hi"})"));
        const Json image = McpClient::toolAnswer(wait(c->callTool("get-tiny-image", Json::object())));
        QVERIFY2(str(image, "result").contains(QStringLiteral("Here's the image you requested:")),
                 qPrintable(dump(image)));
        QVERIFY(!dump(image).contains(QStringLiteral("iVBOR")));
        const auto session = c->sessionId();
        QVERIFY(session.has_value());
        wait(c->close());
        QVERIFY(!c->sessionId().has_value());
        QCOMPARE(dump(McpClient::toolAnswer(wait(c->callTool("echo", Json{{"message", "again"}})))),
                 QStringLiteral(R"({"result":"Echo: again"})"));
        QVERIFY(c->sessionId().has_value() && c->sessionId() != session);
        wait(c->close());
    }

    void agentCallsTheServer() {
        StorageService storage(Preferences::instance());
        Json row = Json::object({{"id", "ev"},
                                 {"name", "Everything"},
                                 {"url", m_url.toString().toStdString()},
                                 {"headers", nullptr},
                                 {"is_active", 1},
                                 {"created_at", "2024-01-01T00:00:00.000"},
                                 {"updated_at", "2024-01-01T00:00:00.000"}});
        wait(storage.mcpServers().insertMcpServer(row));
        FakeHttpServer model;
        QVERIFY(model.start());
        Json call = Json{{"id", "c1"},
                         {"type", "function"},
                         {"function", Json{{"name", "echo"}, {"arguments", R"({"message":"hi"})"}}}};
        const QByteArray first = QByteArray::fromStdString(Json{
            {"choices",
             Json::array({Json{
                 {"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})}}
                                                               .dump());
        const QByteArray second = QByteArray::fromStdString(
            Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", "done"}}}}})}}.dump());
        model.on("POST", "/v1/chat/completions", QList<Response>{Response::json(first), Response::json(second)});

        Json config = Json::object({{"apiSpec", "openai"},
                                    {"apiKey", TestKit::markerSecret(6).toStdString()},
                                    {"apiBaseUrl", model.url("/v1").toString().toStdString()},
                                    {"chatModel", "m"}});
        Json tool = Json::object({{"name", "echo"},
                                  {"description", "Everything: echo"},
                                  {"argumentSchema", Json{{"type", "object"}}},
                                  {"binding", Json{{"mcpServerId", "ev"}}}});
        auto agent = wait(AgentService::fromConfigWithChat(config, Json{{"tools", Json::array({tool})}}));
        AIChatRequest request;
        request.messages = {AIMessage{AIMessageRole::user, "U", std::nullopt}};
        QCOMPARE(wait(agent->createChatCompletion(request)).content, QStringLiteral("done"));
        const Json body = Json::parse(model.requests()[1].body.toStdString());
        QCOMPARE(dump(body["messages"].back()),
                 QStringLiteral(
                     "{\"role\":\"tool\",\"tool_call_id\":\"c1\",\"content\":\"{\\\"result\\\":\\\"Echo: hi\\\"}\"}"));
        agent->dispose();
        QVERIFY(McpClient::exchangesInFlight() > 0); // the call's session is being closed
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }
};

KOVRA_TEST_MAIN(TestMcpEverything)
#include "tst_mcp_everything.moc"
