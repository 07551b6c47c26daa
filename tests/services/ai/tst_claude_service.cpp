#include "AiTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/ai/ClaudeService.h"
#include "services/http/HttpClient.h"

#include <functional>

using namespace AiTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

using RequestMaker = std::function<AIChatRequest()>;
Q_DECLARE_METATYPE(RequestMaker)

namespace {
const QByteArray kOk =
    R"({"id":"msg_1","model":"m","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":1,"output_tokens":1}})";

QString encode(const QList<AIStreamChatResponse> &items) {
    QStringList parts;
    for (const auto &item : items) parts << item.content + (item.isDone ? "|1" : "");
    return parts.join(QLatin1Char(','));
}

// "event: <type>" then "data: <json>", then a blank line.
QByteArray events(const QList<QByteArray> &datas) {
    QByteArray body;
    for (const QByteArray &data : datas) {
        const nlohmann::json parsed = nlohmann::json::parse(data.toStdString());
        body += "event: " + QByteArray::fromStdString(parsed["type"].get<std::string>()) + "\n";
        body += "data: " + data + "\n\n";
    }
    return body;
}
} // namespace

class TestClaudeService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init();
    void cleanup() { m_server.reset(); }

    void headersAndPath();
    void requestBody_data();
    void requestBody();
    void stream_data();
    void stream();
    void oneShot_data();
    void oneShot();
    void fixedModelsAndNoImages();

private:
    QString base() const { return m_server->url(QStringLiteral("/v1")).toString(); }
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestClaudeService::init() {
    HttpSettings::reset();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
}

void TestClaudeService::headersAndPath() {
    m_server->on("POST", "/v1/messages", Response::json(kOk));
    ClaudeService service(QStringLiteral("sk-ant-test-1"), base());
    AIChatRequest r = request({msg(AIMessageRole::system, "S"), msg(AIMessageRole::user, "U")}, "claude-x", 0.5);
    const auto result = await(service.createChatCompletion(r));
    QCOMPARE(result.value->content, QStringLiteral("ok"));
    const auto recorded = m_server->lastRequest();
    QCOMPARE(recorded.path, QStringLiteral("/v1/messages"));
    QCOMPARE(recorded.header("x-api-key"), QByteArray("sk-ant-test-1"));
    QCOMPARE(recorded.header("anthropic-version"), QByteArray("2023-06-01"));
    QVERIFY(!recorded.hasHeader("Authorization"));
    const nlohmann::json sent = body(recorded.body);
    QVERIFY(!sent.contains("system"));
    QCOMPARE(d(sent["stream"]), QStringLiteral("false"));
    QCOMPARE(d(sent["temperature"]), QStringLiteral("0.5"));
}

void TestClaudeService::requestBody_data() {
    QTest::addColumn<RequestMaker>("make");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("expected"); // JSON, or "fails"

    QTest::newRow("two systems then user")
        << RequestMaker([] {
               return request(
                   {msg(AIMessageRole::system, "S1"), msg(AIMessageRole::system, "S2"), msg(AIMessageRole::user, "U")});
           })
        << "/messages"
        << R"([{"role":"user","content":"S2"},{"role":"user","content":[{"type":"text","text":"U"}]}])";
    QTest::newRow("no system")
        << RequestMaker([] {
               return request({msg(AIMessageRole::user, "U"), msg(AIMessageRole::assistant, "A")});
           })
        << "/messages"
        << R"([{"role":"user","content":[{"type":"text","text":"U"}]},{"role":"assistant","content":[{"type":"text","text":"A"}]}])";
    QTest::newRow("webp data URL and network URL")
        << RequestMaker([] {
               return request(
                   {msg(AIMessageRole::user, "U", QStringList{"data:image/webp;base64,AAA", "https://img.test/x.png"})});
           })
        << "/messages/0/content"
        << R"([{"type":"text","text":"U"},{"type":"image","source":{"type":"base64","media_type":"image/webp","data":"AAA"}}])";
    QTest::newRow("empty assistant turn left out")
        << RequestMaker([] {
               return request(
                   {msg(AIMessageRole::user, "a"), msg(AIMessageRole::assistant, ""), msg(AIMessageRole::user, "b")});
           })
        << "/messages"
        << R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"user","content":[{"type":"text","text":"b"}]}])";
    QTest::newRow("data URL with two commas skipped")
        << RequestMaker([] {
               return request(
                   {msg(AIMessageRole::user, "", QStringList{"data:image/png;base64,AA,BB", "data:image/x;base64,Q"})});
           })
        << "/messages/0/content"
        << R"([{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"Q"}}])";
    QTest::newRow("no extras") << RequestMaker([] { return request({msg(AIMessageRole::user, "U")}); }) << "/max_tokens"
                               << "1024";
    QTest::newRow("max_tokens 2048") << RequestMaker([] {
        auto r = request({msg(AIMessageRole::user, "U")});
        r.extras = Json{{"max_tokens", 2048}};
        return r;
    }) << "/max_tokens"
                                     << "2048";
    QTest::newRow("max_tokens text") << RequestMaker([] {
        auto r = request({msg(AIMessageRole::user, "U")});
        r.extras = Json{{"max_tokens", "2048"}};
        return r;
    }) << "/max_tokens"
                                     << "fails";
    QTest::newRow("alias in mixed case") << RequestMaker([] {
        return request({msg(AIMessageRole::user, "U")}, "Claude-3.5-Sonnet");
    }) << "/model"
                                         << R"("claude-3-5-sonnet-20240620")";
    QTest::newRow("unknown model kept as written")
        << RequestMaker([] { return request({msg(AIMessageRole::user, "U")}, "My-Model"); }) << "/model"
        << R"("My-Model")";
    QTest::newRow("no temperature") << RequestMaker([] { return request({msg(AIMessageRole::user, "U")}); })
                                    << "/temperature"
                                    << "absent";
}

