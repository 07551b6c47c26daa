// Set-up of a chat page's pipeline: agent mode, the picture service, limits under an override,
// the draft, and the chat's tools from their sources.

#include "PipelineFakes.h"

#include "core/LogHandler.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/StorageService.h"

#include <QCoro/QCoroTimer>
#include <QTest>

namespace {

struct Built {
    AIApiSpec spec;
    QString key;
    QString base;
    QString model;
};

class NullService : public AIService {
public:
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
    AIStream createChatCompletionStream(AIChatRequest) override { return AIStream(); }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override { ++disposals(); }
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
    static int &disposals() {
        static int n = 0;
        return n;
    }
};

Json apiConfig() {
    Json api = Json::object();
    api["id"] = "api-1";
    api["apiSpec"] = "claude";
    api["apiKey"] = "chat-key-1";
    api["apiBaseUrl"] = "http://127.0.0.1:9/v1";
    api["chatModel"] = "chat-model";
    return api;
}

Json record(const Json &api) {
    Json r = Json::object();
    r["id"] = "chat-1";
    r["api"] = api;
    r["pinned_buttons"] = Json::array({"search"});
    return r;
}

Json tool(const char *name) { return Json::object({{"name", name}, {"description", std::string(name) + " tool"}}); }

} // namespace

class TestChatPipelineSetup : public QObject {
    Q_OBJECT
private slots:
    void init() {
        TestKit::freshHome();
        ChatPipelineLinks::resetForTests();
        m_built.clear();
        m_agentCalls.clear();
        AIServiceFactory::replaceInstanceBuilder([this](AIApiSpec spec, const QString &key, const QString &base,
                                                        std::optional<Json>, std::optional<QString> model) {
            m_built.append(Built{spec, key, base, model.value_or(QString())});
            return std::unique_ptr<AIService>(new NullService);
        });
        ChatPipelineLinks::registerAgentFactory(
            [this](Json config, Json options) -> QCoro::Task<std::unique_ptr<AIService>> {
                m_agentCalls.append(std::make_pair(config, options));
                co_return std::unique_ptr<AIService>(new NullService);
            });
    }
    void cleanup() {
        AIServiceFactory::replaceInstanceBuilder({});
        AIServiceFactory::registerAgentBuilder({});
        ChatPipelineLinks::resetForTests();
        setLogCapture({});
    }

    void agentMode_data();
    void agentMode();
    void pictureService_data();
    void pictureService();
    void replacedServicesAreDisposed();
    void overrideAndDraft();
    void chatTools();
    void searchToolNeedsBothSwitches();

private:
    QList<Built> m_built;
    QList<std::pair<Json, Json>> m_agentCalls;
};

void TestChatPipelineSetup::agentMode_data() {
    QTest::addColumn<QString>("value"); // JSON
    QTest::addColumn<bool>("agent");
    QTest::newRow("\"True\"") << R"("True")" << false;
    QTest::newRow("1") << "1" << false;
    QTest::newRow("\"true\"") << R"("true")" << true;
    QTest::newRow("\"1\"") << R"("1")" << true;
    QTest::newRow("true") << "true" << true;
}

void TestChatPipelineSetup::agentMode() {
    QFETCH(QString, value);
    QFETCH(bool, agent);
    AIServiceFactory::registerAgentBuilder(
        [](Json) -> QCoro::Task<std::unique_ptr<AIService>> { co_return std::unique_ptr<AIService>(new NullService); });
    Json api = apiConfig();
    api["agentMode"] = *parseJson(value);
    ChatPipelineLinks::registerToolSource(
        {[](QString) -> QCoro::Task<Json> { co_return Json::array({tool("calc")}); }, {}, {}});
    Json r = record(api);
    r["enabled_tools"] = Json::object({{"calc", true}});
    PipelineRig rig(r);
    TestKit::wait(rig.pipeline->initServices());
    QCOMPARE(m_agentCalls.size(), agent ? 1 : 0);
    QVERIFY(rig.pipeline->chatService() && rig.pipeline->summaryService());
    if (agent) QVERIFY(m_agentCalls[0].second["tools"] == Json::array({tool("calc")}));
    else QCOMPARE(m_built.size(), 2);
}

