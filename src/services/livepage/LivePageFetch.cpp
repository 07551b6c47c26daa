/*
 * Makes HTTP requests on behalf of a page and answers each with a JSON object of one fixed shape.
 * fetch() reads the loosely typed request, then loops over the redirects itself: for each hop it
 * looks up the host, refuses it if an address is not public, and connects to the address it has
 * checked. Failures are answered as failure() values, with the reason written to the log, instead
 * of as exceptions. The time limit and the header checks are settled once, before the first hop.
 */
#include "services/livepage/LivePageFetch.h"

#include "core/NumberText.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/http/HttpClient.h"
#include "services/http/PublicAddress.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTimer>
#include <exception>
#include <memory>

namespace LivePageFetch {

namespace {

QList<QHostAddress> &allowedForTests() {
    static QList<QHostAddress> addresses;
    return addresses;
}

// The second list is empty until allowAddressesForTests() fills it, so normally only public
// addresses pass.
bool reachable(const QHostAddress &address) {
    return PublicAddress::isPublic(address) || allowedForTests().contains(address);
}

// One look-up of a host name, ended by its answer or its time limit (no addresses then).
class HostLookup : public QObject {
    Q_OBJECT
public:
    HostLookup(const QString &host, int timeoutMs) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish({}); });
        m_timer.start(timeoutMs);
        // Passing this object as context ties the callback to its lifetime. A failed look-up ends
        // like a timeout, with an empty list.
        m_id = QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) {
            finish(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
        });
    }
    ~HostLookup() override {
        // A look-up still running is abandoned together with its object.
        if (!m_done) QHostInfo::abortHostLookup(m_id);
    }
    bool done() const { return m_done; }
    QList<QHostAddress> addresses;

signals:
    void finished();

private:
    void finish(QList<QHostAddress> found) {
        // The answer and the timer can both arrive; the first one wins, so finished() is emitted
        // once.
        if (m_done) return;
        m_done = true;
        m_timer.stop();
        // Stored before the signal, because the waiting coroutine reads the list as soon as it
        // resumes.
        addresses = std::move(found);
        emit finished();
    }
    QTimer m_timer;
    int m_id = -1;
    bool m_done = false;
};

QCoro::Task<QList<QHostAddress>> resolve(QString host, int timeoutMs) {
    QHostAddress literal;
    // A host written as an IP address needs no look-up, but it is still returned to the caller,
    // which checks it like any other.
    if (literal.setAddress(host)) co_return QList<QHostAddress>{literal};
    auto lookup = std::make_unique<HostLookup>(host, timeoutMs);
    // If the look-up has already ended, its signal has passed and waiting for it would never
    // return.
    if (!lookup->done()) co_await qCoro(lookup.get(), &HostLookup::finished);
    co_return lookup->addresses;
}

// The failure answer with the reason the request was not made.
Json refused(const QString &host) {
    // Built on failure(), so a page finds the usual keys plus "error". The host is cut to 253
    // characters to keep the message bounded.
    Json out = failure();
    out["error"] = fromQString(
        L("已拒绝：%1 是本机或内网地址，页面不能访问", "Refused: %1 is a local or private network address")
            .arg(host.left(253)));
    return out;
}

constexpr int kDefaultSeconds = 30;
constexpr int kMaxSeconds = 300;

// Gives any JSON value a text form, so a page may send 5 or "5" alike; lists and objects become
// their JSON text.
QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_unsigned()) return QString::number(value.get<std::uint64_t>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) return numberText(value.get<double>());
    if (value.is_null()) return QStringLiteral("null");
    return dumpJson(value);
}

// An HTTP method token (RFC 9110); anything else could split the request line.
bool isToken(const QByteArray &text) {
    static const QRegularExpression token(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9!#$%&'*+.^_`|~-]+")));
    return token.match(QString::fromLatin1(text)).hasMatch();
}

// A line break inside a name or value would end the header and start another one, so such text is
// rejected.
bool isHeaderSafe(const QString &text) {
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0) return false;
    return true;
}

Json headersOf(const HttpHeaderList &headers) {
    Json out = Json::object();
    for (const auto &[name, value] : headers) {
        const std::string key = QString::fromLatin1(name).toLower().toStdString();
        const std::string text = QString::fromUtf8(value).toStdString();
        // JSON keys are unique, so repeated headers are joined: "X-A: 1" and "x-a: 2" become "x-a"
        // with "1, 2".
        if (out.contains(key)) out[key] = out[key].get<std::string>() + ", " + text;
        else out[key] = text;
    }
    return out;
}

} // namespace

Json failure() {
    Json out = Json::object();
    out["ok"] = false;
    out["status"] = 0;
    out["url"] = "";
    out["headers"] = Json::object();
    out["body"] = "";
    return out;
}

int timeoutMsOf(const Json &timeout) {
    bool ok = false;
    // Reading through text accepts both 10 and "10", giving 10000 ms. 0, a negative number or
    // "abc" falls back to 30000, and 900 is cut to 300000. Capping before the multiplication keeps
    // the product within an int.
    const qint64 seconds = (timeout.is_null() ? QString::number(kDefaultSeconds) : textOf(timeout)).toLongLong(&ok);
    if (!ok || seconds < 1) return kDefaultSeconds * 1000;
    return static_cast<int>(std::min<qint64>(seconds, kMaxSeconds) * 1000);
}

