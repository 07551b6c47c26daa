// What the HTTP layer guarantees, checked through each of the three services.
#include "AiTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/ai/ClaudeService.h"
#include "services/ai/GeminiService.h"
#include "services/ai/OpenAIService.h"
#include "services/http/HttpClient.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

using namespace AiTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
std::unique_ptr<AIService> makeService(const QString &kind, const QString &key, const QString &base) {
    if (kind == "openai") return std::make_unique<OpenAIService>(key, base);
    if (kind == "claude") return std::make_unique<ClaudeService>(key, base);
    return std::make_unique<GeminiService>(key, base, QStringLiteral("gemini-1.5-pro"));
}

// A one-shot reply that each service accepts.
QByteArray okReply(const QString &kind) {
    if (kind == "openai") return R"({"choices":[{"message":{"content":"ok"}}]})";
    if (kind == "claude") return R"({"content":[{"type":"text","text":"ok"}]})";
    return R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})";
}

// The first event of a stream that each service maps to one item.
QByteArray firstEvent(const QString &kind) {
    if (kind == "openai")
        return R"(data: {"choices":[{"delta":{"content":"Hel"},"finish_reason":null}]})"
               "\n\n";
    if (kind == "claude")
        return "event: content_block_delta\n"
               R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hel"}})"
               "\n\n";
    return R"(data: {"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})"
           "\n\n";
}

// The event that ends a reply of each service.
QByteArray lastEvent(const QString &kind) {
    if (kind == "openai") return "data: [DONE]\n\n";
    if (kind == "claude") return "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return R"(data: {"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}]})"
           "\n\n";
}

// A raw HTTP/1.1 peer that answers every request with a streamed 200, framed by chunks or by
// the closing connection, and then resets the connection (RST, not a clean close) or closes it.
class ResettingServer : public QTcpServer {
public:
    ResettingServer(QByteArray body, bool chunked, bool reset)
        : m_body(std::move(body)), m_chunked(chunked), m_reset(reset) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRequest(socket); });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(serverPort()); }

private:
    void onRequest(QTcpSocket *socket) {
        QByteArray &seen = m_seen[socket];
        seen += socket->readAll();
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0 || socket->property("answered").toBool()) return;
        socket->setProperty("answered", true);
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
        head += m_chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
        QByteArray payload = m_body;
        if (m_chunked) payload = QByteArray::number(m_body.size(), 16) + "\r\n" + m_body + "\r\n";
        socket->write(head + payload);
        socket->flush();
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(100, socket, [this, guard] {
            if (!guard) return;
            if (m_reset) {
                // Linger 0: close() sends RST.
                const linger option{1, 0};
                setsockopt(int(guard->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
            }
            guard->close();
        });
    }

    QByteArray m_body;
    bool m_chunked;
    bool m_reset;
    QHash<QTcpSocket *, QByteArray> m_seen;
};

const AIChatRequest kHello = request({msg(AIMessageRole::user, "hello")}, "model-1");
} // namespace

class TestAiTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init();
    void cleanup();

    void unsupportedAddresses_data();
    void unsupportedAddresses();
    void redirects_data();
    void redirects();
    void sizeLimits_data();
    void sizeLimits();
    void stalledStream_data();
    void stalledStream();
    void droppedStream_data();
    void droppedStream();
    void keyNeverLogged_data();
    void keyNeverLogged();
    void resetMidStream_data();
    void resetMidStream();

private:
    QString base(FakeHttpServer &server) const { return server.url(QStringLiteral("/v1")).toString(); }
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestAiTransport::init() {
    HttpSettings::reset();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->start());
}

void TestAiTransport::cleanup() {
    m_server.reset();
    HttpSettings::reset();
}

void TestAiTransport::unsupportedAddresses_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("address");
    for (const char *kind : {"openai", "claude", "gemini"}) {
        QTest::addRow("%s ftp", kind) << kind << "ftp://h/v1";
        QTest::addRow("%s file", kind) << kind << "file:///tmp/x";
        QTest::addRow("%s no scheme", kind) << kind << "127.0.0.1/v1";
    }
}

