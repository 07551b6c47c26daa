#pragma once
// The one HTTP layer of the provider clients, over a QNetworkAccessManager per thread.
//
// Every call:
// - requests only http and https addresses (anything else fails before any traffic);
// - keeps TLS verification on (certificate errors fail the call);
// - follows a redirect only within the same origin (scheme, host and port), since a
//   redirect elsewhere would carry the request's key headers to another server (a request
//   without secrets may allow anyOriginRedirects); at most max(5, anyOriginRedirects) in all;
// - ends when no byte moves for the inactivity time-out (connecting included);
// - fails a status outside 200-299 with "HTTP <status>: <body>" (body cut to 4 KB), unless
//   the request accepts any status;
// - limits a buffered reply body to the JSON size limit;
// - passes every error text through redactSecrets.
// Nothing here throws synchronously: failures are delivered when the call finishes.

#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace HttpSettings {
// No byte for this long ends a request; 120 s unless changed (tests shorten it).
int inactivityTimeoutMs();
void setInactivityTimeoutMs(int ms);
// Largest buffered reply (JSON replies and error bodies); 32 MB unless changed.
qint64 maxBodyBytes();
void setMaxBodyBytes(qint64 bytes);
// Largest single event-stream line; 4 MB unless changed.
qint64 maxLineBytes();
void setMaxLineBytes(qint64 bytes);
// Restores the three defaults.
void reset();
} // namespace HttpSettings

// A failure of the HTTP layer or of a provider service. what() is the UTF-8 message.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString &message, int status = 0);
    // The failure of a reply body that passed its limit (status 0, bodyTooLarge() true).
    static HttpError bodyTooLargeError(const QString &message);
    QString message() const { return m_message; }
    // The HTTP status of a refused reply; 0 for transport failures and local checks.
    int status() const { return m_status; }
    // True when a buffered reply body passed its limit (maxBodyBytes).
    bool bodyTooLarge() const { return m_bodyTooLarge; }

private:
    QString m_message;
    int m_status;
    bool m_bodyTooLarge = false;
};

using HttpHeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaderList headers;
    QByteArray body;
    // Inactivity time-out of this request; 0: HttpSettings::inactivityTimeoutMs().
    int timeoutMs = 0;
    // For requests that carry no key or other secret only: follow up to this many http(s)
    // redirects to any origin (0: same origin only).
    int anyOriginRedirects = 0;
    // Largest buffered reply body of this request; 0: HttpSettings::maxBodyBytes().
    qint64 maxBodyBytes = 0;
    // False: the manager's cookie jar is neither read nor written for this request (requests
    // made for web pages, which must not see or leave the provider calls' cookies).
    bool useCookies = true;
    // True: a reply of any status is a response, its whole body buffered (under maxBodyBytes);
    // only transport failures fail the call. False: a status outside 200-299 fails it.
    bool acceptAnyStatus = false;
    // Set: the call connects to this address instead of looking the URL's host up; the host
    // still names the server (the Host header, the TLS name checked), over HTTP/1.1. For a
    // caller that checked the address itself. A redirect to another host is refused (see
    // refusedRedirect), so the caller checks the next address too.
    std::optional<QHostAddress> connectTo;

    // A POST of a JSON body ("Content-Type: application/json").
    static HttpRequest postJson(const QUrl &url, const Json &body, HttpHeaderList headers = {});
};

struct HttpResponse {
    int status = 0;
    HttpHeaderList headers;
    QByteArray body;
};

// The localized texts the layer composes (also used by services for the same failures).
namespace HttpText {
QString timedOut(int timeoutMs);
QString unsupportedAddress(const QUrl &url);
QString redirectRefused(const QUrl &to);
QString tooLarge(qint64 limit);
QString lineTooLong(qint64 limit);
QString statusError(int status, const QByteArray &body); // "HTTP <status>: <body cut to 4 KB>"
} // namespace HttpText

