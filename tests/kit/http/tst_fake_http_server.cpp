// The fake HTTP peer, driven by the client the application uses.

#include "FakeHttpServer.h"
#include "TestKit.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// The outcome of one exchange, copied out of the reply so that it stays readable after the reply
// is gone. finished stays false when the wait ended before the reply did, and the other fields
// then hold whatever had arrived by that time.
struct Fetched {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QByteArray> reads; // what each readyRead delivered (how TCP cut the stream; no test counts them)
    qint64 elapsedMs = 0;
    bool finished = false;
};

// Runs one request to its end and returns only then, while the event loop keeps serving the fake
// server in the same thread. A multipart body takes precedence: the request is then a POST, and
// method and upload are not used. The upload device and the multipart stay with the caller and
// must outlive the call.
Fetched fetch(QNetworkAccessManager &nam, QNetworkRequest request, const QByteArray &method = "GET",
              QIODevice *upload = nullptr, QHttpMultiPart *multipart = nullptr) {
    Fetched out;
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = multipart ? nam.post(request, multipart) : nam.sendCustomRequest(request, method, upload);
    // Draining the reply at each signal keeps the arrival order, and body is later joined from
    // these pieces alone. Bytes read here cannot be read from the reply again.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&out, reply] {
        const QByteArray piece = reply->readAll();
        if (!piece.isEmpty()) out.reads.append(piece);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&out, reply, &clock] {
        // Bytes may still be waiting when the reply ends, without a further readyRead. An aborted
        // reply is already closed, and reading a closed device only brings a warning, hence the
        // isOpen() check.
        if (const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray(); !rest.isEmpty())
            out.reads.append(rest);
        out.elapsedMs = clock.elapsed();
        out.finished = true;
    });
    TestKit::waitFor([&] { return out.finished; });
    // Without a status line from the server the attribute is an invalid variant, and toInt() makes
    // it 0.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    out.body = out.reads.join();
    // The lambdas hold references to locals of this function, so they are cut off before abort(),
    // which emits finished for a reply still running. Status and error are read above for the same
    // reason: abort() would replace them with its own.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
    return out;
}

// The transfer timeout counts time without progress, not the whole duration, so a slowly streamed
// body may take longer than the limit as long as pieces keep coming. Callers that use fetch()
// directly get no such limit unless they set one on the request.
Fetched get(QNetworkAccessManager &nam, const QUrl &url, int transferTimeoutMs = 5000) {
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    return fetch(nam, request);
}

// The server wrote exactly these body pieces for the path, each in a write of its own.
void expectWrittenApart(const FakeHttpServer &server, const QString &path, const QList<QByteArray> &pieces) {
    // A failed check leaves this helper only: the test is marked as failed, but its caller runs
    // on.
    QCOMPARE(server.writtenPieces(path), pieces);
    // This looks at the pieces of all paths, not just the given one, so the record must have been
    // cleared since any earlier reply that might have been merged.
    for (const TestKit::WrittenPiece &piece : server.writtenPieces()) QVERIFY2(piece.apart, piece.bytes.constData());
}

} // namespace

// The tests share one server and one client. Anything counted over the server's lifetime, such as
// its connections, therefore has to be compared with an earlier reading or taken from a server
// local to the test.
class TestFakeHttpServer : public QObject {
    Q_OBJECT

    FakeHttpServer m_server;
    // Keeps idle connections open between requests and so from one test to the next. Declared
    // after the server, it is destroyed first.
    QNetworkAccessManager m_nam;

private slots:
    // Runs before each test function and again before each data row. No test stops the shared
    // server, so start() is also called while it is listening and must report success then too.
    void init() {
        QVERIFY(m_server.start());
        // Responses registered for a known route join its queue instead of replacing it. Without
        // this, the second row of a test would be served the response of the first one.
        m_server.clearRoutes();
        m_server.clearRequests();
    }

