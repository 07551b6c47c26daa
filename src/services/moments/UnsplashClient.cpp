/*
 * Searches Unsplash photos over HTTP and turns the replies into plain hits or a single picture
 * address. randomPhotoUrl() and searchPhotos() both build an encoded target, send it through get()
 * and hand the body to a parser that starts with resultsBody(). They differ in how failure shows:
 * the first logs it and returns nullopt, the second lets SearchFailure reach its caller. The
 * timeout setting is shared by both and read anew for each request.
 */
#include "services/moments/UnsplashClient.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/http/HttpClient.h"
#include "services/tools/ImageSearchTool.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

constexpr int kDefaultTimeoutMs = 30000;
constexpr qint64 kMaxBodyBytes = 2LL * 1024 * 1024;

// The static is handed out by reference, so the getter, the setter and get() work on one value; a
// change affects only requests built afterwards.
int &timeoutSetting() {
    static int ms = kDefaultTimeoutMs;
    return ms;
}

// A failure whose text holds neither the address nor the key.
class SearchFailure : public std::runtime_error {
public:
    explicit SearchFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

struct Reply {
    int status = 0;
    QByteArray body;
};

// One GET of the target on the image-search host. Failures of the transfer and statuses
// outside 2xx throw SearchFailure; a 2xx reply is handed back with its status.
QCoro::Task<Reply> get(QByteArray target, QString accessKey) {
    // Registered before anything is sent, because the key travels in the query of the address.
    registerSecret(accessKey);
    const QString host = ImageSearchTool::apiHost();
    if (host.isEmpty()) throw SearchFailure(L("未配置图片搜索服务地址", "no image search address is configured"));
    HttpRequest request;
    // The target is already percent-encoded, so the address is parsed as encoded; StrictMode makes
    // a malformed one invalid, to be refused below, instead of repairing it.
    request.url = QUrl::fromEncoded(host.toUtf8() + target, QUrl::StrictMode);
    request.timeoutMs = timeoutSetting();
    if (!request.url.isValid() || !Http::isAllowedUrl(request.url))
        throw SearchFailure(L("图片搜索服务地址无效", "the image search address is not valid"));
    HttpCallPtr call(new HttpCall(std::move(request)));
    call->start();
    // The call may already be finished after start(); waiting then for a signal that has been
    // emitted would never resume.
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
    // Checked before error(), so a refused request reports its number, such as HTTP 404. Status 0
    // passes on to the transfer errors below, as does a 2xx whose transfer failed.
    const int status = call->errorStatus() != 0 ? call->errorStatus() : call->status();
    if (status != 0 && (status < 200 || status > 299))
        throw SearchFailure(QStringLiteral("HTTP ") + QString::number(status));
    if (call->error()) {
        if (call->timedOut()) throw SearchFailure(L("连接超时", "Connection timeout"));
        if (call->connectionFailed()) throw SearchFailure(L("网络连接错误", "Connection error"));
        throw SearchFailure(L("请求失败", "Request failed"));
    }
    co_return Reply{call->status(), call->response().body};
}

// The body's object with a `results` list; throws SearchFailure otherwise.
Json resultsBody(const QByteArray &body) {
    QString error;
    auto parsed = parseOutsideJson(body, kMaxBodyBytes, &error);
    if (!parsed) throw SearchFailure(L("响应不是 JSON: ", "the response is not JSON: ") + error);
    if (!parsed->is_object()) throw SearchFailure(QStringLiteral("the response is not an object"));
    const auto results = parsed->find("results");
    if (results == parsed->end() || !results->is_array())
        throw SearchFailure(QStringLiteral("\"results\" is not a list"));
    return std::move(*parsed);
}

// A missing key, a non-object on either level and an absent inner key all give null, so callers
// that need the value check its type themselves.
Json inner(const Json &value, const char *key, const char *innerKey) {
    if (!value.is_object()) return Json();
    const auto it = value.find(key);
    if (it == value.end() || !it->is_object()) return Json();
    const auto in = it->find(innerKey);
    return in == it->end() ? Json() : *in;
}

Json member(const Json &value, const char *key) {
    if (!value.is_object()) return Json();
    const auto it = value.find(key);
    return it == value.end() ? Json() : *it;
}

// Unlike the lenient lookups above, this throws on a missing or non-integer value: 133 passes,
// 133.0 and "133" do not.
qint64 integer(const Json &body, const char *key) {
    const Json value = member(body, key);
    if (!value.is_number_integer())
        throw SearchFailure(QStringLiteral("\"") + QString::fromLatin1(key) + QStringLiteral("\" is not an integer"));
    return value.get<qint64>();
}

} // namespace