void TestAiTransport::unsupportedAddresses() {
    QFETCH(QString, kind);
    QFETCH(QString, address);
    auto service = makeService(kind, QStringLiteral("k-123456"), address);
    const auto oneShot = await(service->createChatCompletion(kHello));
    QVERIFY(oneShot.error);
    QVERIFY2(oneShot.error->contains("http and https"), qPrintable(*oneShot.error));
    const Collected streamed = collect(service->createChatCompletionStream(kHello));
    QVERIFY(streamed.error && streamed.error->contains("http and https"));
    QVERIFY(streamed.items.isEmpty());
    if (kind == "openai") {
        QVERIFY(await(service->getModelList()).error);
        QVERIFY(await(service->createImage(QStringLiteral("x"))).error);
    }
    QCOMPARE(m_server->connectionCount(), 0);
}

void TestAiTransport::redirects_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sameOrigin");
    for (const char *kind : {"openai", "claude", "gemini"}) {
        QTest::addRow("%s other host", kind) << kind << false;
        QTest::addRow("%s same origin", kind) << kind << true;
    }
}

void TestAiTransport::redirects() {
    QFETCH(QString, kind);
    QFETCH(bool, sameOrigin);
    FakeHttpServer other;
    QVERIFY(other.start());
    other.onPrefix("*", "/", Response::json(okReply(kind)));
    m_server->onPrefix("POST", "/moved/", Response::json(okReply(kind)));
    m_server->onPrefix("POST", "/v1/", [&](const TestKit::RecordedRequest &r) {
        const QString rest = r.path.mid(3);
        const QUrl to = sameOrigin
                            ? m_server->url("/moved" + rest)
                            : QUrl(QStringLiteral("http://localhost:%1/v1%2").arg(other.baseUrl().port()).arg(rest));
        return Response::withStatus(307).header("Location", to.toEncoded());
    });
    auto service = makeService(kind, QStringLiteral("k-redirect-1"), base(*m_server));
    const auto result = await(service->createChatCompletion(kHello));
    if (sameOrigin) {
        QVERIFY2(result.value, qPrintable(result.error.value_or(QString())));
        QCOMPARE(result.value->content, QStringLiteral("ok"));
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(m_server->lastRequest().path.startsWith("/moved/"));
    } else {
        QVERIFY(result.error);
        QVERIFY2(result.error->contains("Redirect to another server refused"), qPrintable(*result.error));
        const Collected c = collect(service->createChatCompletionStream(kHello));
        QVERIFY(c.error && c.error->contains("Redirect"));
        QCOMPARE(other.requests().size(), 0);
        QCOMPARE(other.connectionCount(), 0);
    }
}

void TestAiTransport::sizeLimits_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"openai", "claude", "gemini"}) QTest::newRow(kind) << kind;
}

void TestAiTransport::sizeLimits() {
    QFETCH(QString, kind);
    HttpSettings::setMaxBodyBytes(4096);
    HttpSettings::setMaxLineBytes(2048);
    const QByteArray padding(8000, 'x');
    m_server->onPrefix("POST", "/v1/", [&](const TestKit::RecordedRequest &r) {
        if (r.query.hasQueryItem("alt") || body(r.body).value("stream", false)) {
            // One event line longer than the line limit.
            const QByteArray line = "data: {\"pad\":\"" + padding + "\"}\n\n";
            Response s = Response::text({}, 200, "text/event-stream");
            s.streamed(Response::split(firstEvent(kind) + line, {int(firstEvent(kind).size()), 3000, 6000}), 10);
            return s;
        }
        return Response::json("{\"pad\":\"" + padding + "\"}");
    });
    auto service = makeService(kind, QString(), base(*m_server));
    const auto result = await(service->createChatCompletion(kHello));
    QVERIFY(result.error);
    QVERIFY2(result.error->contains("too large"), qPrintable(*result.error));
    const Collected c = collect(service->createChatCompletionStream(kHello));
    QVERIFY(c.error);
    QVERIFY2(c.error->contains("too long"), qPrintable(*c.error));
    QCOMPARE(c.joined(), QStringLiteral("Hel"));
}

void TestAiTransport::stalledStream_data() { sizeLimits_data(); }

void TestAiTransport::stalledStream() {
    QFETCH(QString, kind);
    HttpSettings::setInactivityTimeoutMs(1000);
    Response r = Response::text({}, 200, "text/event-stream");
    r.streamed({firstEvent(kind)}, 0);
    r.header("Content-Length", "100000");
    m_server->onPrefix("POST", "/v1/", r);
    auto service = makeService(kind, QString(), base(*m_server));
    const Collected c = collect(service->createChatCompletionStream(kHello));
    QCOMPARE(c.joined(), QStringLiteral("Hel"));
    QVERIFY(!c.items.last().isDone);
    QCOMPARE(c.error.value_or(QString()), QStringLiteral("Request timed out: no data from the server for 1 s"));

    m_server->clearRoutes();
    m_server->onPrefix("POST", "/v1/", Response::held());
    const auto oneShot = await(service->createChatCompletion(kHello));
    QCOMPARE(oneShot.error.value_or(QString()), QStringLiteral("Request timed out: no data from the server for 1 s"));
}

