/*
 * Runs the Coze chat client against a fake HTTP server and checks both the requests it sends and
 * how it turns replies, failures, timeouts and cancellation into results. A one-shot call creates
 * a chat, polls its status and then fetches the message list, while a streaming call is a single
 * POST answered with server-sent events. Routes have to be registered before the service makes its
 * call. The server is new for each test run and data row, but the preferences, the HTTP settings
 * and the locale are shared by the process, so init and cleanup put them back to a known state.
 */
#include "AiTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/coze/CozeService.h"
#include "services/http/HttpClient.h"

#include <QRegularExpression>
#include <functional>

using namespace AiTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

using Setup = std::function<void(FakeHttpServer &)>;
// Lets a std::function travel through a QTest data column, which stores its cells by meta-type.
// The macro has to stay outside the anonymous namespace.
Q_DECLARE_METATYPE(Setup)

namespace {

// Short waits for the polling tests: a cap of 1000 ms leaves room for about twenty waits of 50 ms,
// so a chat that completes on the third poll ends long before it. Fields not set here keep the
// defaults of CozeTimings.
CozeTimings fast() {
    CozeTimings t;
    t.pollIntervalMs = 50;
    t.pollCapMs = 1000;
    return t;
}

// The two ids return later as the chat_id and conversation_id query items that oneShotRequests
// checks on its polls.
QByteArray created() { return R"({"code":0,"data":{"id":"chat-1","conversation_id":"conv-1","status":"created"}})"; }
// The raw literal is cut inside the JSON string, so status("failed") gives
// {"code":0,"data":{"status":"failed"}}. The text is inserted without escaping and must hold no
// quotes or backslashes.
QByteArray status(const char *s) { return QByteArray(R"({"code":0,"data":{"status":")") + s + R"("}})"; }

// Flattens a stream into one comparable string: deltas "A" and "B" followed by a final item
// without content become "A|0;B|0;|1". The flag after the bar keeps an item without content
// distinct from no item at all.
QString encode(const QList<AIStreamChatResponse> &items) {
    QStringList parts;
    for (const auto &item : items) parts << item.content + QLatin1Char('|') + (item.isDone ? "1" : "0");
    return parts.join(QLatin1Char(';'));
}

// The splits are the offsets at which the body is cut into pieces that the server sends
// separately, so a caller can make the client see a line in several reads.
Response sseBody(const QByteArray &body, const QList<int> &splits, int delayMs = 20, int status = 200) {
    Response r = Response::text({}, status, "text/event-stream");
    r.streamed(Response::split(body, splits), delayMs);
    return r;
}

// One turn of each role, with an image on the user turn. The expected body in oneShotRequests
// shows what becomes of them: the system turn is sent with the role user, and the image is left
// out.
QList<AIMessage> turns() {
    return {msg(AIMessageRole::system, QStringLiteral("S")),
            msg(AIMessageRole::user, QStringLiteral("U"), QStringList{QStringLiteral("data:image/png;base64,AAAA")}),
            msg(AIMessageRole::assistant, QStringLiteral("A"))};
}

} // namespace

class TestCozeService : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once, before the first init. The tests compare translated error texts, so
    // the translations must be loaded by then.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init();
    void cleanup();

    void oneShotRequests();
    void oneShot_data();
    void oneShot();
    void oneShotChinese();
    void pollingCapStopsRequests();
    void disposeStopsPolling();
    void modelListAndImage();

    void streamRequest();
    void stream_data();
    void stream();
    void streamReceiveTimeout();
    void streamCancelCloses();

    void userIdCreatedOnceAndShared();
    void storedUserIdUsed();

private:
    FakeHttpServer *m_server = nullptr;
    // The two extra slashes are deliberate input: the tests look for the path /v3/chat, so the
    // service has to drop all trailing slashes before it appends its own path.
    QString base() const { return m_server->url(QStringLiteral("/v3")).toString() + QStringLiteral("//"); }
    // Compares the whole path, so asking for /v3/chat does not return the polls to
    // /v3/chat/retrieve. The results keep the order of the server's record.
    QList<TestKit::RecordedRequest> requestsTo(const QString &path) const {
        QList<TestKit::RecordedRequest> out;
        for (const auto &r : m_server->requests())
            if (r.path == path) out << r;
        return out;
    }
};

