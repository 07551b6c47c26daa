/*
 * Checks how AIServiceFactory turns a JSON config into chat, summary, image and agent services,
 * and what it logs while doing so. Real services talk to a local fake server that answers with an
 * error, so a test judges them by the request they sent and not by a reply. FakeAIService takes
 * their place where disposal or the choice of builder matters. Host overrides, builder hooks,
 * locale and the reasoning log are global state, so init sets up what each test relies on and
 * cleanup undoes the hooks and overrides.
 */
#include "AiTestSupport.h"
#include "FakeAIService.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/ai_factory/ProviderEndpoints.h"
#include "services/coze/CozeService.h"
#include "utils/prompts/ThinkingLog.h"

using namespace AiTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// The text must be valid JSON, since the parse result is dereferenced without a check.
Json cfg(const QString &text) { return *parseJson(text); }
QString lastLog() { return ThinkingLog::logs().isEmpty() ? QString() : ThinkingLog::logs().last(); }
} // namespace

// Qt Test runs each private slot between init and cleanup, and a slot with a matching _data
// function once per row. Because Q_OBJECT stands in a .cpp file, the .moc include at the end is
// needed for the class to link.
class TestAIServiceFactory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init();
    void cleanup();

    void builders_data();
    void builders();
    void imageClient_data();
    void imageClient();
    void modelListDisposesBeforeFailure();
    void modelListProviderFailure();
    void parseNested_data();
    void parseNested();
    void unparsableParamsGiveNone();
    void logLines();
    void agentMode_data();
    void agentMode();
    void agentFailureReachesCaller();
    void agentNotRegistered();
    void visionCopy_data();
    void visionCopy();

private:
    // Created by init and deleted by cleanup, so recorded requests never carry over from one test
    // or data row to the next.
    FakeHttpServer *m_server = nullptr;
};

void TestAIServiceFactory::init() {
    m_server = new FakeHttpServer(this);
    QVERIFY(m_server->start());
    // Catch-all answer: every call fails with a 500, yet its path and body are recorded for the
    // test to inspect.
    m_server->onPrefix("*", QStringLiteral("/"), Response::json(R"({"error":{"message":"no"}})", 500));
    const QString host = m_server->baseUrl().toString();
    // Configs that name no base URL use these default hosts, so without the overrides such rows
    // would reach for the real providers.
    for (const char *key : {"openai_host", "gemini_host", "anthropic_host", "coze_host"})
        ProviderEndpoints::overrideHost(key, host);
    LocaleService::instance().setLocale(QStringLiteral("en"));
    // The expected log texts are English, so wait until the translations in use have really
    // switched before a test builds anything.
    QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
    // Cleared last, so that a test can count log lines from zero.
    ThinkingLog::clear();
}

void TestAIServiceFactory::cleanup() {
    delete m_server;
    m_server = nullptr;
    // The overrides still name the address of the server just deleted.
    ProviderEndpoints::clearOverrides();
    // Both hooks outlive the test that set them, and their lambdas capture that test's locals by
    // reference. Emptying them keeps a later test from calling into dead variables, and
    // agentNotRegistered needs the agent hook empty.
    AIServiceFactory::replaceInstanceBuilder({});
    AIServiceFactory::registerAgentBuilder({});
    LocaleService::instance().setLocale(QStringLiteral("en"));
}

