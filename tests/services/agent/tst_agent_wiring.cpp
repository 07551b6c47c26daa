// Agent mode as the application wires it: the summary agent, and a chat pipeline whose chat and
// picture agents declare the switched-on, active MCP server's tools once, calls them and closes the
// sessions when the pipeline is disposed.

#include "FakeMcpServer.h"
#include "PipelineFakes.h"

#include "services/agent/AgentWiring.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/mcp/McpClient.h"
#include "services/storage/StorageService.h"

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {
// One row in the shape of a stored MCP server. The flag goes in as an integer, 1 or 0, and is
// separate from the per-chat switch in enabled_mcp_servers: a server has to pass both.
Json serverRow(const char *id, const char *name, const QUrl &url, int active) {
    return Json::object({{"id", id},
                         {"name", name},
                         {"url", url.toString().toStdString()},
                         {"headers", nullptr},
                         {"is_active", active},
                         {"created_at", "2024-01-01T00:00:00.000"},
                         {"updated_at", "2024-01-01T00:00:00.000"}});
}

// A model answer that asks for one tool call instead of giving text. The arguments travel as JSON
// text inside the JSON, so an empty argument object is the string "{}".
QByteArray callTurn(const char *name) {
    Json call = Json{{"id", "c1"}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", "{}"}}}};
    return QByteArray::fromStdString(Json{
        {"choices",
         Json::array({Json{
             {"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})}}
                                         .dump());
}

QByteArray textTurn(const char *text) {
    return QByteArray::fromStdString(
        Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}}.dump());
}

AIChatRequest userRequest() {
    AIChatRequest r;
    r.messages = {AIMessage{AIMessageRole::user, "U", std::nullopt}};
    return r;
}
} // namespace

class TestAgentWiring : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_model;

    // Built anew on each call because the base URL comes from m_model, which init replaces for
    // each test. It can only be called once init has started that server.
    Json api() {
        Json a = Json::object();
        a["id"] = "api-1";
        a["apiSpec"] = "openai";
        a["apiKey"] = TestKit::markerSecret(5).toStdString();
        a["apiBaseUrl"] = m_model->url("/v1").toString().toStdString();
        a["chatModel"] = "m";
        a["agentMode"] = "1";
        return a;
    }
    // The model server's requests are indexed in order of arrival and the index isn't checked, so
    // await the completion that sends request i before reading it.
    Json body(int i) { return Json::parse(m_model->requests()[i].body.toStdString()); }

private slots:
    // The pipeline links and the agent builder are process-wide. The reset comes before
    // registerAgentServices, so what that registers stays in place for the test.
    void init() {
        TestKit::freshHome();
        ChatPipelineLinks::resetForTests();
        registerAgentServices();
        m_model = std::make_unique<FakeHttpServer>();
        QVERIFY(m_model->start());
    }
    // Puts an empty agent builder back and clears the links, so nothing registered here reaches a
    // later test.
    void cleanup() {
        m_model.reset();
        AIServiceFactory::registerAgentBuilder({});
        ChatPipelineLinks::resetForTests();
    }

    // The same api() config, with agentMode on, still yields a request without a "tools" key when
    // it builds the summary service.
    void summaryAgentHasNoTools() {
        m_model->on("POST", "/v1/chat/completions", Response::json(textTurn("sum")));
        auto summary = wait(AIServiceFactory::createSummaryServiceAsync(api()));
        QCOMPARE(wait(summary->createChatCompletion(userRequest())).content, QStringLiteral("sum"));
        QVERIFY(!body(0).contains("tools"));
    }

    void pipelineDeclaresActiveSwitchedOnServersOnce() {
        // The three servers cover the cases: A is active and switched on, B is active but switched
        // off, C is switched on but inactive. Only A may be contacted.
        FakeMcpServer a, b, c;
        a.session = QStringLiteral("sA");
        QVERIFY(a.start() && b.start() && c.start());
        StorageService storage(Preferences::instance());
        wait(storage.mcpServers().insertMcpServer(serverRow("A", "A", a.url(), 1)));
        // Answers are used up in order: the chat's first request gets the echo call, its follow-up
        // gets "done", and the picture model gets "vision". Hence body(0) and body(1) belong to
        // the chat and body(2) to the picture agent.
        m_model->on("POST", "/v1/chat/completions",
                    QList<Response>{Response::json(callTurn("echo")), Response::json(textTurn("done")),
                                    Response::json(textTurn("vision"))});

        Json r = Json::object();
        r["id"] = "chat-1";
        r["api"] = api();
        // A name other than the chat model's "m", so that the third request shows which model it
        // was sent for.
        r["api"]["visionModel"] = "vm";
        r["pinned_buttons"] = Json::array();
        r["enabled_mcp_servers"] = Json::object({{"A", true}, {"B", false}, {"C", true}});
        PipelineRig rig(r);
        rig.data->mcpServers = {serverRow("A", "A", a.url(), 1), serverRow("B", "B", b.url(), 1),
                                serverRow("C", "C", c.url(), 0)};
        wait(rig.pipeline->initServices());
        QCOMPARE(a.initializes, 1);
        QCOMPARE(b.http.requests().size() + c.http.requests().size(), 0);
        // Closing may still be under way when initServices returns, so the count is waited for,
        // not compared at once.
        QVERIFY(TestKit::waitFor([&] { return a.deletes == 1; })); // the listing's session is closed

        {
            // The scope ends the test's own handle on the service before the pipeline is disposed
            // below.
            const auto chat = rig.pipeline->chatService();
            QVERIFY(chat);
            QCOMPARE(wait(chat->createChatCompletion(userRequest())).content, QStringLiteral("done"));
        }
        QStringList declared;
        // Kept in a named value because looping over body(0)["tools"] directly would leave the
        // loop reading from a destroyed temporary.
        const Json first = body(0);
        for (const Json &t : first["tools"])
            declared << QString::fromStdString(t["function"]["name"].get<std::string>());
        QCOMPARE(declared, QStringList{"echo"});
        const Json second = body(1);
        // The last message of the follow-up request is the tool's answer, handed to the model as
        // JSON text.
        QCOMPARE(QString::fromStdString(second["messages"].back()["content"].get<std::string>()),
                 QStringLiteral(R"({"result":"ok"})"));
        // One session was opened for the listing and a second one for the echo call.
        QCOMPARE(a.initializes, 2);

        // The picture model's agent declares the same tools, once.
        {
            const auto vision = rig.pipeline->visionService();
            QVERIFY(vision);
            QCOMPARE(wait(vision->createChatCompletion(userRequest())).content, QStringLiteral("vision"));
        }
        const Json third = body(2);
        QCOMPARE(QString::fromStdString(third["model"].get<std::string>()), QStringLiteral("vm"));
        QStringList visionDeclared;
        for (const Json &t : third["tools"])
            visionDeclared << QString::fromStdString(t["function"]["name"].get<std::string>());
        QCOMPARE(visionDeclared, QStringList{"echo"});
        rig.pipeline->dispose();
        // The first delete ended the listing's session; disposing the pipeline ends the one the
        // call opened, which makes two.
        QVERIFY(TestKit::waitFor([&] { return a.deletes == 2; }));
        // The in-flight count is static, so it is drained here while the fake servers still exist.
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }

    // The settings hand back each switch at once: a set-up still listing a server that was
    // switched off since ends after the newer one and leaves its tools out.
    void overtakenSetUpKeepsNothing() {
        FakeMcpServer a;
        // Long enough to keep the first set-up waiting on its listing while the second one starts
        // and ends.
        a.answerDelayMs = 1500;
        QVERIFY(a.start());
        m_model->on("POST", "/v1/chat/completions", Response::json(textTurn("done")));
        Json r = Json::object();
        r["id"] = "chat-2";
        r["api"] = api();
        r["pinned_buttons"] = Json::array();
        r["enabled_mcp_servers"] = Json::object({{"A", true}});
        PipelineRig rig(r);
        rig.data->mcpServers = {serverRow("A", "A", a.url(), 1)};
        bool firstDone = false;
        // The pipeline and the flag are parameters, not captures: the coroutine frame keeps its
        // parameters, while captures would die with the temporary lambda at the first suspension.
        auto first = [](std::shared_ptr<ChatPipeline> p, bool *done) -> QCoro::Task<> {
            co_await p->initServices();
            *done = true;
        }(rig.pipeline, &firstDone);
        // Once A has been contacted, the first set-up has already acted on the old switch, so the
        // change below really overtakes it.
        QVERIFY(TestKit::waitFor([&] { return a.initializes == 1; }));
        r["enabled_mcp_servers"] = Json::object({{"A", false}});
        rig.change([&](ChatPageSettings &s) { s.chatRecord = r; });
        wait(rig.pipeline->initServices());
        // Without this wait the check for missing tools could pass merely because the older set-up
        // had not finished yet.
        QVERIFY(TestKit::waitFor([&] { return firstDone; }));
        {
            const auto chat = rig.pipeline->chatService();
            QVERIFY(chat);
            QCOMPARE(wait(chat->createChatCompletion(userRequest())).content, QStringLiteral("done"));
        }
        QVERIFY(!body(0).contains("tools"));
        rig.pipeline->dispose();
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }
};

KOVRA_TEST_MAIN(TestAgentWiring)
#include "tst_agent_wiring.moc"
