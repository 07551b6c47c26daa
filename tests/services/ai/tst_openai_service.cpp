/*
 * Tests OpenAIService from the outside: most tests register a reply with a fake HTTP server, call
 * the service through base(), and compare the recorded request or the resulting items and errors
 * with table rows. Chat, streaming, model list, images, timeouts, cancelling and log dumps are
 * covered. Settings and language are shared by the whole process, so a test that changes them
 * depends on cleanup() or on its own restoring lines to keep later tests unaffected. One cancel
 * test uses a bare TCP peer in place of the fake server.
 */
#include "AiTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/ai/OpenAIService.h"
#include "services/http/HttpClient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

using namespace AiTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

using RequestMaker = std::function<AIChatRequest()>;
// Needed by QTest::addColumn, which refuses types unknown to the meta-type system.
Q_DECLARE_METATYPE(RequestMaker)

namespace {
const QByteArray kSse = "text/event-stream";

// The head carries status and content type, and the body follows in pieces cut at the given
// offsets with delayMs between them. Since the status is free, a refused request can also be
// labelled an event stream.
Response sseBody(const QByteArray &body, const QList<int> &splits = {}, int delayMs = 20, int status = 200) {
    Response r = Response::text({}, status, kSse);
    r.streamed(Response::split(body, splits), delayMs);
    return r;
}

// "content|done" items joined by ";" (done as 1 or 0).
QString encode(const QList<AIStreamChatResponse> &items) {
    // An empty list gives "", while a single empty item gives "|0", so the rows can tell no item
    // from an empty one.
    QStringList parts;
    for (const auto &item : items) parts << item.content + QLatin1Char('|') + (item.isDone ? "1" : "0");
    return parts.join(QLatin1Char(';'));
}

// Both arguments are raw JSON. A finish reason therefore needs its own quotes, "\"stop\"", while
// the default null goes in bare.
QByteArray chunk(const char *delta, const char *finish = "null") {
    return QByteArray(R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") + delta +
           R"(,"finish_reason":)" + finish + "}]}";
}
} // namespace

class TestOpenAIService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestBody_data();
    void requestBody();
    void authorization_data();
    void authorization();

    void stream_data();
    void stream();
    void streamTimesOut();
    void cancelClosesConnection();
    void cancelSeenByFakeServer();