void TestChatPipelineSetup::pictureService_data() {
    QTest::addColumn<QString>("visionModel");
    QTest::addColumn<QString>("visionKey");
    QTest::addColumn<QString>("visionSpec");
    QTest::addColumn<bool>("built");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("spec");
    QTest::newRow("empty model: none") << ""
                                       << "v-key-1"
                                       << "openai" << false << "" << 0;
    QTest::newRow("empty key: chat key") << "eye"
                                         << ""
                                         << "gemini" << true << "chat-key-1" << int(AIApiSpec::gemini);
    QTest::newRow("default spec: chat protocol") << "eye"
                                                 << "v-key-1"
                                                 << "default" << true << "v-key-1" << int(AIApiSpec::claude);
}

void TestChatPipelineSetup::pictureService() {
    QFETCH(QString, visionModel);
    QFETCH(QString, visionKey);
    QFETCH(QString, visionSpec);
    QFETCH(bool, built);
    QFETCH(QString, key);
    QFETCH(int, spec);
    Json api = apiConfig();
    api["visionModel"] = fromQString(visionModel);
    api["visionApiKey"] = fromQString(visionKey);
    api["visionApiSpec"] = fromQString(visionSpec);
    PipelineRig rig(record(api));
    TestKit::wait(rig.pipeline->initServices());
    QCOMPARE(bool(rig.pipeline->visionService()), built);
    QCOMPARE(m_built.size(), built ? 3 : 2);
    if (built) {
        QCOMPARE(m_built[2].key, key);
        QCOMPARE(int(m_built[2].spec), spec);
    }
}

void TestChatPipelineSetup::replacedServicesAreDisposed() {
    NullService::disposals() = 0;
    PipelineRig rig(record(apiConfig()));
    TestKit::wait(rig.pipeline->initServices());
    QCOMPARE(NullService::disposals(), 0);
    TestKit::wait(rig.pipeline->initServices());
    QCOMPARE(NullService::disposals(), 2);
    rig.pipeline->dispose();
    QCOMPARE(NullService::disposals(), 4);
}

void TestChatPipelineSetup::overrideAndDraft() {
    Preferences::instance().setInt(QStringLiteral("history_count"), 30);
    Preferences::instance().setInt(QStringLiteral("max_tokens"), 7000);
    TestKit::wait(StorageService(Preferences::instance())
                      .settings()
                      .saveDraftMessage(QStringLiteral("chat-1"), QStringLiteral("half-typed")));
    Json r = record(apiConfig());
    r["override_global_settings"] = true;
    r["conversation_max_tokens"] = 500;
    PipelineRig rig(r);
    TestKit::wait(rig.pipeline->initServices());
    QCOMPARE(rig.pipeline->maxTokens(), qint64(500));
    QCOMPARE(rig.pipeline->historyCount(), qint64(10));
    QCOMPARE(rig.pipeline->globalHistoryCount(), qint64(30));
    QCOMPARE(rig.pipeline->globalMaxTokens(), qint64(7000));
    QCOMPARE(rig.view.input, QStringLiteral("half-typed"));
}