void TestAIServiceFactory::builders_data() {
    QTest::addColumn<QString>("builder");
    QTest::addColumn<QString>("config"); // "<base>" stands for the fake server's address
    QTest::addColumn<QString>("path");   // of the one request a chat completion makes
    QTest::addColumn<int>("spec");
    QTest::addColumn<QString>("model"); // as the reasoning-log line names it
    const int openai = int(AIApiSpec::openai), gemini = int(AIApiSpec::gemini), claude = int(AIApiSpec::claude),
              coze = int(AIApiSpec::coze);
    // An empty chatModel counts as unset, so the Gemini default model appears in both the path and
    // the log line. The mixed case of "Gemini" and, further down, "CLAUDE" shows that spec names
    // match in any case.
    QTest::newRow("gemini default") << "chat"
                                    << R"({"apiSpec":"Gemini","chatModel":""})"
                                    << "/v1beta/models/gemini-1.5-pro:generateContent" << gemini << "gemini-1.5-pro";
    // "anthropic" is not a spec name of its own: like an empty one it ends up as openai, and the
    // request goes to the OpenAI path.
    QTest::newRow("anthropic is openai") << "chat"
                                         << R"({"apiSpec":"anthropic"})"
                                         << "/v1/chat/completions" << openai << "null";
    QTest::newRow("empty is openai") << "chat"
                                     << R"({"apiSpec":""})"
                                     << "/v1/chat/completions" << openai << "null";
    // The chat log line is expected to say null here although chatModel is "x"; compare the Gemini
    // row, where the default model is named.
    QTest::newRow("claude") << "chat"
                            << R"({"apiSpec":"CLAUDE","chatModel":"x"})"
                            << "/v1/messages" << claude << "null";
    QTest::newRow("coze") << "chat"
                          << R"({"apiSpec":"coze"})"
                          << "/v3/chat" << coze << "default-bot-id";
    // "default" is treated like an unset summaryModel, so the chat model qwen2.5 is taken over.
    QTest::newRow("summary default model") << "summary"
                                           << R"({"summaryModel":"default","chatModel":"qwen2.5"})"
                                           << "/v1/chat/completions" << openai << "qwen2.5";
    // With both model names empty the fallback depends on the spec: claude-3-haiku here,
    // gpt-4o-mini for openai below.
    QTest::newRow("summary claude") << "summary"
                                    << R"({"summaryApiSpec":"claude","summaryModel":"","chatModel":""})"
                                    << "/v1/messages" << claude << "claude-3-haiku";
    // An empty summaryApiSpec, and "default" in the next row, both hand the choice to apiSpec.
    QTest::newRow("summary spec empty") << "summary"
                                        << R"({"summaryApiSpec":"","apiSpec":"Gemini"})"
                                        << "/v1beta/models/gemini-1.5-pro:generateContent" << gemini << "gemini-1.5-pro";
    QTest::newRow("summary spec default")
        << "summary"
        << R"({"summaryApiSpec":"default","apiSpec":"Gemini"})"
        << "/v1beta/models/gemini-1.5-pro:generateContent" << gemini << "gemini-1.5-pro";
    // Without a summaryApiUrl the chat base URL is used. Its trailing slash is dropped and only
    // "/messages" is added, so "/x/" gives "/x/messages", with no "/v1" put in.
    QTest::newRow("summary url falls back") << "summary"
                                            << R"({"summaryApiSpec":"claude","apiBaseUrl":"<base>/x/"})"
                                            << "/x/messages" << claude << "claude-3-haiku";
    QTest::newRow("trailing slashes") << "chat"
                                      << R"({"apiBaseUrl":"<base>/v1///"})"
                                      << "/v1/chat/completions" << openai << "null";
    QTest::newRow("openai summary model") << "summary"
                                          << R"({"apiSpec":"openai"})"
                                          << "/v1/chat/completions" << openai << "gpt-4o-mini";
    // The image service falls back to chatModel as well, and in a chat completion it posts to the
    // chat completions path below imageApiUrl.
    QTest::newRow("image model") << "image"
                                 << R"({"imageModel":"","chatModel":"pic","imageApiUrl":"<base>/img"})"
                                 << "/img/chat/completions" << openai << "pic";
}