    // The expected piece count is the number of distinct offsets strictly inside the body, plus
    // one.
    void sseSplitsReassembleExactly_data() {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<bool>("crlf");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("pieces");

        // "data: h" is 7 bytes, so offset 8 falls between the two bytes of "é".
        const QByteArray accented = "h\xC3\xA9llo";
        QTest::newRow("LF, whole") << QList<QByteArray>{"one", "two"} << QList<int>{} << false
                                   << QByteArray("data: one\n\ndata: two\n\n") << 1;
        QTest::newRow("LF, inside a two-byte character")
            << QList<QByteArray>{accented} << QList<int>{8} << false << QByteArray("data: h\xC3\xA9llo\n\n") << 2;
        // "世" is E4 B8 96: cut after its first and after its second byte.
        QTest::newRow("LF, inside a three-byte character, twice")
            << QList<QByteArray>{"\xE4\xB8\x96\xE7\x95\x8C"} << QList<int>{7, 8} << false
            << QByteArray("data: \xE4\xB8\x96\xE7\x95\x8C\n\n") << 3;
        // "data: a" takes bytes 0 to 6 and the two LF are bytes 7 and 8, so a cut at 8 leaves the
        // empty line to the second piece.
        QTest::newRow("LF, between the two line ends of an event")
            << QList<QByteArray>{"a", "b"} << QList<int>{8} << false << QByteArray("data: a\n\ndata: b\n\n") << 2;
        // The first event ends with CR, LF, CR, LF at bytes 7 to 10. Cuts at 8 and 10 part both
        // pairs and give pieces of 8, 2 and 12 bytes.
        QTest::newRow("CRLF, between CR and LF") << QList<QByteArray>{"a", "b"} << QList<int>{8, 10} << true
                                                 << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << 3;
        // The body has 20 bytes, so 99 lies beyond it and 0 would only make an empty piece. 3 and
        // 9 remain, the latter once, and give pieces of 3, 6 and 11 bytes.
        QTest::newRow("CRLF, multi-line event, out-of-order and repeated offsets")
            << QList<QByteArray>{"x\ny"} << QList<int>{99, 9, 3, 9, 0} << true
            << QByteArray("data: x\r\ndata: y\r\n\r\n") << 3;
        // The body is 6 + 5 + 4 = 15 bytes long. Offsets 1 to 14 cut it into single bytes, while
        // 15 is its end and 16 to 19 lie past it, so none of those adds a piece.
        QList<int> everyOffset;
        for (int i = 1; i < 20; ++i) everyOffset.append(i);
        QTest::newRow("CRLF, every byte apart") << QList<QByteArray>{"\xC3\xA9\xE4\xB8\x96"} << everyOffset << true
                                                << QByteArray("data: \xC3\xA9\xE4\xB8\x96\r\n\r\n") << 15;
    }

