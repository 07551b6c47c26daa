// The tool test of one chat: the initialisation log with and without MCP servers (invalid,
// silent and answering ones), the normal and the stream test against a local model server,
// failures without the key, the busy rule and closing in the middle.

#include "FakeMcpServer.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/http/HttpClient.h"
#include "services/mcp/McpClient.h"
#include "services/mcp/McpServerService.h"
#include "services/storage/StorageService.h"
#include "services/tool_test/ToolTestSession.h"
#include "services/tools/UtilityTools.h"
#include "services/tools/WebScrapeTool.h"

#include <QRegularExpression>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// Stands in for the app's tool sources, so the tool count in the log is known: two basic tools,
// and the search tool as a third when indexed is true.
ToolTestSession::Catalogue fakeCatalogue(bool indexed = false) {
    ToolTestSession::Catalogue c;
    c.chatTools = [](QString) -> QCoro::Task<QList<ToolDefinition>> {
        co_return QList<ToolDefinition>{UtilityTools::createCalculatorTool(), WebScrapeTool::createWebScrapingTool()};
    };
    // The captured flag lives in the lambda, not in the coroutine's frame. It is read before any
    // suspension; with a co_await in front of it, the catalogue would have to outlive the task.
    c.fullTextAvailable = [indexed](QString) -> QCoro::Task<bool> { co_return indexed; };
    c.fullTextTool = [](QString) {
        ToolDefinition t;
        t.name = QStringLiteral("search_chat_history");
        t.description = QStringLiteral("search");
        t.handler = [](Json) -> QCoro::Task<Json> { co_return Json{{"success", true}}; };
        return t;
    };
    return c;
}

// The messages without their "HH:mm:ss " time.
QStringList messages(const ToolTestSession &session) {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    QStringList out;
    for (const QString &line : session.logs()) {
        // A line without a time is marked, not dropped, so the comparison in the test fails and
        // shows which line it was. The prefix is 9 characters, 8 for the time and 1 for the blank,
        // hence mid(9).
        if (!time.match(line).hasMatch()) out << QStringLiteral("<no time>") + line;
        else out << line.mid(9);
    }
    return out;
}

// Builds a row in the form the storage takes: is_active is 1 or 0, not a bool, and headers is
// null. The created time matters to the caller, since servers are listed newest first.
Json mcpRow(const QString &id, const QString &name, const QString &url, bool active, const QString &created) {
    return Json{{"id", fromQString(id)},
                {"name", fromQString(name)},
                {"url", fromQString(url)},
                {"headers", Json()},
                {"is_active", active ? 1 : 0},
                {"created_at", fromQString(created)},
                {"updated_at", fromQString(created)}};
}

// A model reply that carries both text and a tool call. The arguments are a string holding JSON,
// as the chat completions format has it, not a nested object. The agent has to run the calculator
// and ask the model again, which is why normalTest queues a second reply.
QByteArray firstTurn() {
    const Json call = Json{
        {"id", "call1"},
        {"type", "function"},
        {"function", Json{{"name", "calculator"}, {"arguments", R"({"operation":"add","a":2,"b":3})"}}}};
    return QByteArray::fromStdString(Json{
        {"choices",
         Json::array(
             {Json{{"index", 0},
                   {"message", Json{{"role", "assistant"}, {"content", "S1"}, {"tool_calls", Json::array({call})}}}}})}}
                                         .dump());
}

// A reply without tool calls, which ends the agent's round.
QByteArray textTurn(const char *text) {
    return QByteArray::fromStdString(
        Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}}.dump());
}

} // namespace

