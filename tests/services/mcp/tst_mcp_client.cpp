// The MCP client against a scripted local server: handshake, sessions, event streams,
// paging, errors, secrets in headers and the answer of a tool call.

#include "FakeMcpServer.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "services/mcp/McpClient.h"

using TestKit::wait;

namespace {
QString dump(const Json &v) { return QString::fromStdString(v.dump()); }
// Turns the recorded requests into a list of steps that can be compared at once, in the order they
// arrived. A request other than POST shows its HTTP method, and a POST without a JSON-RPC method
// is the client's answer to the server.
QStringList methodsOf(const QList<TestKit::RecordedRequest> &requests) {
    QStringList out;
    for (const auto &r : requests) {
        if (r.method != "POST") {
            out << QString::fromLatin1(r.method);
            continue;
        }
        const Json m = Json::parse(r.body.toStdString(), nullptr, false);
        out << (m.is_object() && m.contains("method") ? QString::fromStdString(m["method"].get<std::string>())
                                                      : QStringLiteral("answer"));
    }
    return out;
}
} // namespace

class TestMcpClient : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeMcpServer> m_server;

    // Needs the server made by init(), whose address it takes. Nothing is sent yet: the handshake
    // comes with the first listing or call.
    std::shared_ptr<McpClient> client(QMap<QString, QString> headers = {}) {
        return std::make_shared<McpClient>(QStringLiteral("S"), m_server->url(), std::move(headers));
    }