QCoro::Task<Json> fetch(Json request) {
    try {
        if (!request.is_object()) co_return failure();
        // An absent key reads as null, so leaving a field out and sending null have the same
        // effect.
        const auto value = [&](const char *key) {
            const auto it = request.find(key);
            return it == request.end() ? Json() : *it;
        };
        const Json urlValue = value("url");
        // Null is handled apart because textOf() would turn it into the word "null".
        const QString address = urlValue.is_null() ? QString() : textOf(urlValue);
        const Json methodValue = value("method");
        // Upper-casing comes before the token check, whose pattern has no lower-case letters:
        // "post" is accepted as POST.
        const QByteArray method =
            (methodValue.is_null() ? QStringLiteral("GET") : textOf(methodValue)).toUpper().toLatin1();
        const QUrl url(address, QUrl::StrictMode);
        if (!Http::isAllowedUrl(url) || !isToken(method)) co_return failure();

        HttpRequest http;
        http.method = method;
        http.url = url;
        http.timeoutMs = timeoutMsOf(value("timeout"));
        http.maxBodyBytes = kMaxBodyBytes;
        http.useCookies = false;
        // An answer such as 404 then reaches the result below with its status and ok false.
        http.acceptAnyStatus = true;
        bool hasContentType = false;
        const Json headers = value("headers");
        if (headers.is_object()) {
            for (const auto &item : headers.items()) {
                if (item.value().is_null()) continue;
                const QString name = toQString(item.key());
                const QString text = textOf(item.value());
                // An unusable header is skipped by itself and the request still goes out without
                // it.
                if (name.isEmpty() || !isHeaderSafe(name) || !isHeaderSafe(text)) continue;
                if (name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) hasContentType = true;
                http.headers.append(std::pair<QByteArray, QByteArray>(name.toUtf8(), text.toUtf8()));
            }
        }
        const Json body = value("body");
        if (method != "GET" && !body.is_null()) {
            // Objects and lists are sent as JSON text; other values go out as plain text, with no
            // content type added for them.
            const bool json = body.is_object() || body.is_array();
            http.body = json ? QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace))
                             : textOf(body).toUtf8();
            if (json && (method == "POST" || method == "PUT" || method == "PATCH") && !hasContentType)
                http.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        }

        // Every hop goes to an address checked after its host was looked up: the request names
        // the host, the connection goes to that address, and each redirect is followed here.
        http.anyOriginRedirects = 0;
        for (int hop = 0;; ++hop) {
            // Checked again for each hop, since a redirect can name a URL that the first check
            // never saw.
            if (!Http::isAllowedUrl(http.url)) co_return failure();
            const QList<QHostAddress> found = co_await resolve(http.url.host(), http.timeoutMs);
            if (found.isEmpty()) {
                qWarning().noquote() << "[LivePage] kovra_fetch error: the host cannot be looked up";
                co_return failure();
            }
            // One refused address is enough to refuse the host, even when others are public, so
            // the outcome does not depend on the order of the look-up.
            for (const QHostAddress &a : found) {
                if (reachable(a)) continue;
                qWarning().noquote() << "[LivePage] kovra_fetch error: refused a local or private address";
                co_return refused(http.url.host());
            }
            http.connectTo = found.first();
            HttpCallPtr call(new HttpCall(http));
            call->start();
            // A call can end inside start(); its signal would then be gone before the wait begins.
            if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
            if (const auto next = call->refusedRedirect()) {
                // Hop 0 is the page's own request, so kMaxRedirects redirects are followed and the
                // next one fails.
                if (hop >= kMaxRedirects) {
                    qWarning().noquote() << "[LivePage] kovra_fetch error: too many redirects";
                    co_return failure();
                }
                QUrl to = *next;
                // A relative address was resolved against the connected address: the host again.
                if (http.connectTo && QHostAddress(to.host()) == *http.connectTo) to.setHost(http.url.host());
                const int status = call->refusedRedirectStatus();
                // A 303 turns a PUT into a GET without a body, and a 301 or 302 does so for a
                // POST. Other cases, such as 307, repeat the same method and body.
                if (status == 303 || ((status == 301 || status == 302) && http.method == "POST")) {
                    if (http.method != "HEAD") http.method = "GET";
                    http.body.clear();
                    // With the body gone, headers that describe it would be wrong.
                    http.headers.removeIf([](const std::pair<QByteArray, QByteArray> &h) {
                        return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0 ||
                               h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
                    });
                }
                http.url = to;
                continue;
            }
            // The reason goes only to the log; the page gets the plain failure object.
            if (const auto error = call->error()) {
                qWarning().noquote() << "[LivePage] kovra_fetch error: " + redactSecrets(*error);
                co_return failure();
            }
            const HttpResponse response = call->response();
            Json out = Json::object();
            out["ok"] = response.status >= 200 && response.status <= 299;
            out["status"] = response.status;
            // The address as the page gave it, even after redirects.
            out["url"] = fromQString(address);
            out["headers"] = headersOf(response.headers);
            // The body is answered as text, so bytes that are not valid UTF-8 are replaced and
            // binary data does not survive.
            out["body"] = QString::fromUtf8(response.body).toStdString();
            co_return out;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[LivePage] kovra_fetch error: " + redactSecrets(QString::fromUtf8(e.what()));
    }
    co_return failure();
}

// Replaces the whole list for the process; an empty list restores the normal check.
void allowAddressesForTests(QList<QHostAddress> addresses) { allowedForTests() = std::move(addresses); }

} // namespace LivePageFetch

#include "LivePageFetch.moc"
