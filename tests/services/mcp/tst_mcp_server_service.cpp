// The MCP server service: rows to records, the active servers' tools, addresses that are not
// contacted, silent and refusing servers, and the one-off listing of the chat pipeline.

#include "FakeMcpServer.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/mcp/McpServerService.h"
#include "services/storage/StorageService.h"

#include <QTcpServer>

using TestKit::wait;

namespace {
// The text form lets a test compare a whole JSON value at once, so the order of the keys matters
// as well as their values.
QString dump(const Json &v) { return QString::fromStdString(v.dump()); }

// Builds a row in the form of the database columns: the active flag as 1 or 0, the dates as text
// and the headers as null. Tests that need an odd value overwrite that one column afterwards.
Json row(const QString &id, const QString &name, const QString &url, bool active = true) {
    Json r = Json::object();
    r["id"] = id.toStdString();
    r["name"] = name.toStdString();
    r["url"] = url.toStdString();
    r["headers"] = nullptr;
    r["is_active"] = active ? 1 : 0;
    r["created_at"] = "2024-01-01T00:00:00.000";
    r["updated_at"] = "2024-01-01T00:00:00.000";
    return r;
}

// Joins name and description with a bar so that one string checks both; "echo|" is a tool with an
// empty description.
QStringList namesOf(const QList<ToolDefinition> &tools) {
    QStringList out;
    for (const auto &t : tools) out << t.name + QLatin1Char('|') + t.description;
    return out;
}
} // namespace

// Qt Test calls init() before and cleanup() after each test and each data row. The service tests
// share one order: store the rows, start a service, ask for the active tools, then look at which
// clients are left.
class TestMcpServerService : public QObject {
    Q_OBJECT

    void store(const Json &r) {
        StorageService storage(Preferences::instance());
        wait(storage.mcpServers().insertMcpServer(r));
    }
    // The service comes back already started, so rows have to be stored and time limits set before
    // this is called.
    std::shared_ptr<McpServerService> service() {
        auto s = std::make_shared<McpServerService>(Preferences::instance());
        s->start();
        return s;
    }

private slots:
    void init() {
        TestKit::freshHome();
        // The limit is static and outlives a test. Without this line the 300 ms of
        // silentServerKeepsClientAndNextIsAsked() would carry over to the tests after it.
        McpServerService::setListTimeoutMsForTests(10000);
    }
    void cleanup() { wait(DbService().close()); }

    void recordForms() {
        Json r = row("a", "A", "http://h/mcp");
        r["headers"] = R"({"X":"1"})";
        const McpServerConfig config = McpServerConfig::fromRow(r);
        QCOMPARE(config.toString(), QStringLiteral("McpServerConfig(id: a, name: A, url: http://h/mcp, isActive: true)"));
        // The row form keeps the headers as text, so dumping it adds outer quotes and escapes the
        // inner ones. toJson() below gives the same headers as a nested object.
        QCOMPARE(dump(config.toRow()["headers"]), QStringLiteral("\"{\\\"X\\\":\\\"1\\\"}\""));
        const Json json = config.toJson();
        QCOMPARE(dump(json["headers"]), QStringLiteral(R"({"X":"1"})"));
        QVERIFY(json["createdAt"].is_number_integer());
        // The copy gets another flag and another date and still equals the original, so equality
        // must not depend on those two.
        QVERIFY(config.copyWith(false, QDateTime::currentDateTime()) == config);
    }