void TestChatPipelineSetup::chatTools() {
    QStringList log;
    setLogCapture([&log](const QString &line) { log << line; });
    ChatPipelineLinks::setMcpListTimeoutMs(150);
    ChatPipelineLinks::registerToolSource({[](QString) -> QCoro::Task<Json> {
                                               co_return Json::array({tool("a"), tool("b"), tool("c")});
                                           },
                                           [](QString) -> QCoro::Task<bool> { co_return true; },
                                           [](QString) { return tool("search"); }});
    QStringList asked;
    bool slowListed = false;
    ChatPipelineLinks::registerMcpToolLister(
        [&asked, &slowListed](ChatPipelineLinks::McpServerEntry server, int) -> QCoro::Task<std::optional<Json>> {
            asked << server.name;
            if (server.name == QLatin1String("slow")) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(400));
                slowListed = true;
            }
            if (server.name == QLatin1String("empty")) co_return Json::array();
            if (server.name == QLatin1String("broken")) throw std::runtime_error("refused");
            co_return Json::array(
                {tool((server.name + "-t1").toUtf8().constData()), tool((server.name + "-t2").toUtf8().constData())});
        });
    auto server = [](const char *id, const char *name, const char *url, int active) {
        return Json::object({{"id", id},
                             {"name", name},
                             {"url", url},
                             {"headers", R"({"Authorization":"x"})"},
                             {"is_active", active},
                             {"created_at", "2024-01-01T00:00:00.000"},
                             {"updated_at", "2024-01-01T00:00:00.000"}});
    };
    Json r = record(apiConfig());
    r["enabled_tools"] = Json::object({{"c", true}, {"a", true}, {"b", false}});
    r["persistent_memory_enabled"] = true;
    r["enable_full_text_search_tool"] = true;
    r["enabled_mcp_servers"] = Json::object(
        {{"s1", true}, {"s2", true}, {"s3", true}, {"s4", true}, {"s5", true}, {"s6", true}, {"s7", true}, {"off", false}});
    PipelineRig rig(r);
    rig.data->mcpServers = {server("s1", "ftp", "ftp://user:pw-SECRET1@host/x", 1),
                            server("s2", "nohost", "http://?token=q-SECRET2", 1),
                            server("s3", "inactive", "http://127.0.0.1:1/mcp", 0),
                            server("s4", "slow", "http://127.0.0.1:2/mcp", 1),
                            server("s5", "first", "https://u:pw-SECRET3@127.0.0.1:3/mcp?k=q-SECRET4", 1),
                            server("off", "never", "http://127.0.0.1:4/mcp", 1),
                            server("s6", "empty", "http://127.0.0.1:5/mcp", 1),
                            server("s7", "broken", "http://127.0.0.1:6/mcp", 1)};
    const Json tools = TestKit::wait(rig.pipeline->createChatTools());
    QStringList names;
    for (const Json &t : tools) names << str(t, "name");
    QCOMPARE(names, (QStringList{"a", "c", "search", "first-t1", "first-t2"}));
    QCOMPARE(asked, (QStringList{"slow", "first", "empty", "broken"}));
    for (const QString &line : std::as_const(log)) QVERIFY2(!line.contains("SECRET"), qPrintable(line));
    QVERIFY(log.join('\n').contains(QStringLiteral("[CHATTOOLS] MCP 服务器 slow 连接超时")));
    QVERIFY(log.join('\n').contains(QStringLiteral("[CHATTOOLS] MCP 服务器 inactive 未激活，跳过")));
    // The slow server's listing ends before the test does.
    QVERIFY(TestKit::waitFor([&] { return slowListed; }));
    QVERIFY(TestKit::flushEvents());
}

void TestChatPipelineSetup::searchToolNeedsBothSwitches() {
    bool indexHasRows = false;
    ChatPipelineLinks::registerToolSource({[](QString) -> QCoro::Task<Json> { co_return Json::array(); },
                                           [&indexHasRows](QString) -> QCoro::Task<bool> { co_return indexHasRows; },
                                           [](QString) { return tool("search"); }});
    Json r = record(apiConfig());
    r["enable_full_text_search_tool"] = true;
    r["persistent_memory_enabled"] = false;
    PipelineRig rig(r);
    indexHasRows = true;
    QCOMPARE(TestKit::wait(rig.pipeline->createChatTools()).size(), size_t(0));
    r["persistent_memory_enabled"] = true;
    indexHasRows = false;
    QCOMPARE(TestKit::wait(rig.pipeline->createChatTools(r)).size(), size_t(0));
    indexHasRows = true;
    QCOMPARE(TestKit::wait(rig.pipeline->createChatTools(r)).size(), size_t(1));
}

KOVRA_TEST_MAIN(TestChatPipelineSetup)
#include "tst_chat_pipeline_setup.moc"
