/*
 * Runs the HTTP client against a fake server on the loopback interface and checks what a caller
 * gets back: a response, or an error with a text and a status. A typical test registers a canned
 * reply under a path, sends a request through run() and compares the Result, and some also look at
 * what the server recorded. Limits and time-outs live in the process-wide HttpSettings, so they
 * are reset around every test and set before the request goes out. Tests that need more than a
 * Result, such as the error object itself or the streamed bytes, drive the client with a task or
 * call of their own.
 */
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/http/HttpClient.h"

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Outcome of one request: a reply fills response, an HttpError fills error and status. The status
// here comes from the error alone, so after a success it stays 0 and the code has to be read from
// response->status.
struct Result {
    std::optional<HttpResponse> response;
    std::optional<QString> error;
    int status = 0;
};

// Blocks until the coroutine ends or 10 seconds have passed. The request is a by-value parameter,
// so it lives in the coroutine's own frame, while the result is written through a pointer to the
// local that is returned afterwards. Only HttpError is turned into a Result.
Result run(HttpRequest request) {
    Result out;
    auto task = [](HttpRequest r, Result *o) -> QCoro::Task<> {
        try {
            o->response = co_await Http::send(std::move(r));
        } catch (const HttpError &e) {
            o->error = e.message();
            o->status = e.status();
        }
    };
    TestKit::runTask(task(std::move(request), &out), 10000);
    return out;
}

HttpRequest get(const QUrl &url) {
    HttpRequest r;
    r.url = url;
    return r;
}
} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    // The error texts compared below are localised, so the localisation service has to be up
    // before the first request fails.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init();
    void cleanup();

    void addresses_data();
    void addresses();
    void statuses_data();
    void statuses();
    void errorBodyIsCut();
    void bodyLimit();
    void requestBodyLimit_data();
    void requestBodyLimit();
    void refusedReplyKeepsItsStatusWhateverItsSize();
    void slowButSteadyIsNoTimeout();
    void timeoutCountsConnecting();
    void timeoutTextInChinese();
    void streamingHandler();
    void postJson();
    void anyStatusIsAResponseWithItsWholeBody();
    void anyStatusStillKeepsTheBodyLimit();
    void cookiesCanBeLeftOut();
    void aChainOfRedirectsIsFollowedOnce();
    void anyOriginRedirectsRaiseTheRedirectLimit();

private:
    std::unique_ptr<FakeHttpServer> m_server;
};

// Runs before every test and every data row, so each one starts from default settings with a
// server that has no replies registered. If the server does not start, Qt Test skips the test
// body.
void TestHttpClient::init() {
    HttpSettings::reset();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
}

// Also runs after a failed check, which returns early from the test. A small body limit or short
// time-out set by one test therefore never reaches the next.
void TestHttpClient::cleanup() {
    m_server.reset();
    HttpSettings::reset();
}

void TestHttpClient::addresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("http") << "http://127.0.0.1/x" << true;
    // QUrl lower-cases the scheme while parsing, so the spelling of the scheme makes no
    // difference.
    QTest::newRow("HTTPS upper case") << "HTTPS://example.test/x" << true;
    QTest::newRow("ftp") << "ftp://h/v1" << false;
    QTest::newRow("file") << "file:///tmp/x" << false;
    QTest::newRow("data") << "data:text/plain,x" << false;
    // The scheme alone is not enough: this address parses as http but names no host.
    QTest::newRow("no host") << "http:///x" << false;
    QTest::newRow("relative") << "v1/models" << false;
}

void TestHttpClient::addresses() {
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QCOMPARE(Http::isAllowedUrl(QUrl(address)), allowed);
    // Allowed addresses are only judged, since sending to them would leave the fake server.
    // Refused ones are also sent, to show that Http::send applies the same rule and reports it as
    // an error.
    if (allowed) return;
    const Result r = run(get(QUrl(address)));
    QVERIFY(r.error);
    QVERIFY(r.error->contains("only http and https"));
}