    void oneShot_data();
    void oneShot();
    void emptyReplyFollowsLanguage();
    void modelList();
    void image_data();
    void image();
    void imageTimesOut();
    void dumpCutsDataUrls();

private:
    // The service adds "/chat/completions", "/models" or "/images/generations" to this address.
    QString base() const { return m_server->url(QStringLiteral("/v1")).toString(); }
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestOpenAIService::initTestCase() { GlobalLocalizationService::instance().initialize(); }

void TestOpenAIService::init() {
    HttpSettings::reset();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
}

// The timeout tests lower the inactivity limit to one second. Resetting it here and not at their
// end works even when a failed check makes them return early.
void TestOpenAIService::cleanup() {
    m_server.reset();
    HttpSettings::reset();
}

void TestOpenAIService::requestBody_data() {
    QTest::addColumn<RequestMaker>("make");
    QTest::addColumn<QString>("extra"); // the factory's parsed parameters; "" for none
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QStringList>("checks"); // "/pointer=json" or "/pointer!" (absent)

    // The empty text isn't dropped: it stays as the first part, with the image after it as a part
    // of its own.
    QTest::newRow("image with empty text")
        << RequestMaker([] { return request({msg(AIMessageRole::user, "", QStringList{"https://img.test/a.png"})}); })
        << "" << false
        << QStringList{
               R"(/messages/0/content=[{"type":"text","text":""},{"type":"image_url","image_url":{"url":"https://img.test/a.png","detail":"high"}}])",
               R"(/messages/0/role="user")"};
    // System turns keep their place among the others and aren't gathered at the front.
    QTest::newRow("system turns in place")
        << RequestMaker([] {
               return request({msg(AIMessageRole::system, "s1"), msg(AIMessageRole::user, "u"),
                               msg(AIMessageRole::assistant, "a"), msg(AIMessageRole::system, "s2")});
           })
        << "" << false
        << QStringList{
               R"(/messages=[{"role":"system","content":"s1"},{"role":"user","content":"u"},{"role":"assistant","content":"a"},{"role":"system","content":"s2"}])"};
    // A temperature or token limit that nobody set is left out altogether, not sent as null or 0,
    // while stream is written even when false.
    QTest::newRow("one-shot without temperature")
        << RequestMaker([] { return request({msg(AIMessageRole::user, "u")}, "gpt-x"); }) << "" << false
        << QStringList{"/temperature!", "/stream=false", R"(/model="gpt-x")", "/max_tokens!"};
    QTest::newRow("streamed without temperature")
        << RequestMaker([] { return request({msg(AIMessageRole::user, "u")}); }) << "" << true
        << QStringList{"/temperature!", "/stream=true"};
    // The values come in as text and go out as numbers: "0.3" becomes 0.3 and "512" becomes 512.
    // The seed isn't passed on.
    QTest::newRow("extra parameters") << RequestMaker([] { return request({msg(AIMessageRole::user, "u")}); })
                                      << R"({"temperature":"0.3","max_tokens":"512","seed":"7"})" << false
                                      << QStringList{"/temperature=0.3", "/max_tokens=512", "/seed!"};
    // A text that is no number counts as not given, so the request's own 0.8 is used. The next row
    // has no such value to fall back on, and the field is missing.
    QTest::newRow("bad temperature, request 0.8")
        << RequestMaker([] { return request({msg(AIMessageRole::user, "u")}, "m", 0.8); }) << R"({"temperature":"abc"})"
        << false << QStringList{"/temperature=0.8"};
    QTest::newRow("bad temperature, none in request")
        << RequestMaker([] { return request({msg(AIMessageRole::user, "u")}); }) << R"({"temperature":"abc"})" << false
        << QStringList{"/temperature!"};
    // Extras inside the request are a different thing from the parameters given to the
    // constructor, and just the latter reach the body.
    QTest::newRow("extras of the request are ignored") << RequestMaker([] {
        auto r = request({msg(AIMessageRole::user, "u")});
        r.extras = Json{{"max_tokens", 99}};
        return r;
    }) << "" << false << QStringList{"/max_tokens!"};
}

void TestOpenAIService::requestBody() {
    QFETCH(RequestMaker, make);
    QFETCH(QString, extra);
    QFETCH(bool, stream);
    QFETCH(QStringList, checks);

    const QByteArray reply = R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})";
    // The reply's form follows the call. Its content hardly matters, it only has to let the call
    // succeed so that the sent body can be checked.
    m_server->on("POST", "/v1/chat/completions",
                 stream ? sseBody("data: " + chunk(R"({"content":"ok"})", "\"stop\"") + "\n\n") : Response::json(reply));
    // Stays without a value when the row has none, because parsing an empty text would throw.
    std::optional<Json> params;
    if (!extra.isEmpty()) params = Json::parse(extra.toStdString());
    OpenAIService service(QString(), base(), params);
    if (stream) {
        const Collected c = collect(service.createChatCompletionStream(make()));
        QVERIFY2(!c.error, qPrintable(c.error.value_or(QString())));
    } else {
        const auto result = await(service.createChatCompletion(make()));
        QVERIFY2(result.value, qPrintable(result.error.value_or(QString())));
    }
    // One call makes one request, so lastRequest() below is the one under test.
    QCOMPARE(m_server->requests().size(), 1);
    const nlohmann::json sent = body(m_server->lastRequest().body);
    // Each check is a small text: "/temperature!" demands that the pointer leads nowhere, and
    // "/temperature=0.3" demands that the value there is 0.3. The last character tells the two
    // kinds apart.
    for (const QString &check : checks) {
        if (check.endsWith('!')) {
            QVERIFY2(!sent.contains(nlohmann::json::json_pointer(check.chopped(1).toStdString())), qPrintable(check));
            continue;
        }
        // The first equals sign ends the pointer, so the JSON after it may contain more of them,
        // but the pointer itself may not.
        const qsizetype eq = check.indexOf('=');
        const auto pointer = nlohmann::json::json_pointer(check.left(eq).toStdString());
        // Has to come before at(), which throws for a pointer that isn't there instead of failing
        // the check with the row's text.
        QVERIFY2(sent.contains(pointer), qPrintable(check));
        // The expected text is parsed and dumped as well, so its spacing doesn't count.
        QCOMPARE(QString::fromStdString(sent.at(pointer).dump()),
                 QString::fromStdString(js(qPrintable(check.mid(eq + 1))).dump()));
    }
}

