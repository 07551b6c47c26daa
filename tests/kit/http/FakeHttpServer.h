#pragma once
// A local HTTP/1.1 peer for tests: canned and dynamic routes, streamed (SSE) bodies split at
// chosen byte offsets, held and dropped connections, and a record of every request.
// Listens on 127.0.0.1 on a port the OS picks; everything runs on the event loop.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace TestKit {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QString path;      // percent-decoded, without the query
    QByteArray target; // the request target exactly as sent
    QUrlQuery query;
    HttpHeaders headers;  // in the order received, names as sent
    QByteArray body;      // de-chunked when sent chunked; multipart kept raw
    bool chunked = false; // the body came with Transfer-Encoding: chunked

    // Case-insensitive; the first header of that name, or an empty value.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

struct Response {
    int status = 200;
    QByteArray reason; // empty: the usual phrase for the status
    HttpHeaders headers;
    QList<QByteArray> chunks;   // the body, written piece by piece
    int chunkDelayMs = 0;       // pause between two pieces
    int headerDelayMs = 0;      // pause before the status line (a slow server)
    bool hold = false;          // read the request, never answer
    qint64 dropAfterBytes = -1; // >= 0: send headers and this many body bytes, then close
    bool noLength = false;      // no Content-Length: the body ends when the connection closes

    static Response text(const QByteArray &body, int status = 200,
                         const QByteArray &contentType = "text/plain; charset=utf-8");
    static Response json(const QByteArray &body, int status = 200);
    static Response withStatus(int status, const QByteArray &body = {});
    static Response held();
    // "data: <event>" blocks (a multi-line event becomes several data lines), each ended by an
    // empty line, with LF or CRLF line ends, split into pieces at the given byte offsets.
    static Response sse(const QList<QByteArray> &events, const QList<int> &splitOffsets = {}, bool crlf = false,
                        int chunkDelayMs = 30);
    static QByteArray sseBody(const QList<QByteArray> &events, bool crlf = false);
    // Cuts a body into pieces at byte offsets (out-of-range and repeated offsets are ignored).
    static QList<QByteArray> split(const QByteArray &body, const QList<int> &offsets);

    Response &header(const QByteArray &name, const QByteArray &value);
    Response &streamed(const QList<QByteArray> &pieces, int delayMs = 30);
    Response &delayed(int ms);
    Response &dropAfter(qint64 bytes);
    QByteArray body() const;
};

using Handler = std::function<Response(const RecordedRequest &)>;

// One piece of a response body as the server wrote it to its socket.
struct WrittenPiece {
    QString path; // of the request it answers
    QByteArray bytes;
    // Nothing written before was still waiting in the socket's buffer, and the piece left the
    // buffer whole at its flush: no write of the server merged it with another piece. How the
    // client's reads cut the stream is the network's business, not the server's.
    bool apart = false;
};

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool start();
    void stop();
    bool isListening() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>
    QUrl url(const QString &pathAndQuery) const;

    // Method "*" matches any method. Each call queues one more response for the route; they
    // are served in order and the last one repeats.
    void on(const QByteArray &method, const QString &path, const Response &response);
    void on(const QByteArray &method, const QString &path, const QList<Response> &responses);
    void on(const QByteArray &method, const QString &path, Handler handler);
    // Matches every path that starts with the prefix; exact routes win, then the longest prefix.
    void onPrefix(const QByteArray &method, const QString &prefix, const Response &response);
    void onPrefix(const QByteArray &method, const QString &prefix, Handler handler);
    void clearRoutes();

    QList<RecordedRequest> requests() const { return m_requests; }
    RecordedRequest lastRequest() const;
    void clearRequests() {
        m_requests.clear();
        m_written.clear();
    }
    // Every body piece written since the last clearRequests(), in order.
    QList<WrittenPiece> writtenPieces() const { return m_written; }
    // The bytes of the pieces written for one path.
    QList<QByteArray> writtenPieces(const QString &path) const;
    // Processes events until at least `count` requests have arrived.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000);
    int connectionCount() const { return m_connectionsAccepted; }
    // How often a client closed its connection while a reply was held or being written
    // (a cancelled stream, for example).
    int clientClosesMidReply() const { return m_clientClosesMidReply; }

signals:
    void requestReceived(const TestKit::RecordedRequest &request);
    void clientClosedMidReply();

private:
    struct Route;
    struct Connection;
    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    Response respond(const RecordedRequest &request);
    void sendPiece(QTcpSocket *socket, const QString &path, const Response &response, qsizetype index, qint64 sent);
    void finishResponse(QTcpSocket *socket, bool close);
    Connection *connectionOf(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    QList<std::shared_ptr<Route>> m_routes;
    std::map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
    QList<RecordedRequest> m_requests;
    QList<WrittenPiece> m_written;
    int m_connectionsAccepted = 0;
    int m_clientClosesMidReply = 0;
};

} // namespace TestKit

Q_DECLARE_METATYPE(TestKit::RecordedRequest)
