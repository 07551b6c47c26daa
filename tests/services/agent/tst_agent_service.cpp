// The agent service per provider against scripted local endpoints: the tool loop one-shot and
// streamed, what the requests carry, input mapping, failures and tool names.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/agent/AgentService.h"
#include "services/http/HttpClient.h"
#include "services/tools/UtilityTools.h"

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {
// Drives the agent service against a local server that replays scripted turns in the format of
// each provider. The usual script is a turn with text and a tool call, then a turn with text only;
// the service must run the tool between the two and send its result in the second request. The
// helpers write these turns and read that result back in one common form, so the same test bodies
// serve all three providers. The other tests use the OpenAI format to check cancelling, input
// mapping, failures, the turn limit and tool names.
QString dump(const Json &v) { return QString::fromStdString(v.dump()); }

// The calculator's answer to 2 + 3, compared character by character: the order of the keys and the
// ".0" of the numbers both count.
const char *kAdd = R"({"result":5.0,"expression":"2.0 + 3.0","operation":"add","operands":[2.0,3.0],"success":true})";

// The two endpoint paths are the same for OpenAI and Anthropic and differ for Gemini, which names
// the method in the path.
struct Provider {
    QString spec;
    QString base; // path of the base address
    QString path; // path of the one-shot endpoint
    QString streamPath;
};

// Any spec other than the two named ones gets the OpenAI paths, and the helpers below fall through
// in the same way.
Provider provider(const QString &spec) {
    if (spec == QLatin1String("anthropic")) return {spec, "/v1", "/v1/messages", "/v1/messages"};
    if (spec == QLatin1String("gemini"))
        return {spec, "/v1beta", "/v1beta/models/m:generateContent", "/v1beta/models/m:streamGenerateContent"};
    return {spec, "/v1", "/v1/chat/completions", "/v1/chat/completions"};
}

// A turn with text "S1" and a call of calculator, then a turn "S2".
QByteArray firstTurn(const QString &spec, const char *name = "calculator",
                     const char *args = R"({"operation":"add","a":2,"b":3})") {
    // Parsing runs with exceptions off, so broken text such as "{bad" yields a discarded value
    // instead of throwing. Only the Anthropic and Gemini branches use the parsed value.
    const Json arguments = Json::parse(args, nullptr, false);
    if (spec == QLatin1String("anthropic"))
        return QByteArray::fromStdString(Json{
            {"content", Json::array({Json{{"type", "text"}, {"text", "S1"}},
                                     Json{{"type", "tool_use"}, {"id", "tu1"}, {"name", name}, {"input", arguments}}})}}
                                             .dump());
    // This call has no id, so its result is matched by the function's name. The signature beside
    // the call has to come back unchanged in the next request, which oneShot checks.
    if (spec == QLatin1String("gemini"))
        return QByteArray::fromStdString(Json{
            {"candidates",
             Json::array({Json{
                 {"content", Json{{"role", "model"},
                                  {"parts", Json::array({Json{{"text", "S1"}},
                                                         Json{{"functionCall", Json{{"name", name}, {"args", arguments}}},
                                                              {"thoughtSignature", "sig"}}})}}}}})}}
                                             .dump());
    // The raw text of args goes in unparsed, which lets a test send arguments that are not valid
    // JSON to the agent.
    Json call = Json{{"id", "call1"}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", args}}}};
    return QByteArray::fromStdString(Json{
        {"choices",
         Json::array(
             {Json{{"index", 0},
                   {"message", Json{{"role", "assistant"}, {"content", "S1"}, {"tool_calls", Json::array({call})}}}}})}}
                                         .dump());
}

// A turn without a tool call, which is what ends the agent's loop.
QByteArray textTurn(const QString &spec, const char *text) {
    if (spec == QLatin1String("anthropic"))
        return QByteArray::fromStdString(Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}.dump());
    if (spec == QLatin1String("gemini"))
        return QByteArray::fromStdString(Json{
            {"candidates",
             Json::array({Json{{"content", Json{{"role", "model"}, {"parts", Json::array({Json{{"text", text}}})}}}}})}}
                                             .dump());
    return QByteArray::fromStdString(
        Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}}.dump());
}