void TestOpenAIService::authorization_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("header");
    // Without a key the header must be absent, not sent as "Bearer " with nothing behind it. The
    // test checks presence and value separately, since a missing header and an empty one could
    // read alike.
    QTest::newRow("no key") << "" << QByteArray();
    QTest::newRow("key") << "sk-test-7Qx" << QByteArray("Bearer sk-test-7Qx");
}

void TestOpenAIService::authorization() {
    QFETCH(QString, key);
    QFETCH(QByteArray, header);
    m_server->on("POST", "/v1/chat/completions", Response::json(R"({"choices":[{"message":{"content":"ok"}}]})"));
    OpenAIService service(key, base());
    const auto result = await(service.createChatCompletion(request({msg(AIMessageRole::user, "u")})));
    QCOMPARE(result.value->content, QStringLiteral("ok"));
    const auto recorded = m_server->lastRequest();
    QCOMPARE(recorded.method, QByteArray("POST"));
    QCOMPARE(recorded.path, QStringLiteral("/v1/chat/completions"));
    QCOMPARE(recorded.hasHeader("Authorization"), !header.isEmpty());
    QCOMPARE(recorded.header("Authorization"), header);
    QCOMPARE(recorded.header("Content-Type"), QByteArray("application/json"));
}

// The status column sets the HTTP status, and the items column uses the encode() form. Items and
// error are independent: a stream may deliver text first and fail afterwards.
void TestOpenAIService::stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("error"); // a part of the error; "" for none; "*" for any

    // Mixes the shapes a reader has to accept: comment lines, CRLF line ends, a "data:" without a
    // space after it, a usage chunk with empty choices and the closing [DONE].
    const QByteArray recorded = ": keep-alive\r\n\r\n"
                                "data: " +
                                chunk(R"({"role":"assistant","content":""})") +
                                "\r\n\r\n"
                                "data: " +
                                chunk(R"({"content":"Hel"})") +
                                "\r\n\r\n"
                                ": keep-alive\r\n\r\n"
                                "data:" +
                                chunk(R"({"content":"lo 你好"})") +
                                "\r\n\r\n"
                                "data: " +
                                chunk("{}", "\"stop\"") +
                                "\r\n\r\n"
                                R"(data: {"id":"c1","choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2}})"
                                "\r\n\r\n"
                                "data: [DONE]\r\n\r\n";
    // Four items come out: the empty role chunk, the two texts and one empty item that is done.
    // Comments and the usage chunk add none, and [DONE] after the stop chunk must not produce a
    // second done item.
    QTest::newRow("recorded shape") << recorded << 200 << "|0;Hel|0;lo 你好|0;|1"
                                    << "";
    // Text and finish reason in one chunk give one item that holds the text and is done. No [DONE]
    // is needed for that.
    QTest::newRow("text with finish") << "data: " + chunk(R"({"content":"end"})", "\"stop\"") + "\n\n"
                                      << 200 << "end|1"
                                      << "";
    // Reasoning text isn't passed on as content, so both chunks give empty items. The stream ends
    // with neither a finish reason nor [DONE], and that is no error.
    QTest::newRow("reasoning and null content")
        << "data: " + chunk(R"({"reasoning_content":"hmm"})") + "\n\n" + "data: " + chunk(R"({"content":null})") + "\n\n"
        << 200 << "|0;|0"
        << "";
    QTest::newRow("error chunk") << "data: " + chunk(R"({"content":"Hel"})") + "\n\n" +
                                        R"(data: {"error":{"message":"Rate limit reached"}})"
                                        "\n\n"
                                 << 200 << "Hel|0"
                                 << "Rate limit reached";
    // The server repeats the caller's key in its message. The error must show the placeholder
    // instead.
    QTest::newRow("error chunk echoing the key") << QByteArray(R"(data: {"error":{"message":"Invalid key sk-test-7Qx"}})"
                                                               "\n\n")
                                                 << 200 << ""
                                                 << "Invalid key [redacted]";
    // Any error will do here, as long as there is one.
    QTest::newRow("not json") << QByteArray("data: not json\n\n") << 200 << ""
                              << "*";
    // A plain JSON error sent under the event stream type is still understood, and its message is
    // taken out.
    QTest::newRow("error body without data lines") << QByteArray(R"({"error":{"message":"bad model"}})") << 200 << ""
                                                   << "bad model";
    QTest::newRow("HTML page with status 200") << QByteArray("<html><body>Gateway login</body></html>") << 200 << ""
                                               << "not an event stream: <html>";
    // Comments alone are a valid, empty stream: no items and no error.
    QTest::newRow("only keep-alive comments") << QByteArray(": keep-alive\n\n: keep-alive\n\n") << 200 << ""
                                              << "";
    // The expected part stops right before the key. What follows is covered by the test's own
    // check that the key doesn't appear.
    QTest::newRow("status 401") << QByteArray(R"({"error":{"message":"Incorrect API key provided: sk-test-7Qx"}})")
                                << 401 << ""
                                << "HTTP 401: {\"error\":{\"message\":\"Incorrect API key provided: ";
}