void TestAIServiceFactory::builders() {
    QFETCH(QString, builder);
    QFETCH(QString, config);
    QFETCH(QString, path);
    QFETCH(int, spec);
    QFETCH(QString, model);
    // The server's address is known only at run time, so the placeholder is filled in before the
    // text is parsed.
    const Json c = cfg(QString(config).replace(QStringLiteral("<base>"), m_server->baseUrl().toString()));
    std::unique_ptr<AIService> service = builder == QLatin1String("chat") ? AIServiceFactory::createChatService(c)
                                         : builder == QLatin1String("summary")
                                             ? AIServiceFactory::createSummaryService(c)
                                             : AIServiceFactory::createImageService(c);
    QCOMPARE(int(service->apiSpec()), spec);
    QCOMPARE(ThinkingLog::logs().size(), 1);
    // The chat line goes on with ", extra parameters" after the model, while summary and image
    // lines end with it. Accepting just these two forms keeps a longer model name from passing as
    // a match.
    QVERIFY2(lastLog().endsWith(QStringLiteral(", using model: ") + model) ||
                 lastLog().contains(QStringLiteral(", using model: ") + model + QStringLiteral(", extra")),
             qPrintable(lastLog()));
    QCOMPARE(m_server->requests().size(), 0); // building makes no request
    const auto result = await(service->createChatCompletion(request({msg(AIMessageRole::user, QStringLiteral("hi"))})));
    // The error is the server's 500 coming back; the test needs the call only for the request it
    // leaves behind.
    QVERIFY(result.error.has_value());
    QVERIFY(!m_server->requests().isEmpty());
    QCOMPARE(m_server->requests().first().path, path);
    // For coze the fallback bot id must also be sent in the request body, not just named in the
    // log.
    if (spec == int(AIApiSpec::coze))
        QCOMPARE(d(body(m_server->requests().first().body)["bot_id"]), QStringLiteral("\"default-bot-id\""));
}

void TestAIServiceFactory::imageClient_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("base");
    QTest::newRow("image key empty") << R"({"imageApiKey":"","apiKey":"k","apiBaseUrl":"http://a/v1/"})"
                                     << "k"
                                     << "http://a/v1";
    // With no URL at all the base is the overridden OpenAI host plus "/v1". Two empty keys leave
    // the key empty and still give a client.
    QTest::newRow("both keys empty") << R"({"imageApiKey":"","apiKey":""})"
                                     << ""
                                     << "<base>/v1";
    // Unlike summaryModel or summaryApiSpec, imageApiUrl gives "default" no special meaning: the
    // word itself becomes the base URL and apiBaseUrl is not consulted.
    QTest::newRow("url default") << R"({"imageApiKey":"i","imageApiUrl":"default","apiBaseUrl":"http://a"})"
                                 << "i"
                                 << "default";
}

void TestAIServiceFactory::imageClient() {
    QFETCH(QString, config);
    QFETCH(QString, key);
    QFETCH(QString, base);
    const auto client = OpenAIClientFactory::createImageClient(cfg(config));
    QCOMPARE(client.apiKey, key);
    QCOMPARE(client.baseUrl, QString(base).replace(QStringLiteral("<base>"), m_server->baseUrl().toString()));
    QVERIFY(client.service() != nullptr);
}

void TestAIServiceFactory::modelListDisposesBeforeFailure() {
    auto record = std::make_shared<FakeRecord>();
    QString seenBase;
    // Swapping the instance builder puts the fake where getModelList would create a provider
    // service, and also shows which base URL was worked out for it.
    AIServiceFactory::replaceInstanceBuilder([&](AIApiSpec, const QString &, const QString &base, std::optional<Json>,
                                                 std::optional<QString>) {
        seenBase = base;
        return std::make_unique<FakeAIService>(record, QList<AIStreamChatResponse>{}, QStringLiteral("fail:list down"));
    });
    std::optional<QString> error;
    // Starts at -1 so that a catch block that never ran can be told from one that saw no disposal.
    int disposalsAtFailure = -1;
    // The coroutine reads its captures through this closure, so the closure has to stay alive
    // until the task ends; a named local that runTask finishes with meets that.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await AIServiceFactory::getModelList(cfg(R"({"apiBaseUrl":"http://h/v1/","summaryApiUrl":"http://s"})"));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
            // Read inside the catch, at the moment the caller sees the error. A check after the
            // task had ended could not tell a disposal before the failure from one that came
            // later.
            disposalsAtFailure = record->disposals;
        }
    };
    QVERIFY(TestKit::runTask(run()));
    QCOMPARE(error.value_or(QString()), QStringLiteral("list down"));
    QCOMPARE(disposalsAtFailure, 1);
    // The model list uses the chat base URL, trimmed of its slash, and ignores summaryApiUrl.
    QCOMPARE(seenBase, QStringLiteral("http://h/v1"));

    // The same record is used again, so the count goes from 1 to 2: the service is disposed after
    // success too.
    AIServiceFactory::replaceInstanceBuilder(
        [&](AIApiSpec, const QString &, const QString &, std::optional<Json>, std::optional<QString>) {
            return std::make_unique<FakeAIService>(record);
        });
    const auto ok = await(AIServiceFactory::getModelList(cfg("{}")));
    QCOMPARE(ok.value.value_or(QStringList()), QStringList{QStringLiteral("m1")});
    QCOMPARE(record->disposals, 2);
}

