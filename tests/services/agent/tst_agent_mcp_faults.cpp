// An MCP server that fails in each step, reached through the agent path of a running chat
// pipeline: at the connection (the listing's or the call's), at the tool list, at the call and
// in the middle of the call's event stream. Each send still ends with a stored reply, a tool
// failure reaches the model as a failed tool result, and no exception escapes: none reaches
// the handler of uncaught asynchronous errors and the program does not end.

#include "FakeMcpServer.h"
#include "PipelineFakes.h"

#include "core/FireAndForget.h"
#include "services/agent/AgentWiring.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/mcp/McpClient.h"
#include "services/mcp/McpServerService.h"

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {
// Runs one chat message through a real pipeline while a fake MCP server fails at a chosen step and
// a fake HTTP server plays the model. The helpers build the server's row and the model's answers,
// each in a one-shot and a streamed form. The data rows choose the failing step, and one test body
// sends the message, then checks the stored reply, the requests the model received and the list of
// uncaught errors. The server's id here must equal the key that the chat record enables.
Json serverRow(const QUrl &url) {
    return Json::object({{"id", "S"},
                         {"name", "S"},
                         {"url", url.toString().toStdString()},
                         {"headers", nullptr},
                         {"is_active", 1},
                         {"created_at", "2024-01-01T00:00:00.000"},
                         {"updated_at", "2024-01-01T00:00:00.000"}});
}

// The arguments are a string holding JSON, not an object, as the chat completions format has them.
QByteArray callTurn() {
    Json call = Json{{"id", "c1"}, {"type", "function"}, {"function", Json{{"name", "echo"}, {"arguments", "{}"}}}};
    return QByteArray::fromStdString(Json{
        {"choices",
         Json::array({Json{
             {"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})}}
                                         .dump());
}

// The same call as in callTurn, but under "delta" and with an index, since streamed calls are put
// together by index. It arrives whole in a single event.
QByteArray streamedCallTurn() {
    return QByteArray::fromStdString(Json{
        {"choices",
         Json::array({Json{
             {"delta",
              Json{{"tool_calls", Json::array({Json{{"index", 0},
                                                    {"id", "c1"},
                                                    {"type", "function"},
                                                    {"function", Json{{"name", "echo"}, {"arguments", "{}"}}}}})}}}}})}}
                                         .dump());
}

// Streamed text sits under "delta", while textTurn puts the same text under "message".
QByteArray streamedText(const char *text) {
    return QByteArray::fromStdString(Json{{"choices", Json::array({Json{{"delta", Json{{"content", text}}}}})}}.dump());
}

QByteArray textTurn(const char *text) {
    return QByteArray::fromStdString(
        Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}}.dump());
}
} // namespace

class TestAgentMcpFaults : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_model;
    // Filled by the handler that init installs; the test expects it to be empty at its end.
    QStringList m_uncaught;

    // Reads the address of m_model, so it can be called only after init has started that server.
    // The API key is a marker that the test later looks for in the tool result.
    Json record(bool stream) {
        Json r = Json::object();
        r["id"] = "chat-faults";
        r["stream_enabled"] = stream;
        r["pinned_buttons"] = Json::array();
        r["enabled_mcp_servers"] = Json::object({{"S", true}});
        Json a = Json::object();
        a["id"] = "api-1";
        a["apiSpec"] = "openai";
        a["apiKey"] = TestKit::markerSecret(6).toStdString();
        a["apiBaseUrl"] = m_model->url("/v1").toString().toStdString();
        a["chatModel"] = "m";
        a["agentMode"] = "1";
        r["api"] = a;
        return r;
    }

private slots:
    void init() {
        TestKit::freshHome();
        // Earlier links are cleared before the agent services register theirs, so no state of a
        // previous row remains.
        ChatPipelineLinks::resetForTests();
        registerAgentServices();
        McpServerService::setListTimeoutMsForTests(5000);
        m_model = std::make_unique<FakeHttpServer>();
        QVERIFY(m_model->start());
        m_uncaught.clear();
        setUncaughtErrorHandler([this](const QString &message) { m_uncaught << message; });
    }
    void cleanup() {
        // The handler holds this object's pointer, so it is removed before anything else is torn
        // down.
        setUncaughtErrorHandler({});
        m_model.reset();
        AIServiceFactory::registerAgentBuilder({});
        ChatPipelineLinks::resetForTests();
        McpServerService::setListTimeoutMsForTests(0);
    }

    // failAfter counts the steps let through before the failure. With "initialize", 0 breaks the
    // listing's connection, while 1 lets the listing pass and breaks the connection of the call.
    // Where the listing itself fails, no tool can be declared.
    void eachStepFails_data() {
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<int>("failAfter");
        QTest::addColumn<bool>("declared"); // the tool reached the model's declarations
        QTest::addColumn<bool>("streamed"); // the model's answers streamed
        for (const bool streamed : {false, true}) {
            const auto row = [&](const char *name) {
                // Returns a pointer because a plain auto return type would drop the reference, and
                // QTestData cannot be copied.
                return &QTest::newRow(qPrintable(QString::fromLatin1(name) + (streamed ? " (streamed)" : "")));
            };
            *row("connection of the listing") << "initialize" << 0 << false << streamed;
            *row("tool list") << "list" << 0 << false << streamed;
            *row("connection of the call") << "initialize" << 1 << true << streamed;
            *row("call") << "call" << 0 << true << streamed;
            *row("middle of the call's stream") << "stream" << 0 << true << streamed;
        }
    }
    void eachStepFails() {
        QFETCH(QString, failAt);
        QFETCH(int, failAfter);
        QFETCH(bool, declared);
        QFETCH(bool, streamed);
        FakeMcpServer mcp;
        mcp.failAt = failAt;
        mcp.failAfter = failAfter;
        QVERIFY(mcp.start());
        const Response text = streamed ? Response::sse({streamedText("answered anyway"), "[DONE]"})
                                       : Response::json(textTurn("answered anyway"));
        const Response call = streamed ? Response::sse({streamedCallTurn(), "[DONE]"}) : Response::json(callTurn());
        // With the tool declared, the model first asks for it and then answers, which takes two
        // replies in this order. Without it there is nothing to call, so one text reply is enough.
        if (declared) m_model->on("POST", "/v1/chat/completions", QList<Response>{call, text});
        else m_model->on("POST", "/v1/chat/completions", text);

        PipelineRig rig(record(streamed));
        rig.data->mcpServers = {serverRow(mcp.url())};
        wait(rig.pipeline->initServices());
        QVERIFY(rig.pipeline->chatService());

        Outgoing out;
        out.text = QStringLiteral("use the tool");
        out.fromInput = true;
        wait(rig.pipeline->sendMessage(out, SendOptions{}));
        // The end of sendMessage is not taken as the end of the work; the store is read only once
        // the pipeline is idle.
        QVERIFY(TestKit::waitFor([&] { return !rig.pipeline->isProcessing(); }));

        bool stored = false;
        for (const Json &row : rig.store->live())
            stored = stored || str(row, "content") == QLatin1String("answered anyway");
        QVERIFY2(stored, qPrintable(rig.view.errors.join(QStringLiteral(" | "))));
        const Json first = Json::parse(m_model->requests().first().body.toStdString());
        // The "tools" key has to be absent altogether when the listing failed, not merely empty.
        QCOMPARE(first.contains("tools"), declared);
        if (declared) {
            // The failure went back to the model as the tool's result.
            const Json second = Json::parse(m_model->requests().at(1).body.toStdString());
            // The second request ends with the tool's message, so its last entry holds the failure
            // the model sees.
            const QString result = QString::fromStdString(second["messages"].back()["content"].get<std::string>());
            QVERIFY2(result.contains(QLatin1String("\"success\":false")), qPrintable(result));
            QVERIFY(!result.contains(TestKit::markerSecret(6)));
        }
        rig.pipeline->dispose();
        // Exchanges may outlive the pipeline. Waiting for them and then flushing events gives a
        // late exception the chance to reach the handler before the list is compared.
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
        TestKit::flushEvents();
        QCOMPARE(m_uncaught, QStringList());
    }
};

KOVRA_TEST_MAIN(TestAgentMcpFaults)
#include "tst_agent_mcp_faults.moc"