void TestHttpClient::statuses_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("204") << 204 << true;
    QTest::newRow("299") << 299 << true;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("429") << 429 << false;
    QTest::newRow("500") << 500 << false;
}

void TestHttpClient::statuses() {
    QFETCH(int, status);
    QFETCH(bool, ok);
    // A 204 reply has no body in HTTP, so that row must not send one.
    m_server->on("GET", "/s", Response::text(status == 204 ? QByteArray() : QByteArray("body text"), status));
    const Result r = run(get(m_server->url("/s")));
    QCOMPARE(bool(r.response), ok);
    if (ok) {
        QCOMPARE(r.response->status, status);
        return;
    }
    // The error text joins the status and the server's own body, for example "HTTP 404: body
    // text".
    QCOMPARE(*r.error, QStringLiteral("HTTP %1: body text").arg(status));
    QCOMPARE(r.status, status);
}

void TestHttpClient::errorBodyIsCut() {
    // The body is 3000 one-byte letters followed by 2000 two-byte ones, 7000 bytes in all. A cut
    // somewhere after byte 3000 can fall in the middle of an "é", which would decode as U+FFFD;
    // the last check of this test rules that out.
    m_server->on("GET", "/big", Response::text(QByteArray(3000, 'a') + QByteArray("é").repeated(2000), 500));
    const Result r = run(get(m_server->url("/big")));
    QVERIFY(r.error);
    QVERIFY(r.error->startsWith("HTTP 500: aaa"));
    QVERIFY(r.error->toUtf8().size() < 4200);
    QVERIFY(!r.error->contains(QChar::ReplacementCharacter));
}

// A refused status wins over the size limit: 100000 bytes against a limit of 1000 still give "HTTP
// 502: ..." and status 502, not the "too large" error, whose status is 0.
void TestHttpClient::refusedReplyKeepsItsStatusWhateverItsSize() {
    HttpSettings::setMaxBodyBytes(1000);
    m_server->on("GET", "/e", Response::text(QByteArray(100000, 'e'), 502));
    const Result r = run(get(m_server->url("/e")));
    QCOMPARE(r.status, 502);
    QVERIFY(r.error && r.error->startsWith("HTTP 502: eee"));
}

void TestHttpClient::bodyLimit() {
    HttpSettings::setMaxBodyBytes(1000);
    // The two replies are 902 and 5002 bytes long, one on each side of the limit of 1000.
    m_server->on("GET", "/ok", Response::json(QByteArray(900, ' ') + "{}"));
    m_server->on("GET", "/big", Response::json(QByteArray(5000, ' ') + "{}"));
    QVERIFY(run(get(m_server->url("/ok"))).response);
    const Result r = run(get(m_server->url("/big")));
    QCOMPARE(r.error.value_or(QString()), QStringLiteral("The server's reply is too large (more than 1000 bytes)"));
}

void TestHttpClient::requestBodyLimit_data() {
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("noLength"); // without Content-Length the limit is found while reading
    QTest::addColumn<bool>("ok");
    // The layer's own limit is 1000 in this test; a request's limit replaces it either way.
    QTest::newRow("raised, fits") << qint64(8000) << 5000 << false << true;
    // The limit is inclusive: 5000 bytes pass a limit of 5000 and fail one of 4999.
    QTest::newRow("raised, exact") << qint64(5000) << 5000 << false << true;
    QTest::newRow("raised, over") << qint64(4999) << 5000 << false << false;
    QTest::newRow("raised, over, no length") << qint64(4999) << 5000 << true << false;
    QTest::newRow("lowered, over") << qint64(100) << 500 << false << false;
    QTest::newRow("lowered, over, no length") << qint64(100) << 500 << true << false;
    // Zero means "use the layer's limit", neither "nothing allowed" nor "no limit": 900 bytes pass
    // and 1001 fail against 1000.
    QTest::newRow("0: the layer's") << qint64(0) << 900 << false << true;
    QTest::newRow("0: the layer's, over") << qint64(0) << 1001 << false << false;
}

