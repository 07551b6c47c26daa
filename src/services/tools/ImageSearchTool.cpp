/*
 * Turns a keyword query into one HTTP request for photos, and the JSON reply into a readable
 * message plus a list of image records. Both factories build the same tool definition and end in
 * search; they differ in whether the access key is captured or read from storage at each call.
 * search checks the arguments and host, sends the request, then examines status, transport error
 * and body shape in that order. Exceptions thrown on the way are caught there and come back as an
 * object with "error" and "success" false. The host override is shared state, which apiHost
 * prefers to the deployment value.
 */
#include "services/tools/ImageSearchTool.h"

#include "core/Deployment.h"
#include "core/OutsideJson.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageService.h"
#include "services/tools/ToolArgs.h"
#include "services/tools/ToolSchema.h"

#include <QCoro/QCoroSignal>
#include <optional>
#include <stdexcept>

namespace {

constexpr int kTimeoutMs = 30000;

// Holds the replacement host. An absent value, not an empty string, means that the deployment's
// host applies.
std::optional<QString> &hostOverride() {
    static std::optional<QString> host;
    return host;
}

Json failure(const QString &error) {
    Json out = Json::object();
    out["error"] = fromQString(error);
    out["success"] = false;
    return out;
}

QString searchFailed() { return L("图片搜索失败：", "Image search failed: "); }

// A failure whose text holds neither the address nor the key.
class SearchFailure : public std::runtime_error {
public:
    explicit SearchFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The value of a photo's key, or of a key inside one of its maps; null when absent.
Json field(const Json &photo, const char *key, const char *inner = nullptr) {
    // Each missing step yields null instead of a throw: outer key absent, outer value not an
    // object, inner key absent. For {"urls": {"thumb": "t"}}, asking for urls and regular gives
    // null, while urls and thumb gives "t".
    const auto it = photo.find(key);
    if (it == photo.end()) return Json();
    if (!inner) return *it;
    if (!it->is_object()) return Json();
    const auto in = it->find(inner);
    return in == it->end() ? Json() : *in;
}

QString textOf(const Json &value) {
    // Strings are taken directly because dump would put quotes around them; a number such as 42
    // becomes "42", and null becomes empty text.
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_null()) return {};
    return toQString(value.dump());
}

Json imageOf(const Json &photo) {
    if (!photo.is_object()) throw SearchFailure(QStringLiteral("a result is not an object"));
    // A description that is present but null is treated like an absent one, so alt_description is
    // tried in both cases. An empty string is kept and stops the fallback.
    Json description = field(photo, "description");
    if (description.is_null()) description = field(photo, "alt_description");
    if (description.is_null()) description = "";
    Json image = Json::object();
    image["id"] = field(photo, "id");
    image["url"] = field(photo, "urls", "regular");
    image["thumb_url"] = field(photo, "urls", "thumb");
    image["description"] = description;
    image["author"] = field(photo, "user", "name");
    // The profile link sits three levels deep (user, links, html), one more than field can follow,
    // so user is taken out first. Without a user object the link stays null.
    const Json user = field(photo, "user");
    Json authorUrl;
    if (user.is_object()) authorUrl = field(user, "links", "html");
    image["author_url"] = authorUrl;
    image["download_url"] = field(photo, "links", "download_location");
    return image;
}

} // namespace

QString ImageSearchTool::apiHost() {
    if (hostOverride()) return *hostOverride();
    return Deployment::value("unsplash_api_host");
}

void ImageSearchTool::setApiHostForTests(const QString &host) {
    // An empty host drops the override rather than installing an empty one, so apiHost goes back
    // to the deployment.
    if (host.isEmpty()) hostOverride().reset();
    else hostOverride() = host;
}

QByteArray ImageSearchTool::encodeUriComponent(const QString &text) {
    // Qt already leaves letters, digits, hyphen, dot, underscore and tilde alone; the list adds
    // the remaining marks. Escaping "&" matters because the result is placed between other
    // parameters: "a&b c" becomes "a%26b%20c" and stays one value.
    return text.toUtf8().toPercentEncoding(QByteArrayLiteral("!~*'()"));
}

QByteArray ImageSearchTool::searchTarget(const QString &query, qint64 count, const QString &accessKey) {
    return QByteArrayLiteral("/search/photos?page=1&per_page=") + QByteArray::number(count) +
           QByteArrayLiteral("&lang=zh-Hans&query=") + encodeUriComponent(query) + QByteArrayLiteral("&client_id=") +
           encodeUriComponent(accessKey);
}

ToolDefinition ImageSearchTool::createUnsplashSearchTool(const QString &accessKey) {
    using ToolSchema::property;
    ToolDefinition tool;
    tool.name = QStringLiteral("search_unsplash_images");
    tool.description = L("搜索Unsplash高质量图片", "Search high-quality images from Unsplash");
    Json props = Json::object();
    props["query"] = property("string", L("搜索关键词，用于查找相关图片", "Search keywords to find related images"));
    Json limits = Json::object();
    limits["minimum"] = 1;
    limits["maximum"] = 10;
    limits["default"] = 3;
    props["count"] = property("integer",
                              L("返回图片数量（1-10张，默认3张）", "Number of images to return (1-10, default 3)"),
                              Json::object(), limits);
    tool.argumentSchema = ToolSchema::object(std::move(props), {QStringLiteral("query")});
    tool.binding = Json{{"creator", "search_unsplash_images"}};
    // This lambda is not a coroutine: it copies the key into search's own parameter, so the
    // running task does not depend on the lambda staying alive.
    tool.handler = [accessKey](Json args) { return search(std::move(args), accessKey); };
    return tool;
}