void TestOpenAIService::stream() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, items);
    QFETCH(QString, error);

    // Pieces cut inside a line and inside a multi-byte character.
    QList<int> splits;
    // Cuts between "H" and "el". A text that isn't found gives -1, which the condition leaves out
    // as well.
    if (const int hel = body.indexOf("Hel"); hel > 0) splits << hel + 1;
    // In UTF-8 both characters take three bytes, so ni + 1 cuts inside the first and ni + 4 inside
    // the second.
    if (const int ni = body.indexOf("你"); ni > 0) splits << ni + 1 << ni + 4;
    splits << body.size() / 2;
    // The middle of the body can lie before or after the other cuts, so the offsets have to be put
    // in order before the body is split.
    std::sort(splits.begin(), splits.end());
    m_server->on("POST", "/v1/chat/completions", sseBody(body, splits, 30, status));

    // Starts before the service is built, so that nothing logged by the call escapes the key check
    // at the end.
    LogCapture logs;
    OpenAIService service(QStringLiteral("sk-test-7Qx"), base());
    const Collected c = collect(service.createChatCompletionStream(request({msg(AIMessageRole::user, "hi")})));
    QVERIFY(c.finished);
    // Compared before the error, so rows that fail midway also prove which items had arrived by
    // then.
    QCOMPARE(encode(c.items), items);
    if (error.isEmpty()) {
        QVERIFY2(!c.error, qPrintable(c.error.value_or(QString())));
    } else {
        QVERIFY(c.error);
        if (error != "*") QVERIFY2(c.error->contains(error), qPrintable(*c.error));
        QVERIFY(!c.error->contains("sk-test-7Qx"));
    }
    QVERIFY(!logs.anyContains("sk-test-7Qx"));
    // Without this, an empty log would let the key check above pass while proving nothing.
    QVERIFY(!logs.lines().isEmpty()); // the dumps were on
}

// A server that falls silent in the middle of a reply must end the stream with an error, and the
// text received before that must be kept.
void TestOpenAIService::streamTimesOut() {
    // One second keeps the test short and is also the "1 s" in the expected message.
    HttpSettings::setInactivityTimeoutMs(1000);
    Response r = Response::text({}, 200, kSse);
    r.streamed({"data: " + chunk(R"({"content":"Hel"})") + "\n\n"}, 0);
    r.hold = false;
    // The body is announced longer than what is sent, so the client waits for more.
    r.header("Content-Length", "100000");
    m_server->on("POST", "/v1/chat/completions", r);
    OpenAIService service(QString(), base());
    QElapsedTimer timer;
    timer.start();
    const Collected c = collect(service.createChatCompletionStream(request({msg(AIMessageRole::user, "hi")})));
    QCOMPARE(encode(c.items), QStringLiteral("Hel|0"));
    QCOMPARE(c.error.value_or(QString()), QStringLiteral("Request timed out: no data from the server for 1 s"));
    // Shows that the client really waited. The bound is 100 ms below the limit to allow for timers
    // that fire a little early.
    QVERIFY(timer.elapsed() >= 900);
}