void TestAiTransport::droppedStream_data() { sizeLimits_data(); }

void TestAiTransport::droppedStream() {
    QFETCH(QString, kind);
    const QByteArray bodyBytes = firstEvent(kind) + firstEvent(kind);
    Response r = Response::text({}, 200, "text/event-stream");
    r.streamed({bodyBytes}, 0);
    r.dropAfter(firstEvent(kind).size() + 10);
    m_server->onPrefix("POST", "/v1/", r);
    auto service = makeService(kind, QString(), base(*m_server));
    const Collected c = collect(service->createChatCompletionStream(kHello));
    QCOMPARE(c.joined(), QStringLiteral("Hel"));
    QVERIFY2(c.error, "a body cut short must end the stream with an error");
}

void TestAiTransport::resetMidStream_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("whole");
    for (const char *kind : {"openai", "claude", "gemini"}) {
        QTest::addRow("%s reset, close-framed", kind) << kind << false << true << false;
        QTest::addRow("%s reset, chunked", kind) << kind << true << true << false;
        QTest::addRow("%s closed early, close-framed", kind) << kind << false << false << false;
        QTest::addRow("%s whole, close-framed", kind) << kind << false << false << true;
    }
}

// A reply cut by a reset (or a close before the provider's end) fails with its error and keeps
// what arrived; a close-framed reply that reached its end is whole.
void TestAiTransport::resetMidStream() {
    QFETCH(QString, kind);
    QFETCH(bool, chunked);
    QFETCH(bool, reset);
    QFETCH(bool, whole);
    const QByteArray body = firstEvent(kind) + (whole ? lastEvent(kind) : QByteArray());
    ResettingServer server(body, chunked, reset);
    QVERIFY(server.isListening());
    auto service = makeService(kind, QString(), server.base());
    const Collected c = collect(service->createChatCompletionStream(kHello));
    QVERIFY(c.joined().startsWith(QStringLiteral("Hel")));
    if (whole) {
        QVERIFY2(!c.error, qPrintable(c.error.value_or(QString())));
        return;
    }
    QVERIFY2(c.error, "a reply cut short must end the stream with an error");
    QVERIFY(!c.error->isEmpty());
}

void TestAiTransport::keyNeverLogged_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    for (const char *kind : {"openai", "claude", "gemini"}) {
        QTest::addRow("%s ok", kind) << kind << 200;
        QTest::addRow("%s 401 echoing the key", kind) << kind << 401;
    }
}

void TestAiTransport::keyNeverLogged() {
    QFETCH(QString, kind);
    QFETCH(int, status);
    const QString key = TestKit::markerSecret(3);
    m_server->onPrefix("POST", "/v1/", [&](const TestKit::RecordedRequest &r) {
        if (status != 200)
            return Response::json("{\"error\":{\"message\":\"Invalid key " + key.toUtf8() + "\"}}", status);
        if (r.query.hasQueryItem("alt") || body(r.body).value("stream", false))
            return Response::sse({firstEvent(kind).mid(6).trimmed()});
        return Response::json(okReply(kind));
    });
    LogCapture logs;
    auto service = makeService(kind, key, base(*m_server));
    const auto oneShot = await(service->createChatCompletion(kHello));
    const Collected c = collect(service->createChatCompletionStream(kHello));
    if (status != 200) {
        QVERIFY(oneShot.error && oneShot.error->contains(QString::number(status)));
        QVERIFY(!oneShot.error->contains(key));
        QVERIFY(c.error && !c.error->contains(key));
    }
    QVERIFY(!logs.lines().isEmpty());
    for (const QString &line : logs.lines()) QVERIFY2(!line.contains(key), "a log line holds the key");
    // The key went in a header, never in the address.
    for (const auto &recorded : m_server->requests()) QVERIFY(!QString::fromUtf8(recorded.target).contains(key));
}

KOVRA_TEST_MAIN(TestAiTransport)
#include "tst_ai_transport.moc"
