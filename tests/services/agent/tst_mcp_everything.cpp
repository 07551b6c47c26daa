// The MCP client and the agent against a real MCP server: the pinned reference server
// ("everything") run by node in its streamable-HTTP mode on a free local port. The chat
// pipeline over the real stores declares the tools a chat switches on and runs their calls.

#include "PipelineFakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "platform/Preferences.h"
#include "services/agent/AgentService.h"
#include "services/agent/AgentWiring.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/database/DbService.h"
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

// The id doubles as the server's name, so a single word identifies a row in both roles.
Json serverRow(const char *id, const QUrl &url, int active) {
    return Json::object({{"id", id},
                         {"name", id},
                         {"url", url.toString().toStdString()},
                         {"headers", nullptr},
                         {"is_active", active},
                         {"created_at", "2024-01-01T00:00:00.000"},
                         {"updated_at", "2024-01-01T00:00:00.000"}});
}

// The arguments are dumped to a string of their own, since the chat-completions format carries
// them as text: {"message":"hi"} becomes "{\"message\":\"hi\"}".
Json toolCall(const char *id, const char *name, const Json &arguments) {
    return Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", arguments.dump()}}}};
}

QByteArray turn(const Json &message) {
    return QByteArray::fromStdString(Json{{"choices", Json::array({Json{{"message", message}}})}}.dump());
}

// Listening without a port number lets the system choose a free one, which is released again
// before returning. Nothing reserves it afterwards, so another process can take it before node
// binds it; the caller has to be ready to try again.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
} // namespace

// One node process serves all the tests: initTestCase starts it and cleanupTestCase ends it. The
// app's home is renewed before each test, so stored rows don't carry over, but the server itself
// keeps running.
class TestMcpEverything : public QObject {
    Q_OBJECT
    QProcess m_node;
    // Everything node has written to stderr since the latest start attempt. startServer looks for
    // the ready line in it and returns it as the failure text.
    QByteArray m_stderr;
    QUrl m_url;

    // Each call makes a separate client with a session of its own, so whoever opens one also has
    // to close it.
    std::shared_ptr<McpClient> client() {
        return std::make_shared<McpClient>(QStringLiteral("Everything"), m_url, QMap<QString, QString>());
    }

private slots:
    // Starts the server on a port that was free a moment ago. Ready means the server's own
    // "listening" line: a connect probe can reach another process that took the port since,
    // or the socket itself (a self-connect on an ephemeral port), under a loaded test run.
    bool startServer(quint16 port, QString *failure) {
        // Qt Test runs only slots that take no arguments and return nothing, so this helper isn't
        // run as a test although it stands among the slots.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PORT"), QString::number(port));
        m_node.setProcessEnvironment(env);
        // With merged channels node's stderr would arrive on standard output, m_stderr would stay
        // empty and the ready line would never be seen.
        m_node.setProcessChannelMode(QProcess::SeparateChannels);
        m_stderr.clear();
        QStringList args{QStringLiteral(KOVRA_MCP_EVERYTHING), QStringLiteral("streamableHttp")};
        // Node reads its own options only before the script path, hence the prepend. The text is
        // passed as one argument and isn't split at spaces.
        if (const QString flags = QStringLiteral(KOVRA_NODE_FLAGS); !flags.isEmpty()) args.prepend(flags);
        m_node.start(QStringLiteral(KOVRA_NODE), args);
        if (!m_node.waitForStarted(10000)) {
            *failure = QStringLiteral("node did not start");
            return false;
        }
        // The wait also ends when node exits, so a port that was taken is noticed at once instead
        // of after the full timeout. m_stderr grows meanwhile through the handler that
        // initTestCase connects.
        const bool ready = TestKit::waitFor(
            [this] { return m_stderr.contains("listening on port") || m_node.state() == QProcess::NotRunning; });
        // The text is looked at again because the wait succeeds for an exited process too.
        if (ready && m_stderr.contains("listening on port")) return true;
        *failure = QString::fromUtf8(m_stderr);
        // The process must be gone before returning, since the next attempt starts the same
        // QProcess object and a running one can't be started again.
        m_node.kill();
        m_node.waitForFinished(5000);
        return false;
    }

