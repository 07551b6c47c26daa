// Screenshots of the Discovery tab (grid with covers, story badge and the search open; the
// loading and failure views) and of the detail page with its four sections, in English and
// Chinese.
#include "DiscoveryTestUtil.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "pages/discovery/CharacterDetailPage.h"
#include "pages/discovery/DiscoveryPage.h"
#include "platform/Preferences.h"
#include "services/card_hub/CardHubCatalogue.h"
#include "services/card_hub/CardHubHttp.h"
#include "widgets/images/ImageLoader.h"

#include <QTest>

using namespace DiscoveryTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

// Each shot follows the same path: the fake server gets its routes, a page is pushed in a test
// window, a condition is polled until the page has reached the wanted state, and only then is the
// picture taken. The server is shared by all the slots, which is why init clears it. Without the
// polling, a picture could show a page whose data has not arrived yet.
class TestDiscoveryScreen : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;

    // This member hides the helper of the same name, so the call must be qualified; without the
    // namespace it would find this one-parameter method and fail to compile.
    void useHubs(const QStringList &paths) { DiscoveryTest::useHubs(m_server, paths); }
    // Builds eight cards whose traits come from the index: even ones are Female, and the last flag
    // is true for 0, 3 and 6. Covers repeat after four cards, so card 5 uses c1.png just as card 1
    // does.
    std::vector<Json> cards() {
        std::vector<Json> out;
        const char *names[] = {"Alice", "Bruno", "Chen Yu", "Dara", "Elio", "Fei", "Gwen", "Hugo"};
        for (int i = 0; i < 8; ++i) {
            Json c = card(QString::number(i), QLatin1String(names[i]), i % 2 ? "Male" : "Female",
                          QStringLiteral("A long introduction that runs over two lines in the grid cell and is cut."),
                          i % 3 == 0);
            c["coverPath"] = fromQString(QStringLiteral("c%1.png").arg(i % 4));
            out.push_back(c);
        }
        return out;
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp();
        QVERIFY(m_server.start());
    }
    // Qt Test runs this before each data row, so routes and recorded requests from one language do
    // not reach the next. The request list matters to loadingAndFailure, which waits for a count
    // of two.
    void init() {
        TestKit::freshHome();
        m_server.clearRoutes();
        m_server.clearRequests();
        CardHubHttp::setTimeoutMsForTests(1000);
    }

    // The column name has to match the variable in QFETCH. The other data slots call this one to
    // get the same rows.
    void grid_data() { ScreenShots::bothLanguages("lang"); }
    void grid() {
        QFETCH(QString, lang);
        QVERIFY(WidgetTestHost::language(lang));
        m_server.on("GET", "/a/cards.json", Response::json(catalogue(cards())));
        servePictures(m_server, "/a");
        useHubs({"/a"});
        WidgetTestHost host(QSize(1200, 800));
        auto *page = new DiscoveryPage;
        host.nav->push(page, QStringLiteral("/discovery"));
        QVERIFY(TestKit::waitFor([&] { return !page->catalogue()->isLoading(); }));
        // A loaded catalogue does not mean that its pictures are there, so the cover of cards 3
        // and 7 is awaited as well.
        QVERIFY(TestKit::waitFor(
            [&] { return !ImageLoader::instance().cached(m_server.url("/a/c3.png").toString()).isNull(); }));
        page->setSearching(true);
        QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("discovery_grid_") + lang, 500, 40));
    }

    void loadingAndFailure_data() { grid_data(); }
    void loadingAndFailure() {
        QFETCH(QString, lang);
        QVERIFY(WidgetTestHost::language(lang));
        m_server.on("GET", "/a/cards.json", Response::json(catalogue(cards())));
        // The second hub's answer is held back, which keeps the catalogue loading while the first
        // picture is taken, although /a has its answer ready.
        m_server.on("GET", "/b/cards.json", Response::held());
        useHubs({"/a", "/b"});
        {
            WidgetTestHost host(QSize(720, 600));
            auto *page = new DiscoveryPage;
            host.nav->push(page, QStringLiteral("/discovery"));
            QVERIFY(m_server.waitForRequests(2));
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("discovery_loading_") + lang, 300, 4));
            // Lets the load end before the window goes out of scope and the hub list changes
            // below.
            QVERIFY(TestKit::waitFor([&] { return !page->catalogue()->isLoading(); }, TestKit::kPatienceMs));
        }
        // An empty hub list brings up the error here, not a server reply. A new page is made so
        // that it loads with this setting.
        Preferences::instance().setString(QStringLiteral("home_api_urls"), QStringLiteral("[]"));
        WidgetTestHost host(QSize(720, 600));
        auto *page = new DiscoveryPage;
        host.nav->push(page, QStringLiteral("/discovery"));
        QVERIFY(TestKit::waitFor([&] { return page->catalogue()->errorMessage().has_value(); }));
        QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("discovery_failure_") + lang, 300, 4));
    }

    void detail_data() { grid_data(); }
    void detail() {
        QFETCH(QString, lang);
        QVERIFY(WidgetTestHost::language(lang));
        servePictures(m_server, "/a");
        Json map = Json::object();
        map["name"] = "Alice";
        map["intro"] = "A traveller from the north who trades stories for bread.";
        map["coverUrl"] = fromQString(m_server.url("/a/c1.png").toString());
        map["imageUrl"] = fromQString(m_server.url("/a/1.png").toString());
        // Makes n numbered entries: "Story" with 2 gives "Story 1" at r1.json and "Story 2" at
        // r2.json. Numbering restarts with each call, so the sections share paths and differ in
        // the names.
        auto resources = [&](const QString &prefix, int n) {
            Json list = Json::array();
            for (int i = 1; i <= n; ++i) {
                Json r = Json::object();
                r["name"] = fromQString(prefix + QStringLiteral(" %1").arg(i));
                r["path"] = fromQString(m_server.url(QStringLiteral("/a/r%1.json").arg(i)).toString());
                list.push_back(r);
            }
            return list;
        };
        map["stories"] = resources(QStringLiteral("Story"), 2);
        map["eventBooks"] = resources(QStringLiteral("Court events"), 1);
        map["knowledgeBases"] = resources(QStringLiteral("World lore"), 2);
        map["promptInjections"] = resources(QStringLiteral("Tone"), 1);
        WidgetTestHost host(QSize(720, 1400));
        auto *page = new CharacterDetailPage(map, {});
        host.nav->push(page, QStringLiteral("/character_detail"));
        QVERIFY(TestKit::waitFor(
            [&] { return !ImageLoader::instance().cached(m_server.url("/a/c1.png").toString()).isNull(); }));
        QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("character_detail_") + lang, 300, 20));
    }
};

KOVRA_TEST_MAIN(TestDiscoveryScreen)
#include "tst_discovery_screen.moc"