void TestHttpClient::requestBodyLimit() {
    QFETCH(qint64, limit);
    QFETCH(int, bodySize);
    QFETCH(bool, noLength);
    QFETCH(bool, ok);
    HttpSettings::setMaxBodyBytes(1000);
    const QByteArray body(bodySize, 'b');
    Response response = Response::text({}, 200, "application/octet-stream");
    // The body goes out in three pieces; 5000 bytes are split at 1666 and 3333. With no announced
    // length the client has to add up what it has read, as no single piece of that body exceeds
    // 4999.
    response.streamed(Response::split(body, {bodySize / 3, 2 * bodySize / 3}), 20);
    response.noLength = noLength;
    m_server->on("GET", "/b", response);
    HttpRequest request = get(m_server->url("/b"));
    request.maxBodyBytes = limit;

    // run() keeps only the text and status of a failure. This test also asks bodyTooLarge(), so it
    // stores the HttpError itself.
    std::optional<HttpResponse> reply;
    std::optional<HttpError> failure;
    auto task = [](HttpRequest r, std::optional<HttpResponse> *out, std::optional<HttpError> *error) -> QCoro::Task<> {
        try {
            *out = co_await Http::send(std::move(r));
        } catch (const HttpError &e) {
            *error = e;
        }
    };
    TestKit::runTask(task(std::move(request), &reply, &failure), 10000);
    QCOMPARE(bool(reply), ok);
    if (ok) {
        QCOMPARE(reply->body, body);
        return;
    }
    QVERIFY(failure);
    QVERIFY(failure->bodyTooLarge());
    // The server answered 200, yet the status is 0: the failure is the client's own decision, not
    // a refusal by the server.
    QCOMPARE(failure->status(), 0);
    // The message names the limit that applied: a request limit of 100 reads "more than 100
    // bytes", while 0 falls back to the layer's 1000.
    const qint64 shown = limit > 0 ? limit : 1000;
    QCOMPARE(failure->message(), QStringLiteral("The server's reply is too large (more than %1 bytes)").arg(shown));
}

// The limit counts the silence between pieces, not the whole transfer. Five pieces 300 ms apart
// take longer than 600 ms together, so an overall deadline would fail here.
void TestHttpClient::slowButSteadyIsNoTimeout() {
    // Pieces every 300 ms for 1.5 s with a 600 ms inactivity limit: no time-out.
    HttpSettings::setInactivityTimeoutMs(600);
    Response r = Response::text({});
    r.streamed({"a", "b", "c", "d", "e"}, 300);
    m_server->on("GET", "/slow", r);
    const Result result = run(get(m_server->url("/slow")));
    QVERIFY2(result.response, qPrintable(result.error.value_or(QString())));
    QCOMPARE(result.response->body, QByteArray("abcde"));
}

void TestHttpClient::timeoutCountsConnecting() {
    HttpSettings::setInactivityTimeoutMs(500);
    // The server holds its answer back four times as long as the client is willing to wait.
    m_server->on("GET", "/late", Response::text("x").delayed(2000));
    QElapsedTimer timer;
    timer.start();
    const Result r = run(get(m_server->url("/late")));
    QCOMPARE(r.error.value_or(QString()), QStringLiteral("Request timed out: no data from the server for 0.5 s"));
    // The check stays 50 ms under the limit, so that a timer firing slightly early does not fail
    // the test.
    QVERIFY(timer.elapsed() >= 450);
    // The client gave up before the server answered at all.
    QVERIFY(m_server->writtenPieces(QStringLiteral("/late")).isEmpty());
}

