/*
 * Fetches a web page and returns its title and its text as Markdown. scrape() checks the URL,
 * streams the body into a shared buffer under a size cap, waits for the call to finish, and then
 * inflates, decodes and converts what arrived, in that order. Each failure along the way becomes
 * an object with error and success false, so callers need not catch the ordinary errors. The
 * static helpers hold no state apart from their precompiled patterns and can be used on their own.
 */
#include "services/tools/WebScrapeTool.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/http/HttpClient.h"
#include "services/tools/HtmlToMarkdown.h"
#include "services/tools/ToolArgs.h"
#include "services/tools/ToolSchema.h"

#include <QCoro/QCoroSignal>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <memory>
#include <zlib.h>

namespace {

// 10,485,760 bytes. The cap is applied twice: to the body as received and again to its inflated
// form. A body of exactly this size is still accepted.
constexpr qint64 kMaxBody = 10LL * 1024 * 1024;

Json failure(const QString &error) {
    Json out = Json::object();
    out["error"] = fromQString(error);
    out["success"] = false;
    return out;
}

QString scrapeFailed() { return L("网页抓取失败: ", "Web scraping failed: "); }

QString tooLarge() { return L("响应超过 10 MB", "response larger than 10 MB"); }

// Header names are compared without regard to case, as HTTP requires, and the first match wins. An
// absent header gives an empty array, which the callers read as no compression or no declared
// charset.
QByteArray headerOf(const HttpHeaderList &headers, const QByteArray &name) {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Takes the charset from the header value: text/html; charset="gbk" captures gbk without its
// quotes. A missing charset, or a name QStringDecoder does not know, falls back to UTF-8. A
// charset declared inside the page's own markup is not consulted.
QString decodeText(const QByteArray &bytes, const QByteArray &contentType) {
    static const QRegularExpression charsetPattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const auto match = charsetPattern.match(QString::fromLatin1(contentType));
    if (match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// What the data handler and the waiting coroutine share. Both hold it through a shared_ptr, so the
// buffer exists for as long as either of them may touch it.
struct ScrapeState {
    QByteArray body;
    bool tooLarge = false;
};

} // namespace

qint64 WebScrapeTool::maxBodyBytes() { return kMaxBody; }

ToolDefinition WebScrapeTool::createWebScrapingTool() {
    using ToolSchema::property;
    ToolDefinition tool;
    tool.name = QStringLiteral("scrape_webpage");
    tool.description = L("抓取指定网页的内容并转换为 Markdown 格式",
                         "Scrape the content of a specified web page and convert it to Markdown format");
    Json props = Json::object();
    props["url"] = property("string", L("要抓取的网页 URL", "The URL of the web page to scrape"), Json::object(),
                            Json{{"format", "uri"}});
    // The range and default are only advertised here. scrape() supplies its own default of 15 and
    // applies a wider clamp, so the two defaults have to be changed together.
    Json limits = Json::object();
    limits["minimum"] = 5;
    limits["maximum"] = 60;
    limits["default"] = 15;
    props["timeout"] = property("integer", L("请求超时时间（秒）", "Request timeout (in seconds)"), Json::object(),
                                limits);
    props["extract_main_content"] = property("boolean",
                                             L("是否尝试提取主要内容（过滤导航、广告等）",
                                               "Whether to try to extract the main content (filter out navigation, "
                                               "ads, etc.)"),
                                             Json::object(), Json{{"default", true}});
    tool.argumentSchema = ToolSchema::object(std::move(props), {"url"});
    tool.binding = Json{{"creator", "scrape_webpage"}};
    tool.handler = &WebScrapeTool::scrape;
    return tool;
}

// The match is non-greedy and crosses line breaks, so it ends at the first closing title tag even
// when the title spans several lines. Tags nested in the title are removed and the outer
// whitespace is trimmed. A page without a title gives an empty string, not a failure.
QString WebScrapeTool::extractTitle(const QString &html) {
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const auto match = title.match(html);
    if (!match.hasMatch()) return {};
    QString text = match.captured(1);
    text.remove(tag);
    return text.trimmed();
}

// Three or more line breaks in a row shrink to two, so at most one blank line separates blocks.
// Two breaks are left as they are.
QString WebScrapeTool::cleanMarkdown(const QString &markdown) {
    static const QRegularExpression breaks(QStringLiteral("\n{3,}"));
    QString out = markdown;
    out.replace(breaks, QStringLiteral("\n\n"));
    return out.trimmed();
}

std::optional<QByteArray> WebScrapeTool::inflate(const QByteArray &body, bool gzip, qint64 limit) {
    // gzip: the gzip wrapper; deflate: the zlib wrapper, else (as some servers send) raw.
    const QList<int> windows = gzip ? QList<int>{15 + 16} : QList<int>{15, -15};
    // Each attempt sets up a new stream and an empty output, so bytes from a failed zlib attempt
    // cannot mix with the raw attempt that follows.
    for (const int window : windows) {
        z_stream stream{};
        if (inflateInit2(&stream, window) != Z_OK) return std::nullopt;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
        stream.avail_in = uInt(body.size());
        QByteArray out;
        char buffer[64 * 1024];
        int rc = Z_OK;
        bool over = false;
        while (rc == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            rc = ::inflate(&stream, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) break;
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
            // Tested after every buffer, so the output never grows beyond the limit plus 64 KiB,
            // however strongly the body was compressed.
            if (out.size() > limit) {
                over = true;
                break;
            }
            // All input is consumed and the buffer was not filled, so zlib has nothing left to
            // hand out. With a full buffer more output may be pending, and the loop goes round
            // again.
            if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
        }
        inflateEnd(&stream);
        // Exceeding the limit is final: the next window is not tried, since the format was
        // evidently right.
        if (over) return std::nullopt;
        // Input that runs out while zlib still reports Z_OK is accepted too, with the bytes
        // inflated so far. Any other outcome moves on to the next window, if there is one.
        if (rc == Z_STREAM_END || (rc == Z_OK && stream.avail_in == 0)) return out;
    }
    return std::nullopt;
}

// The arguments are taken by value because the coroutine suspends during the download and the
// conversion, when a reference to the caller's object could dangle.
QCoro::Task<Json> WebScrapeTool::scrape(Json args) {
    try {
        const QString url = ToolArgs::requiredText(args, "url");
        const qint64 timeout = ToolArgs::integer(args, "timeout").value_or(15);
        const bool extract = ToolArgs::boolean(args, "extract_main_content").value_or(true);

        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        // A valid URL alone is not enough: ftp addresses and relative paths parse as well, so the
        // scheme and a non-empty host are checked too.
        if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            parsed.host().isEmpty())
            co_return failure(L("URL 格式无效，请提供有效的 HTTP/HTTPS URL",
                                "Invalid URL format, please provide a valid HTTP/HTTPS URL"));

        HttpRequest request;
        request.url = parsed;
        request.headers = {
            {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/91.0.4472.124 Safari/537.36"},
            {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
            {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
            {"Accept-Encoding", "gzip, deflate"},
        };
        // Clamping happens in 64 bits before the multiplication, so the product fits an int: the
        // upper end is 86,400 s, or 86,400,000 ms. Zero and negative timeouts become one second.
        request.timeoutMs = int(std::clamp<qint64>(timeout, 1, 24 * 3600) * 1000);
        request.anyOriginRedirects = 5;

        auto state = std::make_shared<ScrapeState>();
        HttpCallPtr call(new HttpCall(std::move(request)));
        // A QPointer turns null when the call is deleted, and it lets the handler refer to the
        // call without owning it.
        QPointer<HttpCall> guard(call.get());
        call->setDataHandler([state, guard](QByteArrayView bytes) {
            if (state->tooLarge) return;
            // Checked before appending, so the buffer stays within the cap. The flag is set before
            // the call is failed, and it makes later chunks return at once.
            if (state->body.size() + bytes.size() > kMaxBody) {
                state->tooLarge = true;
                state->body.clear();
                if (guard) guard->fail(tooLarge());
                return;
            }
            state->body.append(bytes.data(), bytes.size());
        });
        call->start();
        // The call may already have finished inside start(). Waiting then for a signal that has
        // been emitted would suspend the coroutine for good.
        if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);

        // Comes before the general error branch so that the answer names the size limit itself.
        if (state->tooLarge) co_return failure(scrapeFailed() + tooLarge());
        if (call->error()) {
            QString word;
            if (call->timedOut())
                word = call->status() == 0 ? L("连接超时", "Connection timeout") : L("接收数据超时", "Receive timeout");
            else if (call->errorStatus() != 0)
                word = L("HTTP 错误 ", "HTTP error ") + QString::number(call->errorStatus());
            else if (call->connectionFailed()) word = L("网络连接错误", "Connection error");
            else word = call->error()->isEmpty() ? L("未知错误", "Unknown error") : *call->error();
            co_return failure(scrapeFailed() + word);
        }
        const int status = call->status();
        // Only 200 counts as a page; other success codes such as 204 are reported as failures too,
        // with the code in status_code.
        if (status != 200) {
            Json out = Json::object();
            out["error"] = fromQString(L("HTTP 请求失败，状态码: ", "HTTP request failed, status code: ") +
                                       QString::number(status));
            out["status_code"] = status;
            out["success"] = false;
            co_return out;
        }
        const HttpHeaderList headers = call->headers();
        QByteArray body = std::move(state->body);
        const QByteArray encoding = headerOf(headers, "Content-Encoding").trimmed().toLower();
        // Other values of Content-Encoding leave the body as it was received. Both gzip names
        // select the gzip wrapper in inflate().
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
            const auto inflated = inflate(body, encoding != "deflate", kMaxBody);
            if (!inflated)
                co_return failure(scrapeFailed() + L("无法解压响应内容", "the compressed response cannot be decoded"));
            body = *inflated;
        }
        const QString html = decodeText(body, headerOf(headers, "Content-Type"));
        const QString markdown = cleanMarkdown(co_await HtmlToMarkdown::convertAsync(
            html, extract ? HtmlToMarkdown::extractStyle() : HtmlToMarkdown::defaultStyle()));
        Json out = Json::object();
        // This is the address as requested, even if redirects led elsewhere.
        out["url"] = fromQString(url);
        out["title"] = fromQString(extractTitle(html));
        out["content"] = fromQString(markdown);
        // Both lengths count UTF-16 units of the decoded text, not bytes: a Chinese character that
        // takes three bytes in UTF-8 counts as one.
        out["content_length"] = markdown.size();
        out["original_html_length"] = html.size();
        out["timestamp"] = fromQString(Clock::nowText());
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(scrapeFailed() + ToolArgs::failureText(e));
    }
}