void TestClaudeService::requestBody() {
    QFETCH(RequestMaker, make);
    QFETCH(QString, pointer);
    QFETCH(QString, expected);
    m_server->on("POST", "/v1/messages", Response::json(kOk));
    ClaudeService service(QString(), base());
    // The one-shot and the streamed call send the same body, apart from "stream".
    const auto result = await(service.createChatCompletion(make()));
    const Collected streamed = collect(service.createChatCompletionStream(make()));
    if (expected == "fails") {
        QVERIFY(result.error);
        QVERIFY(streamed.error);
        QVERIFY(streamed.items.isEmpty());
        QCOMPARE(m_server->requests().size(), 0);
        return;
    }
    QVERIFY2(result.value, qPrintable(result.error.value_or(QString())));
    QCOMPARE(m_server->requests().size(), 2);
    for (const auto &recorded : m_server->requests()) {
        const nlohmann::json sent = body(recorded.body);
        const auto ptr = nlohmann::json::json_pointer(pointer.toStdString());
        if (expected == "absent") {
            QVERIFY(!sent.contains(ptr));
            continue;
        }
        QVERIFY2(sent.contains(ptr), qPrintable(pointer));
        QCOMPARE(QString::fromStdString(sent.at(ptr).dump()), QString::fromStdString(js(qPrintable(expected)).dump()));
    }
    QCOMPARE(d(body(m_server->requests()[1].body)["stream"]), QStringLiteral("true"));
}

void TestClaudeService::stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("error");

    QTest::newRow("thinking, text and tool input")
        << events({R"({"type":"message_start","message":{"id":"m1","content":[]}})", R"({"type":"ping"})",
                   R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"a"}})",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"b"}})",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB"}})",
                   R"({"type":"content_block_stop","index":0})",
                   R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})",
                   R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hi"}})",
                   R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{"}})",
                   R"({"type":"content_block_stop","index":1})",
                   R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})",
                   R"({"type":"message_stop"})"})
        << ",,,<think>a,b,,</think>,,Hi,,,,|1"
        << "";
    QTest::newRow("error inside a thinking block")
        << events({R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"a"}})",
                   R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"})
        << ",<think>a,</think>"
        << "overloaded_error: Overloaded";
    QTest::newRow("message stops inside a thinking block")
        << events({R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"a"}})",
                   R"({"type":"message_stop"})"})
        << ",<think>a,</think>,|1"
        << "";
    QTest::newRow("body ends inside a thinking block")
        << events({R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"a"}})"})
        << ",<think>a,</think>"
        << "";
    QTest::newRow("redacted thinking")
        << events({R"({"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking","data":"x"}})",
                   R"({"type":"content_block_stop","index":0})", R"({"type":"message_stop"})"})
        << ",,|1"
        << "";
}

void TestClaudeService::stream() {
    QFETCH(QByteArray, body);
    QFETCH(QString, items);
    QFETCH(QString, error);
    Response r = Response::text({}, 200, "text/event-stream");
    r.streamed(Response::split(body, {7, int(body.size() / 3), int(body.size() / 2 + 1)}), 20);
    m_server->on("POST", "/v1/messages", r);
    ClaudeService service(QString(), base());
    const Collected c = collect(service.createChatCompletionStream(request({msg(AIMessageRole::user, "U")})));
    QCOMPARE(encode(c.items), items);
    QCOMPARE(c.error.value_or(QString()), error);
}

void TestClaudeService::oneShot_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("tool use and two texts")
        << QByteArray(
               R"({"content":[{"type":"tool_use","id":"t","name":"f","input":{}},{"type":"text","text":"A"},{"type":"text","text":"B"}]})")
        << "AB"
        << "";
    QTest::newRow("no blocks") << QByteArray(R"({"content":[]})") << ""
                               << "Empty response received";
}

void TestClaudeService::oneShot() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, content);
    QFETCH(QString, error);
    m_server->on("POST", "/v1/messages", Response::json(reply));
    ClaudeService service(QString(), base());
    const auto result = await(service.createChatCompletion(request({msg(AIMessageRole::user, "U")})));
    QCOMPARE(result.error.value_or(QString()), error);
    if (error.isEmpty()) QCOMPARE(result.value->content, content);
}

void TestClaudeService::fixedModelsAndNoImages() {
    ClaudeService service(QString(), base());
    const auto models = await(service.getModelList());
    QCOMPARE(models.value->size(), 15);
    QCOMPARE(models.value->first(), QStringLiteral("claude-3-5-sonnet-latest"));
    QCOMPARE(models.value->at(1), QStringLiteral("claude-3-7-sonnet-latest"));
    QCOMPARE(models.value->at(11), QStringLiteral("claude-3-7-sonnet-latest"));
    QCOMPARE(models.value->last(), QStringLiteral("claude-opus-4-20250514"));
    const auto image = await(service.createImage(QStringLiteral("x")));
    QCOMPARE(image.error.value_or(QString()), QStringLiteral("Image generation is not supported by Claude service"));
    QCOMPARE(m_server->requests().size(), 0);
}

KOVRA_TEST_MAIN(TestClaudeService)
#include "tst_claude_service.moc"