// One request in flight. Emits finished() exactly once (also for failures found before any
// traffic, then on the next event-loop pass), unless aborted first.
//
// Buffered mode (default): the body collects up to the request's maxBodyBytes (else
// HttpSettings::maxBodyBytes()); a longer one fails with HttpText::tooLarge and bodyTooLarge().
// Streaming mode (setDataHandler): the body of a 2xx reply goes to the handler as it
// arrives; the body of any other status is still buffered for the error text.
// Deleting the call aborts it; a call must not be deleted from inside its own handlers
// (use HttpCallPtr, which deletes later).
class HttpCall : public QObject {
    Q_OBJECT
public:
    using DataHandler = std::function<void(QByteArrayView bytes)>;

    explicit HttpCall(HttpRequest request, QObject *parent = nullptr);
    ~HttpCall() override;

    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }
    void start();
    // Stops the transfer and closes the connection; finished() is not emitted afterwards.
    void abort();
    // Ends the call with this error (for a consumer that found the body unusable).
    void fail(const QString &message);

    bool isFinished() const { return m_finished; }
    bool isAborted() const { return m_aborted; }
    // The error text (redacted) when the call failed.
    std::optional<QString> error() const { return m_error; }
    int errorStatus() const { return m_errorStatus; }
    int status() const { return m_status; }
    // True when the call ended because no byte moved for the time-out.
    bool timedOut() const { return m_timedOut; }
    // True when the call failed to reach the server or lost it (refused, reset, host not found).
    bool connectionFailed() const { return m_connectionFailed; }
    // True when the call ended because the buffered body passed its limit.
    bool bodyTooLarge() const { return m_bodyTooLarge; }
    // The target of a redirect the call refused (it then failed with HttpText::redirectRefused),
    // for a caller that follows redirects itself with its own headers.
    std::optional<QUrl> refusedRedirect() const { return m_refusedRedirect; }
    // The status of that redirect (301, 302, 303, 307, 308).
    int refusedRedirectStatus() const { return m_refusedRedirectStatus; }
    // The body limit of this call (the request's, else the layer's).
    qint64 maxBodyBytes() const;
    // The reply's headers; known once the status is (also while a body streams).
    HttpHeaderList headers() const { return m_headers; }
    HttpResponse response() const;
    // An HTTP/1.1 body without Content-Length (close-framed or chunked): nothing but the
    // payload tells whether it arrived whole, since a reset during a chunked body can end the
    // reply without an error.
    bool bodyHasNoLength() const;

signals:
    void finished();

private:
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();
    void onRedirected(const QUrl &to);
    void allowRedirect();
    void failTooLarge();
    void touch();
    int timeoutMs() const;
    void collectHeaders();
    void finish(std::optional<QString> error, int status = 0);
    void releaseReply();

    HttpRequest m_request;
    DataHandler m_onData;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_timer = nullptr;
    QByteArray m_body;
    HttpHeaderList m_headers;
    std::optional<QString> m_error;
    std::optional<QUrl> m_refusedRedirect;
    int m_status = 0;
    int m_errorStatus = 0;
    int m_refusedRedirectStatus = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_aborted = false;
    bool m_timedOut = false;
    bool m_connectionFailed = false;
    bool m_bodyTooLarge = false;
    bool m_http2 = false;
    int m_redirects = 0;
    bool m_streamBody = false; // status known to be 2xx and a data handler is set
};

// Deletes with deleteLater(), so a call may be released from inside its own signals.
struct HttpCallDeleter {
    void operator()(HttpCall *call) const;
};
using HttpCallPtr = std::unique_ptr<HttpCall, HttpCallDeleter>;

namespace Http {
// The access manager of the current thread.
QNetworkAccessManager *manager();

// True when the address is one that the layer requests (http or https with a host).
bool isAllowedUrl(const QUrl &url);
// scheme://host:port of an address, the port filled in for http and https.
QString originOf(const QUrl &url);

// Sends the request and collects the reply; throws HttpError on any failure.
QCoro::Task<HttpResponse> send(HttpRequest request);
// As send(), then parses the body as JSON (a reply that is no JSON fails).
QCoro::Task<Json> sendJson(HttpRequest request);
} // namespace Http
