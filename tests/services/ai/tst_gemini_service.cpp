/*
 * Runs GeminiService against a fake HTTP server in the same process and checks both directions:
 * the address, headers and JSON it sends, and the items or errors it makes of the replies. A test
 * first registers a reply, then builds a service on base(), awaits a one-shot call or collects a
 * stream, and last reads what the server recorded. That order matters, since the server must know
 * its reply before the request comes in. Tables come from the slots ending in _data, whose column
 * names have to equal the names fetched in the test.
 */
#include "AiTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/ai/GeminiService.h"
#include "services/http/HttpClient.h"

#include <functional>

using namespace AiTest;
using TestKit::FakeHttpServer;
using TestKit::RecordedRequest;
using TestKit::Response;

using RequestMaker = std::function<AIChatRequest()>;
// QTest::addColumn accepts just types declared to the meta-type system, so the function column and
// the reply list column need these lines to compile.
Q_DECLARE_METATYPE(RequestMaker)
Q_DECLARE_METATYPE(QList<TestKit::Response>)

namespace {
// Text and finish reason are pasted in without escaping, so neither may hold a quote or a
// backslash. An empty finish gives "finishReason":"", which the stream rows use for chunks before
// the last one.
QByteArray textReply(const char *text, const char *finish = "STOP") {
    // The chain has to start with a QByteArray, because two plain char pointers can't be added.
    return QByteArray(R"({"candidates":[{"content":{"role":"model","parts":[{"text":")") + text +
           R"("}]},"finishReason":")" + finish + R"("}]})";
}
// Tests that need a model, extras or a temperature change a copy of this request.
const AIChatRequest kHello = request({msg(AIMessageRole::user, "U")});

// Turns a stream into one comparable string: texts joined by commas, with "|1" added to an item
// that is done. Three texts and a closing empty item give "A,B,C,|1".
QString encode(const QList<AIStreamChatResponse> &items) {
    QStringList parts;
    for (const auto &item : items) parts << item.content + (item.isDone ? "|1" : "");
    return parts.join(QLatin1Char(','));
}
} // namespace

class TestGeminiService : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before any test compares an error text with its expected wording.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init();
    // Dropping the server after every row also drops its recorded requests, so the counts in the
    // next row start at zero.
    void cleanup() { m_server.reset(); }

    void addresses_data();
    void addresses();
    void safetyAndTemperature();
    void conversion_data();
    void conversion();
    void wrongExtrasFailBeforeSending_data();
    void wrongExtrasFailBeforeSending();
    void stream_data();
    void stream();
    void emptyOneShot_data();
    void emptyOneShot();
    void statusWithTextBody();
    void fixedModelsAndNoImages();

private:
    // Reads m_server, so it is valid just between init() and cleanup(). The service appends the
    // rest, as in "/models/gemini-1.5-pro:generateContent".
    QString base() const { return m_server->url(QStringLiteral("/v1beta")).toString(); }
    std::unique_ptr<FakeHttpServer> m_server;
};

// QTest calls this before every test function and every data row. When a check fails here, the
// test itself is skipped, so tests may rely on a running server.
void TestGeminiService::init() {
    HttpSettings::reset();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
}

// A bare model name gets "models/" in front, both in the path and in the body, while
// "tunedModels/x" already names its collection and stays as it is. Streaming changes the method
// after the colon and nothing else in the path.
void TestGeminiService::addresses_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("bodyModel");
    QTest::newRow("one-shot") << "gemini-1.5-pro" << false << "/v1beta/models/gemini-1.5-pro:generateContent"
                              << "models/gemini-1.5-pro";
    QTest::newRow("streamed") << "gemini-1.5-pro" << true << "/v1beta/models/gemini-1.5-pro:streamGenerateContent"
                              << "models/gemini-1.5-pro";
    QTest::newRow("tuned model") << "tunedModels/x" << false << "/v1beta/tunedModels/x:generateContent"
                                 << "tunedModels/x";
}

