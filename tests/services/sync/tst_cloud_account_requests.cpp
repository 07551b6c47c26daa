// The two account requests of the cloud settings page: the login check (GET /api/me) and the
// clearing of the server (DELETE /api/messages/clear-all), against a local server.
#include "CloudTestUtil.h"
#include "http/FakeHttpServer.h"
#include "services/sync/CloudSyncService.h"

#include <QTcpServer>
#include <QTest>

using namespace CloudTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

// Every slot, and every row of a data-driven one, gets its own server, so request counts start at
// zero.
class TestCloudAccountRequests : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    QString base() const { return m_server->baseUrl().toString(); }

private slots:
    void init() {
        TestKit::freshHome();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        // The timeout is static and would carry over into later tests. It is restored here and not
        // at the end of a slot because a failed QVERIFY or QCOMPARE returns from the slot early,
        // while cleanup() still runs.
        CloudSyncService::setRequestTimeoutMs(30000);
        m_server.reset();
    }

    void loginRequest() {
        m_server->on("GET", QStringLiteral("/api/me"), Response::json(R"({"id":42,"name":"n"})"));
        // The key is wrapped in spaces and a tab; the header check below expects it bare, so it
        // must be trimmed before it is sent.
        const auto answer = wait(CloudSyncService::fetchUserInfo(base(), QStringLiteral("  ") + cloudKey() + "\t"));
        QVERIFY(answer.has_value());
        QCOMPARE(dumpJson(*answer), QStringLiteral(R"({"id":42,"name":"n"})"));
        QCOMPARE(m_server->requests().size(), 1);
        const auto r = m_server->lastRequest();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.target, QByteArray("/api/me"));
        QVERIFY(r.header("Authorization") == "Bearer " + cloudKey().toUtf8()); // no QCOMPARE: a secret
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // The two requests carry the key differently: a Bearer token here, X-Cloud-Key in
        // clearAllRequest(). Each test also checks that the other header is absent.
        QVERIFY(!r.hasHeader("X-Cloud-Key"));
    }

    void loginFailures_data() {
        // An index into the replies list of loginFailures(), so rows and replies must stay in the
        // same order.
        QTest::addColumn<int>("kind");
        QTest::newRow("empty object is still an object") << 0;
        QTest::newRow("list") << 1;
        // The body is a valid user object, so the status alone has to turn the answer into none.
        QTest::newRow("401") << 2;
        QTest::newRow("204") << 3;
        QTest::newRow("not json") << 4;
        QTest::newRow("silence") << 5;
    }
    void loginFailures() {
        QFETCH(int, kind);
        const QList<Response> replies{
            Response::json("{}"),      Response::json("[]"),     Response::json(R"({"id":1})", 401),
            Response::withStatus(204), Response::text("<html>"), Response::held()};
        m_server->on("GET", QStringLiteral("/api/me"), replies[kind]);
        // Bounds the silence row, whose reply is held back, to about 0.3 seconds instead of the
        // usual 30. It has to be set before the request starts.
        CloudSyncService::setRequestTimeoutMs(300);
        const auto answer = wait(CloudSyncService::fetchUserInfo(base(), cloudKey()));
        // An empty object comes back (the page then finds no id); everything else is none.
        QCOMPARE(answer.has_value(), kind == 0);
        if (answer) QCOMPARE(dumpJson(*answer), QStringLiteral("{}"));
    }

    void loginIsNotRedirected() {
        FakeHttpServer other;
        QVERIFY(other.start());
        // Answers any method and path with a usable object, so a followed redirect would show up
        // twice: as a value and as a counted request.
        other.onPrefix("*", QStringLiteral("/"), Response::json(R"({"id":7})"));
        m_server->on("GET", QStringLiteral("/api/me"),
                     Response::withStatus(302).header("Location", other.url(QStringLiteral("/api/me")).toEncoded()));
        QVERIFY(!wait(CloudSyncService::fetchUserInfo(base(), cloudKey())).has_value());
        QCOMPARE(other.requests().size(), 0);
    }

    void refusedConnection() {
        QTcpServer probe;
        // Without a port argument the system picks a free one. Once the probe is closed nothing
        // listens there, and a connection to it is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // Must be read before close(), since serverPort() returns 0 for a server that is not
        // listening.
        const quint16 port = probe.serverPort();
        probe.close();
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QVERIFY(!wait(CloudSyncService::fetchUserInfo(address, cloudKey())).has_value());
        QVERIFY(!wait(CloudSyncService::clearAllMessages(address, cloudKey())));
    }

    void refusedAddressOrKeySendNothing() {
        // Any request that arrived would succeed and raise the count, so the key of spaces has to
        // be turned down before sending.
        m_server->onPrefix("*", QStringLiteral("/"), Response::json(R"({"id":1})"));
        QVERIFY(!wait(CloudSyncService::fetchUserInfo(QStringLiteral("https://evil.test"), cloudKey())));
        QVERIFY(!wait(CloudSyncService::fetchUserInfo(base(), QStringLiteral("   "))));
        QVERIFY(!wait(CloudSyncService::clearAllMessages(QStringLiteral("http://evil.test"), cloudKey())));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void clearAllRequest() {
        m_server->on("DELETE", QStringLiteral("/api/messages/clear-all"), Response::withStatus(204));
        // The base ends in a slash, yet the target checked below has no doubled one. A 204 counts
        // as success here, whereas the login check needs a JSON object and treats it as none.
        QVERIFY(wait(CloudSyncService::clearAllMessages(base() + "/", QStringLiteral(" ") + cloudKey())));
        QCOMPARE(m_server->requests().size(), 1);
        const auto r = m_server->lastRequest();
        QCOMPARE(r.method, QByteArray("DELETE"));
        QCOMPARE(r.target, QByteArray("/api/messages/clear-all"));
        QVERIFY(r.header("X-Cloud-Key") == cloudKey().toUtf8());
        QVERIFY(!r.hasHeader("Authorization"));
    }

    void clearAllFailures_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("500") << false;
        QTest::newRow("silence") << true;
    }
    void clearAllFailures() {
        QFETCH(bool, silent);
        m_server->on("DELETE", QStringLiteral("/api/messages/clear-all"),
                     silent ? Response::held() : Response::withStatus(500));
        CloudSyncService::setRequestTimeoutMs(300);
        QVERIFY(!wait(CloudSyncService::clearAllMessages(base(), cloudKey())));
    }

    // Whether sync may be switched on: the fields on screen and what is stored.
    void readyToSync_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("everything stored") << 0;
        QTest::newRow("parameters without key") << 1;
        QTest::newRow("address typed, not saved") << 2;
        QTest::newRow("key field of spaces") << 3;
        QTest::newRow("address on screen refused") << 4;
        QTest::newRow("parameters unreadable") << 5;
        QTest::newRow("no parameters") << 6;
    }
    void readyToSync() {
        QFETCH(int, kind);
        const QString address = QStringLiteral("https://sync.example.test");
        // The flags are address, key, params and e2eeKey. Kind 1, for example, gives {true, true,
        // true, false}: everything but the encryption key.
        store(QUrl(address), {kind != 2, true, kind != 6, kind != 1});
        // Has to follow store(), which writes valid parameters under the same name. "[1]" is
        // well-formed JSON but a list, not an object.
        if (kind == 5) wait(SecureStore::instance().set(QStringLiteral("e2ee_params"), QStringLiteral("[1]")));
        // The leading space must not matter, as kind 0 uses it and still expects true. Kind 4
        // differs from the stored address only in its scheme.
        const QString onScreen = kind == 4 ? QStringLiteral("http://sync.example.test") : QStringLiteral(" ") + address;
        const QString key = kind == 3 ? QStringLiteral("   ") : cloudKey();
        QCOMPARE(wait(CloudSyncService::readyToSync(onScreen, key)), kind == 0);
        QCOMPARE(m_server->requests().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestCloudAccountRequests)
#include "tst_cloud_account_requests.moc"