// A locale change is not taken as immediate: each switch is followed by a wait until T reports it.
// The Chinese text is stored and English restored before the first comparison, because a failing
// QCOMPARE returns at once and would leave later tests with Chinese messages.
void TestHttpClient::timeoutTextInChinese() {
    LocaleService::instance().setLocale(QStringLiteral("zh"));
    QVERIFY(TestKit::waitFor([] { return T::current().isChinese(); }));
    const QString text = HttpText::timedOut(120000);
    LocaleService::instance().setLocale(QStringLiteral("en"));
    QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
    QCOMPARE(text, QStringLiteral("请求超时：服务器 120 秒内没有返回数据"));
    QCOMPARE(HttpText::timedOut(120000), QStringLiteral("Request timed out: no data from the server for 120 s"));
}

void TestHttpClient::streamingHandler() {
    Response r = Response::text({}, 200, "text/event-stream");
    r.streamed({"one ", "two ", "three"}, 30);
    m_server->on("GET", "/stream", r);
    HttpCallPtr call(new HttpCall(get(m_server->url("/stream"))));
    QByteArray seen;
    // The handler is set before start(), so it is in place for the first bytes.
    call->setDataHandler([&](QByteArrayView bytes) { seen += bytes.toByteArray(); });
    call->start();
    QVERIFY(TestKit::waitFor([&] { return call->isFinished(); }));
    QVERIFY(!call->error());
    // The server wrote three pieces apart; how many reads the client needed for them is the
    // network's business, so only the bytes are compared.
    QCOMPARE(m_server->writtenPieces(QStringLiteral("/stream")), (QList<QByteArray>{"one ", "two ", "three"}));
    QCOMPARE(seen, QByteArray("one two three"));
    QVERIFY(call->response().body.isEmpty()); // streamed bodies are not kept
}