void TestGeminiService::addresses() {
    QFETCH(QString, model);
    QFETCH(bool, streamed);
    QFETCH(QString, path);
    QFETCH(QString, bodyModel);
    // The prefix matches more than the expected address, so a wrong path still gets its reply and
    // then shows up in the path comparison below. The reply's form has to fit the call: events for
    // a stream, plain JSON for one-shot.
    m_server->onPrefix("POST", "/v1beta/", streamed ? Response::sse({textReply("hi")}) : Response::json(textReply("hi")));
    GeminiService service(QStringLiteral("AIza-test-key-1"), base(), model);
    AIChatRequest r = kHello;
    // The name differs from the constructor's model, so the path and body checks also prove that
    // the constructor's model wins.
    r.model = QStringLiteral("ignored-model");
    if (streamed) QVERIFY(!collect(service.createChatCompletionStream(r)).error);
    else QCOMPARE(await(service.createChatCompletion(r)).value->content, QStringLiteral("hi"));
    const RecordedRequest recorded = m_server->lastRequest();
    QCOMPARE(recorded.path, path);
    // A missing query item reads as an empty string, which is what the one-shot rows expect.
    QCOMPARE(recorded.query.queryItemValue("alt"), streamed ? QStringLiteral("sse") : QString());
    // The key travels in the header checked next and must stay out of the address.
    QVERIFY(!recorded.query.hasQueryItem("key"));
    QCOMPARE(recorded.header("x-goog-api-key"), QByteArray("AIza-test-key-1"));
    QCOMPARE(QString::fromStdString(body(recorded.body)["model"].get<std::string>()), bodyModel);
}