void TestAIServiceFactory::modelListProviderFailure() {
    const auto result = await(AIServiceFactory::getModelList(cfg(R"({"apiKey":"x"})")));
    QVERIFY(result.error.has_value());
    QCOMPARE(m_server->lastRequest().path, QStringLiteral("/v1/models"));
    // The server has no list to offer, only a 500, so "bot" can only come from chatModel in the
    // config.
    const auto coze = await(AIServiceFactory::getModelList(cfg(R"({"apiSpec":"coze","chatModel":"bot"})")));
    QCOMPARE(coze.value.value_or(QStringList()), QStringList{QStringLiteral("bot")});
}

void TestAIServiceFactory::parseNested_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // compact JSON, or "fail"
    // Values stay strings even when they look like numbers: 4096 comes out as "4096".
    QTest::newRow("flat") << "max_tokens=4096&top_p=0.9"
                          << R"({"max_tokens":"4096","top_p":"0.9"})";
    QTest::newRow("nested") << "quality=hd&role.name=xiaoxiao"
                            << R"({"quality":"hd","role":{"name":"xiaoxiao"}})";
    // "a.b=2" first builds {"a":{"b":"2"}}, then "a=1" overwrites the whole map.
    QTest::newRow("plain replaces map") << "a.b=2&a=1"
                                        << R"({"a":"1"})";
    // The reverse order fails: "a" already holds the string "1", so there is no map to put "b"
    // into, and the entire parse gives nothing.
    QTest::newRow("map into plain") << "a=1&a.b=2"
                                    << "fail";
    QTest::newRow("last wins") << "x=1&y=0&x=2"
                               << R"({"x":"2","y":"0"})";
    QTest::newRow("flag") << "flag"
                          << R"({"flag":""})";
    // A pair whose whole name is empty is dropped, whereas an empty segment inside a dotted name,
    // as in the last row, becomes a key of its own.
    QTest::newRow("no name") << "=5"
                             << "{}";
    QTest::newRow("plus and escape") << "q=a+b%20c"
                                     << R"({"q":"a b c"})";
    // The three escaped bytes E4 BD A0 are decoded together as one UTF-8 character.
    QTest::newRow("utf8") << "k=%E4%BD%A0"
                          << R"({"k":"你"})";
    // Only the first "=" separates name from value, and the empty pair between the two "&" is
    // skipped.
    QTest::newRow("equals in value") << "y=a=b&&z=1"
                                     << R"({"y":"a=b","z":"1"})";
    QTest::newRow("bad escape") << "%zz"
                                << "fail";
    // An escape needs two hex digits, and the text ends after one.
    QTest::newRow("cut escape") << "a=%4"
                                << "fail";
    // The escape itself is well formed, but the byte FF cannot occur in UTF-8.
    QTest::newRow("not utf8") << "a=%FF"
                              << "fail";
    QTest::newRow("empty segment") << "a..b=1"
                                   << R"({"a":{"":{"b":"1"}}})";
}

void TestAIServiceFactory::parseNested() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto parsed = AIServiceFactory::parseNestedQueryString(text);
    // A bare fail is not valid JSON, so no parsed result could be mistaken for it.
    QCOMPARE(parsed ? dumpJson(*parsed) : QStringLiteral("fail"), expected);
}

void TestAIServiceFactory::unparsableParamsGiveNone() {
    const QString base = m_server->baseUrl().toString();
    // The second pair conflicts with the first, so the parameters fail as a whole, but a service
    // is still built.
    auto service = AIServiceFactory::createChatService(
        cfg(QStringLiteral(R"({"apiBaseUrl":"%1/v1","chatModelParams":"a=1&a.b=2"})").arg(base)));
    QVERIFY(lastLog().endsWith(QStringLiteral(", extra parameters: null")));
    await(service->createChatCompletion(request({msg(AIMessageRole::user, QStringLiteral("hi"))})));
    const auto sent = body(m_server->lastRequest().body);
    // Not even "a=1", which was fine by itself, may reach the request.
    QVERIFY(!sent.contains("a"));
}