void TestCozeService::init() {
    m_server = new FakeHttpServer(this);
    QVERIFY(m_server->start());
    LocaleService::instance().setLocale(QStringLiteral("en"));
    // Without this an id stored by an earlier test would be reused, and userIdCreatedOnceAndShared
    // would never see one being created.
    Preferences::instance().remove(QStringLiteral("coze_user_id"));
}

void TestCozeService::cleanup() {
    delete m_server;
    m_server = nullptr;
    HttpSettings::reset();
    // Qt Test calls cleanup after a failed test too, so the switch to Chinese in oneShotChinese
    // cannot leak into the tests after it.
    LocaleService::instance().setLocale(QStringLiteral("en"));
}

// Follows one successful call from end to end and checks the order, number, content and timing of
// its requests. The handlers capture locals by reference, which works because the call is awaited
// before the function returns.
void TestCozeService::oneShotRequests() {
    QElapsedTimer sinceCreate;
    QList<qint64> pollTimes;
    m_server->on("POST", QStringLiteral("/v3/chat"), [&](const TestKit::RecordedRequest &) {
        // Starts the clock when the create request reaches the server, so the poll times below
        // leave out the time spent before that.
        sinceCreate.start();
        return Response::json(created());
    });
    const QList<QByteArray> statuses{status("created"), status("in_progress"), status("completed")};
    m_server->on("GET", QStringLiteral("/v3/chat/retrieve"), [&](const TestKit::RecordedRequest &) {
        pollTimes << sinceCreate.elapsed();
        // The time was appended just above, so the first poll sees a size of 1 and takes index 0,
        // "created". A poll beyond the third would get "completed" instead of reading past the
        // list.
        return Response::json(statuses.value(pollTimes.size() - 1, status("completed")));
    });
    // The verbose message comes first and the answer has spaces around it, so the result "Hi"
    // shows that messages are picked by type and that the content is trimmed.
    m_server->on("GET", QStringLiteral("/v3/chat/message/list"),
                 Response::json(R"({"data":[{"role":"assistant","type":"verbose","content":"v"},)"
                                R"({"role":"assistant","type":"answer","content":"  Hi  "}]})"));
    const QString key = TestKit::markerSecret(1);
    CozeService service(key, base(), QStringLiteral("bot-7"), fast());
    QElapsedTimer timer;
    timer.start();
    const auto result = await(service.createChatCompletion(request(turns())));
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    QCOMPARE(result.value->content, QStringLiteral("Hi"));

    const auto posts = requestsTo(QStringLiteral("/v3/chat"));
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts[0].method, QByteArray("POST"));
    QVERIFY(posts[0].header("Authorization") == "Bearer " + key.toUtf8());
    const auto sent = body(posts[0].body);
    // The complete bodies are compared, so an additional field such as "stream" would fail the
    // test. The user id is read from the preferences after the call, because init removed any
    // earlier one and the service stores a new one while it builds the request.
    const auto expected = nlohmann::json{{"bot_id", "bot-7"},
                                         {"user_id", Preferences::instance().getString("coze_user_id").toStdString()},
                                         {"auto_save_history", true},
                                         {"additional_messages",
                                          {{{"role", "user"}, {"content", "S"}, {"content_type", "text"}},
                                           {{"role", "user"}, {"content", "U"}, {"content_type", "text"}},
                                           {{"role", "assistant"}, {"content", "A"}, {"content_type", "text"}}}}};
    QCOMPARE(d(sent), d(expected));

    const auto polls = requestsTo(QStringLiteral("/v3/chat/retrieve"));
    QCOMPARE(polls.size(), 3);
    for (const auto &poll : polls) {
        QCOMPARE(poll.query.queryItemValue(QStringLiteral("conversation_id")), QStringLiteral("conv-1"));
        QCOMPARE(poll.query.queryItemValue(QStringLiteral("chat_id")), QStringLiteral("chat-1"));
        QVERIFY(poll.header("Authorization") == "Bearer " + key.toUtf8());
    }
    const auto lists = requestsTo(QStringLiteral("/v3/chat/message/list"));
    QCOMPARE(lists.size(), 1);
    QCOMPARE(lists[0].query.queryItemValue(QStringLiteral("chat_id")), QStringLiteral("chat-1"));
    // One create, three polls and one message list; a retry or a stray request would raise the
    // count.
    QCOMPARE(m_server->requests().size(), 5);
    QVERIFY(timer.elapsed() >= 150); // three waits of one interval each
    QCOMPARE(pollTimes.size(), 3);
    // The configured interval, not the default one.
    QVERIFY2(pollTimes[0] >= 45 && pollTimes[0] < CozeTimings().pollIntervalMs,
             qPrintable(QString::number(pollTimes[0])));
    // The limit of 45 leaves 5 ms of slack below the 50 ms interval, since timers and the two
    // clock readings are not exact to the millisecond.
    QVERIFY(pollTimes[1] - pollTimes[0] >= 45);
}

