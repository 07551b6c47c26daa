// The calculator, the calendar tools and the web page tool against a local server.

#include "ToolTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/http/HttpClient.h"
#include "services/tools/HtmlToMarkdown.h"
#include "services/tools/UtilityTools.h"
#include "services/tools/WebScrapeTool.h"

#include <QStringEncoder>
#include <zlib.h>

using namespace ToolTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// The window argument also selects the wrapper: in zlib, 15 writes a zlib header and 15 + 16 a
// gzip one.
QByteArray compress(const QByteArray &data, int window) {
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() depends on the settings made by deflateInit2(), so it comes after it. With
    // that much room a single deflate() call with Z_FINISH can write the whole stream.
    QByteArray out(int(deflateBound(&s, uLong(data.size()))) + 32, '\0');
    // zlib takes a non-const pointer here by default but does not write to the input.
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    // Cuts the buffer from its upper bound down to the bytes really written.
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

// The timeout is in seconds. These arguments go straight to scrape(), so a test may pass 1 to keep
// a wait short, although the schema of the tool asks for at least 5.
Json scrapeArgs(const QUrl &url, int timeout = 5) {
    Json args = Json::object();
    args["url"] = url.toString().toStdString();
    args["timeout"] = timeout;
    return args;
}
} // namespace

// Each test gets a web server of its own, started in init() and dropped in cleanup(), so routes
// and recorded requests do not carry over. Calculator and calendar tests call the tool handlers,
// while page tests call the scraper directly.
class TestUtilityTools : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_server;

    Json scrape(const Json &args) { return TestKit::wait(WebScrapeTool::scrape(args)); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        // Error messages are compared in English below.
        QVERIFY(TestKit::switchLanguage("en"));
        HttpSettings::reset();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    // Each row holds the arguments and the whole answer as text. That pins the order of the keys
    // and the number format too: integer arguments come back as 5.0 or 2.0.
    void calculator_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("answer");
        QTest::newRow("add")
            << R"({"operation":"add","a":2,"b":3})"
            << R"({"result":5.0,"expression":"2.0 + 3.0","operation":"add","operands":[2.0,3.0],"success":true})";
        // The root uses a alone, √9 = 3, but a b that was given is still listed among the
        // operands.
        QTest::newRow("sqrt keeps b")
            << R"({"operation":"sqrt","a":9,"b":4})"
            << R"({"result":3.0,"expression":"√9.0","operation":"sqrt","operands":[9.0,4.0],"success":true})";
        QTest::newRow("divide by 0")
            << R"({"operation":"divide","a":1,"b":0})"
            << R"({"error":"Calculation failed: Invalid argument(s): Divisor cannot be zero","success":false})";
        // Negative zero compares equal to zero, so it must be refused in the same way instead of
        // giving minus infinity.
        QTest::newRow("divide by -0")
            << R"({"operation":"divide","a":1,"b":-0.0})"
            << R"({"error":"Calculation failed: Invalid argument(s): Divisor cannot be zero","success":false})";
        // A missing b is an error for addition and is not taken as zero.
        QTest::newRow("add without b")
            << R"({"operation":"add","a":1})"
            << R"({"error":"Calculation failed: Invalid argument(s): Addition requires two numbers","success":false})";
        QTest::newRow("modulo")
            << R"({"operation":"modulo","a":1,"b":2})"
            << R"({"error":"Calculation failed: Invalid argument(s): Unsupported operation: modulo","success":false})";
        // 1e300 squared would be 1e600, beyond the largest double of about 1.8e308, so the result
        // is infinite. JSON has no number for that, hence an error instead of a result.
        QTest::newRow("overflow") << R"({"operation":"power","a":1e300,"b":2})"
                                  << R"({"error":"Calculation failed: result is not a finite number","success":false})";
    }
    void calculator() {
        QFETCH(QString, args);
        QFETCH(QString, answer);
        QCOMPARE(dump(call(UtilityTools::createCalculatorTool(), Json::parse(args.toStdString()))), answer);
    }

    // The string "5" is not converted to a number. Only the start of the message is checked, which
    // leaves the wording of the rest free.
    void calculatorNeedsNumbers() {
        const Json out = call(UtilityTools::createCalculatorTool(), parse(R"({"operation":"add","a":"5","b":1})"));
        QCOMPARE(dump(out["success"]), QStringLiteral("false"));
        QVERIFY(str(out, "error").startsWith(QStringLiteral("Calculation failed: ")));
    }

    void calendarsAreUnavailable_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    // The text is the same under both languages, so it must not go through localization. All three
    // calendar tools give it, even when handed an argument.
    void calendarsAreUnavailable() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        const QString expected = QStringLiteral(
            R"({"error":"Calendar integration is not available on desktop platforms. This feature is only supported on Android and iOS.","success":false})");
        for (const ToolDefinition &tool :
             {UtilityTools::createCalendarReadTool(), UtilityTools::createCalendarWriteTool(),
              UtilityTools::createListCalendarsTool()})
            QCOMPARE(dump(call(tool, parse(R"({"title":"x"})"))), expected);
    }

    void invalidUrlsSendNothing_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("ftp") << "ftp://h";
        QTest::newRow("no scheme") << "h/x";
        // Begins with "http" without being that scheme, so a check of the first four letters would
        // let it through.
        QTest::newRow("httpx") << "httpx://h";
    }
    // The answer has to come from the format check: no timeout is passed, and the server must have
    // seen no request.
    void invalidUrlsSendNothing() {
        QFETCH(QString, url);
        Json args = Json::object();
        args["url"] = url.toStdString();
        QCOMPARE(
            dump(scrape(args)),
            QStringLiteral(R"({"error":"Invalid URL format, please provide a valid HTTP/HTTPS URL","success":false})"));
        QCOMPARE(m_server->requests().size(), 0);
    }

    // The two statuses are reported differently. 404 comes out as a failed scrape, while 204, a
    // success status without a page, gets a message of its own and a status_code field.
    void statusAnswers() {
        m_server->on("GET", "/missing", Response::withStatus(404, "gone"));
        m_server->on("GET", "/empty", Response::withStatus(204));
        QCOMPARE(str(scrape(scrapeArgs(m_server->url("/missing"))), "error"),
                 QStringLiteral("Web scraping failed: HTTP error 404"));
        QCOMPARE(dump(scrape(scrapeArgs(m_server->url("/empty")))),
                 QStringLiteral(R"({"error":"HTTP request failed, status code: 204","status_code":204,"success":false})"));
    }

    // The second server listens on another port, so the redirect leaves the origin of the first
    // request. It has to be started before its URL, port included, can go into the Location
    // header.
    void followsRedirectToAnotherPort() {
        FakeHttpServer other;
        QVERIFY(other.start());
        other.on("GET", "/page", Response::text("<h1>Far</h1>", 200, "text/html"));
        Response redirect = Response::withStatus(302);
        redirect.header("Location", other.url("/page").toString().toUtf8());
        m_server->on("GET", "/start", redirect);
        const Json out = scrape(scrapeArgs(m_server->url("/start")));
        QCOMPARE(str(out, "content"), QStringLiteral("# Far"));
    }

    // A server that never answers gives the connection message; one that sends the first part of a
    // page and then pauses beyond the one-second limit gives the receive message.
    void timeouts() {
        m_server->on("GET", "/silent", Response::held());
        Response stall = Response::text({}, 200, "text/html");
        stall.streamed({"<p>a", "b</p>"}, 3000);
        m_server->on("GET", "/stall", stall);
        QCOMPARE(str(scrape(scrapeArgs(m_server->url("/silent"), 1)), "error"),
                 QStringLiteral("Web scraping failed: Connection timeout"));
        QCOMPARE(str(scrape(scrapeArgs(m_server->url("/stall"), 1)), "error"),
                 QStringLiteral("Web scraping failed: Receive timeout"));
    }

    void refusesLargePages() {
        Response big = Response::text({}, 200, "text/html");
        // Eleven parts of 1,048,576 bytes make 11,534,336 bytes, just past the limit. The timeout
        // of 20 seconds used below leaves time for the size check to end the transfer first.
        big.streamed(QList<QByteArray>(11, QByteArray(1024 * 1024, 'a')), 1);
        m_server->on("GET", "/big", big);
        QCOMPARE(str(scrape(scrapeArgs(m_server->url("/big"), 20)), "error"),
                 QStringLiteral("Web scraping failed: response larger than 10 MB"));
    }

    // An empty encoding means that no Content-Encoding header is sent. The content column holds
    // the text expected after decompression, character decoding and conversion.
    void decodesPages_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("content");
        const QByteArray page = "<html><head><title>T</title></head><body><p>Hello</p></body></html>";
        QTest::newRow("gzip") << compress(page, 15 + 16) << QByteArray("gzip") << QByteArray("text/html") << "Hello";
        // In HTTP, "deflate" means data in the zlib wrapper, hence a window of 15 with nothing
        // added.
        QTest::newRow("deflate") << compress(page, 15) << QByteArray("deflate") << QByteArray("text/html") << "Hello";
        QStringEncoder gbk("GBK");
        // Two characters take four bytes in GBK and six in UTF-8. The charset is given only in the
        // content type, so a scraper that ignored it would return garbled text.
        const QByteArray chinese = gbk.encode(QStringLiteral("<p>你好</p>"));
        QTest::newRow("gbk") << chinese << QByteArray() << QByteArray("text/html; charset=GBK") << "你好";
        // A JSON body must come through unchanged.
        QTest::newRow("json type") << QByteArray(R"({"a":1})") << QByteArray() << QByteArray("application/json")
                                   << R"({"a":1})";
    }
    // Checks the request as well as the answer, so the headers are verified for each row.
    void decodesPages() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, type);
        QFETCH(QString, content);
        Response r = Response::text(body, 200, type);
        if (!encoding.isEmpty()) r.header("Content-Encoding", encoding);
        m_server->on("GET", "/p", r);
        const Json out = scrape(scrapeArgs(m_server->url("/p")));
        QCOMPARE(str(out, "content"), content);
        const auto request = m_server->lastRequest();
        // The header offers just the two encodings that the compressed rows prove can be read.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("gzip, deflate"));
        // This value is fixed: it lists Chinese first although init() switched the application to
        // English.
        QCOMPARE(request.header("Accept-Language"), QByteArray("zh-CN,zh;q=0.9,en;q=0.8"));
        QVERIFY(request.header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
        QVERIFY(request.header("Accept").startsWith("text/html,application/xhtml+xml"));
    }

    // Covers the shape of a successful answer and the tidying of title and content.
    void successKeysAndTitle() {
        const QByteArray page = "<html><head><title>\n  The <b>big</b>\n day </title></head><body><h2>Sub</h2>"
                                "<p>one</p><br><br><br><br><br><p>two</p><script>var x = 1;</script></body></html>";
        m_server->on("GET", "/t", Response::text(page, 200, "text/html"));
        const Json out = scrape(scrapeArgs(m_server->url("/t")));
        QStringList keys;
        for (auto it = out.begin(); it != out.end(); ++it) keys << QString::fromStdString(it.key());
        // The list is filled by iterating over the answer, so this pins the order of the keys too.
        QCOMPARE(keys, (QStringList{"url", "title", "content", "content_length", "original_html_length", "timestamp",
                                    "success"}));
        // Tags inside the title are dropped and its ends trimmed, but the inner line break and the
        // space after it stay.
        QCOMPARE(str(out, "title"), QStringLiteral("The big\n day"));
        QVERIFY2(!str(out, "content").contains(QStringLiteral("var x")), qPrintable(str(out, "content")));
        // Five <br> in a row would leave a run of empty lines; three line breaks together must not
        // remain.
        QVERIFY2(!str(out, "content").contains(QStringLiteral("\n\n\n")), qPrintable(str(out, "content")));
        // The length is that of the page as served, before scripts and tags are removed.
        QCOMPARE(out["original_html_length"].get<int>(), int(page.size()));
    }

    // Six line breaks shrink to two, which is one blank line, and the outer spaces go.
    void cleanMarkdownKeepsOneBlankLine() {
        QCOMPARE(WebScrapeTool::cleanMarkdown(QStringLiteral(" a\n\n\n\n\n\nb ")), QStringLiteral("a\n\nb"));
    }

    // Each row gives one piece of HTML with its expected text in the extraction style and in the
    // default style.
    void converterStyles_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("extracted");
        QTest::addColumn<QString>("plain");
        // The default style underlines the heading with as many signs as the title has letters,
        // here five.
        QTest::newRow("h1") << "<h1>Title</h1>"
                            << "# Title"
                            << "Title\n=====";
        // Underlined headings exist for levels one and two only, so both styles use number signs
        // here.
        QTest::newRow("h3") << "<h3>Small</h3>"
                            << "### Small"
                            << "### Small";
        // The marker is padded to four columns; the styles differ just in the marker itself.
        QTest::newRow("list") << "<ul><li>a</li><li>b</li></ul>"
                              << "-   a\n-   b"
                              << "*   a\n*   b";
        QTest::newRow("ordered") << "<ol><li>a</li><li>b</li></ol>"
                                 << "1.  a\n2.  b"
                                 << "1.  a\n2.  b";
        // The extraction style fences the block, the default style indents each line by four
        // spaces.
        QTest::newRow("code") << "<pre><code>x = 1\ny</code></pre>"
                              << "```\nx = 1\ny\n```"
                              << "    x = 1\n    y";
        QTest::newRow("emphasis") << "<p><em>a</em> <strong>b</strong></p>"
                                  << "*a* **b**"
                                  << "_a_ **b**";
        QTest::newRow("link") << "<p><a href=\"https://x.org/\">X</a></p>"
                              << "[X](https://x.org/)"
                              << "[X](https://x.org/)";
        // The contents of style elements and comments must vanish without leaving blank lines
        // behind.
        QTest::newRow("no comments or styles") << "<style>p{}</style><!-- c --><p>t</p>"
                                               << "t"
                                               << "t";
    }
    void converterStyles() {
        QFETCH(QString, html);
        QFETCH(QString, extracted);
        QFETCH(QString, plain);
        QCOMPARE(HtmlToMarkdown::convert(html, HtmlToMarkdown::extractStyle()), extracted);
        QCOMPARE(HtmlToMarkdown::convert(html, HtmlToMarkdown::defaultStyle()), plain);
    }
};

KOVRA_TEST_MAIN(TestUtilityTools)
#include "tst_utility_tools.moc"