void TestAIServiceFactory::logLines() {
    const Json c = cfg(R"({"apiSpec":"openai","apiBaseUrl":"https://h/v1/","apiKey":"sk-test-7Qx",)"
                       R"("chatModelParams":"max_tokens=512","summaryModel":"s","imageModel":"i"})");
    // The returned service is dropped at once, because the line is written while the service is
    // being built.
    AIServiceFactory::createChatService(c);
    // Whole lines are compared, so wording, order and punctuation are all fixed. The trailing
    // slash of the base URL is gone, and 512 is quoted because query values are strings.
    QCOMPARE(lastLog(),
             QStringLiteral("Init chat model instance, using API specification: AIApiSpec.openai, using Base "
                            "URL: https://h/v1, using model: null, extra parameters: {\"max_tokens\":\"512\"}"));
    AIServiceFactory::createSummaryService(c);
    QCOMPARE(lastLog(), QStringLiteral("Init summary model instance, using API specification: AIApiSpec.openai, using "
                                       "Base URL: https://h/v1, using model: s"));
    AIServiceFactory::createImageService(c);
    QCOMPARE(lastLog(), QStringLiteral("Init image model instance, using API specification: AIApiSpec.openai, using "
                                       "Base URL: https://h/v1, using model: i"));
    LocaleService::instance().setLocale(QStringLiteral("zh"));
    // Building before the switch has taken effect would log an English line and fail the
    // comparison.
    QVERIFY(TestKit::waitFor([] { return T::current().isChinese(); }));
    AIServiceFactory::createChatService(c);
    QCOMPARE(lastLog(), QStringLiteral("初始化聊天模型实例，使用的API规范: AIApiSpec.openai，使用的Base URL: "
                                       "https://h/v1，使用的模型: null，额外参数: {\"max_tokens\":\"512\"}"));
    AIServiceFactory::createSummaryService(c);
    QCOMPARE(lastLog(), QStringLiteral("初始化总结模型实例，使用的API规范: AIApiSpec.openai，使用的Base URL: "
                                       "https://h/v1，使用的模型: s"));
    AIServiceFactory::createImageService(c);
    QCOMPARE(lastLog(), QStringLiteral("初始化图像生成模型实例，使用的API规范: AIApiSpec.openai，使用的Base URL: "
                                       "https://h/v1，使用的模型: i"));
    // Three services in two languages make six lines, and none may show the end of the API key.
    QCOMPARE(ThinkingLog::logs().size(), 6);
    for (const QString &line : ThinkingLog::logs()) QVERIFY(!line.contains(QStringLiteral("7Qx")));
}

void TestAIServiceFactory::agentMode_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("agent");
    QTest::newRow("1") << R"({"agentMode":"1"})" << true;
    QTest::newRow("true") << R"({"agentMode":"true"})" << true;
    QTest::newRow("bool true") << R"({"agentMode":true})" << true;
    // The match is case-sensitive, unlike that of spec names: only the strings "1" and "true" and
    // the JSON value true turn agent mode on.
    QTest::newRow("TRUE") << R"({"agentMode":"TRUE"})" << false;
    QTest::newRow("false") << R"({"agentMode":"false"})" << false;
    QTest::newRow("yes") << R"({"agentMode":"yes"})" << false;
    QTest::newRow("absent") << R"({})" << false;
}

void TestAIServiceFactory::agentMode() {
    QFETCH(QString, config);
    QFETCH(bool, agent);
    auto record = std::make_shared<FakeRecord>();
    QList<Json> received;
    AIServiceFactory::registerAgentBuilder([&](Json c) -> QCoro::Task<std::unique_ptr<AIService>> {
        received.append(c);
        std::unique_ptr<AIService> s = std::make_unique<FakeAIService>(record);
        co_return s;
    });
    Json c = cfg(config);
    // The two specs differ on purpose: a gemini service in the other branch proves that the
    // summary spec was used and not the chat one.
    c["apiSpec"] = "claude";
    c["summaryApiSpec"] = "gemini";
    auto result = await(AIServiceFactory::createSummaryServiceAsync(c));
    // The first test is that the task gave a value, the second that the pointer inside it is not
    // null.
    QVERIFY(result.value && *result.value);
    QCOMPARE(received.size(), agent ? 1 : 0);
    if (agent) {
        // The agent builder receives the config unchanged, with agentMode and both specs still in
        // it.
        QCOMPARE(dumpJson(received.first()), dumpJson(c));
        QVERIFY(dynamic_cast<FakeAIService *>(result.value->get()) != nullptr);
    } else {
        QCOMPARE(int((*result.value)->apiSpec()), int(AIApiSpec::gemini));
    }
}