// Each row scripts the three endpoints for a call that must fail, and gives either the exact error
// or a part of it.
void TestCozeService::oneShot_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("error");    // exact error; empty: success
    QTest::addColumn<QString>("contains"); // the error holds this
    const auto listOk = Response::json(R"({"data":[{"role":"assistant","type":"answer","content":"x"}]})");
    // The returned function runs in oneShot, after this function has ended, so it captures its
    // replies by value; references would dangle.
    auto polled = [listOk](QByteArray createBody, QList<Response> statuses, Response list, int createStatus = 200) {
        return Setup([=](FakeHttpServer &s) {
            s.on("POST", QStringLiteral("/v3/chat"), Response::json(createBody, createStatus));
            s.on("GET", QStringLiteral("/v3/chat/retrieve"), statuses);
            s.on("GET", QStringLiteral("/v3/chat/message/list"), list);
        });
    };
    // The message list would give a valid answer here, so a service that ignored the failed status
    // would succeed and fail the row.
    QTest::newRow("failed") << polled(created(), {Response::json(status("failed"))}, listOk)
                            << "Chat not completed, status: failed"
                            << "";
    QTest::newRow("requires_action") << polled(created(), {Response::json(status("requires_action"))}, listOk)
                                     << "Chat not completed, status: requires_action"
                                     << "";
    // Each message meets half of the condition: the first has the right role but the wrong type,
    // the second the right type but the wrong role. Neither may be taken as the reply.
    QTest::newRow("no answer") << polled(created(), {Response::json(status("completed"))},
                                         Response::json(R"({"data":[{"role":"assistant","type":"verbose","content":"v"},)"
                                                        R"({"role":"user","type":"answer","content":"u"}]})"))
                               << "No assistant reply message"
                               << "";
    // 202 is a success code in HTTP, yet the create step treats it as a failure and puts the code
    // and the body into the error. The rows "status 202" and "list 202" hold the other two steps
    // to the same rule.
    QTest::newRow("create 202") << polled("x", {}, listOk, 202) << "Create chat failed: 202 x"
                                << "";
    QTest::newRow("create 500") << polled("boom", {}, listOk, 500) << ""
                                << "500";
    QTest::newRow("no data") << polled("{}", {}, listOk) << "API response missing data field"
                             << "";
    // The chat id is present and only the conversation id is missing, so one of the two is not
    // enough to start polling.
    QTest::newRow("no conversation id") << polled(R"({"data":{"id":"c"}})", {}, listOk)
                                        << "API response missing id or conversation id field"
                                        << "";
    QTest::newRow("no body") << polled("", {}, listOk) << "API response empty"
                             << "";
    QTest::newRow("status 202") << polled(created(), {Response::json("nope", 202)}, listOk)
                                << "Get chat status failed: 202 nope"
                                << "";
    QTest::newRow("list 202") << polled(created(), {Response::json(status("completed"))}, Response::json("l", 202))
                              << "Get messages list failed: 202 l"
                              << "";
}