int UnsplashClient::timeoutMs() { return timeoutSetting(); }

// Zero or a negative value restores the default of 30000 ms.
void UnsplashClient::setTimeoutForTests(int ms) { timeoutSetting() = ms > 0 ? ms : kDefaultTimeoutMs; }

UnsplashClient::SearchPage UnsplashClient::parseSearchPage(const QByteArray &body) {
    const Json parsed = resultsBody(body);
    SearchPage out;
    out.total = integer(parsed, "total");
    out.totalPages = integer(parsed, "total_pages");
    for (const Json &photo : parsed["results"]) {
        if (!photo.is_object()) throw SearchFailure(QStringLiteral("a result is not an object"));
        Json description = member(photo, "description");
        // The fallback applies to an absent or null description, not to an empty one: null with an
        // alt_description of "a cat" gives "a cat", and two nulls give "". The other fields stay
        // null when missing.
        if (description.is_null()) description = member(photo, "alt_description");
        if (description.is_null()) description = "";
        Json hit = Json::object();
        hit["id"] = member(photo, "id");
        hit["thumb"] = inner(photo, "urls", "thumb");
        hit["small"] = inner(photo, "urls", "small");
        hit["regular"] = inner(photo, "urls", "regular");
        hit["description"] = std::move(description);
        hit["user"] = inner(photo, "user", "name");
        out.hits.push_back(std::move(hit));
    }
    return out;
}

std::optional<QString> UnsplashClient::pickRegularUrl(const QByteArray &body, double fraction) {
    const Json parsed = resultsBody(body);
    const Json &results = parsed["results"];
    if (results.empty()) return std::nullopt;
    // With 10 results, 0.55 gives floor(5.5) = 5, and 1.0 gives 10, which the next line lowers to
    // 9. The list is not empty here, so size() - 1 cannot wrap.
    size_t index = size_t(std::floor(std::clamp(fraction, 0.0, 1.0) * double(results.size())));
    if (index >= results.size()) index = results.size() - 1;
    const Json url = inner(results[index], "urls", "regular");
    if (!url.is_string()) throw SearchFailure(QStringLiteral("the picked result has no urls.regular"));
    return toQString(url.get<std::string>());
}

QCoro::Task<std::optional<QString>> UnsplashClient::randomPhotoUrl(QString keywords, QString accessKey,
                                                                   std::function<double()> pick) {
    // A missing key or host counts as no picture and returns without a request or a log line.
    if (accessKey.isEmpty() || ImageSearchTool::apiHost().isEmpty()) co_return std::nullopt;
    try {
        const QByteArray target = QByteArrayLiteral("/search/photos?page=1&query=") +
                                  ImageSearchTool::encodeUriComponent(keywords) + QByteArrayLiteral("&client_id=") +
                                  ImageSearchTool::encodeUriComponent(accessKey);
        const Reply reply = co_await get(target, accessKey);
        // get() has already thrown for statuses outside 2xx, so this turns away the remaining
        // ones, such as 204.
        if (reply.status != 200) throw SearchFailure(QStringLiteral("HTTP ") + QString::number(reply.status));
        // pick is called only once a 200 reply is in; without it the fraction is 0.0, which takes
        // the first result.
        co_return pickRegularUrl(reply.body, pick ? pick() : 0.0);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsGenerationService - 获取Unsplash图片失败: ") +
                                  redactSecrets(QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<UnsplashClient::SearchPage> UnsplashClient::searchPhotos(QString query, int page, QString accessKey) {
    if (accessKey.isEmpty()) throw SearchFailure(L("未配置Unsplash密钥", "no Unsplash key is configured"));
    const QByteArray target = QByteArrayLiteral("/search/photos?page=") + QByteArray::number(page) +
                              QByteArrayLiteral("&per_page=20&lang=zh-Hans&query=") +
                              ImageSearchTool::encodeUriComponent(query) + QByteArrayLiteral("&client_id=") +
                              ImageSearchTool::encodeUriComponent(accessKey);
    const Reply reply = co_await get(target, accessKey);
    // Reached for a 2xx other than 200: the caller gets a page without hits that carries the
    // status, and the body is not parsed.
    if (reply.status != 200) {
        SearchPage other;
        other.status = reply.status;
        co_return other;
    }
    co_return parseSearchPage(reply.body);
}
