/*
 * Sends HTTP requests through Qt and delivers the reply either whole or in chunks to a data
 * callback. Http::send() wraps an HttpCall in a coroutine, and sendJson() parses what it returns.
 * In a call, start() connects the reply's signals to the handlers, which fill in the status,
 * headers and body, and the outcomes that are reported pass through finish(), which emits
 * finished() once. Handlers check m_reply and m_finished again after steps that may have ended the
 * call. An inactivity timer runs beside the transfer and is restarted by its progress.
 */
#include "services/http/HttpClient.h"

#include "core/NumberText.h"
#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "l10n/L.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int kDefaultTimeoutMs = 120000;
constexpr qint64 kDefaultMaxBody = 32LL * 1024 * 1024;
constexpr qint64 kDefaultMaxLine = 4LL * 1024 * 1024;
constexpr qsizetype kErrorBodyCut = 4096;

// Looked up when a limit is needed, not copied at the start, so a change also reaches running
// calls whose request sets no value of its own.
int g_timeoutMs = kDefaultTimeoutMs;
qint64 g_maxBody = kDefaultMaxBody;
qint64 g_maxLine = kDefaultMaxLine;

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
QByteArray cutUtf8(const QByteArray &bytes, qsizetype limit) {
    if (bytes.size() <= limit) return bytes;
    // bytes[end] is the first byte to be dropped. While it is a continuation byte, its character
    // began earlier and the cut moves back: "aé" is 61 C3 A9, so a limit of 2 sees A9, steps to C3
    // and keeps just "a".
    qsizetype end = limit;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    return bytes.left(end);
}

} // namespace

namespace HttpSettings {
int inactivityTimeoutMs() { return g_timeoutMs; }
// Zero or a negative value restores the default here and in the two size setters below; there is
// no way to switch a limit off.
void setInactivityTimeoutMs(int ms) { g_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs; }
qint64 maxBodyBytes() { return g_maxBody; }
void setMaxBodyBytes(qint64 bytes) { g_maxBody = bytes > 0 ? bytes : kDefaultMaxBody; }
qint64 maxLineBytes() { return g_maxLine; }
void setMaxLineBytes(qint64 bytes) { g_maxLine = bytes > 0 ? bytes : kDefaultMaxLine; }
void reset() {
    g_timeoutMs = kDefaultTimeoutMs;
    g_maxBody = kDefaultMaxBody;
    g_maxLine = kDefaultMaxLine;
}
} // namespace HttpSettings

HttpError::HttpError(const QString &message, int status)
    : std::runtime_error(message.toStdString()), m_message(message), m_status(status) {}

HttpError HttpError::bodyTooLargeError(const QString &message) {
    HttpError error(message);
    error.m_bodyTooLarge = true;
    return error;
}

HttpRequest HttpRequest::postJson(const QUrl &url, const Json &body, HttpHeaderList headers) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    // Appended last because start() sets the headers in order and a later one replaces an earlier
    // one of the same name, so this type wins over one in the caller's list.
    request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    request.body = QByteArray::fromStdString(body.dump());
    return request;
}