void TestCozeService::oneShot() {
    QFETCH(Setup, setup);
    QFETCH(QString, error);
    QFETCH(QString, contains);
    setup(*m_server);
    CozeService service(TestKit::markerSecret(2), base(), QStringLiteral("bot"), fast());
    const auto result = await(service.createChatCompletion(request(turns())));
    // Every row must end in an error. An empty error column only skips the exact comparison, as in
    // "create 500", which checks that the text contains the code.
    QVERIFY(result.error.has_value());
    if (!error.isEmpty()) QCOMPARE(*result.error, error);
    if (!contains.isEmpty()) QVERIFY2(result.error->contains(contains), qPrintable(*result.error));
}

// Takes the same path as the "no answer" row, but with an empty message list and the Chinese
// locale, to show that the service's own errors are translated.
void TestCozeService::oneShotChinese() {
    LocaleService::instance().setLocale(QStringLiteral("zh"));
    m_server->on("POST", QStringLiteral("/v3/chat"), Response::json(created()));
    m_server->on("GET", QStringLiteral("/v3/chat/retrieve"), Response::json(status("completed")));
    m_server->on("GET", QStringLiteral("/v3/chat/message/list"), Response::json(R"({"data":[]})"));
    CozeService service(QString(), base(), QString(), fast());
    const auto result = await(service.createChatCompletion(request(turns())));
    QCOMPARE(result.error.value_or(QString()), QStringLiteral("未找到助手回复消息"));
}

void TestCozeService::pollingCapStopsRequests() {
    m_server->on("POST", QStringLiteral("/v3/chat"), Response::json(created()));
    m_server->on("GET", QStringLiteral("/v3/chat/retrieve"), Response::json(status("in_progress")));
    CozeTimings t = fast();
    // At 50 ms a wait this allows at most about eight polls. The route keeps answering
    // in_progress, so only the cap can end the call, and the error names the last status seen.
    t.pollCapMs = 400;
    CozeService service(QString(), base(), QString(), t);
    QElapsedTimer timer;
    timer.start();
    const auto result = await(service.createChatCompletion(request(turns())));
    QCOMPARE(result.error.value_or(QString()), QStringLiteral("Chat not completed, status: in_progress"));
    QVERIFY(timer.elapsed() >= 400); // the error says that the cap, not a hang, ended the polling
    // Counted after the call has returned, so any increase during the wait below, which spans four
    // intervals, would be a poll that outlived the cap.
    const auto count = m_server->requests().size();
    // Not a condition wait: gives a poll after the cap the chance to arrive; none may.
    QTest::qWait(200);
    QCOMPARE(m_server->requests().size(), count);
}