// Checks that cancelling does more than stop the items: the TCP connection itself has to be
// closed. The test passes only if the peer sees the disconnect.
void TestOpenAIService::cancelClosesConnection() {
    // A bare peer that sends headers and one chunk, then waits and watches the socket.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    // Becomes null by itself when the socket is deleted, so it can't dangle.
    QPointer<QTcpSocket> socket;
    bool closed = false;
    connect(&peer, &QTcpServer::newConnection, this, [&] {
        socket = peer.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&] {
            // The blank line marks the end of the request headers, and nothing is answered before
            // it.
            if (!socket->readAll().contains("\r\n\r\n")) return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
            const QByteArray event = "data: " + chunk(R"({"content":"Hel"})") + "\n\n";
            // This is chunked framing: the size in hex, the data, and a line end after each. The
            // zero-size chunk that would end the body is never sent, so the reply stays open until
            // the client closes.
            socket->write(QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n");
        });
        connect(socket, &QTcpSocket::disconnected, this, [&] { closed = true; });
    });
    OpenAIService service(QString(), QStringLiteral("http://127.0.0.1:%1/v1").arg(peer.serverPort()));
    AIStream stream = service.createChatCompletionStream(request({msg(AIMessageRole::user, "hi")}));
    QList<AIStreamChatResponse> items;
    bool ended = false;
    // The state comes in as parameters, which are copied into the coroutine's frame. Captures
    // would live in the lambda object instead and could be gone when the coroutine resumes. The
    // pointers must outlive the run, which the locals above do.
    auto consume = [](AIStream s, QList<AIStreamChatResponse> *out, bool *end) -> QCoro::Task<> {
        // After the cancel, the next call to next() gives nothing and the loop ends. That is why
        // exactly one item is expected and why ended proves the consumer wasn't left waiting.
        while (auto item = co_await s.next()) {
            out->append(*item);
            s.cancel();
        }
        *end = true;
    };
    QVERIFY(TestKit::runTask(consume(stream, &items, &ended), 5000));
    QVERIFY(ended);
    QCOMPARE(items.size(), 1);
    // The cancel was made on the copy inside the coroutine, so this also shows that copies of a
    // stream share their state.
    QVERIFY(stream.isCancelled());
    // The disconnect reaches the peer through the event loop, so it has to be waited for and can't
    // be checked at once.
    QVERIFY(TestKit::waitFor([&] { return closed; }));
}

void TestOpenAIService::cancelSeenByFakeServer() {
    // The second piece would come much later; the consumer cancels after the first item.
    Response r = Response::text({}, 200, kSse);
    // The second piece is due 1500 ms after the first, which leaves the consumer ample time to
    // cancel in between.
    r.streamed({"data: " + chunk(R"({"content":"Hel"})") + "\n\n", "data: " + chunk(R"({"content":"lo"})") + "\n\n"},
               1500);
    m_server->on("POST", "/v1/chat/completions", r);
    OpenAIService service(QString(), base());
    AIStream stream = service.createChatCompletionStream(request({msg(AIMessageRole::user, "hi")}));
    auto firstThenCancel = [](AIStream s, int *count) -> QCoro::Task<> {
        while (auto item = co_await s.next()) {
            ++*count;
            s.cancel();
        }
    };
    int count = 0;
    QVERIFY(TestKit::runTask(firstThenCancel(stream, &count), 2000));
    QCOMPARE(count, 1);
    // Seen from the server, the client left while the reply was unfinished.
    QVERIFY(TestKit::waitFor([&] { return m_server->clientClosesMidReply() == 1; }));
    // The late piece meets a closed connection; nothing more reaches the stream.
    // Not a condition wait: gives the late piece time to be sent (a slower machine waits longer).
    QTest::qWait(1700);
    QVERIFY(stream.isCancelled());
}