namespace HttpText {

QString timedOut(int timeoutMs) {
    // Whole seconds are printed as an integer, 120000 as "120"; 1500 goes to numberText() as 1.5.
    const QString seconds = timeoutMs % 1000 == 0 ? QString::number(timeoutMs / 1000) : numberText(timeoutMs / 1000.0);
    return L("请求超时：服务器 %1 秒内没有返回数据", "Request timed out: no data from the server for %1 s").arg(seconds);
}

QString unsupportedAddress(const QUrl &url) {
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("?") : url.scheme();
    return L("不支持的地址（%1）：只能请求 http 和 https 地址",
             "Unsupported address (%1): only http and https addresses are requested")
        .arg(scheme);
}

QString redirectRefused(const QUrl &to) {
    // Only scheme, host and port are shown, which keeps the path and query of the target out of
    // the message.
    return L("已拒绝跳转到其他服务器：%1", "Redirect to another server refused: %1").arg(Http::originOf(to));
}

QString tooLarge(qint64 limit) {
    return L("服务器的响应过大（超过 %1 字节）", "The server's reply is too large (more than %1 bytes)").arg(limit);
}

QString lineTooLong(qint64 limit) {
    return L("事件流中的一行过长（超过 %1 字节）", "An event-stream line is too long (more than %1 bytes)").arg(limit);
}

QString statusError(int status, const QByteArray &body) {
    QString text = QString::fromUtf8(cutUtf8(body, kErrorBodyCut));
    // Relies on the caller keeping at least one byte more than the cut, otherwise a shortened body
    // would look complete.
    if (body.size() > kErrorBodyCut) text += QStringLiteral("…");
    return QStringLiteral("HTTP %1: %2").arg(status).arg(text);
}

} // namespace HttpText

namespace Http {

namespace {
// The QPointer becomes null when the manager is destroyed by other means, so the delete in the
// exit routine then does nothing.
QPointer<QNetworkAccessManager> &mainThreadManager() {
    static QPointer<QNetworkAccessManager> nam;
    return nam;
}
// Runs at the start of the application's destructor. As a child of the application the manager
// would go only after the application is gone, and its network thread could still deliver an
// event then, which crashed the process at exit.
void deleteMainThreadManager() { delete mainThreadManager().data(); }
} // namespace

QNetworkAccessManager *manager() {
    // One manager per thread, since a QNetworkAccessManager may be used only from the thread it
    // lives in. The QPointer lets a new one be made if the old one is gone.
    thread_local QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        nam = new QNetworkAccessManager;
        QThread *thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread()) {
            nam->setParent(QCoreApplication::instance());
            mainThreadManager() = nam;
            qAddPostRoutine(deleteMainThreadManager);
        } else {
            // A worker thread's manager goes with its thread: Qt still carries out deferred
            // deletions when the thread finishes.
            QObject::connect(thread, &QThread::finished, nam, &QObject::deleteLater);
        }
        // Redirects are checked one by one (same origin only).
        nam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    return nam;
}

bool isAllowedUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString originOf(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    return QStringLiteral("%1://%2:%3").arg(scheme, url.host().toLower()).arg(port);
}

QCoro::Task<HttpResponse> send(HttpRequest request) {
    // The coroutine frame owns the call, so destroying a suspended send() also aborts its request.
    HttpCallPtr call(new HttpCall(std::move(request)));
    call->start();
    // finished() is emitted once; waiting for it after it has gone out would never end.
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
    if (const auto error = call->error()) {
        if (call->bodyTooLarge()) throw HttpError::bodyTooLargeError(*error);
        throw HttpError(*error, call->errorStatus());
    }
    co_return call->response();
}

QCoro::Task<Json> sendJson(HttpRequest request) {
    // Read before the request is moved into send(), after which its fields can no longer be relied
    // on.
    const qint64 limit = request.maxBodyBytes > 0 ? request.maxBodyBytes : HttpSettings::maxBodyBytes();
    const HttpResponse response = co_await send(std::move(request));
    QString parseError;
    auto json = parseOutsideJson(response.body, limit, &parseError);
    if (!json) {
        // The start of the reply is quoted to help find the cause, cut on a character boundary and
        // passed through redactSecrets() before it is thrown.
        QString head = QString::fromUtf8(cutUtf8(response.body, 200));
        const QString text =
            OutsideJson::isLimitError(parseError)
                ? L("服务器返回的不是有效的 JSON（%1）：%2", "The server's reply is not valid JSON (%1): %2")
                      .arg(parseError, head)
                : L("服务器返回的不是有效的 JSON：%1", "The server's reply is not valid JSON: %1").arg(head);
        throw HttpError(redactSecrets(text));
    }
    co_return std::move(*json);
}

} // namespace Http