// Each test function gets its own model server from init(). The sessions are locals of the test
// functions, so they are gone before cleanup() takes the server away.
class TestToolTestSession : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_model;

    // Reads the address of m_model, so it can only be called once init() has started the server.
    // The key is the marker that failureHidesTheKey later searches the log for. Without withModel
    // there is no chatModel, which leaves the choice of model to the session's default.
    Json config(bool withModel = false) {
        Json c = Json{{"apiSpec", "openai"},
                      {"apiKey", TestKit::markerSecret(5).toStdString()},
                      {"apiBaseUrl", m_model->url(QStringLiteral("/v1")).toString().toStdString()},
                      {"agentMode", "true"}};
        if (withModel) c["chatModel"] = "m";
        return c;
    }
    // Returns after the initialisation has run to its end, so its lines are already in the log.
    // Tests that care about later lines note the log's size first and compare from there.
    std::unique_ptr<ToolTestSession> initialized(bool withModel = false) {
        auto session = std::make_unique<ToolTestSession>(QStringLiteral("c1"), config(withModel), fakeCatalogue());
        wait(session->initialize());
        return session;
    }
    // Must be called before initialized(), because the session looks up the servers while it
    // initialises.
    void store(const Json &row) {
        StorageService storage(Preferences::instance());
        wait(storage.mcpServers().insertMcpServer(row));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        HttpSettings::reset();
        // A new server for each test also starts the request count at zero, and several tests
        // compare that count.
        m_model = std::make_unique<FakeHttpServer>();
        QVERIFY(m_model->start());
    }
    // Runs after a failed check as well, so the 1200 ms limit of serversOneAfterAnother cannot
    // leak into the next test. Open MCP exchanges are waited for, since the count is shared by the
    // whole process and a leftover would disturb a later test.
    void cleanup() {
        McpServerService::setListTimeoutMsForTests(0);
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
        m_model.reset();
    }

    void initialisationWithoutServers() {
        auto session = initialized();
        // The whole log in order: first the built-in tools and their agent, then the MCP servers,
        // then the hint. With no MCP tools the second agent is skipped, but the initialisation
        // still ends normally.
        QCOMPARE(messages(*session),
                 (QStringList{
                     "🔧 Init tool test service...",
                     "✅ Added 2 basic tools",
                     "🔍 Full text search available: ❌",
                     "📋 Total tools: 2",
                     "  1. calculator: Perform basic mathematical calculations",
                     "  2. scrape_webpage: Scrape the content of a specified web page and convert it to Markdown format",
                     "🎯 Built-in tool AgentService created successfully!",
                     "🔌 Init MCP tools...",
                     "📡 Found 0 active MCP servers",
                     "📋 Total MCP tools: 0",
                     "⚠️ No available MCP tools, skipping MCP AgentService creation",
                     "💡 Now you can input test prompt, for example:\n\n- \"What time is it?\"\n- \"Calculate 15 * "
                     "27\"\n- \"Search for content about tools in our conversation\"",
                 }));
        QVERIFY(!session->isBusy());
        QVERIFY(session->hasAgent(ToolTestSession::BuiltIn));
        QVERIFY(!session->hasAgent(ToolTestSession::Mcp));
        QCOMPARE(session->builtInTools().size(), 2);
        QCOMPARE(ToolTestSession::colorOf(session->logs().at(2)), ToolTestSession::LineColor::Red);
    }

    void initialisationInChinese() {
        QVERIFY(TestKit::switchLanguage("zh"));
        auto session = initialized();
        const QStringList lines = messages(*session);
        // The icon is part of the translated text: a wrench here, a clipboard in the English line.
        // As colorOf goes by the icons, a translation can change a line's colour.
        QVERIFY(lines.contains(QStringLiteral("🔧 总共获取了 0 个MCP工具")));
        QVERIFY(lines.contains(QStringLiteral("✅ 已添加基础工具: 2 个")));
        QVERIFY(lines.contains(QStringLiteral("⚠️ 没有可用的MCP工具，跳过MCP AgentService创建")));
    }

    void indexedChatGetsTheSearchTool() {
        auto session = std::make_unique<ToolTestSession>(QStringLiteral("c1"), config(), fakeCatalogue(true));
        wait(session->initialize());
        const QStringList lines = messages(*session);
        QVERIFY(lines.contains(QStringLiteral("🔍 Full text search available: ✅")));
        QVERIFY(lines.contains(QStringLiteral("✅ Added 1 full text search tool")));
        QVERIFY(lines.contains(QStringLiteral("📋 Total tools: 3")));
        QCOMPARE(session->builtInTools().last().name, QStringLiteral("search_chat_history"));
    }

    // Three active servers are asked in turn, and each ends differently: X has an address that is
    // refused, Y answers too late, Z delivers. A failure must not stop the servers after it. W has
    // the newest date but is inactive, so it appears neither in the count nor in the log.
    void serversOneAfterAnother() {
        FakeMcpServer silent, answering;
        // The listing's time limit must part the two servers on a loaded machine too.
        silent.answerDelayMs = 4000;
        answering.pages = {
            Json::array({Json{{"name", "echo"}, {"description", "say"}, {"inputSchema", Json{{"type", "object"}}}},
                         Json{{"name", "add"}, {"description", "sum"}, {"inputSchema", Json{{"type", "object"}}}}})};
        QVERIFY(silent.start());
        QVERIFY(answering.start());
        // Newest first: X, Y, Z; W is not active.
        store(mcpRow("w", "W", answering.url().toString(), false, "2024-01-04T00:00:00.000"));
        store(mcpRow("x", "X", "ftp://x/mcp", true, "2024-01-03T00:00:00.000"));
        store(mcpRow("y", "Y", silent.url().toString(), true, "2024-01-02T00:00:00.000"));
        store(mcpRow("z", "Z", answering.url().toString(), true, "2024-01-01T00:00:00.000"));
        // Has to be set before the session initialises, as the listing happens there. Y answers
        // after 4000 ms, so it misses the limit by 2800 ms, while Z has the full 1200 ms to reply.
        McpServerService::setListTimeoutMsForTests(1200);
        auto session = initialized();
        const QStringList lines = messages(*session);
        const int found = lines.indexOf(QStringLiteral("📡 Found 3 active MCP servers"));
        QVERIFY(found > 0);
        // Twelve lines: two for X, three for Y, four for Z and three to finish. The line
        // "Connected to server" comes before the outcome is known, so X has it too. Tool
        // descriptions get the server's name in front. Expecting lines.last() as the twelfth
        // proves that nothing follows the hint, without repeating its text.
        QCOMPARE(lines.mid(found + 1, 12), (QStringList{
                                               "🔗 Connected to server: X (ftp://x/mcp)",
                                               "❌ Connect server X failed: Invalid URL: ftp://x/mcp",
                                               "🔗 Connected to server: Y (" + silent.url().toString() + ")",
                                               "⏰ Server Y timeout",
                                               "⚠️ Server Y has no tools",
                                               "🔗 Connected to server: Z (" + answering.url().toString() + ")",
                                               "✅ Got 2 MCP tools from Z",
                                               "  • echo: Z: say",
                                               "  • add: Z: sum",
                                               "📋 Total MCP tools: 2",
                                               "🎯 MCP AgentService created successfully!",
                                               lines.last(),
                                           }));
        // One server with tools is enough for the MCP agent, even when the two before it gave
        // none.
        QVERIFY(session->hasAgent(ToolTestSession::Mcp));
        // Both sessions are closed: the answered one at once, the late one when its answer came.
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }

    void normalTest() {
        // The replies are used up in order, one per request: the tool call first, then the closing
        // text.
        m_model->on("POST", "/v1/chat/completions",
                    QList<Response>{Response::json(firstTurn()), Response::json(textTurn("S2"))});
        auto session = initialized();
        const int before = int(session->logs().size());
        int finished = 0;
        connect(session.get(), &ToolTestSession::testFinished, this, [&finished] { ++finished; });
        wait(session->testTool(ToolTestSession::BuiltIn, QStringLiteral(" 2+3? ")));
        // The prompt is logged without its blanks. S1 and S2 come from two model replies but are
        // joined into one response, and testFinished comes once for the whole test, not once per
        // reply.
        QCOMPARE(messages(*session).mid(before),
                 (QStringList{"🚀 Start testing, user input: 2+3?", "📡 Send request to Agent...",
                              "✅ Received response: S1S2", "📄 AI response: S1S2"}));
        QCOMPARE(finished, 1);
        QCOMPARE(m_model->requests().size(), 2);
        // The first request is the one the session built itself; the second already carries the
        // tool's result.
        const Json body = Json::parse(m_model->requests().first().body.toStdString());
        QCOMPARE(QString::fromStdString(body["model"].get<std::string>()), QStringLiteral("gpt-4o-mini"));
        QCOMPARE(QString::fromStdString(body["messages"][0]["role"].get<std::string>()), QStringLiteral("system"));
        QCOMPARE(QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
                 ToolTestSession::testSystemPrompt());
        QVERIFY(ToolTestSession::testSystemPrompt().startsWith(QStringLiteral("You are a smart assistant")));
        QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()), QStringLiteral("2+3?"));
        // The member must be absent, not null. The checks below ask testRequest directly for the
        // same defaults and for a configured model, without a server in between.
        QVERIFY(!body.contains("temperature"));
        QCOMPARE(ToolTestSession::testRequest(config(), "x").model, QStringLiteral("gpt-4o-mini"));
        QCOMPARE(ToolTestSession::testRequest(config(true), "x").model, QStringLiteral("m"));
        QVERIFY(!ToolTestSession::testRequest(config(), "x").temperature);
    }

    void streamTest() {
        const QList<QByteArray> first = {
            R"({"choices":[{"index":0,"delta":{"content":"S1"}}]})",
            R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call1","function":{"name":"calculator","arguments":"{\u0022operation\u0022:\u0022add\u0022,\u0022a\u0022:2,\u0022b\u0022:3}"}}]}}]})",
            "[DONE]"};
        const QList<QByteArray> second = {R"({"choices":[{"index":0,"delta":{"content":"S2"}}]})", "[DONE]"};
        m_model->on("POST", "/v1/chat/completions",
                    QList<Response>{Response::sse(first, {}, false, 5), Response::sse(second, {}, false, 5)});
        auto session = initialized();
        const int before = int(session->logs().size());
        wait(session->testStreamMode(ToolTestSession::BuiltIn, QStringLiteral("2+3?")));
        // Each piece of text gets its own line and the tool call between them gets none. Two
        // closing lines follow, the first without text and the second with all the pieces joined.
        QCOMPARE(messages(*session).mid(before),
                 (QStringList{"📡 Send stream request to Agent...", "📤 Stream content: S1", "📤 Stream content: S2",
                              "✅ Stream response done", "✅ Stream response done: S1S2"}));
        QVERIFY(!session->isBusy());
    }

    void failureHidesTheKey() {
        // The server repeats the key in its error body, the way a real one might, so the key would
        // reach the log if the error were copied as it came.
        m_model->on("POST", "/v1/chat/completions",
                    Response::json(QByteArray("{\"error\":\"bad key ") + TestKit::markerSecret(5).toUtf8() + "\"}", 401));
        auto session = initialized();
        const int before = int(session->logs().size());
        wait(session->testTool(ToolTestSession::BuiltIn, QStringLiteral("hi")));
        const QStringList lines = messages(*session).mid(before);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.last().startsWith(QStringLiteral("❌ Test failed: ")), qPrintable(lines.last()));
        // The whole log is searched, not just the lines of this test run, so the initialisation
        // must not show the key either.
        QVERIFY(!session->logs().join('\n').contains(TestKit::markerSecret(5)));
        QVERIFY(!session->logs().join('\n').contains(QStringLiteral("StackTrace")));
        // The busy state has to end on failure too, or the session would refuse further tests.
        QVERIFY(!session->isBusy());
    }

    void refusalsWithoutBecomingBusy_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("color");
        // Tab 0 has an agent, so the blank prompt is the only reason to refuse.
        QTest::newRow("blank") << "en" << 0 << "   "
                               << "⚠️ Please input test prompt" << int(ToolTestSession::LineColor::Orange);
        QTest::newRow("no mcp agent en") << "en" << 1 << "hi"
                                         << "❌ AgentService not initialized" << int(ToolTestSession::LineColor::Red);
        // The same refusal as the row above, but the Chinese text starts with a warning sign
        // instead of a cross, and so it is orange and not red.
        QTest::newRow("no mcp agent zh") << "zh" << 1 << "hi"
                                         << "⚠️ AgentService 未初始化"
                                         << int(ToolTestSession::LineColor::Orange);
    }
    void refusalsWithoutBecomingBusy() {
        QFETCH(QString, language);
        QFETCH(int, tab);
        QFETCH(QString, prompt);
        QFETCH(QString, line);
        QFETCH(int, color);
        QVERIFY(TestKit::switchLanguage(language));
        auto session = initialized();
        int busy = 0;
        // Connected after the initialisation, so only changes caused by the two calls below are
        // counted. A refusal must come before the busy state is set, not set it and take it back.
        connect(session.get(), &ToolTestSession::busyChanged, this, [&busy] { ++busy; });
        wait(session->testTool(tab, prompt));
        wait(session->testStreamMode(tab, prompt));
        QCOMPARE(busy, 0);
        QCOMPARE(messages(*session).last(), line);
        QCOMPARE(int(ToolTestSession::colorOf(session->logs().last())), color);
        QCOMPARE(m_model->requests().size(), 0);
    }

    // The icons have a rank that does not depend on their place in the line: cross, check mark,
    // wrench, warning sign. In the green row the wrench comes first and still loses to the check
    // mark. A line with none of the four is white.
    void colours_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("color");
        QTest::newRow("red first") << "✅ ❌ 🔧" << int(ToolTestSession::LineColor::Red);
        QTest::newRow("green") << "🔧 ✅" << int(ToolTestSession::LineColor::Green);
        QTest::newRow("blue") << "⚠️ 🔧" << int(ToolTestSession::LineColor::Blue);
        QTest::newRow("orange") << "⚠️ x" << int(ToolTestSession::LineColor::Orange);
        QTest::newRow("plain") << "📡 x" << int(ToolTestSession::LineColor::White);
    }
    void colours() {
        QFETCH(QString, line);
        QFETCH(int, color);
        QCOMPARE(int(ToolTestSession::colorOf(line)), color);
    }

    void clearAndCloseDropLines() {
        m_model->on("POST", "/v1/chat/completions", Response::held());
        auto session = initialized();
        session->clearLogs();
        QVERIFY(session->logs().isEmpty());
        m_model->clearRoutes();
        m_model->on("POST", "/v1/chat/completions", Response::held());
        // Waiting for the task here would hang, because the reply is held back. The next check
        // also shows that the session is busy as soon as the call returns, before any events are
        // processed.
        fireAndForget(session->testStreamMode(ToolTestSession::BuiltIn, QStringLiteral("hi")));
        QVERIFY(session->isBusy());
        // The request must have reached the server before close(), or there would be no open
        // exchange to break off.
        QVERIFY(m_model->waitForRequests(1));
        session->close();
        QVERIFY(TestKit::waitFor([&] { return m_model->clientClosesMidReply() == 1; }));
        // The log was cleared before, so this one line is all the run has left: breaking off the
        // request must not add a failure line after close().
        QCOMPARE(messages(*session), QStringList{"📡 Send stream request to Agent..."});
        // Events still queued from the broken request run after the session is gone, so a callback
        // that touches it would show up here.
        session.reset();
        QVERIFY(TestKit::flushEvents());
    }
};

KOVRA_TEST_MAIN(TestToolTestSession)
#include "tst_tool_test_session.moc"
