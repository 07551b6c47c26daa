// search_unsplash_images: the request written by hand, the summary in both languages, the
// image objects, every failure, and the key kept out of every answer.

#include "ToolTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "services/tools/ImageSearchTool.h"

using namespace ToolTest;
using TestKit::wait;

namespace {

// Recognisable text that the tests look for in answers to prove the key does not appear there.
const QString kKey = QStringLiteral("K3y");
// Mixes a non-ASCII character, spaces and an ampersand, so both the URL encoding and the unescaped
// echo in the answer are exercised.
const QString kQuery = QStringLiteral("猫 & dog");

// The total of 57 differs from the two photos delivered, so a test can tell which number a text
// uses. The second photo has null for both descriptions to reach the untitled fallback.
QByteArray twoPhotos() {
    return R"({"total":57,"total_pages":19,"results":[
      {"id":"p1","description":"d1","alt_description":"alt1","urls":{"regular":"u1","thumb":"t1"},
       "user":{"name":"a1","links":{"html":"h1"}},"links":{"download_location":"dl1"}},
      {"id":"p2","description":null,"alt_description":null,"urls":{"regular":"u2","thumb":"t2"},
       "user":{"name":"a2","links":{"html":"h2"}},"links":{"download_location":"dl2"}}]})";
}

} // namespace

// One local HTTP server plays the image service for the whole class. Tests register a route, run
// the tool, and then check its answer, the recorded request, or both.
class TestImageSearchTool : public QObject {
    Q_OBJECT

    TestKit::FakeHttpServer m_server;

