#include "services/livepage/LivePageFetch.h"

#include "core/NumberText.h"
#include "core/Redact.h"
#include "services/http/HttpClient.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QRegularExpression>
#include <exception>

namespace LivePageFetch {

namespace {

constexpr int kDefaultSeconds = 30;
constexpr int kMaxSeconds = 300;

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
    const qint64 seconds = (timeout.is_null() ? QString::number(kDefaultSeconds) : textOf(timeout)).toLongLong(&ok);
    if (!ok || seconds < 1) return kDefaultSeconds * 1000;
    return static_cast<int>(std::min<qint64>(seconds, kMaxSeconds) * 1000);
}

QCoro::Task<Json> fetch(Json request) {
    try {
        if (!request.is_object()) co_return failure();
        const auto value = [&](const char *key) {
            const auto it = request.find(key);
            return it == request.end() ? Json() : *it;
        };
        const Json urlValue = value("url");
        const QString address = urlValue.is_null() ? QString() : textOf(urlValue);
        const Json methodValue = value("method");
        const QByteArray method =
            (methodValue.is_null() ? QStringLiteral("GET") : textOf(methodValue)).toUpper().toLatin1();
        const QUrl url(address, QUrl::StrictMode);
        if (!Http::isAllowedUrl(url) || !isToken(method)) co_return failure();

        HttpRequest http;
        http.method = method;
        http.url = url;
        http.timeoutMs = timeoutMsOf(value("timeout"));
        http.anyOriginRedirects = kMaxRedirects;
        http.maxBodyBytes = kMaxBodyBytes;
        http.useCookies = false;
        http.acceptAnyStatus = true;
        bool hasContentType = false;
        const Json headers = value("headers");
        if (headers.is_object()) {
            for (const auto &item : headers.items()) {
                if (item.value().is_null()) continue;
                const QString name = toQString(item.key());
                const QString text = textOf(item.value());
                if (name.isEmpty() || !isHeaderSafe(name) || !isHeaderSafe(text)) continue;
                if (name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) hasContentType = true;
                http.headers.append(std::pair<QByteArray, QByteArray>(name.toUtf8(), text.toUtf8()));
            }
        }
        const Json body = value("body");
        if (method != "GET" && !body.is_null()) {
            const bool json = body.is_object() || body.is_array();
            http.body = json ? QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace))
                             : textOf(body).toUtf8();
            if (json && (method == "POST" || method == "PUT" || method == "PATCH") && !hasContentType)
                http.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        }

        HttpCallPtr call(new HttpCall(std::move(http)));
        call->start();
        if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
        if (const auto error = call->error()) {
            qWarning().noquote() << "[LivePage] kovra_fetch error: " + redactSecrets(*error);
            co_return failure();
        }
        const HttpResponse response = call->response();
        Json out = Json::object();
        out["ok"] = response.status >= 200 && response.status <= 299;
        out["status"] = response.status;
        out["url"] = fromQString(address);
        out["headers"] = headersOf(response.headers);
        out["body"] = QString::fromUtf8(response.body).toStdString();
        co_return out;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[LivePage] kovra_fetch error: " + redactSecrets(QString::fromUtf8(e.what()));
    }
    co_return failure();
}

} // namespace LivePageFetch