void HttpCallDeleter::operator()(HttpCall *call) const {
    if (!call) return;
    // Aborting first means that no finished() arrives after the owner has let go. The deletion is
    // deferred because the owner may let go inside one of the call's own signals or its data
    // callback.
    call->abort();
    call->deleteLater();
}

HttpCall::HttpCall(HttpRequest request, QObject *parent) : QObject(parent), m_request(std::move(request)) {}

HttpCall::~HttpCall() {
    m_aborted = true;
    releaseReply();
}

// Works once; later calls return at once. A refused address leaves m_reply and m_timer null, which
// is why the other methods check both.
void HttpCall::start() {
    if (m_started) return;
    m_started = true;
    if (!Http::isAllowedUrl(m_request.url)) {
        const QString message = HttpText::unsupportedAddress(m_request.url);
        // Reported on the next pass so that every caller sees finished() after start().
        QTimer::singleShot(0, this, [this, message] { finish(message); });
        return;
    }
    QNetworkRequest req(m_request.url);
    if (m_request.connectTo) {
        // The address in the URL, the host in the Host header and as the TLS name. HTTP/2 would
        // name the address as the request's authority.
        QUrl pinned = m_request.url;
        pinned.setHost(m_request.connectTo->toString());
        req.setUrl(pinned);
        req.setRawHeader("Host", m_request.url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1());
        req.setPeerVerifyName(m_request.url.host());
        req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Qt counts all hops while m_redirects counts only those spent on the any-origin allowance, so
    // Qt's limit must not be the lower one. An allowance of 0 gives 5, one of 8 gives 8.
    req.setMaximumRedirectsAllowed(std::max(5, m_request.anyOriginRedirects));
    if (!m_request.useCookies) {
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    // Replies are read raw; a cache could replay a stream.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // With a pinned address the Host header was set above, and one from the caller's list would
    // replace it.
    for (const auto &[name, value] : std::as_const(m_request.headers))
        if (!m_request.connectTo || name.compare("Host", Qt::CaseInsensitive) != 0) req.setRawHeader(name, value);

    QNetworkAccessManager *nam = Http::manager();
    // POST, PUT and PATCH take the overload with data even when their body is empty.
    const bool hasBody = !m_request.body.isEmpty() || m_request.method == "POST" || m_request.method == "PUT" ||
                         m_request.method == "PATCH";
    if (hasBody) m_reply = nam->sendCustomRequest(req, m_request.method, m_request.body);
    else m_reply = nam->sendCustomRequest(req, m_request.method);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // releaseReply() disconnects the reply before aborting it, so the abort does not come back
        // through onReplyFinished() as a second outcome. The flag is set before finish() so that
        // receivers of finished() can already see it.
        const int ms = timeoutMs();
        releaseReply();
        m_timedOut = true;
        finish(HttpText::timedOut(ms));
    });
    m_timer->start(timeoutMs());

    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpCall::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpCall::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpCall::onReplyFinished);
    connect(m_reply, &QNetworkReply::redirected, this, &HttpCall::onRedirected);
    // Sending counts as activity, so a long upload does not run into the timeout while it makes
    // progress.
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64, qint64) { touch(); });
}

// Ends the call silently: m_aborted makes finish() return without emitting. What has been received
// so far stays readable.
void HttpCall::abort() {
    if (m_finished || m_aborted) return;
    m_aborted = true;
    releaseReply();
}

// Ends the call with the given error and, unlike abort(), does emit finished().
void HttpCall::fail(const QString &message) {
    if (m_finished || m_aborted) return;
    releaseReply();
    finish(message);
}

HttpResponse HttpCall::response() const {
    HttpResponse r;
    r.status = m_status;
    r.headers = m_headers;
    r.body = m_body;
    return r;
}