// Sends two requests through one service, first without and then with parameters. lastRequest() is
// read after each await, so it belongs to the call that has just ended.
void TestGeminiService::safetyAndTemperature() {
    m_server->onPrefix("POST", "/v1beta/", Response::json(textReply("hi")));
    GeminiService service(QString(), base(), QStringLiteral("gemini-1.5-pro"));
    QVERIFY(await(service.createChatCompletion(kHello)).value);
    const nlohmann::json sent = body(m_server->lastRequest().body);
    QCOMPARE(d(sent["safetySettings"]), d(js(R"([{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},
        {"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},
        {"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},
        {"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}])")));
    // Without a temperature in the request, 0.0 is sent. The type needs its own check, since
    // get<double>() would turn an integer 0 into 0.0 as well.
    QVERIFY(sent["generationConfig"]["temperature"].is_number_float());
    QCOMPARE(sent["generationConfig"]["temperature"].get<double>(), 0.0);

    AIChatRequest r = kHello;
    // The number 2 among the stop sequences has to arrive as the text "2".
    r.extras = Json{{"maxOutputTokens", 50}, {"topP", 0.9}, {"topK", 4}, {"stopSequences", Json::array({"x", 2})}};
    r.temperature = 0.4;
    QVERIFY(await(service.createChatCompletion(r)).value);
    QCOMPARE(d(body(m_server->lastRequest().body)["generationConfig"]),
             d(js(R"({"temperature":0.4,"maxOutputTokens":50,"topK":4,"topP":0.9,"stopSequences":["x","2"]})")));
}

// The rows fix how turns become contents: system texts are joined by a line break and put, with a
// blank line after them, before the text of the first user turn. Assistant turns take the role
// "model". In these raw strings \n is JSON's own escape, not a line break of the source.
void TestGeminiService::conversion_data() {
    QTest::addColumn<RequestMaker>("make");
    QTest::addColumn<QString>("contents");
    using R = AIMessageRole;
    QTest::newRow("S U") << RequestMaker([] {
        return request({msg(R::system, "S"), msg(R::user, "U")});
    }) << R"([{"role":"user","parts":[{"text":"S\n\nU"}]}])";
    // The system text passes over the leading assistant turn and lands in the user turn, though
    // that is second in the list.
    QTest::newRow("S A U") << RequestMaker([] {
        return request({msg(R::system, "S"), msg(R::assistant, "A"), msg(R::user, "U")});
    }) << R"([{"role":"model","parts":[{"text":"A"}]},{"role":"user","parts":[{"text":"S\n\nU"}]}])";
    QTest::newRow("S1 S2 U") << RequestMaker([] {
        return request({msg(R::system, "S1"), msg(R::system, "S2"), msg(R::user, "U")});
    }) << R"([{"role":"user","parts":[{"text":"S1\nS2\n\nU"}]}])";
    // A system turn at the end is still moved to the front of U1, and the two user turns stay
    // separate entries instead of being merged.
    QTest::newRow("U1 U2 S") << RequestMaker([] {
        return request({msg(R::user, "U1"), msg(R::user, "U2"), msg(R::system, "S")});
    }) << R"([{"role":"user","parts":[{"text":"S\n\nU1"}]},{"role":"user","parts":[{"text":"U2"}]}])";
    // A data URL is taken apart: "data:image/png;base64,iVBO" gives the type image/png and the
    // data iVBO. The web link is left out of the parts, and so is the assistant's image.
    QTest::newRow("images") << RequestMaker([] {
        return request({msg(R::user, "U", QStringList{"data:image/png;base64,iVBO", "https://img.test/a.png"}),
                        msg(R::assistant, "A", QStringList{"data:image/png;base64,QQ"})});
    }) << R"([{"role":"user","parts":[{"text":"U"},{"inlineData":{"data":"iVBO","mimeType":"image/png"}}]},{"role":"model","parts":[{"text":"A"}]}])";
}

void TestGeminiService::conversion() {
    QFETCH(RequestMaker, make);
    QFETCH(QString, contents);
    m_server->onPrefix("POST", "/v1beta/", Response::json(textReply("hi")));
    GeminiService service(QString(), base(), QStringLiteral("gemini-1.5-pro"));
    QVERIFY(await(service.createChatCompletion(make())).value);
    // Both sides are parsed and dumped again, so spacing in the expected text makes no difference.
    QCOMPARE(QString::fromStdString(body(m_server->lastRequest().body)["contents"].dump()),
             QString::fromStdString(js(qPrintable(contents)).dump()));
}

// Each row gives one parameter the wrong JSON type. Nothing is converted: topP wants a real
// number, so 1 fails where 0.9 passes, topK wants an integer, the text "10" doesn't count as a
// number, and a single stop text is no list.
void TestGeminiService::wrongExtrasFailBeforeSending_data() {
    QTest::addColumn<QString>("extras");
    QTest::newRow("topP integer") << R"({"topP":1})";
    QTest::newRow("topK real") << R"({"topK":1.5})";
    QTest::newRow("maxOutputTokens text") << R"({"maxOutputTokens":"10"})";
    QTest::newRow("stopSequences text") << R"({"stopSequences":"x"})";
}

void TestGeminiService::wrongExtrasFailBeforeSending() {
    QFETCH(QString, extras);
    // A good reply stands ready, so a request that slipped through would succeed and fail the
    // error check.
    m_server->onPrefix("POST", "/v1beta/", Response::json(textReply("hi")));
    GeminiService service(QString(), base(), QStringLiteral("gemini-1.5-pro"));
    AIChatRequest r = kHello;
    r.extras = Json::parse(extras.toStdString());
    QVERIFY(await(service.createChatCompletion(r)).error);
    const Collected c = collect(service.createChatCompletionStream(r));
    QVERIFY(c.error);
    QVERIFY(c.items.isEmpty());
    // Covers both calls above: neither the one-shot nor the stream may reach the network.
    QCOMPARE(m_server->requests().size(), 0);
}

void TestGeminiService::stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("errorStart");
    // Uses CRLF line ends and one blank line too many after the first event, which must not yield
    // an item. The STOP in the third chunk leads to C and then a separate empty item that is done.
    QTest::newRow("three chunks") << "data: " + textReply("A", "") + "\r\n\r\n\r\ndata: " + textReply("B", "") +
                                         "\r\n\r\ndata: " + textReply("C") + "\r\n\r\n"
                                  << "A,B,C,|1"
                                  << "";
    // Text received before the block is still delivered, then the stream ends with an error and
    // without a done item.
    QTest::newRow("candidate blocked") << "data: " + textReply("A", "") + "\n\n" +
                                              R"(data: {"candidates":[{"finishReason":"SAFETY","finishMessage":"unsafe"}]})"
                                              "\n\n"
                                       << "A"
                                       << "Candidate was blocked due to SAFETY";
    QTest::newRow("prompt blocked") << QByteArray(R"(data: {"promptFeedback":{"blockReason":"SAFETY"}})"
                                                  "\n\n")
                                    << ""
                                    << "Response was blocked due to SAFETY";
    // The HTTP status is 200 here, so the failure can be seen only in the event itself.
    QTest::newRow("error chunk") << QByteArray(R"(data: {"error":{"code":429,"message":"Quota exceeded"}})"
                                               "\n\n")
                                 << ""
                                 << "Quota exceeded";
}

void TestGeminiService::stream() {
    // This local hides the helper body() for the rest of the function.
    QFETCH(QByteArray, body);
    QFETCH(QString, items);
    QFETCH(QString, errorStart);
    Response r = Response::text({}, 200, "text/event-stream");
    // The first cut falls right after "data:", the second in the middle of the body, so the reader
    // has to put lines together from pieces.
    r.streamed(Response::split(body, {5, int(body.size() / 2)}), 20);
    m_server->onPrefix("POST", "/v1beta/", r);
    GeminiService service(QString(), base(), QStringLiteral("gemini-1.5-pro"));
    const Collected c = collect(service.createChatCompletionStream(kHello));
    QCOMPARE(encode(c.items), items);
    // Just the start is compared, which leaves open what may follow it, such as a finish message.
    if (errorStart.isEmpty()) QVERIFY2(!c.error, qPrintable(c.error.value_or(QString())));
    else QVERIFY2(c.error && c.error->startsWith(errorStart), qPrintable(c.error.value_or(QString())));
}

// The finish reason picks the error text. Apart from MAX_TOKENS, the rows end after a single
// request.
void TestGeminiService::emptyOneShot_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<Response>>("probe"); // empty: no probe expected
    QTest::addColumn<QString>("error");
    QTest::newRow("safety") << QByteArray(R"({"candidates":[{"finishReason":"SAFETY"}]})") << QList<Response>{}
                            << "Generated content filtered by safety";
    QTest::newRow("recitation") << QByteArray(R"({"candidates":[{"finishReason":"RECITATION"}]})") << QList<Response>{}
                                << "Generated content detected as recitation";
    QTest::newRow("other") << QByteArray(R"({"candidates":[{"finishReason":"OTHER"}]})") << QList<Response>{}
                           << "Generated content filtered by other";
    QTest::newRow("no candidates") << QByteArray(R"({"candidates":[]})") << QList<Response>{}
                                   << "Empty response received";
    // Empty content with MAX_TOKENS makes the service send a second, small request to learn
    // whether the connection works. The next three rows give that probe a text, no text and a
    // status 500, each leading to its own error.
    const QByteArray maxTokens = R"({"candidates":[{"content":{"parts":[]},"finishReason":"MAX_TOKENS"}]})";
    QTest::newRow("probe answers") << maxTokens << QList<Response>{Response::json(textReply("hi"))}
                                   << "API normal work but empty content";
    QTest::newRow("probe without text") << maxTokens
                                        << QList<Response>{Response::json(R"({"candidates":[{"finishReason":"STOP"}]})")}
                                        << "API empty content check api key and config";
    QTest::newRow("probe fails") << maxTokens << QList<Response>{Response::json(R"({"error":{"message":"x"}})", 500)}
                                 << "API connection or config problem check api key and network";
}

void TestGeminiService::emptyOneShot() {
    QFETCH(QByteArray, reply);
    QFETCH(QList<Response>, probe);
    QFETCH(QString, error);
    // Replies are used up in order: the first answers the real request, the second, if there is
    // one, the probe.
    QList<Response> replies{Response::json(reply)};
    replies += probe;
    m_server->on("POST", "/v1beta/models/gemini-1.5-pro:generateContent", replies);
    GeminiService service(QString(), base(), QStringLiteral("gemini-1.5-pro"));
    QCOMPARE(await(service.createChatCompletion(kHello)).error.value_or(QString()), error);
    // One request without a probe, two with it. This also guards the at(1) further down.
    QCOMPARE(m_server->requests().size(), 1 + probe.size());
    if (probe.isEmpty()) return;
    const nlohmann::json sent = body(m_server->requests().at(1).body);
    // The probe doesn't repeat the user's "U". It sends a fixed greeting with its own token limit
    // and temperature.
    QCOMPARE(d(sent["contents"]), d(js(R"([{"role":"user","parts":[{"text":"你好"}]}])")));
    QCOMPARE(d(sent["generationConfig"]), d(js(R"({"maxOutputTokens":10,"temperature":0.7})")));
}

// The body isn't JSON, so the error has to be built from the status and the raw text. One
// registered reply serves both calls.
void TestGeminiService::statusWithTextBody() {
    m_server->onPrefix("POST", "/v1beta/", Response::text("Forbidden", 403));
    GeminiService service(QString(), base(), QStringLiteral("gemini-1.5-pro"));
    const auto result = await(service.createChatCompletion(kHello));
    QVERIFY(result.error && result.error->contains("403") && result.error->contains("Forbidden"));
    const Collected c = collect(service.createChatCompletionStream(kHello));
    QVERIFY(c.error && c.error->contains("403"));
    QVERIFY(c.items.isEmpty());
}

// The model list is built into the service, so adding or removing a name there means adjusting the
// count, and perhaps the first or last name, here. No reply is registered, and the final count
// proves that neither call needed one.
void TestGeminiService::fixedModelsAndNoImages() {
    GeminiService service(QString(), base(), QStringLiteral("gemini-1.5-pro"));
    const auto models = await(service.getModelList());
    QCOMPARE(models.value->size(), 15);
    QCOMPARE(models.value->first(), QStringLiteral("gemini-3-pro-preview"));
    QCOMPARE(models.value->last(), QStringLiteral("gemini-1.0-pro"));
    QCOMPARE(await(service.createImage(QStringLiteral("x"))).error.value_or(QString()),
             QStringLiteral("Image generation is not supported by Gemini service"));
    QCOMPARE(m_server->requests().size(), 0);
}

// The moc include below is needed because a class with Q_OBJECT is defined in a .cpp file. Without
// it the meta-object is undefined at link time.
KOVRA_TEST_MAIN(TestGeminiService)
#include "tst_gemini_service.moc"