void TestCozeService::disposeStopsPolling() {
    m_server->on("POST", QStringLiteral("/v3/chat"), Response::json(created()));
    m_server->on("GET", QStringLiteral("/v3/chat/retrieve"), Response::json(status("in_progress")));
    // A long pause and no cap to speak of: only the dispose can end the call.
    CozeTimings t = fast();
    t.pollIntervalMs = 1000;
    t.pollCapMs = 10 * 60 * 1000;
    // Held by pointer so that the moment of destruction is under the test's control: it comes
    // after the last check, which therefore covers dispose() alone and not the destructor.
    auto service = std::make_unique<CozeService>(QString(), base(), QString(), t);
    std::optional<QString> error;
    bool done = false;
    // The pointers are parameters rather than captures because a coroutine copies its parameters
    // into its frame, while captures stay in the lambda object and are lost with it.
    auto run = [](CozeService *s, std::optional<QString> *e, bool *finished) -> QCoro::Task<> {
        // A failed call surfaces as an exception at the co_await. Catching it here keeps its text
        // for the check below and still lets the finished flag be set.
        try {
            co_await s->createChatCompletion(request(turns()));
        } catch (const std::exception &ex) {
            *e = QString::fromUtf8(ex.what());
        }
        *finished = true;
    };
    // A QCoro task starts at once and runs to its first suspension, so the call is already under
    // way here. The service, the error and the flag have to outlive it.
    auto task = run(service.get(), &error, &done);
    // The service waits one interval before its first poll, so the second request arrives about a
    // second after the create. The dispose then meets either that request or the pause after it.
    QVERIFY(m_server->waitForRequests(2)); // the create and the first status request
    service->dispose();
    // The dispose ends what the call waits for (the request or the pause) with the events it
    // posts, before the pause's timer: no bound on the elapsed time is needed.
    QVERIFY(TestKit::flushEvents());
    QVERIFY(done);
    QCOMPARE(error.value_or(QString()), QStringLiteral("The Coze service has been disposed"));
    const auto count = m_server->requests().size();
    // Not a condition wait: gives a poll after the dispose the chance to arrive (one interval and more).
    QTest::qWait(1200);
    QCOMPARE(m_server->requests().size(), count);
    service.reset();
}

// Both operations are answered without the network: the bot id is the one model offered, and image
// creation fails with a fixed text. The request count of zero at the end proves it.
void TestCozeService::modelListAndImage() {
    CozeService named(QString(), base(), QStringLiteral("bot-9"));
    QCOMPARE(await(named.getModelList()).value.value_or(QStringList()), QStringList{QStringLiteral("bot-9")});
    CozeService unnamed(QString(), base(), QString());
    QCOMPARE(await(unnamed.getModelList()).value.value_or(QStringList()), QStringList{QStringLiteral("default-bot-id")});
    QCOMPARE(await(unnamed.createImage(QStringLiteral("cat"))).error.value_or(QString()),
             QStringLiteral("Image generation is not supported by Coze service"));
    QCOMPARE(m_server->requests().size(), 0);
}

void TestCozeService::streamRequest() {
    m_server->on("POST", QStringLiteral("/v3/chat"), sseBody("event:conversation.chat.completed\ndata:{}\n\n", {}));
    CozeService service(TestKit::markerSecret(3), base(), QStringLiteral("b"));
    const auto out = collect(service.createChatCompletionStream(request(turns())));
    QVERIFY(!out.error);
    const auto r = m_server->lastRequest();
    QCOMPARE(r.header("Accept"), QByteArray("text/event-stream"));
    const auto sent = body(r.body);
    QCOMPARE(d(sent["stream"]), QStringLiteral("true"));
    // Streaming turns the history off, while the one-shot body in oneShotRequests sends true for
    // the same field.
    QCOMPARE(d(sent["auto_save_history"]), QStringLiteral("false"));
    // The value is compared as dumped JSON, which is why the expected string carries its own
    // quotes.
    QCOMPARE(d(sent["bot_id"]), QStringLiteral("\"b\""));
    QCOMPARE(int(sent["additional_messages"].size()), 3);
}

