/*
 * Downloads one address into memory as a coroutine that sends one HttpCall per hop and waits for
 * it to finish. Redirects that come back unfollowed start another round of the loop with freshly
 * built headers, while the body is collected and measured as it arrives. The checks after each
 * call run in a fixed order: size, time-out, redirect, error, status. Every failure that fetch
 * reports itself is a DownloadError, and only status 200 gives a result.
 */
#include "services/browser/BrowserDownload.h"

#include "l10n/L.h"
#include "services/http/HttpClient.h"

#include <QCoro/QCoroSignal>
#include <memory>

// toStdString writes UTF-8 and message() reads UTF-8 back, so the Chinese texts survive the trip
// through what().
DownloadError::DownloadError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace BrowserDownload {

namespace {
int g_timeoutMs = 0;
qint64 g_maxBytes = 0;

int timeoutMs() { return g_timeoutMs > 0 ? g_timeoutMs : 30000; }

bool isHttp(const QUrl &url) {
    // The host is required too, so an address with only a scheme is refused before any request is
    // made.
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QByteArray headerOf(const HttpHeaderList &headers, const QByteArray &name) {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}
} // namespace

QString onlyHttpText() { return L("仅支持 http 和 https 下载", "Only http and https downloads are supported"); }
QString tooLargeText() { return L("文件超过 64 MB", "File is larger than 64 MB"); }
QString timedOutText() { return L("下载超时", "Download timed out"); }
QString statusText(int status) {
    return L("无法从URL获取数据: ", "Cannot get data from URL: ") + QString::number(status);
}

void setTimeoutForTests(int ms) { g_timeoutMs = ms; }
void setMaxBytesForTests(qint64 bytes) { g_maxBytes = bytes; }
qint64 maxBytes() { return g_maxBytes > 0 ? g_maxBytes : kMaxBytes; }

QCoro::Task<Result> fetch(Request request) {
    QUrl url = request.url;
    // Fixed to the first address: a redirect to another host gets no cookies, and one that leads
    // back gets them again, looked up for its own address.
    const QString cookieHost = url.host().toLower();
    const qint64 limit = maxBytes();
    for (int hop = 0;; ++hop) {
        if (!isHttp(url)) throw DownloadError(onlyHttpText());
        HttpRequest http;
        http.url = url;
        http.timeoutMs = timeoutMs();
        // Redirects to another origin come back here, so each hop gets its own headers.
        http.anyOriginRedirects = 0;
        http.maxBodyBytes = 64 * 1024;
        if (!request.referer.isEmpty()) http.headers.append({"Referer", request.referer.toUtf8()});
        if (!request.userAgent.isEmpty()) http.headers.append({"User-Agent", request.userAgent.toUtf8()});
        // The page's cookies belong to the host they were looked up for, never to another one.
        if (request.cookiesFor && url.host().toLower() == cookieHost) {
            const QByteArray cookies = request.cookiesFor(url);
            if (!cookies.isEmpty()) http.headers.append({"Cookie", cookies});
        }
        auto call = std::make_unique<HttpCall>(http);
        HttpCall *raw = call.get();
        QByteArray body;
        bool tooLarge = false;
        bool lengthChecked = false;
        // The handler writes to these locals by reference; they live in the coroutine frame and so
        // stay valid while the call is awaited.
        raw->setDataHandler([&body, &tooLarge, &lengthChecked, raw, limit](QByteArrayView bytes) {
            if (tooLarge) return;
            if (!lengthChecked) {
                lengthChecked = true;
                bool known = false;
                const qint64 length = headerOf(raw->headers(), "Content-Length").trimmed().toLongLong(&known);
                // A declared length over the limit ends the call before anything is stored.
                // Without a readable length the running total below decides; a body of exactly the
                // limit is accepted.
                if (known && length > limit) {
                    tooLarge = true;
                    raw->fail(tooLargeText());
                    return;
                }
            }
            if (body.size() + bytes.size() > limit) {
                tooLarge = true;
                body.clear();
                raw->fail(tooLargeText());
                return;
            }
            body.append(bytes.data(), bytes.size());
        });
        raw->start();
        // The wait is skipped for a call that has already finished, because its signal would not
        // come again and the coroutine would never resume.
        if (!raw->isFinished()) co_await qCoro(raw, &HttpCall::finished);
        // Tested first because the handler stopped the call through fail(), which would otherwise
        // surface as an ordinary error.
        if (tooLarge) throw DownloadError(tooLargeText());
        if (raw->timedOut()) throw DownloadError(timedOutText());
        if (const std::optional<QUrl> next = raw->refusedRedirect()) {
            // At most ten requests go out: hop starts at 0, so a redirect in reply to the tenth
            // gives 9 + 1 >= 10 and throws.
            if (hop + 1 >= kMaxRedirects) throw DownloadError(L("重定向次数过多", "Too many redirects"));
            if (!isHttp(*next)) throw DownloadError(onlyHttpText());
            url = *next;
            continue;
        }
        const int status = raw->status();
        // A redirect the network layer does not follow itself (to another scheme) ends here.
        const QByteArray location = headerOf(raw->headers(), "Location").trimmed();
        if (status >= 300 && status <= 399 && !location.isEmpty()) {
            // Location may be relative: "/f.png" is resolved against the address of this hop.
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            if (!isHttp(next)) throw DownloadError(onlyHttpText());
            if (hop + 1 >= kMaxRedirects) throw DownloadError(L("重定向次数过多", "Too many redirects"));
            url = next;
            continue;
        }
        // Decides which text wins when a call has both an error and a status. A 404 reports its
        // status, a connection that broke after a 200 reports the error, and status 0 means no
        // reply came, so the error is used. A 204 without an error still fails on the next check
        // but one.
        const bool refusedStatus = status != 0 && (status < 200 || status > 299);
        if (raw->error() && !refusedStatus) throw DownloadError(*raw->error());
        if (status != 200) throw DownloadError(statusText(status));
        Result result;
        result.bytes = std::move(body);
        result.contentType = QString::fromUtf8(headerOf(raw->headers(), "Content-Type")).trimmed();
        result.contentDisposition = QString::fromUtf8(headerOf(raw->headers(), "Content-Disposition")).trimmed();
        result.finalUrl = url;
        co_return result;
    }
}

} // namespace BrowserDownload