    // Each case spoils one column: headers that are a list, a header value that is a number, and a
    // date that cannot be read.
    void unreadableRowsLeaveNoServers_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::newRow("headers") << "headers"
                                 << R"(["x"])";
        QTest::newRow("headers values") << "headers"
                                        << R"({"X":1})";
        QTest::newRow("created_at") << "created_at"
                                    << "yesterday";
    }
    void unreadableRowsLeaveNoServers() {
        QFETCH(QString, column);
        QFETCH(QString, value);
        DbService db;
        wait(db.mcpLivePages().insertMcpServer(row("good", "G", "http://127.0.0.1:1/mcp")));
        Json bad = row("bad", "B", "http://127.0.0.1:1/mcp");
        bad[column.toStdString()] = value.toStdString();
        wait(db.mcpLivePages().insertMcpServer(bad));
        auto s = service();
        QCOMPARE(wait(s->getActiveTools()).size(), 0);
        // Nothing is expected to answer on port 1, so the tool count alone would not tell whether
        // the good row was read. This count shows that one unreadable row empties the whole list,
        // the good server included.
        QCOMPARE(s->activeServers().size(), 0);
    }

    void activeServersTools() {
        FakeMcpServer one, two;
        QVERIFY(one.start());
        QVERIFY(two.start());
        // This tool has no description. The result must then be an empty one, not a bare "Two: "
        // prefix.
        two.pages = {Json::array({Json{{"name", "echo"}}})};
        store(row("1", "One", one.url().toString()));
        store(row("2", "Two", two.url().toString()));
        // The inactive row points at a server that does answer, so asking it by mistake would show
        // up as a third tool.
        store(row("3", "Off", one.url().toString(), false));
        auto s = service();
        const auto tools = wait(s->getActiveTools());
        QCOMPARE(namesOf(tools).size(), 2);
        QVERIFY(namesOf(tools).contains(QStringLiteral("echo|One: d")));
        QVERIFY(namesOf(tools).contains(QStringLiteral("echo|")));
        // Only the 15 characters up to the colon are compared, which leaves the server id out: the
        // test does not fix which server's tool comes first.
        QCOMPARE(dump(tools[0].binding).left(15), QStringLiteral(R"({"mcpServerId":)"));
        QCOMPARE(dump(wait(tools[0].handler(Json::object()))), QStringLiteral(R"({"result":"ok"})"));
        s->dispose();
        QVERIFY(!s->hasClient("1"));
    }

    void addressesNotContacted_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("ftp") << "ftp://h/mcp";
        // A URL parser takes "localhost" here for the scheme, so this address has neither http nor
        // a host.
        QTest::newRow("no scheme") << "localhost:8080";
        QTest::newRow("no host") << "http:///mcp";
    }
    void addressesNotContacted() {
        QFETCH(QString, url);
        store(row("x", "X", url));
        auto s = service();
        QCOMPARE(wait(s->getActiveTools()).size(), 0);
        QVERIFY(!s->hasClient("x"));
    }

    void silentServerKeepsClientAndNextIsAsked() {
        FakeMcpServer slow, fast;
        QVERIFY(slow.start());
        QVERIFY(fast.start());
        // The answer takes 1500 ms against the limit of 300 ms set below, so the listing has to
        // give up first.
        slow.answerDelayMs = 1500;
        store(row("1", "Slow", slow.url().toString()));
        store(row("2", "Fast", fast.url().toString()));
        McpServerService::setListTimeoutMsForTests(300);
        auto s = service();
        const auto tools = wait(s->getActiveTools());
        // The listing gave up on the slow server before it answered.
        QVERIFY(slow.http.writtenPieces().isEmpty());
        QCOMPARE(namesOf(tools), QStringList{QStringLiteral("echo|Fast: d")});
        // A time-out keeps the client, unlike the refused connection in
        // refusedServerDropsClient().
        QVERIFY(s->hasClient("1"));
        // The abandoned listing still ends (the server answers late).
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }

    void refusedServerDropsClient() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port must be read before close(), since a server that no longer listens reports 0.
        // Closing it then leaves a port where the connection is refused at once instead of timing
        // out.
        const quint16 port = probe.serverPort();
        probe.close();
        store(row("1", "Gone", QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)));
        auto s = service();
        QCOMPARE(wait(s->getActiveTools()).size(), 0);
        QVERIFY(!s->hasClient("1"));
    }

    void listOnceClosesItsSessionAfterTheTimeLimit() {
        FakeMcpServer slow;
        // With a session id the server has a session to end, and its count of deletes shows
        // whether the client ended it.
        slow.session = QStringLiteral("s1");
        slow.answerDelayMs = 600;
        QVERIFY(slow.start());
        const auto out = wait(McpServerService::listOnce("1", "Slow", slow.url().toString(), Json(), 200));
        QVERIFY(!out.has_value());
        // The call has already returned without a value after 200 ms, while the server needs 600
        // ms, so the session is closed in the background and has to be waited for.
        QVERIFY(TestKit::waitFor([&] { return slow.deletes == 1; }));
        slow.answerDelayMs = 0;
        const auto listed = wait(McpServerService::listOnce("1", "Slow", slow.url().toString(), Json(), 2000));
        QVERIFY(listed.has_value());
        QCOMPARE(
            dump((*listed)[0]),
            QStringLiteral(
                R"({"name":"echo","description":"Slow: d","argumentSchema":{"type":"object"},"binding":{"mcpServerId":"1"}})"));
        // A successful listing closes its session too, which brings the count from 1 to 2.
        QVERIFY(TestKit::waitFor([&] { return slow.deletes == 2; }));
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
KOVRA_TEST_MAIN(TestMcpServerService)
#include "tst_mcp_server_service.moc"