// The items column uses the format of encode(), and the rows pin how the parser treats line forms,
// broken data, error events and the different ways a stream can end.
void TestCozeService::stream_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("error"); // "" none; otherwise exact text
    // Mixes both spellings, with and without a space after the colon, and both line endings. The
    // completed event yields the final item "|1", and the delta Z behind it must not come through.
    QTest::newRow("deltas then completed")
        << QByteArray("event: conversation.message.delta\ndata: {\"content\":\"A\"}\n\n"
                      "event:conversation.message.delta\r\ndata:{\"content\":\"B\"}\r\n\r\n"
                      "event: conversation.chat.completed\ndata: {}\n\n"
                      "event: conversation.message.delta\ndata: {\"content\":\"Z\"}\n\n")
        << 200 << "A|0;B|0;|1"
        << "";
    // X arrives before any event name and is dropped. [DONE] ends the stream without needing an
    // event name, so Z is never delivered.
    QTest::newRow("data before event, DONE")
        << QByteArray("data: {\"content\":\"X\"}\n\ndata: [DONE]\n\nevent: conversation.message.delta\ndata: "
                      "{\"content\":\"Z\"}\n")
        << 200 << "|1"
        << "";
    // The broken line is skipped without an error, and the event name stays in force across the
    // blank line: C has no event line of its own and still counts as a delta.
    QTest::newRow("bad json keeps event")
        << QByteArray("event: conversation.message.delta\ndata: not json\n\ndata: {\"content\":\"C\"}\n\n") << 200
        << "C|0"
        << "";
    // This row and the next two cover the sources of the error text: the nested err_msg, the plain
    // message, and a fixed text when the data holds neither.
    QTest::newRow("error information") << QByteArray(
                                              "event: ERROR\ndata: {\"error_information\":{\"err_msg\":\"quota\"}}\n\n")
                                       << 200 << ""
                                       << "quota";
    QTest::newRow("error message") << QByteArray("event: ERROR\ndata: {\"message\":\"m\"}\n\n") << 200 << ""
                                   << "m";
    QTest::newRow("error unknown") << QByteArray("event: ERROR\ndata: {}\n\n") << 200 << ""
                                   << "Unknown error";
    // The done event ends the stream even though its data is not JSON.
    QTest::newRow("done event")
        << QByteArray("event: done\ndata: x\n\nevent: conversation.message.delta\ndata: {\"content\":\"Z\"}\n") << 200
        << "|1"
        << "";
    // The last line has no line break and must still be processed when the connection ends.
    // Without an end marker there is no final item, and this is not an error.
    QTest::newRow("body ends") << QByteArray("event: conversation.message.delta\ndata: {\"content\":\"A\"}") << 200
                               << "A|0"
                               << "";
    QTest::newRow("status 202") << QByteArray("event: done\ndata: x\n") << 202 << ""
                                << "Stream message error: 202";
}

void TestCozeService::stream() {
    // The fetched names hide the helper functions body() and status() inside this function.
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, items);
    QFETCH(QString, error);
    QList<int> cuts;
    // A body of 30 bytes is cut at 7, 18 and 29, so the parser has to hold incomplete lines until
    // the rest arrives.
    for (int i = 7; i < body.size(); i += 11) cuts << i; // pieces cut mid-line
    m_server->on("POST", QStringLiteral("/v3/chat"), sseBody(body, cuts, 5, status));
    CozeService service(TestKit::markerSecret(4), base(), QStringLiteral("b"));
    const auto out = collect(service.createChatCompletionStream(request(turns())));
    QVERIFY(out.finished);
    QCOMPARE(encode(out.items), items);
    QCOMPARE(out.error.value_or(QString()), error);
}

