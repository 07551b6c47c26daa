/*
 * Answers HTTP/1.x requests on a loopback port with replies that a test scripted beforehand, and
 * records the requests that came in and the pieces written back. Bytes from a socket collect in
 * its Connection until processBuffer() can cut out one full request; respond() picks the route,
 * and sendPiece() writes the head and then the body piece by piece, with timers for the delays.
 * finishResponse() then closes the socket or turns to the next buffered request. Everything runs
 * on the event loop, where a signal, handler or flush can end a connection midway, so the code
 * looks the socket up in m_connections again after such calls. start() must come before baseUrl()
 * or url() give a usable port.
 */
#include "FakeHttpServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <tuple>

namespace TestKit {

namespace {

// Checked while the blank line that ends the head has not arrived; the size of a body does not
// count against it.
constexpr qsizetype MaxHeadBytes = 64 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // A status outside the list still gets a phrase, so the status line keeps its three parts;
    // Response::reason overrides the phrase when set.
    default: return "Status";
    }
}

// Names compare without regard to case and the first match wins when a header repeats. An absent
// header and one with an empty value both come back empty; hasHeaderIn() tells them apart.
QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name) {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool hasHeaderIn(const HttpHeaders &headers, const QByteArray &name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool methodMatches(const QByteArray &routeMethod, const QByteArray &method) {
    return routeMethod == "*" || routeMethod == method;
}

// Decodes a chunked body starting at `pos`. Returns the offset after the body, 0 when more
// bytes are needed, -1 when the framing is broken.
qsizetype dechunk(const QByteArray &buffer, qsizetype pos, QByteArray &body) {
    // Traced from offset 0, "5\r\nhello\r\n0\r\n\r\n" reads size 5, takes bytes 3 to 7, reads size
    // 0 at offset 10 and returns 15. A return of 0 cannot be mistaken for an offset, because a
    // body starts behind a head. When it returns 0, `body` may already hold the first chunks; the
    // caller drops it and decodes from the start again when more bytes arrive.
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0) return 0;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // A chunk extension follows a semicolon: "5;name=x" has the size 5.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) return -1;
        pos = lineEnd + 2;
        if (size == 0) {
            // Without trailers the closing blank line follows at once. It must be tested before
            // the search below, which could otherwise run on into the next request in the buffer.
            if (buffer.mid(pos, 2) == "\r\n") return pos + 2;
            const qsizetype trailerEnd = buffer.indexOf("\r\n\r\n", pos);
            return trailerEnd < 0 ? 0 : trailerEnd + 4;
        }
        // Waits for the data and the line break behind it, hence the 2 extra bytes.
        if (buffer.size() < pos + size + 2) return 0;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

// ---- RecordedRequest ----------------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray &name) const { return findHeader(headers, name); }

bool RecordedRequest::hasHeader(const QByteArray &name) const { return hasHeaderIn(headers, name); }

// ---- Response -----------------------------------------------------------------------------

Response Response::text(const QByteArray &body, int status, const QByteArray &contentType) {
    Response r;
    r.status = status;
    r.headers.append({"Content-Type", contentType});
    // An empty body leaves no chunks, so just the head is sent, and writtenPieces() gets nothing
    // for it.
    if (!body.isEmpty()) r.chunks = {body};
    return r;
}

Response Response::json(const QByteArray &body, int status) { return text(body, status, "application/json"); }

Response Response::withStatus(int status, const QByteArray &body) { return text(body, status); }

Response Response::held() {
    Response r;
    // processBuffer() returns without writing when this is set and leaves the connection busy, so
    // the client waits until one side closes.
    r.hold = true;
    return r;
}

QByteArray Response::sseBody(const QList<QByteArray> &events, bool crlf) {
    const QByteArray eol = crlf ? "\r\n" : "\n";
    QByteArray body;
    for (const QByteArray &event : events) {
        // Each line of an event needs its own "data: " field, and an empty line ends the event:
        // "a\nb" becomes "data: a\ndata: b\n\n".
        for (const QByteArray &line : event.split('\n')) body += "data: " + line + eol;
        body += eol;
    }
    return body;
}

QList<QByteArray> Response::split(const QByteArray &body, const QList<int> &offsets) {
    // Offsets may come unsorted, repeated or out of range. For 10 bytes, {7, 3, 3, 0, 10} leaves
    // the cuts 3 and 7 and gives pieces of 3, 4 and 3 bytes. Dropping 0, the body's size and
    // duplicates keeps empty pieces out.
    QList<int> cuts;
    for (int offset : offsets)
        if (offset > 0 && offset < body.size()) cuts.append(offset);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (int cut : cuts) {
        pieces.append(body.mid(from, cut - from));
        from = cut;
    }
    if (from < body.size()) pieces.append(body.mid(from));
    return pieces;
}

Response Response::sse(const QList<QByteArray> &events, const QList<int> &splitOffsets, bool crlf, int chunkDelayMs) {
    Response r;
    r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    // The pieces are separate socket writes, not HTTP chunked encoding; the head still announces
    // the length of the whole body unless noLength is set.
    r.chunks = split(sseBody(events, crlf), splitOffsets);
    r.chunkDelayMs = chunkDelayMs;
    return r;
}

Response &Response::header(const QByteArray &name, const QByteArray &value) {
    headers.append({name, value});
    return *this;
}

Response &Response::streamed(const QList<QByteArray> &pieces, int delayMs) {
    chunks = pieces;
    chunkDelayMs = delayMs;
    return *this;
}

Response &Response::delayed(int ms) {
    headerDelayMs = ms;
    return *this;
}

Response &Response::dropAfter(qint64 bytes) {
    dropAfterBytes = bytes;
    return *this;
}

QByteArray Response::body() const { return chunks.join(); }

// ---- FakeHttpServer -----------------------------------------------------------------------

struct FakeHttpServer::Route {
    QByteArray method;
    QString path;
    // When true, `path` matches as the start of the request's path instead of as the whole of it.
    bool prefix = false;
    QList<Response> responses;
    // Counts the requests answered from `responses` and runs on past the end of the list, where
    // the last response repeats.
    qsizetype served = 0;
    // When set, it makes the reply and `responses` is not used.
    Handler handler;
};

struct FakeHttpServer::Connection {
    // Bytes received but not yet consumed; they keep collecting while a reply is being written.
    QByteArray buffer;
    bool busy = false;       // a response is being written; later requests wait
    bool closeAfter = false; // close once the current response is written
    bool closing = false;    // the server closes it (so a disconnect is not the client's)
};

// Registering the type lets requestReceived carry its argument through queued connections.
FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent) { qRegisterMetaType<TestKit::RecordedRequest>(); }

FakeHttpServer::~FakeHttpServer() { stop(); }

bool FakeHttpServer::start() {
    // A second call opens no new port, it reports the state of the first. After a failed listen it
    // stays false until stop() has removed the server object.
    if (m_server) return m_server->isListening();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    // Port 0 lets the system pick a free one, so servers running side by side do not collide.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

void FakeHttpServer::stop() {
    // Detach first: aborting a socket emits disconnected, which would edit the map.
    auto connections = std::move(m_connections);
    // A moved-from map has no guaranteed content; clearing it makes connectionOf() return null for
    // the old sockets.
    m_connections.clear();
    for (auto &entry : connections) {
        QTcpSocket *socket = entry.first;
        socket->disconnect(this);
        socket->abort();
        // Deletion is deferred because stop() may run from a slot or handler called while this
        // very socket is being read.
        socket->deleteLater();
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

bool FakeHttpServer::isListening() const { return m_server && m_server->isListening(); }

QUrl FakeHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server ? m_server->serverPort() : 0));
}

QUrl FakeHttpServer::url(const QString &pathAndQuery) const {
    return QUrl(baseUrl().toString() + (pathAndQuery.startsWith(u'/') ? QString() : QStringLiteral("/")) + pathAndQuery);
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, const Response &response) {
    on(method, path, QList<Response>{response});
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, const QList<Response> &responses) {
    const QByteArray m = method.toUpper();
    for (const auto &route : m_routes) {
        // Plain responses for the same method and exact path extend the existing list, so two
        // calls with A and then B answer A, B, B and so on. Prefix and handler routes are added as
        // new entries instead.
        if (!route->prefix && !route->handler && route->method == m && route->path == path) {
            route->responses += responses;
            return;
        }
    }
    m_routes.append(std::make_shared<Route>(Route{m, path, false, responses, 0, {}}));
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, Handler handler) {
    m_routes.append(std::make_shared<Route>(Route{method.toUpper(), path, false, {}, 0, std::move(handler)}));
}

void FakeHttpServer::onPrefix(const QByteArray &method, const QString &prefix, const Response &response) {
    m_routes.append(std::make_shared<Route>(Route{method.toUpper(), prefix, true, {response}, 0, {}}));
}

void FakeHttpServer::onPrefix(const QByteArray &method, const QString &prefix, Handler handler) {
    m_routes.append(std::make_shared<Route>(Route{method.toUpper(), prefix, true, {}, 0, std::move(handler)}));
}

void FakeHttpServer::clearRoutes() { m_routes.clear(); }

RecordedRequest FakeHttpServer::lastRequest() const {
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
}

QList<QByteArray> FakeHttpServer::writtenPieces(const QString &path) const {
    QList<QByteArray> pieces;
    for (const WrittenPiece &piece : m_written)
        if (piece.path == path) pieces.append(piece.bytes);
    return pieces;
}

bool FakeHttpServer::waitForRequests(qsizetype count, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // `count` is compared with the whole record, so requests that arrived before the call count
    // too. Each round waits for one arrival or for the time left, then checks again.
    while (m_requests.size() < count) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) return false;
        QEventLoop loop;
        connect(this, &FakeHttpServer::requestReceived, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

FakeHttpServer::Connection *FakeHttpServer::connectionOf(QTcpSocket *socket) {
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void FakeHttpServer::onNewConnection() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Pending sockets are children of the QTcpServer; under this parent they do not go down
        // with it when stop() deletes it.
        socket->setParent(this);
        // Without this, Nagle's algorithm merges pieces written a few milliseconds apart.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++m_connectionsAccepted;
        m_connections.emplace(socket, std::make_unique<Connection>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto it = m_connections.find(socket);
            // busy lasts from a fully read request to the end of its reply, so this counts clients
            // that leave while waiting for or receiving one, a held reply included. The aborts for
            // malformed input happen before busy is set and are not counted.
            if (it != m_connections.end() && it->second->busy && !it->second->closing) {
                ++m_clientClosesMidReply;
                emit clientClosedMidReply();
            }
            m_connections.erase(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadable(QTcpSocket *socket) {
    Connection *conn = connectionOf(socket);
    if (!conn) return;
    conn->buffer += socket->readAll();
    processBuffer(socket);
}

void FakeHttpServer::processBuffer(QTcpSocket *socket) {
    Connection *conn = connectionOf(socket);
    // A pipelined request stays in the buffer until finishResponse() clears busy and calls here
    // again.
    if (!conn || conn->busy) return;
    QByteArray &buffer = conn->buffer;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > MaxHeadBytes) socket->abort();
        return;
    }

    RecordedRequest request;
    // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    const qsizetype queryAt = request.target.indexOf('?');
    // The target "/a%20b?x=1" gives the path "/a b" and the query x=1; routes are matched against
    // the decoded path without the query.
    request.path = QUrl::fromPercentEncoding(request.target.left(queryAt < 0 ? request.target.size() : queryAt));
    if (queryAt >= 0) request.query = QUrlQuery(QString::fromUtf8(request.target.mid(queryAt + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    qsizetype end = headEnd + 4;
    request.chunked = request.header("Transfer-Encoding").toLower().contains("chunked");
    if (request.chunked) {
        end = dechunk(buffer, end, request.body);
        if (end < 0) {
            socket->abort();
            return;
        }
    } else {
        // A missing Content-Length reads as 0, which means a request without a body.
        const qint64 length = request.header("Content-Length").toLongLong();
        if (length < 0) {
            socket->abort();
            return;
        }
        if (buffer.size() < end + length) {
            // Marks the body as incomplete, the same sign that dechunk() gives. Nothing has been
            // taken from the buffer yet, so the next read parses this request again from its first
            // line.
            end = 0;
        } else {
            request.body = buffer.mid(end, length);
            end += length;
        }
    }
    if (end == 0) // body incomplete
        return;
    // Removes this request alone; what remains is the start of the next one.
    buffer.remove(0, end);
    conn->busy = true;
    conn->closeAfter = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;

    // Recorded and announced before the route is looked up, so a directly connected slot can still
    // add the route that answers this request.
    m_requests.append(request);
    emit requestReceived(request);
    Response response = respond(request);
    // A slot or handler may have stopped the server.
    conn = connectionOf(socket);
    if (!conn || response.hold) return;
    if (findHeader(response.headers, "Connection").compare("close", Qt::CaseInsensitive) == 0) conn->closeAfter = true;
    // Without a length the client can tell the end of the body just by the connection closing.
    if (response.noLength) conn->closeAfter = true;
    if (request.method == "HEAD" && !hasHeaderIn(response.headers, "Content-Length"))
        response.headers.append({"Content-Length", QByteArray::number(response.body().size())});
    // The length must be taken above first: a HEAD reply announces the size of the body it leaves
    // out.
    if (request.method == "HEAD") response.chunks.clear();

    QPointer<QTcpSocket> guard(socket);
    auto begin = [this, guard, path = request.path, response] {
        if (guard) sendPiece(guard, path, response, -1, 0);
    };
    // With the socket as its context the timer dies with it, and sendPiece() checks that the
    // connection is still known.
    if (response.headerDelayMs > 0) QTimer::singleShot(response.headerDelayMs, socket, begin);
    else begin();
}

Response FakeHttpServer::respond(const RecordedRequest &request) {
    std::shared_ptr<Route> best;
    for (const auto &route : m_routes) {
        if (!methodMatches(route->method, request.method)) continue;
        if (route->prefix ? !request.path.startsWith(route->path) : request.path != route->path) continue;
        // Exact before prefix, longer prefix before shorter, a named method before "*".
        const auto rank = [](const Route &r) { return std::tuple(!r.prefix, r.path.size(), r.method != "*"); };
        // For "/v1/chat/x" the prefixes "/v1" and "/v1/chat" rank by lengths 3 and 8, so the
        // second wins in whatever order they were added.
        if (!best || rank(*route) >= rank(*best)) // ties: the later route wins
            best = route;
    }
    if (!best) return Response::withStatus(404, "no route for " + request.method + ' ' + request.path.toUtf8());
    // `best` shares ownership of the route, so a handler may call clearRoutes() without destroying
    // itself while it runs.
    if (best->handler) return best->handler(request);
    if (best->responses.isEmpty()) return Response::withStatus(404);
    // With two responses, served values 0, 1, 2 give the indexes 0, 1, 1.
    return best->responses[std::min(best->served++, best->responses.size() - 1)];
}

void FakeHttpServer::sendPiece(QTcpSocket *socket, const QString &path, const Response &response, qsizetype index,
                               qint64 sent) {
    Connection *conn = connectionOf(socket);
    if (!conn) return;
    // Index -1 stands for the head; a delayed call comes back with the index of the next piece and
    // skips this part.
    if (index < 0) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                          (response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
        for (const auto &[name, value] : response.headers) head += name + ": " + value + "\r\n";
        // These statuses carry no body by the HTTP rules, so no length is added for them.
        const bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
        if (!bodyless && !response.noLength && !hasHeaderIn(response.headers, "Content-Length"))
            head += "Content-Length: " + QByteArray::number(response.body().size()) + "\r\n";
        if (conn->closeAfter && !hasHeaderIn(response.headers, "Connection")) head += "Connection: close\r\n";
        socket->write(head + "\r\n");
        socket->flush(); // the head goes alone, so the first piece is written apart too
        // The flush can find the connection broken, which erases the entry that `conn` points to.
        if (!connectionOf(socket)) return;
        index = 0;
    }
    const bool dropping = response.dropAfterBytes >= 0;
    while (index < response.chunks.size()) {
        QByteArray piece = response.chunks[index];
        // With pieces of 4 and 4 bytes and a drop after 6, the second is cut to 2 and the loop
        // ends. The head has already announced 8, so the client notices the missing bytes.
        if (dropping) piece.truncate(std::max<qint64>(0, response.dropAfterBytes - sent));
        const bool emptyBefore = socket->bytesToWrite() == 0;
        socket->write(piece);
        socket->flush(); // a failed write closes the socket and forgets the connection
        if (!connectionOf(socket)) return;
        // The flag is true when nothing was queued before the piece and nothing was left after the
        // flush, so it was handed to the system on its own.
        m_written.append({path, piece, emptyBefore && socket->bytesToWrite() == 0});
        sent += piece.size();
        if (dropping && sent >= response.dropAfterBytes) break;
        // The delay falls between pieces, not after the last one. The timer carries the next index
        // and the byte count so far, and the call it makes continues from there.
        if (++index < response.chunks.size() && response.chunkDelayMs > 0) {
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.chunkDelayMs, socket, [this, guard, path, response, index, sent] {
                if (guard) sendPiece(guard, path, response, index, sent);
            });
            return;
        }
    }
    finishResponse(socket, dropping);
}

void FakeHttpServer::finishResponse(QTcpSocket *socket, bool close) {
    Connection *conn = connectionOf(socket);
    if (!conn) return;
    if (close || conn->closeAfter) {
        // Sends what is buffered, then closes; the client sees the body cut short.
        conn->closing = true;
        // busy stays true here, so requests still in the buffer are not answered on a closing
        // connection.
        socket->disconnectFromHost();
        return;
    }
    conn->busy = false;
    // Serves a request that arrived during the reply; without this call it would wait until the
    // client sent more bytes.
    if (!conn->buffer.isEmpty()) processBuffer(socket);
}

} // namespace TestKit