    void initTestCase() {
        const QString script = QStringLiteral(KOVRA_MCP_EVERYTHING);
        QVERIFY2(QFileInfo::exists(script), qPrintable(script + " is missing (scripts/install-deps.sh installs it)"));
        // Connected before the first start, because startServer never reads the channel itself.
        // Each chunk is also passed on to the test's own stderr.
        connect(&m_node, &QProcess::readyReadStandardError, this, [this] {
            const QByteArray chunk = m_node.readAllStandardError();
            m_stderr += chunk;
            fputs(chunk.constData(), stderr);
        });
        QString failure;
        quint16 port = 0;
        // Up to three tries, each with a newly picked port. The variable stays 0 until a start
        // succeeds, so if the first candidate is lost and the second works, the loop ends after
        // two rounds, and 0 afterwards means that all of them failed.
        for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
            const quint16 candidate = freePort();
            if (startServer(candidate, &failure)) port = candidate;
        }
        QVERIFY2(port != 0, qPrintable(failure));
        m_url = QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    }
    void cleanupTestCase() {
        // Node is asked to stop and killed only if it is still running after five seconds. The
        // last wait lets a killed process finish before m_node is destroyed.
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
        // toolAnswer reduces the server's reply to an object with a single "result" text, the form
        // the agent tests expect to see sent to the model.
        QCOMPARE(dump(McpClient::toolAnswer(wait(c->callTool("echo", Json{{"message", "hi"}})))),
                 QStringLiteral(R"({"result":"Echo: hi"})"));
        const Json image = McpClient::toolAnswer(wait(c->callTool("get-tiny-image", Json::object())));
        QVERIFY2(str(image, "result").contains(QStringLiteral("Here's the image you requested:")),
                 qPrintable(dump(image)));
        QVERIFY(!dump(image).contains(QStringLiteral("iVBOR")));
        // Kept for comparison: close() empties the client's session id, and the next callTool
        // opens a new session by itself, whose id must differ from this one.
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
        // The tool handed to the agent below names only the server id "ev", not its address, so
        // the call can reach the server only through this stored row.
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
        // The first request is answered with the echo call. Its result triggers the second
        // request, which gets the final text.
        model.on("POST", "/v1/chat/completions", QList<Response>{Response::json(first), Response::json(second)});

        Json config = Json::object({{"apiSpec", "openai"},
                                    {"apiKey", TestKit::markerSecret(6).toStdString()},
                                    {"apiBaseUrl", model.url("/v1").toString().toStdString()},
                                    {"chatModel", "m"}});
        // The tool is written out by hand, so this test doesn't depend on listing. The binding
        // ties the declared name to the server that runs it.
        Json tool = Json::object({{"name", "echo"},
                                  {"description", "Everything: echo"},
                                  {"argumentSchema", Json{{"type", "object"}}},
                                  {"binding", Json{{"mcpServerId", "ev"}}}});
        auto agent = wait(AgentService::fromConfigWithChat(config, Json{{"tools", Json::array({tool})}}));
        AIChatRequest request;
        request.messages = {AIMessage{AIMessageRole::user, "U", std::nullopt}};
        QCOMPARE(wait(agent->createChatCompletion(request)).content, QStringLiteral("done"));
        // Request 0 is the user's question; request 1 repeats the conversation with the tool's
        // answer at the end.
        const Json body = Json::parse(model.requests()[1].body.toStdString());
        // Compared as text, so the key order counts too. The content is itself JSON text, which
        // explains the doubled escapes, and the id "c1" ties the answer to the model's call.
        QCOMPARE(dump(body["messages"].back()),
                 QStringLiteral(
                     "{\"role\":\"tool\",\"tool_call_id\":\"c1\",\"content\":\"{\\\"result\\\":\\\"Echo: hi\\\"}\"}"));
        agent->dispose();
        // This has to follow dispose() directly: once the event loop runs, the closing can finish
        // and the count can drop to zero.
        QVERIFY(McpClient::exchangesInFlight() > 0); // the call's session is being closed
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }

    // A chat in agent mode, through makeChatPipeline over the real stores: the built-in tools
    // and the MCP servers its Tools tab switched on are declared once each, a switched-off or
    // inactive server is never contacted, and the model's calls of a notebook tool and an MCP
    // tool run (the notebook row is stored, the server's answer goes back to the model).
    void chatPipelineDeclaresSwitchedOnTools() {
        ChatPipelineLinks::resetForTests();
        registerAgentServices();
        // A failed check returns from the function early, so the wiring is undone by a guard.
        // Being declared before the other locals, it runs after they have been destroyed.
        const auto unwire = qScopeGuard([] {
            AIServiceFactory::registerAgentBuilder({});
            ChatPipelineLinks::resetForTests();
        });
        // The first two stand in for MCP servers that must not be contacted. They need no answers,
        // because only their request counts are checked.
        FakeHttpServer off, idle, model;
        QVERIFY(off.start() && idle.start() && model.start());
        StorageService storage(Preferences::instance());
        // The real server is active and switched on, "off" is active but switched off in the chat,
        // and "idle" is switched on but inactive.
        wait(storage.mcpServers().insertMcpServer(serverRow("ev", m_url, 1)));
        wait(storage.mcpServers().insertMcpServer(serverRow("off", off.url("/mcp"), 1)));
        wait(storage.mcpServers().insertMcpServer(serverRow("idle", idle.url("/mcp"), 0)));

        // Both calls come in one model turn, so the follow-up request must carry two answers, for
        // c1 and then c2.
        const Json calls = Json::array(
            {toolCall("c1", "echo", Json{{"message", "hi"}}),
             toolCall("c2", "character_notebook", Json{{"action", "set"}, {"key", "Alice"}, {"value", "brave"}})});
        const Json calling = Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}};
        model.on("POST", "/v1/chat/completions",
                 QList<Response>{Response::json(turn(calling)),
                                 Response::json(turn(Json{{"role", "assistant"}, {"content", "done"}}))});

        Json record = Json::object();
        record["id"] = "chat-tools";
        record["title"] = "Tools";
        record["api"] = Json::object({{"id", "api-1"},
                                      {"apiSpec", "openai"},
                                      {"apiKey", TestKit::markerSecret(7).toStdString()},
                                      {"apiBaseUrl", model.url("/v1").toString().toStdString()},
                                      {"chatModel", "m"},
                                      {"agentMode", "true"}});
        // The queued answers are whole JSON completions, not event streams, so the chat has to ask
        // without streaming.
        record["stream_enabled"] = false;
        record["enable_time_prompt"] = false;
        record["pinned_buttons"] = Json::array();
        // The notebook that is switched off here must be missing from the declared tools, which
        // the exact comparison below checks.
        record["enabled_tools"] = Json::object(
            {{"calculator", true}, {"character_notebook", true}, {"scene_notebook", false}});
        record["enabled_mcp_servers"] = Json::object({{"ev", true}, {"off", false}, {"idle", true}});
        wait(storage.chats().saveChatRecord(record));

        // Managers are looked up by chat id, so this one has to be released under the same id at
        // the end.
        auto manager = MessageManager::instance(QStringLiteral("chat-tools"));
        auto pipeline = makeChatPipeline(record, manager, Preferences::instance());
        TestView view;
        pipeline->attachView(&view);
        wait(pipeline->initServices());
        QVERIFY(pipeline->chatService());
        view.input = QStringLiteral("go");
        wait(pipeline->sendMessage(view.outgoing()));
        QVERIFY2(view.errors.isEmpty(), qPrintable(view.errors.join('\n')));
        // The stored messages are polled until they match, rather than read once. Only the
        // question and the final answer appear; the turn with the tool calls isn't among them.
        QVERIFY(TestKit::waitFor([&] {
            return contents(wait(manager->getAllMessages())) == QStringList{"go", "done"};
        }));

        QCOMPARE(model.requests().size(), 2);
        const Json first = Json::parse(model.requests()[0].body.toStdString());
        QStringList declared;
        for (const Json &t : first["tools"])
            declared << QString::fromStdString(t["function"]["name"].get<std::string>());
        QStringList served;
        {
            // The expected names are read from the server itself through a separate client, so the
            // test doesn't depend on which tools the reference server offers beyond echo.
            auto c = client();
            for (const auto &tool : wait(c->listTools())) served << tool.name;
            wait(c->close());
        }
        QVERIFY(served.contains(QStringLiteral("echo")));
        // Two built-in names followed by the server's list in its own order. The exact match also
        // rules out duplicates and the switched-off notebook.
        QStringList expected = QStringList{"calculator", "character_notebook"} + served;
        QCOMPARE(declared, expected); // each once: built-in first, then the server's
        QCOMPARE(off.requests().size() + idle.requests().size(), 0);

        const Json second = Json::parse(model.requests()[1].body.toStdString());
        QStringList results;
        // The follow-up request also holds the user's and the assistant's messages, so the tool
        // answers are picked out by role.
        for (const Json &m : second["messages"])
            if (m.value("role", std::string()) == "tool")
                results << QString::fromStdString(m["content"].get<std::string>());
        QCOMPARE(results.size(), 2);
        // The answers keep the order of the calls: c1 is the echo and c2 the notebook.
        QCOMPARE(results[0], QStringLiteral(R"({"result":"Echo: hi"})"));
        QVERIFY2(results[1].contains(QLatin1String("\"success\":true")), qPrintable(results[1]));
        DbService db;
        QStringList keys;
        // The model's call gave no category; the row it set is found under "character" for this
        // chat, with the key "Alice".
        for (const Json &row : wait(db.notebook().getKvDataByCategory("chat-tools", "character")))
            keys << str(row, "key");
        QCOMPARE(keys, QStringList{"Alice"});

        // The view is declared after the pipeline and so is destroyed first. Detaching it keeps
        // the pipeline from holding a pointer to a dead view.
        pipeline->attachView(nullptr);
        pipeline->dispose();
        MessageManager::releaseInstance(QStringLiteral("chat-tools"));
        // Disposing only starts the closing of the sessions, so the test stays until the last
        // exchange has ended.
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }
};

KOVRA_TEST_MAIN(TestMcpEverything)
#include "tst_mcp_everything.moc"
