// Fetching a card address: by content type, the refusals with their texts, the size and time
// limits, redirects to another origin, and the pictures kept in the documents folder.
#include "../../utils/cards/CardFixtures.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "services/cards/CardDownload.h"
#include "services/roles/RolePictures.h"

#include <QDir>
#include <QFile>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Returns the error text for an address that should not load, or a marker when the fetch succeeds.
// Unlike the text for a failed role creation, this one keeps its "Exception: " prefix, so the
// expected texts include it.
QString failureOf(const QString &address) {
    try {
        TestKit::wait(CardDownload::fetch(address));
    } catch (const std::exception &e) {
        return RolePictures::errorText(e);
    }
    return QStringLiteral("<no failure>");
}
// Lists the partial downloads still in the temporary folder. The tests expect none after a success
// as well as after a failure.
QStringList leftInTemp() { return QDir(DataRoot::temporaryRoot()).entryList({"card_import_*"}, QDir::Files); }
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestCardDownload : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    QString m_home;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QVERIFY(m_server.start());
    }
    // The language is not reset here, so a test that changes it has to change it back itself.
    void init() {
        m_home = TestKit::freshHome();
        m_server.clearRoutes();
        m_server.clearRequests();
        // failures() sets its own time limits, and this keeps them from carrying over into the
        // next test.
        CardDownload::setTimeoutMsForTests(0);
    }

    // The type is taken from the header without its parameters, so "image/png; charset=binary"
    // still counts as PNG. The body is no real picture, which shows that it is stored without
    // being decoded. The name uses the clock in milliseconds.
    void pngIsKeptInDocuments() {
        TestKit::clock().setMicros(1700000000123000LL);
        const QByteArray body = "\x89PNG fake body";
        m_server.on("GET", "/card.png", Response::text(body, 200, "image/png; charset=binary"));
        const CardDownload::Result r = TestKit::wait(CardDownload::fetch(m_server.url("/card.png").toString()));
        QCOMPARE(r.pngFile, m_home + QStringLiteral("/imported_1700000000123.png"));
        QCOMPARE(readAll(r.pngFile), body);
        QVERIFY(!r.json);
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The answer for /a.png is held back, so the second download can finish while the first is
    // still running. Neither may take over or remove the other's file.
    void twoAtOnceKeepTheirPictures() {
        m_server.on("GET", "/a.png", Response::text("AAAA", 200, "image/png").delayed(50));
        m_server.on("GET", "/b.png", Response::text("BBBB", 200, "image/png"));
        std::optional<CardDownload::Result> a, b;
        bool doneA = false, doneB = false;
        // Everything the coroutine needs is a parameter and is copied into its frame, so the
        // temporary address strings passed below may disappear while it is suspended.
        auto run = [](QString url, std::optional<CardDownload::Result> *out, bool *done) -> QCoro::Task<> {
            *out = co_await CardDownload::fetch(url);
            *done = true;
        };
        auto ta = run(m_server.url("/a.png").toString(), &a, &doneA);
        auto tb = run(m_server.url("/b.png").toString(), &b, &doneB);
        QVERIFY(TestKit::waitFor([&] { return doneA && doneB; }));
        QVERIFY(a->pngFile != b->pngFile);
        QCOMPARE(readAll(a->pngFile), QByteArray("AAAA"));
        QCOMPARE(readAll(b->pngFile), QByteArray("BBBB"));
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The address has no extension, so the content type alone marks the body as JSON. The byte
    // order mark in front must not stop the parsing. A JSON result leaves pngFile empty, just as a
    // picture leaves json unset.
    void jsonIsParsed() {
        m_server.on("GET", "/c", Response::json("\xEF\xBB\xBF{\"name\":\"米拉\"}"));
        const CardDownload::Result r = TestKit::wait(CardDownload::fetch(m_server.url("/c").toString()));
        QCOMPARE(jsonText(r.json), jsonText(std::optional<Json>(Json{{"name", "米拉"}})));
        QVERIFY(r.pngFile.isEmpty());
    }

    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failure");
        QTest::newRow("text/plain") << "/text"
                                    << "Exception: Unsupported file type: text/plain";
        QTest::newRow("no type") << "/untyped"
                                 << "Exception: Unsupported file type: ";
        QTest::newRow("404") << "/missing"
                             << "Exception: Cannot get data from URL: 404";
        // 204 is a success status in HTTP, but it brings no card and is reported like the 404
        // above.
        QTest::newRow("204") << "/empty"
                             << "Exception: Cannot get data from URL: 204";
        // No status ever arrives from the stalled server, so the text reports 0.
        QTest::newRow("stall") << "/stall"
                               << "Exception: Cannot get data from URL: 0";
        QTest::newRow("65 MB") << "/huge"
                               << "Exception: Download larger than 64 MB";
        // Without a declared length the limit can only be noticed by counting the bytes as they
        // arrive, so this case is separate from the one above.
        QTest::newRow("65 MB without length") << "/huge-unframed"
                                              << "Exception: Download larger than 64 MB";
        // The parser's own message is not fixed here; the empty text selects the looser check in
        // failures().
        QTest::newRow("JSON that is not") << "/badjson"
                                          << "";
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(QString, failure);
        m_server.on("GET", "/text", Response::text("card?", 200, "text/plain"));
        Response untyped = Response::text("x");
        // The helper sets a content type, so the headers are cleared afterwards to send none at
        // all.
        untyped.headers.clear();
        m_server.on("GET", "/untyped", untyped);
        m_server.on("GET", "/empty", Response::withStatus(204));
        m_server.on("GET", "/stall", Response::held());
        // The 65 MB body is built only for the two rows that need it, which spares the other rows
        // the memory and time.
        if (path.startsWith("/huge")) {
            const QByteArray huge(65 * 1024 * 1024, 'x');
            m_server.on("GET", "/huge", Response::text(huge, 200, "image/png"));
            Response unframed = Response::text({}, 200, "image/png");
            // The cuts at 16, 32, 48 and 64 MB give five pieces, the last of 1 MB. The first four
            // add up to exactly the limit, and the fifth goes over it.
            unframed.streamed(Response::split(huge, {16 << 20, 32 << 20, 48 << 20, 64 << 20}), 10);
            unframed.noLength = true;
            m_server.on("GET", "/huge-unframed", unframed);
        }
        m_server.on("GET", "/badjson", Response::json("{\"a\":"));
        // Only the stalled server needs the short wait: under load a 16 MB piece of the large
        // bodies can take longer than that to arrive.
        CardDownload::setTimeoutMsForTests(path == QLatin1String("/stall") ? 300 : 30000);
        const QString got = failureOf(m_server.url(path).toString());
        // For the row without a fixed text, the fetch must still fail, and with a message that
        // lacks the "Exception: " prefix.
        if (failure.isEmpty()) QVERIFY2(!got.startsWith("Exception: ") && got != "<no failure>", qPrintable(got));
        else QCOMPARE(got, failure);
        // Whatever the reason for the failure, no partial file may remain in the temporary folder
        // and no picture may appear in the documents.
        QCOMPARE(leftInTemp(), QStringList());
        QVERIFY(QDir(m_home).entryList({"imported_*"}).isEmpty());
    }

    void otherSchemesAreRefusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("ftp") << "ftp://127.0.0.1/card.png";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("no scheme") << "card.png";
    }
    void otherSchemesAreRefusedBeforeAnyRequest() {
        QFETCH(QString, address);
        QCOMPARE(failureOf(address), QStringLiteral("Exception: Only http and https addresses can be imported"));
        QCOMPARE(m_server.requests().size(), 0);
    }

    // The second server listens on its own port, which makes it another origin even on the same
    // machine. It is local to this test and stays alive until the fetch has finished.
    void redirectToAnotherOriginIsFollowed() {
        FakeHttpServer other;
        QVERIFY(other.start());
        other.on("GET", "/real.json", Response::json(R"({"name":"moved"})"));
        m_server.on("GET", "/go", Response::withStatus(302).header("Location", other.url("/real.json").toEncoded()));
        const CardDownload::Result r = TestKit::wait(CardDownload::fetch(m_server.url("/go").toString()));
        QCOMPARE(jsonText(r.json), jsonText(std::optional<Json>(Json{{"name", "moved"}})));
        QCOMPARE(other.requests().size(), 1);
    }

    void textsInChinese() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        const QString text = failureOf(QStringLiteral("ftp://x/y"));
        // Switched back before the comparison, because a failing QCOMPARE returns from the
        // function at once and would leave later tests running in Chinese.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QCOMPARE(text, QStringLiteral("Exception: 只能导入 http 和 https 地址"));
    }
};

KOVRA_TEST_MAIN(TestCardDownload)
#include "tst_card_download.moc"