// An empty text is a valid answer, but null content or a missing choice is an error. The first and
// third rows differ in nothing else that matters.
void TestOpenAIService::oneShot_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty content") << QByteArray(R"({"choices":[{"message":{"role":"assistant","content":""}}]})") << ""
                                   << "";
    QTest::newRow("no choices") << QByteArray(R"({"choices":[]})") << ""
                                << "Empty response received";
    QTest::newRow("null content") << QByteArray(R"({"choices":[{"message":{"content":null}}]})") << ""
                                  << "Empty response received";
    QTest::newRow("text") << QByteArray(
                                 R"({"id":"x","choices":[{"message":{"content":"Hi 你好"}}],"usage":{"total_tokens":3}})")
                          << "Hi 你好"
                          << "";
}

void TestOpenAIService::oneShot() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, content);
    QFETCH(QString, error);
    m_server->on("POST", "/v1/chat/completions", Response::json(reply));
    OpenAIService service(QString(), base());
    const auto result = await(service.createChatCompletion(request({msg(AIMessageRole::user, "u")})));
    if (error.isEmpty()) {
        QVERIFY2(result.value, qPrintable(result.error.value_or(QString())));
        QCOMPARE(result.value->content, content);
    } else {
        // A call that wrongly succeeds has no error, so the comparison sees an empty string and
        // fails.
        QCOMPARE(result.error.value_or(QString()), error);
    }
}

void TestOpenAIService::emptyReplyFollowsLanguage() {
    m_server->on("POST", "/v1/chat/completions", Response::json(R"({"choices":[]})"));
    OpenAIService service(QString(), base());
    LocaleService::instance().setLocale(QStringLiteral("zh"));
    // The change of language takes effect through the event loop, so the request must wait until
    // the new texts are in use.
    QVERIFY(TestKit::waitFor([] { return T::current().isChinese(); }));
    const auto result = await(service.createChatCompletion(request({msg(AIMessageRole::user, "u")})));
    // Restored before the result is compared, because a failed comparison returns at once and
    // would leave Chinese set for the tests after it. The error text was already made during the
    // call, so switching back doesn't alter it.
    LocaleService::instance().setLocale(QStringLiteral("en"));
    QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
    QCOMPARE(result.error.value_or(QString()), QStringLiteral("接收到空响应"));
}

void TestOpenAIService::modelList() {
    m_server->on("GET", "/v1/models", Response::json(R"({"object":"list","data":[{"id":"b"},{"id":"a"}]})"));
    OpenAIService service(QStringLiteral("sk-test-7Qx"), base());
    const auto result = await(service.getModelList());
    // The ids keep the server's order, "b" before "a", and aren't sorted.
    QCOMPARE(result.value.value_or(QStringList{}), (QStringList{"b", "a"}));
    QCOMPARE(m_server->lastRequest().header("Authorization"), QByteArray("Bearer sk-test-7Qx"));
}