    void sseSplitsReassembleExactly() {
        QFETCH(QList<QByteArray>, events);
        QFETCH(QList<int>, offsets);
        QFETCH(bool, crlf);
        QFETCH(QByteArray, expected);
        QFETCH(int, pieces);

        const Response response = Response::sse(events, offsets, crlf, 20);
        // The split is checked before anything is sent, which keeps a wrong cut apart from a
        // transport error.
        QCOMPARE(response.chunks.size(), pieces);
        QCOMPARE(response.body(), expected);
        m_server.on("GET", "/stream", response);

        const Fetched got = get(m_nam, m_server.url("/stream"));
        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, expected);
        // Each piece left the server in a write of its own, so a client may see the cut; how
        // many reads the client needed is up to the network and the load of the machine.
        expectWrittenApart(m_server, "/stream", response.chunks);
    }

    void delayedPiecesAreWrittenApart() {
        // The cuts fall inside a JSON object and between the two line ends of an event, places
        // where a parser working on single reads would go wrong. sse({}) brings no events of its
        // own; streamed() supplies the whole body.
        const QList<QByteArray> pieces{"data: {\"a\":", "1}\n", "\ndata: [DONE]\n\n"};
        m_server.on("GET", "/sse", Response::sse({}).streamed(pieces, 80));
        const Fetched got = get(m_nam, m_server.url("/sse"));
        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(got.body, pieces.join());
        expectWrittenApart(m_server, "/sse", pieces);
        // The 10 ms below the nominal 160 leave room for timer rounding.
        QVERIFY(got.elapsedMs >= 150); // two pauses of 80 ms: a lower bound holds at any load
    }

    // The server takes the request and stays silent, so nothing but the client's own 300 ms limit
    // can end the exchange.
    void heldRequestHitsTheClientTimeout() {
        m_server.on("POST", "/v1/chat", Response::held());
        QNetworkRequest request(m_server.url("/v1/chat"));
        request.setTransferTimeout(300);
        QBuffer upload;
        upload.setData("{}");
        const Fetched got = fetch(m_nam, request, "POST", &upload);
        QVERIFY(got.finished);
        // Either code counts as a time-out; a refused or dropped connection would show a different
        // one.
        QVERIFY2(got.error == QNetworkReply::OperationCanceledError || got.error == QNetworkReply::TimeoutError,
                 qPrintable(QString::number(got.error)));
        // An exchange that failed at once, for another reason, would end well before this.
        QVERIFY(got.elapsedMs >= 250);
        QVERIFY(got.body.isEmpty());
        // The held request is recorded in full although it is never answered, and the client does
        // not send it a second time.
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.lastRequest().body, QByteArray("{}"));
    }

    // One queued response serves both requests, since the last one repeats. Its 400 ms pause is
    // longer than the first client's limit of 100 ms and shorter than the second one's 3000 ms.
    void slowHeadersDelayTheReply() {
        m_server.on("GET", "/slow", Response::text("late").delayed(400));
        const Fetched impatient = get(m_nam, m_server.url("/slow"), 100);
        // The client gave up before the server answered: an error and no body (a time-out that
        // never fired would have ended with the late answer).
        QVERIFY2(impatient.error == QNetworkReply::OperationCanceledError ||
                     impatient.error == QNetworkReply::TimeoutError,
                 qPrintable(QString::number(impatient.error)));
        QVERIFY(impatient.body.isEmpty());

        const Fetched patient = get(m_nam, m_server.url("/slow"), 3000);
        QCOMPARE(patient.error, QNetworkReply::NoError);
        QCOMPARE(patient.body, QByteArray("late"));
        QVERIFY(patient.elapsedMs >= 390);
    }

    void dropAfterCutsTheBody_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<qint64>("dropAfter");
        QTest::newRow("one piece") << QList<QByteArray>{QByteArray(100, 'x')} << qint64(10);
        // Each piece is 9 bytes long, so 13 lets the first one through whole and 4 bytes of the
        // second: the client gets "data: 1\n\ndata".
        QTest::newRow("inside the second piece")
            << QList<QByteArray>{"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"} << qint64(13);
        // Zero is a valid count and differs from the default of -1, which means no drop: the
        // status still arrives, with an empty body.
        QTest::newRow("after the headers") << QList<QByteArray>{"data: 1\n\n"} << qint64(0);
    }

    void dropAfterCutsTheBody() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(qint64, dropAfter);
        m_server.on("GET", "/drop", Response::sse({}).streamed(pieces, 20).dropAfter(dropAfter));
        const Fetched got = get(m_nam, m_server.url("/drop"));
        // The early close is reported as an error and not taken for the normal end of the body.
        // The status and the bytes received before it stay available.
        QCOMPARE(got.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, pieces.join().left(dropAfter));
        // The server records what it wrote, not what it was given, so the piece in which the limit
        // falls appears shortened.
        QCOMPARE(m_server.writtenPieces("/drop").join(), pieces.join().left(dropAfter));
        // The server stays usable after dropping a connection.
        m_server.on("GET", "/after", Response::text("fine"));
        QCOMPARE(get(m_nam, m_server.url("/after")).body, QByteArray("fine"));
    }

    void recordsEveryRequest() {
        QSignalSpy spy(&m_server, &FakeHttpServer::requestReceived);
        // The route is given with a plain space while the URL below carries %20: routes are
        // matched against the decoded path.
        m_server.on("PATCH", "/v1/items/a b", Response::json("{}"));
        QNetworkRequest request(m_server.url("/v1/items/a%20b?model=gpt%204&stream=true&model=second"));
        request.setRawHeader("X-Api-Key", "test-value");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QBuffer upload;
        upload.setData("{\"text\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}");
        const Fetched got = fetch(m_nam, request, "PATCH", &upload);
        QCOMPARE(got.status, 200);

        QCOMPARE(spy.count(), 1);
        // The spy keeps the signal's argument as a QVariant, which gives back a RecordedRequest
        // because the type is declared as a metatype.
        const auto seen = spy.at(0).at(0).value<TestKit::RecordedRequest>();
        const TestKit::RecordedRequest r = m_server.lastRequest();
        QCOMPARE(seen.body, r.body);
        QCOMPARE(r.method, QByteArray("PATCH"));
        QCOMPARE(r.path, QString("/v1/items/a b"));
        // A repeated key keeps all its values in the order sent, and %20 is decoded within a
        // value.
        QCOMPARE(r.query.allQueryItemValues("model"), (QStringList{"gpt 4", "second"}));
        QCOMPARE(r.query.queryItemValue("stream"), QString("true"));
        QCOMPARE(r.header("x-api-key"), QByteArray("test-value"));
        QCOMPARE(r.header("CONTENT-TYPE"), QByteArray("application/json"));
        QVERIFY(!r.hasHeader("Transfer-Encoding"));
        QVERIFY(!r.chunked);
        // The body holds multi-byte UTF-8 and is compared byte for byte; it passes through no text
        // conversion.
        QCOMPARE(r.body, upload.data());
    }

    // The client library buffers uploads and always sends a length, so a raw socket
    // sends the chunked body, cut inside a size line and inside the data, followed by a
    // second request on the same connection.
    void recordsChunkedUpload() {
        m_server.on("POST", "/upload", Response::withStatus(201, "made"));
        m_server.on("GET", "/after", Response::text("next"));
        // The second size line is torn into "1" and "0;note=x". Joined it reads hexadecimal 10, so
        // 16 bytes follow: " world and again". The extension after the semicolon and the trailer
        // after the zero chunk must not reach the body, and the GET right behind them must be kept
        // as the next request.
        const QList<QByteArray> writes{
            "POST /upload?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "lo\r\n1",
            "0;note=x\r\n world and again\r\n0\r\nX-Checksum: 1\r\n\r\nGET /after HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
        const int connectionsBefore = m_server.connectionCount();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(m_server.baseUrl().port()));
        QVERIFY(client.waitForConnected(3000));
        for (const QByteArray &piece : writes) {
            client.write(piece);
            // Hands the piece to the system now; left in the buffer, it could go out together with
            // the next one.
            client.flush();
            // Not a condition wait: paces the pieces so that they arrive in separate reads.
            QTest::qWait(20);
        }
        QByteArray answer;
        // The condition also collects the data: each call appends what has come in since the last.
        // Two status lines and the final body together mark the end of both answers.
        QVERIFY(TestKit::waitFor([&] {
            answer += client.readAll();
            return answer.count("HTTP/1.1 ") == 2 && answer.endsWith("next");
        }));
        QVERIFY(answer.startsWith("HTTP/1.1 201 Created\r\n"));
        // The second status line directly follows the 4 bytes of the first body, so the answers
        // come in request order with nothing between them.
        QVERIFY(answer.contains("\r\n\r\nmadeHTTP/1.1 200 OK\r\n"));

        QCOMPARE(m_server.requests().size(), 2);
        const TestKit::RecordedRequest r = m_server.requests().first();
        QVERIFY(r.chunked);
        QCOMPARE(r.path, QString("/upload"));
        QCOMPARE(r.query.queryItemValue("x"), QString("1"));
        QCOMPARE(r.body, QByteArray("hello world and again"));
        QCOMPARE(m_server.requests().last().path, QString("/after"));
        // The counter runs over all tests, hence the comparison with the earlier value. One more
        // connection shows that both requests shared it.
        QCOMPARE(m_server.connectionCount(), connectionsBefore + 1);
    }

    void recordsLargeBodyOfTheClient() {
        m_server.on("POST", "/upload", Response::withStatus(201));
        QByteArray payload;
        // Makes 208,890 bytes, more than a single socket read is likely to bring, so the server
        // has to gather the body over several reads. The numbered lines make a lost or swapped
        // part show.
        for (int i = 0; i < 20000; ++i) payload += "line " + QByteArray::number(i) + "\n";
        QBuffer upload;
        upload.setData(payload);
        const Fetched got = fetch(m_nam, QNetworkRequest(m_server.url("/upload")), "POST", &upload);
        QCOMPARE(got.status, 201);
        QCOMPARE(m_server.lastRequest().header("Content-Length"), QByteArray::number(payload.size()));
        QVERIFY(m_server.lastRequest().body == payload);
    }

    void recordsMultipartRaw() {
        m_server.on("POST", "/import", Response::json("{\"ok\":true}"));
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart text;
        text.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"name\"");
        text.setBody("Alice");
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"card\"; filename=\"a.png\"");
        // The explicit length keeps the NUL in the middle, where a conversion from a plain literal
        // would stop. The 14 bytes are the 13 written ones and the literal's closing NUL. CR, LF
        // and two dashes look like the start of a boundary line, yet belong to the data.
        file.setBody(QByteArray("\x89PNG\r\n\x1a\n\0\r\n--", 14));
        multipart->append(text);
        multipart->append(file);
        const QByteArray boundary = multipart->boundary();
        const Fetched got = fetch(m_nam, QNetworkRequest(m_server.url("/import")), "POST", nullptr, multipart);
        // post() does not take ownership, and the reply reads from the multipart while sending, so
        // it is deleted only after fetch() has returned.
        delete multipart;
        QCOMPARE(got.status, 200);
        const TestKit::RecordedRequest r = m_server.lastRequest();
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
        QVERIFY(r.header("Content-Type").contains(boundary));
        QVERIFY(r.body.contains("Alice"));
        QVERIFY(r.body.contains(QByteArray("\x89PNG\r\n\x1a\n\0\r\n--", 14)));
        // The closing boundary is followed by a line end, which trimmed() removes.
        QVERIFY(r.body.trimmed().endsWith("--" + boundary + "--"));
    }

    // The only route is GET /known, and each row misses it in one respect: the path, the method,
    // or extra text behind the path.
    void unknownRouteAnswers404_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown path") << QByteArray("GET") << "/nowhere";
        QTest::newRow("other method") << QByteArray("DELETE") << "/known";
        QTest::newRow("exact route is no prefix") << QByteArray("GET") << "/known/more";
    }

    void unknownRouteAnswers404() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        m_server.on("GET", "/known", Response::text("yes"));
        const Fetched got = fetch(m_nam, QNetworkRequest(m_server.url(path)), method);
        QCOMPARE(got.status, 404);
        QCOMPARE(got.error, QNetworkReply::ContentNotFoundError);
        // A request without a matching route is still recorded.
        QCOMPARE(m_server.requests().size(), 1);
    }

    void queuedResponsesServeInOrderThenRepeat() {
        // Both calls feed one queue of three responses. Five requests then get 503, 429 and three
        // times 200, because the last response is never used up.
        m_server.on("POST", "/retry", {Response::withStatus(503, "busy"), Response::withStatus(429, "slow down")});
        m_server.on("POST", "/retry", Response::json("{\"n\":1}"));
        QList<int> statuses;
        QList<QByteArray> bodies;
        for (int i = 0; i < 5; ++i) {
            QBuffer upload;
            upload.setData(QByteArray::number(i));
            const Fetched got = fetch(m_nam, QNetworkRequest(m_server.url("/retry")), "POST", &upload);
            statuses.append(got.status);
            bodies.append(got.body);
        }
        QCOMPARE(statuses, (QList<int>{503, 429, 200, 200, 200}));
        QCOMPARE(bodies.first(), QByteArray("busy"));
        QCOMPARE(bodies.last(), QByteArray("{\"n\":1}"));
        QCOMPARE(m_server.requests().size(), 5);
        // The bodies are the loop numbers, so the fourth request must carry "3"; a repeat sent by
        // the client itself would shift them.
        QCOMPARE(m_server.requests().at(3).body, QByteArray("3"));
    }

    void handlersAndPrefixes() {
        m_server.onPrefix("*", "/files/", [](const TestKit::RecordedRequest &r) {
            // The answer echoes what the handler was given. Without a v parameter the last part is
            // empty, which is why the DELETE below expects a trailing space.
            return Response::text(r.method + ' ' + r.path.toUtf8() + ' ' + r.query.queryItemValue("v").toUtf8());
        });
        // Registered after the prefix and for one method only, this route still wins for its path,
        // as an exact match is preferred to the "*" prefix.
        m_server.on("GET", "/files/special", Response::withStatus(403));
        QCOMPARE(get(m_nam, m_server.url("/files/a/b.txt?v=2")).body, QByteArray("GET /files/a/b.txt 2"));
        QCOMPARE(fetch(m_nam, QNetworkRequest(m_server.url("/files/x")), "DELETE").body, QByteArray("DELETE /files/x "));
        QCOMPARE(get(m_nam, m_server.url("/files/special")).status, 403);
    }

    // A server and a client of its own, so that the count starts at zero and no idle connection
    // from another test is reused.
    void reusesOneConnectionForSequentialRequests() {
        FakeHttpServer own;
        QVERIFY(own.start());
        own.on("GET", "/a", Response::text("a"));
        // The streamed reply alternates with the plain one because it too must leave the
        // connection open after its last piece.
        own.on("GET", "/b", Response::sse({"b"}, {3}, false, 5));
        QNetworkAccessManager nam;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(get(nam, own.url("/a")).body, QByteArray("a"));
            QCOMPARE(get(nam, own.url("/b")).body, QByteArray("data: b\n\n"));
        }
        QCOMPARE(own.requests().size(), 6);
        QCOMPARE(own.connectionCount(), 1);
    }

    void stoppedServerRefusesConnections() {
        FakeHttpServer own;
        QVERIFY(own.start());
        own.on("GET", "/held", Response::held());
        // Taken while the server is listening, since the port belongs to the running listener.
        const QUrl url = own.url("/held");
        QCOMPARE(url.host(), QString("127.0.0.1"));
        QVERIFY(url.port() > 0);
        QNetworkAccessManager nam;
        QNetworkReply *held = nam.get(QNetworkRequest(url));
        // Without this wait stop() could come before the request arrives, and the test would not
        // cover a connection with a held reply.
        QVERIFY(own.waitForRequests(1));
        own.stop();
        // stop() has to close open connections as well as the listener; otherwise this held reply
        // would never finish.
        QVERIFY(TestKit::waitFor([held] { return held->isFinished(); }));
        QVERIFY(held->error() != QNetworkReply::NoError);
        delete held;
        QCOMPARE(get(nam, url).error, QNetworkReply::ConnectionRefusedError);
    }
};

KOVRA_TEST_MAIN(TestFakeHttpServer)
#include "tst_fake_http_server.moc"