    Json run(const Json &args) { return call(ImageSearchTool::createUnsplashSearchTool(kKey), args); }
    // Searches the dumped form of the whole result, so a key nested in the message, the error or
    // an image object is found too.
    static void expectNoKey(const Json &result) { QVERIFY(!dump(result).contains(kKey)); }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
    }
    // Sets the host again for each test because failures and noAddressConfigured point it
    // elsewhere. Clearing the requests makes the counts and lastRequest refer to the current test.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_server.clearRoutes();
        m_server.clearRequests();
        ImageSearchTool::setApiHostForTests(m_server.baseUrl().toString());
    }
    // The host override is static, so it is taken back before the server member goes away with
    // this object.
    void cleanupTestCase() { ImageSearchTool::setApiHostForTests({}); }

    // Spells out the exact request target, including parameter order. The character 猫 becomes its
    // UTF-8 bytes %E7%8C%AB, each space %20 and the ampersand %26; left raw, the ampersand would
    // start a new parameter. Without a count the tool asks for 3 photos per page.
    void requestIsWrittenInOrder_data() {
        QTest::addColumn<Json>("args");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("no count") << Json{{"query", fromQString(kQuery)}}
                                  << QByteArray("/search/photos?page=1&per_page=3&lang=zh-Hans&query=%E7%8C%AB%20%26%20dog"
                                                "&client_id=K3y");
        QTest::newRow("count 20") << Json{{"query", fromQString(kQuery)}, {"count", 20}}
                                  << QByteArray("/search/photos?page=1&per_page=20&lang=zh-Hans&query=%E7%8C%AB%20%26%20dog"
                                                "&client_id=K3y");
    }
    // The tool's answer is ignored here; the server's record of the request is what counts, and
    // there must be exactly one.
    void requestIsWrittenInOrder() {
        QFETCH(Json, args);
        QFETCH(QByteArray, target);
        m_server.on("GET", "/search/photos", TestKit::Response::json(R"({"total":0,"results":[]})"));
        run(args);
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.lastRequest().target, target);
    }

    // The expected texts take 2 from the photos delivered and 57 from the reported total. The
    // second photo shows the translated untitled label, and the query appears in its original,
    // unencoded form.
    void twoPhotosInBothLanguages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << "en"
                            << "Found 2 images (total 57) - Search: 猫 & dog\n\n- d1\n  Image URL: u1\n  Author: a1\n\n"
                               "- Untitled Image\n  Image URL: u2\n  Author: a2";
        QTest::newRow("zh") << "zh"
                            << "找到2张图片（共57张）- 搜索关键词：猫 & dog\n\n- d1\n  图片链接: u1\n  作者: a1\n\n"
                               "- 无标题图片\n  图片链接: u2\n  作者: a2";
    }
    void twoPhotosInBothLanguages() {
        QFETCH(QString, language);
        QFETCH(QString, message);
        // Switches before the tool is built and run, since init has already chosen English.
        QVERIFY(TestKit::switchLanguage(language));
        m_server.on("GET", "/search/photos", TestKit::Response::json(twoPhotos()));
        const Json result = run(Json{{"query", fromQString(kQuery)}});
        QCOMPARE(toQString(result["message"].get<std::string>()), message);
        // A null description becomes an empty string in the image object, while the message for
        // the same photo uses the untitled label.
        QCOMPARE(dump(result["images"]),
                 QStringLiteral(R"([{"id":"p1","url":"u1","thumb_url":"t1","description":"d1","author":"a1",)"
                                R"("author_url":"h1","download_url":"dl1"},{"id":"p2","url":"u2","thumb_url":"t2",)"
                                R"("description":"","author":"a2","author_url":"h2","download_url":"dl2"}])"));
        // Comparing dumped text is stricter than comparing values: it would tell 57 from 57.0,
        // which compare as equal numbers.
        QCOMPARE(dump(result["total"]), dump(Json(57)));
        QCOMPARE(dump(result["query"]), dump(Json(fromQString(kQuery))));
        QCOMPARE(dump(result["success"]), dump(Json(true)));
        // Collects the keys in the order they are stored, so the order of the answer is checked
        // along with its content.
        QStringList keys;
        for (const auto &item : result.items()) keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"message", "images", "total", "query", "success"}));
        expectNoKey(result);
    }

    // The server sends two photos although one was asked for, so the tool itself has to cut the
    // list. The message then counts 1 image, while the total stays at 57.
    void countLimitsTheImages() {
        m_server.on("GET", "/search/photos", TestKit::Response::json(twoPhotos()));
        const Json result = run(Json{{"query", "x"}, {"count", 1}});
        QCOMPARE(int(result["images"].size()), 1);
        QVERIFY(toQString(result["message"].get<std::string>()).startsWith(QStringLiteral("Found 1 images (total 57)")));
    }

    void nothingFound_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << "en"
                            << "No images found for \"猫 & dog\"";
        QTest::newRow("zh") << "zh"
                            << "未找到与\"猫 & dog\"相关的图片";
    }
    // An empty result list is a success with its own message and an empty images array, not an
    // error.
    void nothingFound() {
        QFETCH(QString, language);
        QFETCH(QString, message);
        QVERIFY(TestKit::switchLanguage(language));
        m_server.on("GET", "/search/photos", TestKit::Response::json(R"({"total":0,"results":[]})"));
        const Json result = run(Json{{"query", fromQString(kQuery)}});
        QCOMPARE(dump(result), dump(Json{{"message", fromQString(message)},
                                         {"images", Json::array()},
                                         {"total", 0},
                                         {"query", fromQString(kQuery)},
                                         {"success", true}}));
    }

    // An expected error that ends in a colon and a space is treated as a prefix, because the
    // detail after it is left open. The other rows must match in full.
    void failures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("401") << "401"
                             << "Unsplash API request failed: HTTP 401";
        QTest::newRow("not json") << "text"
                                  << "Image search failed: ";
        // A total of 1.5 must be reported, not rounded or cut to a whole number.
        QTest::newRow("real total") << "total"
                                    << "Image search failed: \"total\" is not an integer";
        QTest::newRow("refused") << "refused"
                                 << "Image search failed: Connection error";
        QTest::newRow("blank") << "blank"
                               << "Search keywords cannot be empty";
        QTest::newRow("negative count") << "negative"
                                        << "Image search failed: ";
    }
    // Sets up one fault for each kind, runs the tool once, and checks the common shape of a
    // failure. The blank and negative kinds need no route, as their fault lies in the arguments.
    void failures() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // The 401 body repeats the key on purpose. The expected error holds the status alone, and
        // expectNoKey confirms that the body's text was not passed on.
        if (kind == QLatin1String("401"))
            m_server.on("GET", "/search/photos", TestKit::Response::json(R"({"errors":["OAuth error: K3y"]})", 401));
        else if (kind == QLatin1String("text"))
            m_server.on("GET", "/search/photos", TestKit::Response::text("not json"));
        else if (kind == QLatin1String("total"))
            m_server.on("GET", "/search/photos", TestKit::Response::json(R"({"total":1.5,"results":[]})"));
        // A second server is used so that stopping it leaves the shared one running for later
        // tests.
        TestKit::FakeHttpServer closed;
        // Starting the server yields an address with a real port; stopping it again leaves that
        // port without a listener, so the connection is refused at once and no timeout is needed.
        if (kind == QLatin1String("refused")) {
            QVERIFY(closed.start());
            const QString host = closed.baseUrl().toString();
            closed.stop();
            ImageSearchTool::setApiHostForTests(host);
        }
        Json args = Json{{"query", kind == QLatin1String("blank") ? "  " : "cats"}};
        if (kind == QLatin1String("negative")) args["count"] = -1;
        const Json result = run(args);
        QCOMPARE(dump(result["success"]), dump(Json(false)));
        // Two entries mean success and error alone, so no partial images or total accompany a
        // failure.
        QCOMPARE(int(result.size()), 2);
        const QString text = toQString(result["error"].get<std::string>());
        // For a prefix row the text must also be longer than the prefix, so an error with no
        // detail after the colon fails.
        QVERIFY2(error.endsWith(QLatin1String(": ")) ? text.startsWith(error) && text.size() > error.size()
                                                     : text == error,
                 qPrintable(text));
        expectNoKey(result);
    }

    // Covers the tool that takes its key from storage instead of from its creator. The key is
    // saved first, must be absent from the tool's own record, and must then appear in the request.
    void storedKeyIsReadWhenCalled() {
        StorageService storage(Preferences::instance());
        wait(storage.moments().saveMomentsUnsplashAccessKey(QStringLiteral("Stored-K3y")));
        m_server.on("GET", "/search/photos", TestKit::Response::json(R"({"total":0,"results":[]})"));
        const ToolDefinition tool = ImageSearchTool::createStoredKeySearchTool();
        // Looking for the shorter K3y also catches the whole stored key, which contains it.
        QVERIFY(!dump(tool.toRecord()).contains(QStringLiteral("K3y")));
        call(tool, Json{{"query", "x"}});
        // Matching the end of the target also pins client_id as the last parameter.
        QVERIFY(m_server.lastRequest().target.endsWith("&client_id=Stored-K3y"));
    }

    // Without a host the tool has to fail before sending. The empty request list shows that it did
    // not fall back to an earlier address.
    void noAddressConfigured() {
        ImageSearchTool::setApiHostForTests({});
        const Json result = run(Json{{"query", "x"}});
        QCOMPARE(dump(result["success"]), dump(Json(false)));
        QCOMPARE(m_server.requests().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestImageSearchTool)
#include "tst_image_search_tool.moc"