// The tool result the second request carries.
QString toolResultOf(const QString &spec, const Json &body) {
    // Anthropic carries the result as a content block of the last message, tied to the call by
    // tool_use_id. For the scripted turn this gives "tu1|" and then the result's text.
    if (spec == QLatin1String("anthropic")) {
        const Json &last = body["messages"].back();
        return QString::fromStdString(last["content"][0]["tool_use_id"].get<std::string>()) + QLatin1Char('|') +
               QString::fromStdString(last["content"][0]["content"].get<std::string>());
    }
    // Gemini's response is a JSON object rather than a string, so it is dumped to text before it
    // can be compared with kAdd.
    if (spec == QLatin1String("gemini")) {
        const Json &last = body["contents"].back();
        return QString::fromStdString(last["parts"][0]["functionResponse"]["name"].get<std::string>()) +
               QLatin1Char('|') + dump(last["parts"][0]["functionResponse"]["response"]);
    }
    // OpenAI gives the result a message of its own; the role is included, so the text starts with
    // "tool/call1|".
    const Json &last = body["messages"].back();
    return QString::fromStdString(last["role"].get<std::string>() + "/" + last["tool_call_id"].get<std::string>()) +
           QLatin1Char('|') + QString::fromStdString(last["content"].get<std::string>());
}

// What toolResultOf must give for the calculator call of firstTurn; the ids are the ones written
// there.
QString expectedResult(const QString &spec) {
    if (spec == QLatin1String("anthropic")) return QStringLiteral("tu1|") + kAdd;
    if (spec == QLatin1String("gemini")) return QStringLiteral("calculator|") + kAdd;
    return QStringLiteral("tool/call1|") + kAdd;
}

// The model and the temperature are set so that tests can see them ignored: requests must name the
// configured model "m" and carry no temperature.
AIChatRequest userRequest(const QString &text) {
    AIChatRequest r;
    r.model = QStringLiteral("other-model");
    r.temperature = 0.3;
    r.messages = {AIMessage{AIMessageRole::user, text, std::nullopt}};
    return r;
}

// Reads the stream to its end and joins the items with bars. Empty items count too, so the items
// "S1", "S2" and an empty one give "S1|S2|". On a failure, the items received before it are kept.
QString collect(AIStream stream, bool *failed = nullptr, int *doneItems = nullptr) {
    QStringList items;
    bool fail = false;
    int done = 0;
    auto run = [&]() -> QCoro::Task<> {
        try {
            while (auto item = co_await stream.next()) {
                items << item->content;
                if (item->isDone) ++done;
            }
        } catch (const std::exception &) {
            fail = true;
        }
    };
    // The coroutine reaches its variables through the lambda object, so that object has to live
    // until the coroutine is done; waiting here ensures it.
    wait(run());
    if (failed) *failed = fail;
    if (doneItems) *doneItems = done;
    return items.join(QLatin1Char('|'));
}

// The handler ignores its arguments and returns the given answer, so the result shows which of
// several tools has run.
ToolDefinition namedTool(const QString &name, const QString &answer) {
    ToolDefinition t;
    t.name = name;
    t.description = QStringLiteral("d");
    t.argumentSchema = Json{{"type", "object"}};
    t.handler = [answer](Json) -> QCoro::Task<Json> { co_return Json{{"who", answer.toStdString()}}; };
    return t;
}
} // namespace