ToolDefinition ImageSearchTool::createStoredKeySearchTool() {
    ToolDefinition tool = createUnsplashSearchTool(QString());
    // Replaces the handler built above and keeps the rest of the definition. This lambda is itself
    // a coroutine and captures nothing, since captures would live in the closure and not in the
    // coroutine's frame.
    tool.handler = [](Json args) -> QCoro::Task<Json> {
        QString key;
        try {
            StorageService storage(Preferences::instance());
            key = co_await storage.moments().getMomentsUnsplashAccessKey();
        } catch (const std::exception &e) {
            // Covers the key lookup alone; search stays outside this try because it reports its
            // own failures with the same prefix.
            co_return failure(searchFailed() + ToolArgs::failureText(e));
        }
        co_return co_await search(std::move(args), key);
    };
    return tool;
}

QCoro::Task<Json> ImageSearchTool::search(Json args, QString accessKey) {
    try {
        const QString query = ToolArgs::requiredText(args, "query");
        const qint64 count = ToolArgs::integer(args, "count").value_or(3);
        // A query of blanks is refused, but a usable one is sent and echoed back untrimmed.
        if (query.trimmed().isEmpty()) co_return failure(L("搜索关键词不能为空", "Search keywords cannot be empty"));
        if (count < 0) throw SearchFailure(QStringLiteral("count must not be negative"));
        const QString host = apiHost();
        if (host.isEmpty()) throw SearchFailure(L("未配置图片搜索服务地址", "no image search address is configured"));

        HttpRequest request;
        // The target is already percent-encoded, so the address is parsed as encoded text. The
        // target also starts with a slash, so the host is written without one at its end.
        request.url = QUrl::fromEncoded(host.toUtf8() + searchTarget(query, count, accessKey), QUrl::StrictMode);
        request.timeoutMs = kTimeoutMs;
        if (!request.url.isValid() || !Http::isAllowedUrl(request.url))
            throw SearchFailure(L("图片搜索服务地址无效", "the image search address is not valid"));
        HttpCallPtr call(new HttpCall(std::move(request)));
        call->start();
        // The call may already be finished when start returns; waiting then for a signal that has
        // been emitted would suspend the task for good.
        if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
        // A status is reported ahead of the kind of error, so an error status of 403 gives "HTTP
        // 403". When both statuses are 0 the decision is left to the error check below.
        if (call->errorStatus() != 0 || (call->status() != 0 && call->status() != 200)) {
            const int status = call->errorStatus() != 0 ? call->errorStatus() : call->status();
            co_return failure(L("Unsplash API请求失败：HTTP ", "Unsplash API request failed: HTTP ") +
                              QString::number(status));
        }
        if (call->error()) {
            if (call->timedOut()) throw SearchFailure(L("连接超时", "Connection timeout"));
            if (call->connectionFailed()) throw SearchFailure(L("网络连接错误", "Connection error"));
            throw SearchFailure(L("请求失败", "Request failed"));
        }
        QString parseError;
        const auto body = parseOutsideJson(call->response().body, OutsideJson::kMaxTextBytes, &parseError);
        if (!body) throw SearchFailure(L("响应不是 JSON: ", "the response is not JSON: ") + parseError);
        if (!body->is_object()) throw SearchFailure(QStringLiteral("the response is not an object"));
        const auto results = body->find("results");
        if (results == body->end() || !results->is_array())
            throw SearchFailure(QStringLiteral("\"results\" is not a list"));
        const auto totalIt = body->find("total");
        // The total is required even when the list is empty, so this check comes before the empty
        // branch.
        if (totalIt == body->end() || !totalIt->is_number_integer())
            throw SearchFailure(QStringLiteral("\"total\" is not an integer"));
        const qint64 total = totalIt->get<qint64>();

        if (results->empty()) {
            Json out = Json::object();
            out["message"] = fromQString(L("未找到与\"", "No images found for \"") + query + L("\"相关的图片", "\""));
            out["images"] = Json::array();
            out["total"] = 0;
            out["query"] = fromQString(query);
            out["success"] = true;
            co_return out;
        }
        Json images = Json::array();
        for (const Json &photo : *results) {
            // The list is cut to count even if the service sends more: with count 3 and five
            // results, the last two are not examined. An examined result that is not an object
            // makes imageOf throw and fails the whole search.
            if (qint64(images.size()) >= count) break;
            images.push_back(imageOf(photo));
        }
        QStringList blocks;
        for (const Json &image : images) {
            // imageOf sets each key read here, if only to null, as reading by key from a const
            // object requires. The substitute title goes into the message alone; the record keeps
            // its empty description.
            QString description = textOf(image["description"]);
            if (description.isEmpty()) description = L("无标题图片", "Untitled Image");
            blocks << QStringLiteral("- ") + description + QStringLiteral("\n  ") + L("图片链接", "Image URL") +
                          QStringLiteral(": ") + textOf(image["url"]) + QStringLiteral("\n  ") + L("作者", "Author") +
                          QStringLiteral(": ") + textOf(image["author"]);
        }
        // The size must be read before images is moved into the result below. For 3 photos out of
        // 120 and the query cat, the English text begins "Found 3 images (total 120) - Search:
        // cat".
        const QString n = QString::number(images.size());
        const QString t = QString::number(total);
        QString message = L("找到", "Found ") + n + L("张图片（共", " images (total ") + t +
                          L("张）- 搜索关键词：", ") - Search: ") + query;
        if (!blocks.isEmpty()) message += QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n"));
        Json out = Json::object();
        out["message"] = fromQString(message);
        out["images"] = std::move(images);
        out["total"] = total;
        out["query"] = fromQString(query);
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(searchFailed() + ToolArgs::failureText(e));
    }
}
