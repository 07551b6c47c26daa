// kovra_fetch against the local server: answers of any status, bodies and their type,
// methods, redirects, the failure result, header joining and cookies kept apart.

#include "LivePageTestSupport.h"
#include "http/FakeHttpServer.h"
#include "services/http/HttpClient.h"
#include "services/livepage/LivePageFetch.h"

using namespace LivePageTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Compared as text with the compact dump, so it also fixes the key order and the absence of
// further keys. An answer that carries an "error" text, as a refused address does, would not match
// it.
const char *kFailure = R"({"ok":false,"status":0,"url":"","headers":{},"body":""})";
}

// The tests share one server per test function or data row, plus the address allowance, which is
// set through static calls and so outlives a single test. A test that changes the allowance has to
// put it back itself.
class TestLivePageFetch : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    // Needs a running server, so call it only between init() and cleanup(). The _data functions
    // run before init() and have to leave the URL out of their rows.
    std::string at(const char *path) const { return fromQString(m_server->url(QString::fromLatin1(path)).toString()); }
    Json fetch(Json request) { return wait(LivePageFetch::fetch(std::move(request))); }

private slots:
    // The fake server listens on 127.0.0.1, which pages may not reach.
    void initTestCase() { LivePageFetch::allowAddressesForTests({QHostAddress(QHostAddress::LocalHost)}); }
    void cleanupTestCase() { LivePageFetch::allowAddressesForTests({}); }
    // Runs before each data row too, so recorded requests and connection counts start from zero
    // and exact counts can be compared.
    void init() {
        TestKit::freshHome();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    // With "ok" false, the status tells the two cases apart: a refusal by the server keeps its
    // real status, here 404, with its body and headers, while a failed fetch gives status 0.
    void aRefusedStatusIsStillAnAnswer() {
        m_server->on("GET", QStringLiteral("/nf"), Response::text("nf", 404));
        const Json answer = fetch(Json{{"url", at("/nf")}});
        QCOMPARE(dump(answer["ok"]), QStringLiteral("false"));
        QCOMPARE(dump(answer["status"]), QStringLiteral("404"));
        QCOMPARE(dump(answer["url"]), dump(Json(at("/nf"))));
        QCOMPARE(dump(answer["body"]), QStringLiteral("\"nf\""));
        QCOMPARE(dump(answer["headers"]["content-type"]), QStringLiteral("\"text/plain; charset=utf-8\""));
        // items() walks the object in its stored order, so this pins the order of the keys as well
        // as their names. kFailure relies on the same order.
        QStringList keys;
        for (const auto &item : answer.items()) keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"ok", "status", "url", "headers", "body"}));
    }

    void aLongErrorBodyComesWhole() {
        const QByteArray body(10000, 'e');
        m_server->on("GET", QStringLiteral("/big"), Response::text(body, 500));
        QCOMPARE(fetch(Json{{"url", at("/big")}})["body"].get<std::string>().size(), size_t(10000));
    }

    // "init" is the page's request as JSON text; the other columns are what must arrive at the
    // server. An empty contentType means that the header must be absent, not merely blank.
    void bodiesAndTheirType_data() {
        QTest::addColumn<QString>("init");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("object") << R"({"method":"POST","body":{"a":1}})" << QByteArray("POST")
                                << QByteArray(R"({"a":1})") << QByteArray("application/json");
        // The method is given in lower case and must go out as PUT. A list is serialised like an
        // object and gets the JSON type.
        QTest::newRow("list put") << R"({"method":"put","body":[1,2]})" << QByteArray("PUT") << QByteArray("[1,2]")
                                  << QByteArray("application/json");
        // A string body goes out as it stands: the server sees t, not the JSON form with quotes,
        // and no content type is added.
        QTest::newRow("text") << R"({"method":"POST","body":"t"})" << QByteArray("POST") << QByteArray("t")
                              << QByteArray();
        // The page's own header is spelled in lower case on purpose: it has to displace the
        // default application/json instead of being sent beside it.
        QTest::newRow("own type any case") << R"({"method":"post","headers":{"content-type":"text/x"},"body":{"a":1}})"
                                           << QByteArray("POST") << QByteArray(R"({"a":1})") << QByteArray("text/x");
        QTest::newRow("patch") << R"({"method":"patch","body":{"b":2}})" << QByteArray("PATCH")
                               << QByteArray(R"({"b":2})") << QByteArray("application/json");
        QTest::newRow("delete") << R"({"method":"DELETE","body":"gone"})" << QByteArray("DELETE") << QByteArray("gone")
                                << QByteArray();
        // Without a method the request is a GET, and its body is dropped rather than sent.
        QTest::newRow("get drops body") << R"({"body":"x"})" << QByteArray("GET") << QByteArray() << QByteArray();
    }
    void bodiesAndTheirType() {
        QFETCH(QString, init);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        // The route takes any method, so a wrong one still gets an answer and shows up in the
        // comparison of the recorded request below.
        m_server->on("*", QStringLiteral("/echo"), Response::text("ok"));
        Json request = Json::parse(init.toStdString());
        request["url"] = at("/echo");
        const Json answer = fetch(request);
        QCOMPARE(dump(answer["ok"]), QStringLiteral("true"));
        const auto sent = m_server->lastRequest();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.body, body);
        QCOMPARE(sent.header("Content-Type"), contentType);
        // A lookup by name yields one value and could hide a duplicate. Counting the raw headers
        // without regard to case catches "content-type" and "Content-Type" sent together.
        int types = 0;
        for (const auto &[name, value] : sent.headers)
            if (name.compare("content-type", Qt::CaseInsensitive) == 0) ++types;
        QCOMPARE(types, contentType.isEmpty() ? 0 : 1);
    }

    // The body comes from /to, but "url" stays the address the page asked for, so a page can't
    // read the redirect target from it.
    void aRedirectIsFollowedAndTheRequestedUrlAnswered() {
        m_server->on("GET", QStringLiteral("/from"), Response::withStatus(302).header("Location", "/to"));
        m_server->on("GET", QStringLiteral("/to"), Response::text("there"));
        const Json answer = fetch(Json{{"url", at("/from")}});
        QCOMPARE(dump(answer["status"]), QStringLiteral("200"));
        QCOMPARE(dump(answer["body"]), QStringLiteral("\"there\""));
        QCOMPARE(dump(answer["url"]), dump(Json(at("/from"))));
    }

    void failuresGiveTheFailureResult() {
        // The redirect starts at an allowed http address and leaves for another scheme, so
        // checking only the first URL would not be enough.
        m_server->on("GET", QStringLiteral("/file"),
                     Response::withStatus(302).header("Location", "file:///etc/hostname"));
        m_server->on("GET", QStringLiteral("/stall"), Response::held());
        m_server->on("GET", QStringLiteral("/huge"), Response::text(QByteArray(17 * 1024 * 1024, 'x')));
        // The same 17 MiB without an announced length: the excess can only be noticed while the
        // body is being read, not from a header beforehand.
        Response unannounced = Response::text(QByteArray(17 * 1024 * 1024, 'y'));
        unannounced.noLength = true;
        m_server->on("GET", QStringLiteral("/huge-unannounced"), unannounced);
        // The mix covers unsupported schemes, a stalled server with a timeout of 1 second,
        // oversized bodies, a method with a space and a line break that would add a header line, a
        // URL that is no string, and a refused connection.
        const QList<Json> requests = {
            Json{{"url", "ftp://example.invalid/x"}},
            Json{{"url", "file:///etc/hostname"}},
            Json{{"url", at("/file")}},
            Json{{"url", at("/stall")}, {"timeout", 1}},
            Json{{"url", at("/huge")}},
            Json{{"url", at("/huge-unannounced")}},
            Json{{"url", at("/x")}, {"method", "GE T\r\nX: y"}},
            Json{{"url", 5}},
            Json{{"url", "http://127.0.0.1:1/refused"}},
        };
        // The whole text is compared, so nothing partial may remain: the oversized answers must
        // not keep their status 200 or the first part of their body.
        for (const Json &request : requests) QCOMPARE(dump(fetch(request)), QString::fromLatin1(kFailure));
        QCOMPARE(dump(fetch(Json("text"))), QString::fromLatin1(kFailure));
    }

    // A page reaches public addresses only: a loopback, private or link-local address in any
    // of its spellings is refused after the name is looked up, before any connection, with an
    // error that names the host.
    void localAddressesAreRefused_data() {
        QTest::addColumn<QString>("host");
        // Several entries are the same address in other notations: 2130706433 is 127 * 16777216 +
        // 1, which is 0x7f000001 and 127.0.0.1. The bracketed ::ffff: forms map that IPv4 address
        // into IPv6.
        for (const char *host :
             {"127.0.0.1", "localhost", "127.1", "0x7f000001", "2130706433", "[::1]", "[::ffff:127.0.0.1]",
              "[::ffff:7f00:1]", "10.0.0.1", "192.168.1.1", "169.254.169.254", "[fe80::1]", "[fd00::1]", "0.0.0.0"})
            QTest::newRow(host) << QString::fromLatin1(host);
    }
    void localAddressesAreRefused() {
        QFETCH(QString, host);
        LivePageFetch::allowAddressesForTests({});
        // Answers any path on the server, so a request that got through would show "reached" as
        // its body.
        m_server->onPrefix("GET", QStringLiteral("/"), Response::text("reached"));
        const QString url = QStringLiteral("http://%1:%2/x").arg(host).arg(m_server->baseUrl().port());
        const Json answer = fetch(Json{{"url", fromQString(url)}});
        // Restored before the first comparison, because a failing QCOMPARE returns at once and the
        // following tests would then be unable to reach their own server.
        LivePageFetch::allowAddressesForTests({QHostAddress(QHostAddress::LocalHost)});
        QCOMPARE(dump(answer["ok"]), QStringLiteral("false"));
        QCOMPARE(dump(answer["body"]), QStringLiteral("\"\""));
        // The message shows the host as QUrl gives it, not as typed; for example, [::1] loses its
        // brackets.
        const QString shown = QUrl(url).host();
        QCOMPARE(str(answer, "error"), QStringLiteral("Refused: %1 is a local or private network address").arg(shown));
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // Every redirect is checked the same way: a public (here: the allowed) address that sends
    // the page on to a local one gets the refusal, and the local one is never asked.
    void redirectsAreCheckedEachTime_data() {
        // %1 takes the server's port. The link-local row has it at the end of the path only
        // because arg() needs a placeholder to fill.
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("other loopback") << "http://127.0.0.2:%1/x" << 302;
        QTest::newRow("IPv6 loopback") << "http://[::1]:%1/x" << 307;
        QTest::newRow("private") << "http://10.1.2.3:%1/x" << 301;
        QTest::newRow("link-local") << "http://169.254.169.254/latest%1" << 308;
    }
    void redirectsAreCheckedEachTime() {
        QFETCH(QString, target);
        QFETCH(int, status);
        const QString to = target.arg(m_server->baseUrl().port());
        m_server->on("GET", QStringLiteral("/away"), Response::withStatus(status).header("Location", to.toUtf8()));
        const Json answer = fetch(Json{{"url", at("/away")}});
        QCOMPARE(dump(answer["ok"]), QStringLiteral("false"));
        QVERIFY2(str(answer, "error").startsWith(QLatin1String("Refused: ")), qPrintable(dump(answer)));
        // The single request is the one for /away; a followed redirect to this server would have
        // been the second.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Seconds become milliseconds. A missing, zero or non-numeric value gives the default of 30 s,
    // a number written as text counts, and 301 s is cut to 300 s.
    void timeouts() {
        QCOMPARE(LivePageFetch::timeoutMsOf(Json()), 30000);
        QCOMPARE(LivePageFetch::timeoutMsOf(Json(0)), 30000);
        QCOMPARE(LivePageFetch::timeoutMsOf(Json("x")), 30000);
        QCOMPARE(LivePageFetch::timeoutMsOf(Json(1)), 1000);
        QCOMPARE(LivePageFetch::timeoutMsOf(Json("12")), 12000);
        QCOMPARE(LivePageFetch::timeoutMsOf(Json(301)), 300000);
    }

    // Names come back in lower case and repeated values are joined with ", " in the order sent.
    // The comma inside the single date value must survive unchanged.
    void repeatedHeadersAreJoined() {
        m_server->on("GET", QStringLiteral("/h"),
                     Response::text("h").header("X-A", "1").header("X-A", "2").header("X-D", "Mon, 01 Jan 2024"));
        const Json headers = fetch(Json{{"url", at("/h")}})["headers"];
        QCOMPARE(dump(headers["x-a"]), QStringLiteral("\"1, 2\""));
        QCOMPARE(dump(headers["x-d"]), QStringLiteral("\"Mon, 01 Jan 2024\""));
    }

    // All routes share one host and the cookies have Path=/, so a jar common to pages and provider
    // calls would show up at /check.
    void cookiesStayApart() {
        m_server->on("GET", QStringLiteral("/set"), Response::text("s").header("Set-Cookie", "page=1; Path=/"));
        m_server->on("GET", QStringLiteral("/provider"), Response::text("p").header("Set-Cookie", "prov=1; Path=/"));
        m_server->on("GET", QStringLiteral("/check"), Response::text("c"));
        fetch(Json{{"url", at("/set")}});
        fetch(Json{{"url", at("/check")}});
        QVERIFY(!m_server->lastRequest().hasHeader("Cookie"));

        HttpRequest provider;
        provider.url = m_server->url(QStringLiteral("/provider"));
        wait(Http::send(provider));
        HttpRequest again;
        again.url = m_server->url(QStringLiteral("/check"));
        wait(Http::send(again));
        // The provider calls keep their jar (the check above is not vacuous) ...
        QVERIFY(m_server->lastRequest().header("Cookie").contains("prov=1"));
        // The other direction: the cookie set in answer to the page's request must not have
        // entered the provider jar either.
        QVERIFY(!m_server->lastRequest().header("Cookie").contains("page=1"));
        // ... which a page's request never sends.
        fetch(Json{{"url", at("/check")}});
        QVERIFY(!m_server->lastRequest().hasHeader("Cookie"));
    }
};

KOVRA_TEST_MAIN(TestLivePageFetch)
#include "tst_livepage_fetch.moc"