int HttpCall::timeoutMs() const {
    return m_request.timeoutMs > 0 ? m_request.timeoutMs : HttpSettings::inactivityTimeoutMs();
}

qint64 HttpCall::maxBodyBytes() const {
    return m_request.maxBodyBytes > 0 ? m_request.maxBodyBytes : HttpSettings::maxBodyBytes();
}

// Starting a running timer begins its interval again, so the limit applies to the silence between
// two events and not to the whole transfer.
void HttpCall::touch() {
    if (m_timer && !m_finished) m_timer->start(timeoutMs());
}

void HttpCall::collectHeaders() {
    if (!m_reply) return;
    m_headers.clear();
    for (const auto &pair : m_reply->rawHeaderPairs())
        m_headers.append(std::pair<QByteArray, QByteArray>(pair.first, pair.second));
    m_http2 = m_reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
}

// True when an HTTP/1 reply carries no Content-Length, which includes chunked ones. HTTP/2 marks
// the end of a body in its own framing, and without a status there is nothing to judge.
bool HttpCall::bodyHasNoLength() const {
    if (m_http2 || m_status == 0) return false;
    for (const auto &[name, value] : m_headers)
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) return false;
    return true;
}

void HttpCall::onMetaData() {
    touch();
    if (!m_reply) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    m_status = status.toInt();
    collectHeaders();
    // Only a 2xx body goes to the callback. Other replies are buffered even for a streaming
    // request, so that their text can go into the error.
    m_streamBody = m_onData && m_status >= 200 && m_status <= 299;
    // A buffered body announced beyond the limit fails before any of it is read.
    if (!m_streamBody && ((m_status >= 200 && m_status <= 299) || m_request.acceptAnyStatus)) {
        bool known = false;
        // Without the header, known stays false and the limit is applied to the bytes as they
        // arrive in onReadyRead().
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maxBodyBytes()) failTooLarge();
    }
}

void HttpCall::onReadyRead() {
    touch();
    if (!m_reply || m_finished) return;
    // Data may be handled before the status was seen, and the status decides between streaming and
    // buffering. onMetaData() can end the call over an announced size, hence the same check again
    // below.
    if (m_status == 0) onMetaData();
    if (!m_reply || m_finished) return;
    QPointer<HttpCall> self(this);
    if (m_streamBody) {
        // The callback may abort, end or delete the call, so self is tested before any member is
        // touched, and again after each chunk of at most 64 KiB.
        while (self && m_reply && !m_finished && m_reply->bytesAvailable() > 0) {
            const QByteArray bytes = m_reply->read(64 * 1024);
            if (bytes.isEmpty()) break;
            m_onData(QByteArrayView(bytes));
        }
        return;
    }
    const QByteArray bytes = m_reply->readAll();
    // Keeps up to 4097 bytes, one more than is shown, so statusError() can tell a cut text from
    // one of exactly 4096 bytes. The rest is read and dropped.
    if (m_status != 0 && (m_status < 200 || m_status > 299) && !m_request.acceptAnyStatus) {
        // Only the start of a refused reply goes into its error text.
        if (m_body.size() < kErrorBodyCut + 1) m_body += bytes.left(kErrorBodyCut + 1 - m_body.size());
        return;
    }
    // Checked before appending, so the buffer never passes the limit; a body of exactly that size
    // is accepted.
    if (m_body.size() + bytes.size() > maxBodyBytes()) {
        failTooLarge();
        return;
    }
    m_body += bytes;
}

void HttpCall::failTooLarge() {
    releaseReply();
    // Set before finish(), because send() reads it to choose the kind of error.
    m_bodyTooLarge = true;
    finish(HttpText::tooLarge(maxBodyBytes()));
}