private slots:
    void init() {
        TestKit::freshHome();
        // A new server for each test and each data row, so counters, script and recorded requests
        // start fresh.
        m_server = std::make_unique<FakeMcpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    void jsonWithoutSession() {
        auto c = client();
        const auto tools = wait(c->listTools());
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools[0].name, QStringLiteral("echo"));
        // The test asked only for the tools; the client put the handshake in front by itself, and
        // the notice has to come before the first real request.
        QCOMPARE(methodsOf(m_server->http.requests()),
                 (QStringList{"initialize", "notifications/initialized", "tools/list"}));
        for (const auto &r : m_server->http.requests()) QVERIFY(!r.hasHeader("Mcp-Session-Id"));
        const auto init = Json::parse(m_server->http.requests()[0].body.toStdString());
        // The first request is the initialize. The quotes belong to the expected text because
        // dump() writes JSON, not the bare string.
        QCOMPARE(dump(init["params"]["protocolVersion"]), QStringLiteral("\"2025-06-18\""));
        QCOMPARE(dump(init["params"]["capabilities"]), QStringLiteral("{}"));
        wait(c->close());
        // The server gave no session id, so closing has nothing to end and sends no DELETE.
        QCOMPARE(m_server->deletes, 0);
    }

    void eventStreamWithNoticeAndPing() {
        m_server->stream = true;
        auto c = client();
        QCOMPARE(dump(McpClient::toolAnswer(wait(c->callTool("echo", Json{{"message", "hi"}})))),
                 QStringLiteral(R"({"result":"ok"})"));
        // Two pings are due, one in the stream that answers initialize and one in that of the
        // call; the notice between them gets a bare 202. The client's replies are requests of
        // their own and may arrive after the call has returned, hence the wait.
        QVERIFY(TestKit::waitFor([&] { return m_server->clientAnswers.size() >= 2; }));
        for (const Json &a : m_server->clientAnswers) {
            QCOMPARE(dump(a["id"]), QStringLiteral("\"srv-1\""));
            QCOMPARE(dump(a["result"]), QStringLiteral("{}"));
        }
    }

    void sessionAndPages() {
        m_server->session = QStringLiteral("s1");
        // Three entries on two pages, but the one without a name is dropped, so two tools are
        // left.
        m_server->pages = {Json::array({Json{{"name", "a"}}}), Json::array({Json{{"name", "b"}}, Json{{"nope", 1}}})};
        auto c = client();
        const auto tools = wait(c->listTools());
        QCOMPARE(tools.size(), 2);
        QCOMPARE(tools[1].name, QStringLiteral("b"));
        // Both pages were fetched in one session, with a single handshake.
        QCOMPARE(m_server->initializedNotices, 1);
        const auto requests = m_server->http.requests();
        QVERIFY(!requests[0].hasHeader("Mcp-Session-Id"));
        // Starts at 1, since the initialize can't know the session yet. From the notice on, each
        // request must name both the session and the agreed protocol version.
        for (qsizetype i = 1; i < requests.size(); ++i) {
            QCOMPARE(requests[i].header("Mcp-Session-Id"), QByteArray("s1"));
            QCOMPARE(requests[i].header("MCP-Protocol-Version"), QByteArray("2025-06-18"));
        }
        wait(c->close());
        QCOMPARE(m_server->deletes, 1);
        // The DELETE is the last request, and it must say which session it ends.
        QCOMPARE(m_server->http.lastRequest().header("Mcp-Session-Id"), QByteArray("s1"));
    }

    void refusals_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("callFails");
        QTest::addColumn<QString>("message");
        // This row is refused during the handshake, before the tool is called; the next one passes
        // the handshake and fails in the call itself.
        QTest::newRow("old version") << "1999-01-01" << false << "unsupported protocol version";
        QTest::newRow("rpc error") << "2025-06-18" << true << "MCP error -32602: bad";
    }
    void refusals() {
        QFETCH(QString, version);
        QFETCH(bool, callFails);
        QFETCH(QString, message);
        m_server->version = version;
        if (callFails) m_server->callError = Json{{"code", -32602}, {"message", "bad"}};
        auto c = client();
        try {
            wait(c->callTool("echo", Json::object()));
            QFAIL("the call succeeded");
        } catch (const McpError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }

    // A hostile answer nested far beyond the bounded parse's limit fails the call clearly.
    void deepAnswerFails_data() {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("result");
        // As many closing as opening brackets, so the text is well formed and only its depth can
        // make the client refuse it.
        const QByteArray deep = QByteArray("[").repeated(100000) + QByteArray("]").repeated(100000);
        QTest::newRow("JSON answer") << false << deep;
        QTest::newRow("event-stream answer") << true << deep;
        QTest::newRow("deep value inside a result object") << false << "{\"content\":" + deep + "}";
    }
    void deepAnswerFails() {
        QFETCH(bool, stream);
        QFETCH(QByteArray, result);
        m_server->stream = stream;
        // Sent through the raw path, so the fake server passes the text on without building a JSON
        // value from it.
        m_server->rawCallResult = result;
        auto c = client();
        try {
            wait(c->callTool("echo", Json::object()));
            QFAIL("the call succeeded");
        } catch (const McpError &e) {
            // One exact message for all three rows: the client's limit holds for plain answers,
            // for event streams and for a deep value inside an otherwise normal result.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("MCP server sent an invalid answer: JSON nested too deeply"));
        }
    }

    void expiredSessionReopensOnce() {
        m_server->session = QStringLiteral("s1");
        // The first call gets 404, so the client opens a new session and sends the call again,
        // which makes six requests in all.
        m_server->expireCallsLeft = 1;
        auto c = client();
        QCOMPARE(dump(McpClient::toolAnswer(wait(c->callTool("echo", Json::object())))),
                 QStringLiteral(R"({"result":"ok"})"));
        QCOMPARE(methodsOf(m_server->http.requests()),
                 (QStringList{"initialize", "notifications/initialized", "tools/call", "initialize",
                              "notifications/initialized", "tools/call"}));
        // Now the repeated call gets 404 too. One new session per call is the limit, so the error
        // reaches the caller instead of starting an endless loop.
        m_server->expireCallsLeft = 2;
        QVERIFY_THROWS_EXCEPTION(McpError, wait(c->callTool("echo", Json::object())));
    }

    void headersOnEveryRequest() {
        const QString token = QStringLiteral("Bearer ") + TestKit::markerSecret(7);
        auto c = client({{QStringLiteral("Authorization"), token}});
        wait(c->listTools());
        // The list of requests includes the initialize and the notice, so a header added only to
        // listings or calls would fail here.
        for (const auto &r : m_server->http.requests()) QCOMPARE(r.header("Authorization"), token.toUtf8());
    }

    void answers_data() {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("answer");
        // Texts are joined without a separator and the image is left out, so "a" and "b" become
        // "ab".
        QTest::newRow("texts")
            << R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"},{"type":"image","data":"AAA","mimeType":"image/png"}]})"
            << R"({"result":"ab"})";
        // Without any text there is no "result" member at all, not an empty one.
        QTest::newRow("image only") << R"({"content":[{"type":"image","data":"AAA","mimeType":"image/png"}]})"
                                    << "{}";
        // A tool that reports an error isn't an exception: its text comes back like that of a
        // success.
        QTest::newRow("error flag") << R"({"isError":true,"content":[{"type":"text","text":"x"}]})"
                                    << R"({"result":"x"})";
    }
    void answers() {
        QFETCH(QString, result);
        QFETCH(QString, answer);
        // toolAnswer() is static and works on the result alone, so these rows send nothing to the
        // server.
        QCOMPARE(dump(McpClient::toolAnswer(Json::parse(result.toStdString()))), answer);
    }
};

KOVRA_TEST_MAIN(TestMcpClient)
#include "tst_mcp_client.moc"