void TestHttpClient::postJson() {
    m_server->on("POST", "/p", Response::json(R"({"ok":true})"));
    // Json{{"a", 1}} is an object with one member, sent in compact form as {"a":1}. The recorded
    // request must carry the JSON content type, which this test does not pass, next to the header
    // it does.
    HttpRequest request = HttpRequest::postJson(m_server->url("/p"), Json{{"a", 1}}, {{"X-Test", "1"}});
    auto task = [](HttpRequest r, Json *out) -> QCoro::Task<> { *out = co_await Http::sendJson(std::move(r)); };
    Json reply;
    QVERIFY(TestKit::runTask(task(request, &reply)));
    QCOMPARE(toQString(reply.dump()), QStringLiteral(R"({"ok":true})"));
    const auto recorded = m_server->lastRequest();
    QCOMPARE(recorded.body, QByteArray(R"({"a":1})"));
    QCOMPARE(recorded.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(recorded.header("X-Test"), QByteArray("1"));
}

void TestHttpClient::anyStatusIsAResponseWithItsWholeBody() {
    // 9000 bytes are more than an error text may hold, so the comparison below fails if the body
    // of an accepted error status is cut the way an error text is.
    const QByteArray body(9000, 'b');
    m_server->on("GET", "/gone", Response::text(body, 410));
    HttpRequest request = get(m_server->url("/gone"));
    request.acceptAnyStatus = true;
    const Result result = run(request);
    QVERIFY(!result.error);
    QCOMPARE(result.response->status, 410);
    QCOMPARE(result.response->body, body);
    // Without the option the same reply still fails, its text cut.
    const Result refused = run(get(m_server->url("/gone")));
    QCOMPARE(refused.status, 410);
    QVERIFY(refused.error->size() < 5000);
}

// Accepting any status does not lift the size limit: 5000 bytes against 1000 give an error and no
// response, not a shortened body.
void TestHttpClient::anyStatusStillKeepsTheBodyLimit() {
    m_server->on("GET", "/big-error", Response::text(QByteArray(5000, 'x'), 500));
    HttpRequest request = get(m_server->url("/big-error"));
    request.acceptAnyStatus = true;
    request.maxBodyBytes = 1000;
    const Result result = run(request);
    QVERIFY(result.error);
    QVERIFY(!result.response);
}

void TestHttpClient::cookiesCanBeLeftOut() {
    m_server->on("GET", "/set", Response::text("s").header("Set-Cookie", "jar=1; Path=/"));
    m_server->on("GET", "/check", Response::text("c"));
    HttpRequest pageSet = get(m_server->url("/set"));
    // First half: a request without cookies must not store the one it is sent. The plain request
    // to /check that follows would otherwise carry it.
    pageSet.useCookies = false;
    run(pageSet);
    run(get(m_server->url("/check")));
    QVERIFY(!m_server->lastRequest().hasHeader("Cookie"));
    // Second half: a plain request now fills the jar, and a request without cookies must not send
    // what is in it.
    run(get(m_server->url("/set")));
    HttpRequest pageCheck = get(m_server->url("/check"));
    pageCheck.useCookies = false;
    run(pageCheck);
    QVERIFY(!m_server->lastRequest().hasHeader("Cookie"));
    // This is the control: the jar did hold the cookie, so its absence from the request before
    // came from the option and not from an empty jar.
    run(get(m_server->url("/check")));
    QVERIFY(m_server->lastRequest().header("Cookie").contains("jar=1"));
}

namespace {
// /hop/N redirects to /hop/N-1 (on the given server); /hop/0 answers "end".
void hops(FakeHttpServer &server, const QUrl &next) {
    // The handler outlives this call, so it keeps its own copy of next. That address decides
    // whether a hop stays on one server or changes origin.
    server.onPrefix("GET", "/hop/", [next](const TestKit::RecordedRequest &r) {
        // Skips the five characters of "/hop/", so "/hop/4" gives 4. A tail that is no number
        // gives 0 and ends the chain.
        const int n = r.path.mid(5).toInt();
        if (n == 0) return Response::text("end");
        return Response::withStatus(302).header("Location",
                                                next.resolved(QUrl(QStringLiteral("/hop/%1").arg(n - 1))).toEncoded());
    });
}
} // namespace

void TestHttpClient::aChainOfRedirectsIsFollowedOnce() {
    hops(*m_server, m_server->baseUrl());
    const Result result = run(get(m_server->url("/hop/4")));
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    QCOMPARE(result.response->body, QByteArray("end"));
    // The chain's requests (the server listens on a loopback port that other test programs'
    // clients may reach too).
    QStringList paths;
    for (const auto &r : m_server->requests())
        if (r.path.startsWith(QLatin1String("/hop/"))) paths << r.path;
    // Four redirects make five requests, each path once and in falling order. A hop sent twice
    // would show up as an extra entry.
    QVERIFY2(
        paths == (QStringList{"/hop/4", "/hop/3", "/hop/2", "/hop/1", "/hop/0"}),
        qPrintable(
            QStringLiteral("%1 of %2 requests: %3").arg(paths.size()).arg(m_server->requests().size()).arg(paths.join(' '))));
    // More than five in all are refused.
    QVERIFY(run(get(m_server->url("/hop/6"))).error);
}

void TestHttpClient::anyOriginRedirectsRaiseTheRedirectLimit() {
    // Two servers answer in turn, so every hop changes origin.
    FakeHttpServer other;
    QVERIFY(other.start());
    hops(*m_server, other.baseUrl());
    hops(other, m_server->baseUrl());
    // Eight redirects are more than the five a plain request may follow. Starting on m_server, the
    // even numbers are answered there and the odd ones by the other server.
    HttpRequest request = get(m_server->url("/hop/8"));
    request.anyOriginRedirects = 10;
    const Result result = run(request);
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    QCOMPARE(result.response->body, QByteArray("end"));
    // One fewer than the chain needs, so the same chain now fails. The request can be used again
    // because run() takes it by value.
    request.anyOriginRedirects = 7;
    QVERIFY(run(request).error);
}

KOVRA_TEST_MAIN(TestHttpClient)
#include "tst_http_client.moc"