void HttpCall::onRedirected(const QUrl &to) {
    touch();
    if (!m_reply) return;
    // The comparison is with the first address, not the previous hop. With an allowance of 1,
    // going from A to B uses it up; a further hop within B is then refused, while one back to A is
    // free.
    if (Http::isAllowedUrl(to) && Http::originOf(to) == Http::originOf(m_request.url)) {
        allowRedirect();
        return;
    }
    if (Http::isAllowedUrl(to) && m_redirects < m_request.anyOriginRedirects) {
        ++m_redirects;
        allowRedirect();
        return;
    }
    m_refusedRedirect = to;
    // Must be read before releaseReply(), which sets m_reply to null.
    m_refusedRedirectStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    releaseReply();
    finish(HttpText::redirectRefused(to));
}

void HttpCall::allowRedirect() {
    emit m_reply->redirectAllowed();
    // Qt 6.4 connects the reply's follow-up to redirectAllowed anew at every redirect and never
    // drops the old connection, so the second redirect of a chain was followed twice and the
    // reply ended with a stray status. The follow-up of this redirect is already under way.
    QObject::disconnect(m_reply, &QNetworkReply::redirectAllowed, nullptr, nullptr);
}

void HttpCall::onReplyFinished() {
    if (!m_reply || m_finished) return;
    // Fetches bytes that no readyRead() has handled yet. This can itself end the call, through the
    // size limit or the data callback, so the state is checked once more.
    onReadyRead();
    if (!m_reply || m_finished) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) m_status = status.toInt();
    collectHeaders();
    // The error code and its text are taken now because the reply is let go before the outcome is
    // worked out.
    const QNetworkReply::NetworkError code = m_reply->error();
    const QString transportError = m_reply->errorString();
    releaseReply();
    if (m_status != 0 && (m_status < 200 || m_status > 299)) {
        // Qt reports the status of a 4xx or 5xx reply as a content or server error; anything
        // else (a reset in the middle of the body) is a failure of the transfer.
        const bool statusOnly = code == QNetworkReply::NoError ||
                                (code >= QNetworkReply::ContentAccessDenied &&
                                 code <= QNetworkReply::UnknownContentError) ||
                                (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
        // Without acceptAnyStatus the status wins over a transfer error, and the text quotes
        // whatever part of the body arrived. With it, a 404 counts as a success whose status the
        // caller reads, unless the transfer itself broke.
        if (!m_request.acceptAnyStatus) finish(HttpText::statusError(m_status, m_body), m_status);
        else if (statusOnly) finish(std::nullopt);
        else finish(transportError);
        return;
    }
    if (code != QNetworkReply::NoError) {
        // Marks the failures of reaching or keeping the server; other transport errors leave the
        // flag as it is.
        m_connectionFailed = code == QNetworkReply::ConnectionRefusedError ||
                             code == QNetworkReply::RemoteHostClosedError || code == QNetworkReply::HostNotFoundError ||
                             code == QNetworkReply::UnknownNetworkError;
        finish(transportError);
        return;
    }
    if (m_status == 0) {
        finish(L("服务器没有返回 HTTP 状态", "The server sent no HTTP status"));
        return;
    }
    finish(std::nullopt);
}

void HttpCall::releaseReply() {
    if (m_timer) m_timer->stop();
    if (!m_reply) return;
    QNetworkReply *reply = m_reply;
    // Cleared before the abort, since abort() emits finished() at once and a handler must not find
    // the old reply. The deletion is deferred because this often runs inside one of the reply's
    // own signals.
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning()) reply->abort();
    reply->deleteLater();
}

// The first outcome wins: once the call is finished or aborted, later ones are dropped. The state
// is complete before the signal goes out, as receivers read it at once and may let go of the call.
// Errors are redacted here, so the individual messages need not do it.
void HttpCall::finish(std::optional<QString> error, int status) {
    if (m_finished || m_aborted) return;
    m_finished = true;
    if (m_timer) m_timer->stop();
    if (error) {
        m_error = redactSecrets(*error);
        m_errorStatus = status;
    }
    emit finished();
}