// Each test gets its own server, so request indexes start at zero and scripted replies do not
// carry over.
class TestAgentService : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_server;

    // Takes the address from m_server, so init must have started it.
    Json config(const Provider &p) {
        Json c = Json::object();
        c["apiSpec"] = p.spec.toStdString();
        c["apiKey"] = TestKit::markerSecret(3).toStdString();
        c["apiBaseUrl"] = m_server->url(p.base).toString().toStdString();
        c["chatModel"] = "m";
        return c;
    }
    // The index is zero-based and unchecked: 0 is the first request, 1 the one that carries the
    // tool result.
    Json body(int i) { return Json::parse(m_server->requests()[i].body.toStdString()); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        // Some tests compare error messages word for word, so the language is fixed to English.
        QVERIFY(TestKit::switchLanguage("en"));
        HttpSettings::reset();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    void oneShot_data() {
        QTest::addColumn<QString>("spec");
        QTest::newRow("openai") << "openai";
        QTest::newRow("anthropic") << "anthropic";
        QTest::newRow("gemini") << "gemini";
    }
    void oneShot() {
        QFETCH(QString, spec);
        const Provider p = provider(spec);
        // The replies are queued in order: the tool call first, the closing text second.
        m_server->on("POST", p.path,
                     QList<Response>{Response::json(firstTurn(spec)), Response::json(textTurn(spec, "S2"))});
        auto agent = AgentService::create(config(p), {UtilityTools::createCalculatorTool()});
        // The final content joins the texts of both turns, so "S1", spoken before the tool ran, is
        // not lost.
        QCOMPARE(wait(agent->createChatCompletion(userRequest("U"))).content, QStringLiteral("S1S2"));
        QCOMPARE(m_server->requests().size(), 2);
        const Json second = body(1);
        QCOMPARE(toolResultOf(spec, second), expectedResult(spec));
        const Json first = body(0);
        QVERIFY(!first.contains("temperature"));
        if (spec == QLatin1String("gemini")) {
            // Entry 0 is the user's message and entry 1 the model's own turn sent back, whose part
            // 1 is the function call.
            QCOMPARE(dump(second["contents"][1]["parts"][1]["thoughtSignature"]), QStringLiteral("\"sig\""));
            // The calculator's declaration must reach Gemini without these schema entries.
            QVERIFY(!dump(first["tools"]).contains("default"));
            QVERIFY(!dump(first["tools"]).contains("\"format\":\"uri\""));
        } else {
            // Gemini is left out here because its model is part of the path, not of the body.
            QCOMPARE(dump(first["model"]), QStringLiteral("\"m\""));
        }
        if (spec == QLatin1String("anthropic")) {
            // Anthropic's API requires max_tokens, and the request sets none, so this is the
            // service's own value.
            QCOMPARE(first["max_tokens"].get<int>(), 4096);
            // The model's call is sent back with its id, which the tool result in the following
            // message refers to.
            QCOMPARE(dump(second["messages"][1]["content"][1]["id"]), QStringLiteral("\"tu1\""));
            QCOMPARE(m_server->requests()[0].header("x-api-key"), TestKit::markerSecret(3).toUtf8());
        }
        if (spec == QLatin1String("openai")) {
            QCOMPARE(dump(second["messages"][1]["tool_calls"][0]["id"]), QStringLiteral("\"call1\""));
        }
    }

    void streamed_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QList<QByteArray>>("first");
        QTest::addColumn<QList<QByteArray>>("second");
        QTest::newRow("openai")
            << "openai"
            << QList<QByteArray>{R"({"choices":[{"index":0,"delta":{"content":"S1"}}]})",
                                 R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call1","function":{"name":"calculator","arguments":"{\u0022operation\u0022:"}}]}}]})",
                                 R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\u0022add\u0022,\u0022a\u0022:2,"}}]}}]})",
                                 R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\u0022b\u0022:3}"}}]}}]})",
                                 "[DONE]"}
            << QList<QByteArray>{R"({"choices":[{"index":0,"delta":{"content":"S2"}}]})", "[DONE]"};
        // The text is block 0 and the tool call block 1. The block starts with an empty input, and
        // its real arguments follow as partial_json pieces that must be joined before parsing.
        QTest::newRow("anthropic")
            << "anthropic"
            << QList<QByteArray>{R"({"type":"message_start","message":{}})",
                                 R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"S1"}})",
                                 R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu1","name":"calculator","input":{}}})",
                                 R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\u0022operation\u0022:\u0022add\u0022,"}})",
                                 R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\u0022a\u0022:2,"}})",
                                 R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\u0022b\u0022:3}"}})",
                                 R"({"type":"message_stop"})"}
            << QList<QByteArray>{R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"S2"}})",
                                 R"({"type":"message_stop"})"};
        // The function call arrives complete in one event, and no event marks the end, so the turn
        // is over when the reply ends.
        QTest::newRow("gemini")
            << "gemini"
            << QList<QByteArray>{R"({"candidates":[{"content":{"role":"model","parts":[{"text":"S1"}]}}]})",
                                 R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"calculator","args":{"operation":"add","a":2,"b":3}},"thoughtSignature":"sig"}]}}]})"}
            << QList<QByteArray>{R"({"candidates":[{"content":{"role":"model","parts":[{"text":"S2"}]}}]})"};
    }
    void streamed() {
        QFETCH(QString, spec);
        QFETCH(QList<QByteArray>, first);
        QFETCH(QList<QByteArray>, second);
        const Provider p = provider(spec);
        Response a = Response::sse(first, {}, false, 5);
        Response b = Response::sse(second, {}, false, 5);
        m_server->on("POST", p.streamPath, QList<Response>{a, b});
        auto agent = AgentService::create(config(p), {UtilityTools::createCalculatorTool()});
        int done = 0;
        bool failed = false;
        const QString items = collect(agent->createChatCompletionStream(userRequest("U")), &failed, &done);
        QVERIFY(!failed);
        // Two turns are streamed, but only one item may be marked as done: the end of the first
        // turn is not the end of the answer.
        QCOMPARE(done, 1);
        // S1 and S2 must be separate items with at least one bar between them, and empty items are
        // allowed around them: "S1||S2|" matches, "S1S2" does not.
        QVERIFY2(QRegularExpression(QStringLiteral("^(\\|)*S1(\\|)+S2(\\|)*$")).match(items).hasMatch(),
                 qPrintable(items));
        // A closing bar means that the last item has no text.
        QVERIFY(items.endsWith(QLatin1Char('|')));
        // The joined pieces must lead to the same tool result as the one-shot call.
        QCOMPARE(toolResultOf(spec, body(1)), expectedResult(spec));
    }

    void cancelClosesConnection() {
        const Provider p = provider("openai");
        const QByteArray one = R"({"choices":[{"index":0,"delta":{"content":"S1"}}]})";
        const QByteArray two = R"({"choices":[{"index":0,"delta":{"content":"later"}}]})";
        // The reply is cut exactly at the byte length of the first event, so "S1" can be read
        // while the second event is still held back.
        Response slow = Response::sse({one, two}, {int(Response::sseBody({one}).size())}, false, 2000);
        m_server->on("POST", p.path, slow);
        auto agent = AgentService::create(config(p), {});
        AIStream stream = agent->createChatCompletionStream(userRequest("U"));
        QString firstText;
        auto run = [&]() -> QCoro::Task<> {
            while (auto item = co_await stream.next()) {
                if (item->content == QLatin1String("S1")) {
                    firstText = item->content;
                    // The loop then asks for the next item once more; that call has to finish
                    // after a cancel, or the wait below would not return.
                    stream.cancel();
                }
            }
        };
        wait(run());
        QCOMPARE(firstText, QStringLiteral("S1"));
        // Polled, because the server notices the closed connection only some time after the client
        // drops it.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->clientClosesMidReply(), 1, TestKit::kPatienceMs);
    }

    void requestShape() {
        const Provider p = provider("openai");
        m_server->on("POST", p.path, Response::json(textTurn("openai", "A")));
        auto agent = AgentService::create(config(p), {});
        wait(agent->createChatCompletion(userRequest("U")));
        const Json b = body(0);
        QCOMPARE(dump(b["model"]), QStringLiteral("\"m\""));
        // With no tools given, the key is left out entirely.
        QVERIFY(!b.contains("tools"));
        QVERIFY(!b.contains("temperature"));
        QCOMPARE(dump(b["messages"]), QStringLiteral(R"([{"role":"user","content":"U"}])"));
        // The list is made of the configured model alone, though no reply for a model listing is
        // scripted.
        QCOMPARE(wait(agent->getModelList()), QStringList{"m"});
        QVERIFY_THROWS_EXCEPTION(AIError, wait(agent->createImage("x")));
    }

    void inputMapping() {
        const Provider p = provider("openai");
        m_server->on("POST", p.path, Response::json(textTurn("openai", "A")));
        auto agent = AgentService::create(config(p), {});
        AIChatRequest r;
        // A conversation that ends with the assistant is sent with that last text repeated as a
        // user message, so the request still closes on a user turn.
        r.messages = {AIMessage{AIMessageRole::user, "U", std::nullopt},
                      AIMessage{AIMessageRole::assistant, "A", std::nullopt}};
        wait(agent->createChatCompletion(r));
        QCOMPARE(
            dump(body(0)["messages"]),
            QStringLiteral(
                R"([{"role":"user","content":"U"},{"role":"assistant","content":"A"},{"role":"user","content":"A"}])"));
        AIChatRequest images;
        // A text and two images could make three parts. Two are expected, with the data URL at
        // index 1, so the image given by a web address adds none.
        images.messages = {AIMessage{AIMessageRole::user, "P",
                                     QStringList{"data:image/png;base64,iVBORw0KGgo=", "https://x.org/a.png"}}};
        wait(agent->createChatCompletion(images));
        const Json content = body(1)["messages"][0]["content"];
        QCOMPARE(int(content.size()), 2);
        QCOMPARE(dump(content[1]["image_url"]["url"]), QStringLiteral("\"data:image/png;base64,iVBORw0KGgo=\""));
        AIChatRequest broken;
        // This data URL has no comma and therefore no data part, so it is refused with an error
        // rather than skipped like the web address.
        broken.messages = {AIMessage{AIMessageRole::user, "P", QStringList{"data:image/png;base64"}}};
        QVERIFY_THROWS_EXCEPTION(AIError, wait(agent->createChatCompletion(broken)));
        bool failed = false;
        // Creating the stream must not throw, since that happens outside collect's try block; the
        // failure has to come from reading it.
        collect(agent->createChatCompletionStream(broken), &failed);
        QVERIFY(failed);
    }

    void refusedRequest() {
        const Provider p = provider("openai");
        m_server->on("POST", p.path, Response::withStatus(401, R"({"error":{"message":"bad key"}})"));
        auto agent = AgentService::create(config(p), {});
        try {
            wait(agent->createChatCompletion(userRequest("U")));
            QFAIL("no failure");
        } catch (const AIError &e) {
            // The message must include the HTTP status, so the user can tell a refusal from other
            // failures.
            QVERIFY2(e.message().contains(QStringLiteral("401")), qPrintable(e.message()));
        }
        int done = 0;
        bool failed = false;
        collect(agent->createChatCompletionStream(userRequest("U")), &failed, &done);
        QVERIFY(failed);
        // A failed stream throws and does not also report itself as done.
        QCOMPARE(done, 0);
    }

    // Every row but the first must be stopped before a handler runs. "{bad" does not parse, "[1]"
    // parses but is not an object, and "nope" names no tool.
    void failingCallsAnswerTheModel_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("throwing handler") << "boom"
                                          << "{}"
                                          << "exploded";
        QTest::newRow("broken arguments") << "boom"
                                          << "{bad"
                                          << "not valid JSON";
        QTest::newRow("list arguments") << "boom"
                                        << "[1]"
                                        << "must be a JSON object";
        QTest::newRow("unknown") << "nope"
                                 << "{}"
                                 << "Unknown tool: nope";
    }
    void failingCallsAnswerTheModel() {
        QFETCH(QString, name);
        QFETCH(QString, args);
        QFETCH(QString, error);
        const Provider p = provider("openai");
        m_server->on(
            "POST", p.path,
            QList<Response>{Response::json(firstTurn("openai", name.toUtf8().constData(), args.toUtf8().constData())),
                            Response::json(textTurn("openai", "S2"))});
        ToolDefinition boom;
        boom.name = QStringLiteral("boom");
        // The co_return is never reached, but the throw is inside a coroutine either way: the
        // exception is kept in the task and appears when the task is awaited, not at the call.
        boom.handler = [](Json) -> QCoro::Task<Json> {
            throw std::runtime_error("exploded");
            co_return Json();
        };
        auto agent = AgentService::create(config(p), {boom});
        // A failed tool does not end the chat: the model gets the error as a result and still
        // gives its second turn.
        QCOMPARE(wait(agent->createChatCompletion(userRequest("U"))).content, QStringLiteral("S1S2"));
        const Json result = Json::parse(body(1)["messages"].back()["content"].get<std::string>());
        QCOMPARE(dump(result["success"]), QStringLiteral("false"));
        QVERIFY2(dump(result["error"]).contains(error), qPrintable(dump(result)));
    }

    void stopsAfterTenTurns() {
        const Provider p = provider("openai");
        // The same tool call answers every request, so the loop never sees a turn without a call
        // and only the limit can stop it.
        m_server->on("POST", p.path, Response::json(firstTurn("openai")));
        auto agent = AgentService::create(config(p), {UtilityTools::createCalculatorTool()});
        try {
            wait(agent->createChatCompletion(userRequest("U")));
            QFAIL("no failure");
        } catch (const AIError &e) {
            QCOMPARE(e.message(), QStringLiteral("Agent stopped after 10 model turns without an answer"));
        }
        // The limit counts model requests, so an eleventh one must not be sent.
        QCOMPARE(m_server->requests().size(), 10);
    }

    void namesDeclaredOnceAndValid() {
        const Provider p = provider("openai");
        m_server->on("POST", p.path,
                     QList<Response>{Response::json(firstTurn("openai", "echo", "{}")),
                                     Response::json(textTurn("openai", "S2"))});
        // Two tools share the name "echo", and the other two have names with a dot or with Chinese
        // characters, which the pattern below does not accept.
        auto agent = AgentService::create(config(p),
                                          {namedTool("echo", "built-in"), namedTool("echo", "mcp"),
                                           namedTool("get.weather", "w"), namedTool(QStringLiteral("天气"), "zh")});
        wait(agent->createChatCompletion(userRequest("U")));
        QStringList declared;
        const Json first = body(0);
        for (const Json &t : first["tools"])
            declared << QString::fromStdString(t["function"]["name"].get<std::string>());
        QCOMPARE(declared.count(QStringLiteral("echo")), 1);
        // Four tools make three declarations, since the two called "echo" become one.
        QCOMPARE(declared.size(), 3);
        // A letter or underscore first, then up to 63 letters, digits, underscores or hyphens, so
        // 64 characters at most.
        static const QRegularExpression valid(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_-]{0,63}$"));
        for (const QString &name : declared) QVERIFY2(valid.match(name).hasMatch(), qPrintable(name));
        // Of two tools with one name, the later in the list wins: the answer is "mcp", not
        // "built-in".
        QCOMPARE(body(1)["messages"].back()["content"].get<std::string>(), std::string(R"({"who":"mcp"})"));

        // A call of a renamed tool reaches it under its declared name.
        m_server->clearRequests();
        // Declarations keep the order of the list, with "echo" at 0, so index 1 is the new name of
        // "get.weather". The answer "w" below confirms that the call reached that tool.
        const QString renamed = declared[1];
        m_server->on("POST", p.path,
                     QList<Response>{Response::json(firstTurn("openai", renamed.toUtf8().constData(), "{}")),
                                     Response::json(textTurn("openai", "S2"))});
        wait(agent->createChatCompletion(userRequest("U")));
        QCOMPARE(body(1)["messages"].back()["content"].get<std::string>(), std::string(R"({"who":"w"})"));
    }
};

KOVRA_TEST_MAIN(TestAgentService)
#include "tst_agent_service.moc"