// Covers two ways a stream breaks after the server has answered with 200: bytes that are not text,
// and a silence longer than the receive timeout.
void TestCozeService::streamReceiveTimeout() {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. The call has to fail without delivering
    // an item, rather than pass on replacement characters.
    QByteArray bad("event: conversation.message.delta\ndata: {\"content\":\"\xff\xfe\"}\n\n");
    m_server->on("POST", QStringLiteral("/v3/chat"), sseBody(bad, {}));
    {
        CozeService service(QString(), base(), QString());
        const auto out = collect(service.createChatCompletionStream(request(turns())));
        QVERIFY(out.error.has_value()); // invalid UTF-8
        QVERIFY(out.items.isEmpty());
    }
    // Both halves use the same path, so the first reply has to go before the slow one is
    // registered.
    m_server->clearRoutes();
    m_server->clearRequests();
    Response slow = Response::text({}, 200, "text/event-stream");
    // The second piece follows 1500 ms after the first, so the timeout of 300 ms set below expires
    // in the gap. The item already received is still delivered, followed by the error.
    slow.streamed({"event: conversation.message.delta\ndata: {\"content\":\"A\"}\n\n", "data: [DONE]\n\n"}, 1500);
    m_server->on("POST", QStringLiteral("/v3/chat"), slow);
    CozeTimings t;
    t.receiveTimeoutMs = 300;
    CozeService service(QString(), base(), QString(), t);
    QElapsedTimer timer;
    timer.start();
    const auto out = collect(service.createChatCompletionStream(request(turns())));
    QCOMPARE(encode(out.items), QStringLiteral("A|0"));
    QCOMPARE(out.error.value_or(QString()), HttpText::timedOut(300));
    QVERIFY(timer.elapsed() >= 250);
    // The client gave up while the server still held the second piece back.
    QCOMPARE(m_server->writtenPieces(QStringLiteral("/v3/chat")).size(), 1);
}

void TestCozeService::streamCancelCloses() {
    m_server->on("POST", QStringLiteral("/v3/chat"), Response::held());
    CozeService service(QString(), base(), QString());
    AIStream stream = service.createChatCompletionStream(request(turns()));
    // The request must have reached the server before the cancel; otherwise there would be no open
    // reply for the client to close.
    QVERIFY(m_server->waitForRequests(1));
    stream.cancel();
    // The close reaches the server asynchronously, so its counter is awaited rather than read
    // once.
    QVERIFY(TestKit::waitFor([&] { return m_server->clientClosesMidReply() == 1; }));
}

void TestCozeService::userIdCreatedOnceAndShared() {
    m_server->on("POST", QStringLiteral("/v3/chat"), sseBody("data: [DONE]\n\n", {}));
    CozeService first(QStringLiteral("k1"), base(), QStringLiteral("bot-a"));
    CozeService second(QStringLiteral("k2"), base(), QStringLiteral("bot-b"));
    // Both streams are opened before either is read, so the second service needs an id while the
    // first call is still unfinished. The different keys and bots show that the id belongs to
    // neither.
    AIStream a = first.createChatCompletionStream(request(turns()));
    AIStream b = second.createChatCompletionStream(request(turns()));
    collect(a);
    collect(b);
    const auto posts = requestsTo(QStringLiteral("/v3/chat"));
    QCOMPARE(posts.size(), 2);
    const QString id0 = QString::fromStdString(body(posts[0].body)["user_id"].get<std::string>());
    const QString id1 = QString::fromStdString(body(posts[1].body)["user_id"].get<std::string>());
    QCOMPARE(id0, id1);
    // The part after the prefix is a random (version 4) UUID in lower case: the third group starts
    // with 4 and the fourth with 8, 9, a or b.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^kovra_user_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                 .match(id0)
                 .hasMatch(),
             qPrintable(id0));
    QCOMPARE(Preferences::instance().getString(QStringLiteral("coze_user_id")), id0);
}

void TestCozeService::storedUserIdUsed() {
    // The surrounding spaces must arrive unchanged: a stored id is sent as it is, neither trimmed
    // nor replaced by a new one.
    Preferences::instance().setString(QStringLiteral("coze_user_id"), QStringLiteral("  given id "));
    m_server->on("POST", QStringLiteral("/v3/chat"), sseBody("data: [DONE]\n\n", {}));
    CozeService service(QString(), base(), QString());
    collect(service.createChatCompletionStream(request(turns())));
    QCOMPARE(d(body(m_server->lastRequest().body)["user_id"]), QStringLiteral("\"  given id \""));
}

// The .moc file included below is needed because the Q_OBJECT class is defined in this source
// file; without it the class's meta-object code would be missing at link time.
KOVRA_TEST_MAIN(TestCozeService)
#include "tst_coze_service.moc"