// The rows cover three choices: the size sent, the model sent and the form of the result. The
// model comes from the options, else from the constructor's default, else it is gpt-4o-mini.
void TestOpenAIService::image_data() {
    QTest::addColumn<QString>("options"); // "" for none
    QTest::addColumn<QString>("defaultModel");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("sentSize");
    QTest::addColumn<QString>("sentModel");
    QTest::addColumn<QString>("result"); // compact JSON, or "error: <message>"

    const QByteArray b64 = R"({"data":[{"b64_json":"QUJD"}]})";
    // The capital X is turned into a small one, since the size goes out as "1792x1024".
    QTest::newRow("capital X") << R"({"size":"1792X1024","model":"dall-e-3"})"
                               << "" << b64 << "1792x1024"
                               << "dall-e-3"
                               << R"({"base64":"QUJD","mime":"image/png"})";
    // 512x512 isn't passed on but replaced by 1024x1024, which is also the size sent when none is
    // given.
    QTest::newRow("512 square") << R"({"size":"512x512"})"
                                << "img-model" << b64 << "1024x1024"
                                << "img-model"
                                << R"({"base64":"QUJD","mime":"image/png"})";
    QTest::newRow("no options") << ""
                                << "" << b64 << "1024x1024"
                                << "gpt-4o-mini"
                                << R"({"base64":"QUJD","mime":"image/png"})";
    // A linked image is handed on as its address alone, while embedded data is given a mime type.
    QTest::newRow("tall") << R"({"size":"1024x1792"})"
                          << "" << QByteArray(R"({"data":[{"url":"https://img.test/1.png"}]})") << "1024x1792"
                          << "gpt-4o-mini"
                          << R"({"url":"https://img.test/1.png"})";
    // An entry with neither a link nor data and a list without entries are told apart by their
    // messages.
    QTest::newRow("entry without data") << ""
                                        << "" << QByteArray(R"({"data":[{}]})") << "1024x1024"
                                        << "gpt-4o-mini"
                                        << "error: API response missing data field";
    QTest::newRow("empty data") << ""
                                << "" << QByteArray(R"({"data":[]})") << "1024x1024"
                                << "gpt-4o-mini"
                                << "error: Empty response received";
}

void TestOpenAIService::image() {
    QFETCH(QString, options);
    QFETCH(QString, defaultModel);
    QFETCH(QByteArray, reply);
    QFETCH(QString, sentSize);
    QFETCH(QString, sentModel);
    QFETCH(QString, result);
    m_server->on("POST", "/v1/images/generations", Response::json(reply));
    OpenAIService service(QString(), base(), std::nullopt,
                          defaultModel.isEmpty() ? std::nullopt : std::optional<QString>(defaultModel));
    std::optional<Json> opts;
    if (!options.isEmpty()) opts = Json::parse(options.toStdString());
    const auto outcome = await(service.createImage(QStringLiteral("a cat"), opts));
    // Seven is the length of "error: ", so the rest is the bare message.
    if (result.startsWith("error: ")) QCOMPARE(outcome.error.value_or(QString()), result.mid(7));
    else QCOMPARE(toQString(outcome.value.value_or(Json()).dump()), result);
    const nlohmann::json sent = body(m_server->lastRequest().body);
    // The whole body is compared, so any field beyond prompt, model and size makes the row fail.
    QCOMPARE(QString::fromStdString(sent.dump()),
             QString::fromStdString(nlohmann::json{
                 {"prompt", "a cat"}, {"model", sentModel.toStdString()}, {"size", sentSize.toStdString()}}
                                        .dump()));
}

void TestOpenAIService::imageTimesOut() {
    HttpSettings::setInactivityTimeoutMs(1000);
    // Nothing comes back, not even a first byte, so the inactivity limit has to cover the wait for
    // the answer as well as pauses within it.
    m_server->on("POST", "/v1/images/generations", Response::held());
    OpenAIService service(QString(), base());
    const auto outcome = await(service.createImage(QStringLiteral("x")));
    QCOMPARE(outcome.error.value_or(QString()), QStringLiteral("Request timed out: no data from the server for 1 s"));
}

// The log shortens an embedded image, but the request must still carry it whole.
void TestOpenAIService::dumpCutsDataUrls() {
    // 22 characters of prefix and 2048 of data make 2070 in all.
    const QString url = QStringLiteral("data:image/png;base64,") + QString(2048, QLatin1Char('A'));
    m_server->on("POST", "/v1/chat/completions", Response::json(R"({"choices":[{"message":{"content":"ok"}}]})"));
    LogCapture logs;
    OpenAIService service(QString(), base());
    const auto result = await(service.createChatCompletion(request({msg(AIMessageRole::user, "look", QStringList{url})})));
    QVERIFY(result.value);
    // The first 50 characters stay, that is the prefix and 28 of the data, followed by the marker.
    QVERIFY(logs.anyContains(url.left(50) + QStringLiteral("...[truncated]")));
    // One character more must appear nowhere, which would catch a second log line with the full
    // address.
    QVERIFY(!logs.anyContains(url.left(51)));
    const nlohmann::json sent = body(m_server->lastRequest().body);
    // Index 1 is the image, because the text is the first part of the content.
    QCOMPARE(QString::fromStdString(sent["messages"][0]["content"][1]["image_url"]["url"].get<std::string>()), url);
}

KOVRA_TEST_MAIN(TestOpenAIService)
#include "tst_openai_service.moc"