void TestAIServiceFactory::agentFailureReachesCaller() {
    AIServiceFactory::registerAgentBuilder([](Json) -> QCoro::Task<std::unique_ptr<AIService>> {
        throw std::invalid_argument("ANTHROPIC_API_KEY is required for Custom Anthropic provider");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being held in the task until awaited.
        co_return std::unique_ptr<AIService>();
    });
    const auto result = await(AIServiceFactory::createSummaryServiceAsync(cfg(R"({"agentMode":"1"})")));
    QCOMPARE(result.error.value_or(QString()),
             QStringLiteral("ANTHROPIC_API_KEY is required for Custom Anthropic provider"));
}

void TestAIServiceFactory::agentNotRegistered() {
    // No builder is registered here, and agent mode then reports an error instead of quietly
    // giving an ordinary summary service.
    const auto result = await(AIServiceFactory::createSummaryServiceAsync(cfg(R"({"agentMode":"true"})")));
    QCOMPARE(result.error.value_or(QString()), QStringLiteral("agent mode not available yet"));
}

void TestAIServiceFactory::visionCopy_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("expected"); // compact JSON of the copy's four keys, or "none"
    const char *base = R"("apiSpec":"claude","apiBaseUrl":"http://c","apiKey":"ck","chatModel":"chat")";
    auto with = [&](const char *extra) {
        // The two-argument arg fills both places in one pass, so a percent sign in the first text
        // is not taken for a placeholder.
        return QStringLiteral("{%1,%2}").arg(QString::fromUtf8(base), QString::fromUtf8(extra));
    };
    // visionModel decides whether there is a copy at all; a vision spec without a model is not
    // enough.
    QTest::newRow("no model") << with(R"("visionModel":"","visionApiSpec":"gemini")") << "none";
    // Settings without a vision value keep the chat ones, and visionModel takes the place of
    // chatModel. A spec of "default" counts as no value, so the next row expects the same result.
    QTest::newRow("model alone") << with(R"("visionModel":"v")")
                                 << R"({"apiSpec":"claude","apiBaseUrl":"http://c","apiKey":"ck","chatModel":"v"})";
    QTest::newRow("spec default") << with(R"("visionModel":"v","visionApiSpec":"default")")
                                  << R"({"apiSpec":"claude","apiBaseUrl":"http://c","apiKey":"ck","chatModel":"v"})";
    QTest::newRow("all replaced")
        << with(R"("visionModel":"v","visionApiSpec":"gemini","visionApiUrl":"u","visionApiKey":"k")")
        << R"({"apiSpec":"gemini","apiBaseUrl":"u","apiKey":"k","chatModel":"v"})";
}

void TestAIServiceFactory::visionCopy() {
    QFETCH(QString, config);
    QFETCH(QString, expected);
    const auto copy = visionConfig(cfg(config));
    if (expected == QLatin1String("none")) {
        QVERIFY(!copy);
        // Leaves before the dereferences below, which need a copy to exist.
        return;
    }
    QVERIFY(copy);
    Json four = Json::object();
    // Only these four keys are compared; the copy also carries the vision keys, which would
    // otherwise upset the match.
    for (const char *key : {"apiSpec", "apiBaseUrl", "apiKey", "chatModel"}) four[key] = (*copy)[key];
    QCOMPARE(dumpJson(four), expected);
    QCOMPARE(str(*copy, "visionModel"), QStringLiteral("v")); // the rest of the record stays
}

KOVRA_TEST_MAIN(TestAIServiceFactory)
#include "tst_ai_service_factory.moc"
