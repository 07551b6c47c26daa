// The Discovery tab over local hubs: the loading view's counts, gender tabs and name search,
// the relabel and reload on a language change, the hand-back of a detail result (and none on
// Esc), the story badge, and the browser button with and without its route.
#include "DiscoveryTestUtil.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/discovery/CharacterDetailPage.h"
#include "pages/discovery/DiscoveryPage.h"
#include "platform/Preferences.h"
#include "services/card_hub/CardGridModel.h"
#include "services/card_hub/CardHubCatalogue.h"
#include "services/card_hub/CardHubHttp.h"
#include "services/card_hub/CharacterDetailImports.h"
#include "widgets/navigation/HomeTabs.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

using namespace DiscoveryTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

// One server runs for the whole class, while routes, hubs and the page belong to a single test.
// Routes and hubs have to be in place before mount(), because the page starts loading its
// catalogue once it is up.
class TestDiscoveryPage : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;

    void useHubs(const QStringList &paths) { DiscoveryTest::useHubs(m_server, paths); }
    // Gives an empty string for a label that is absent and for one hidden within root, so
    // comparing with a non-empty text also proves that the label is shown.
    static QString text(QWidget *root, const char *name) {
        auto *label = root->findChild<QLabel *>(QLatin1String(name));
        return label && label->isVisibleTo(root) ? label->text() : QString();
    }
    // Takes the page from the tab registry, as the tab must be registered before it can be created
    // by its id. Returns null if the registry yields some other widget. The page is pushed on the
    // host's navigator, so the host must outlive its use.
    DiscoveryPage *mount(WidgetTestHost &host) {
        DiscoveryPage::registerTab();
        auto *page = qobject_cast<DiscoveryPage *>(HomeTabs::create(HomeTabs::Discovery));
        if (!page) return nullptr;
        host.nav->push(page, QStringLiteral("/discovery"));
        return page;
    }
    // True once no load is running, false if the wait runs out. It says nothing about whether the
    // hubs answered well, so the tests check the cards themselves.
    static bool idle(DiscoveryPage *page) {
        return TestKit::waitFor([page] { return !page->catalogue()->isLoading(); });
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(WidgetTestHost::language("en"));
        m_server.clearRoutes();
        m_server.clearRequests();
        // The sink is static and outlives a test. One test installs a lambda that refers to its
        // own local list, so it is emptied here before the next test runs.
        DiscoveryPage::setImportSinkForTests({});
        // A held reply is given up after this one second, which lets the test with a silent hub
        // reach the end of its load.
        CardHubHttp::setTimeoutMsForTests(1000);
    }

    void loadingViewCountsHubsAndCards() {
        std::vector<Json> twelve;
        for (int i = 0; i < 12; ++i) twelve.push_back(card(QString::number(i), QStringLiteral("N%1").arg(i)));
        m_server.on("GET", "/a/cards.json", Response::json(catalogue(twelve)));
        // This hub's reply is held back, so the load stands still at the second of three hubs and
        // the labels can be read in mid-load.
        m_server.on("GET", "/b/cards.json", Response::held());
        m_server.on("GET", "/c/cards.json", Response::json(catalogue({})));
        useHubs({"/a", "/b", "/c"});
        WidgetTestHost host;
        DiscoveryPage *page = mount(host);
        QVERIFY(page);
        // Two requests show that the load has reached the held hub, and twelve characters show
        // that the first hub's cards were taken in. Both must hold before the labels can read 2/3
        // and 12.
        QVERIFY(m_server.waitForRequests(2));
        QVERIFY(TestKit::waitFor([&] { return page->catalogue()->characters().size() == 12; }));
        QCOMPARE(text(page, "DiscoveryStatusText"), QStringLiteral("Loading data (2/3)"));
        QCOMPARE(text(page, "DiscoveryLoadedText"), QStringLiteral("Loaded 12 roles"));
        auto *reload = page->findChild<QPushButton *>(QStringLiteral("DiscoveryReload"));
        QVERIFY(reload && reload->isEnabled());
        QCOMPARE(reload->text(), QStringLiteral("Reload data"));
        // The held hub times out; the load ends with hub 3.
        QVERIFY(TestKit::waitFor([&] { return !page->catalogue()->isLoading(); }, TestKit::kPatienceMs));
    }

    void genderTabsAndSearch() {
        // Bob's intro mentions Alice, which tells a search by name from one that also reads
        // intros. The gender values are mixed on purpose, including one in capitals.
        m_server.on("GET", "/a/cards.json",
                    Response::json(catalogue({card("1", "Alice", "Female"), card("2", "Bob", "Male", "Friend of Alice"),
                                              card("3", "Robo", "Robot"), card("4", "Zed", "OTHER")})));
        useHubs({"/a"});
        WidgetTestHost host;
        DiscoveryPage *page = mount(host);
        QVERIFY(idle(page));
        QCOMPARE(page->filter(0)->rowCount(), 4);
        // Tabs 1 to 3 hold one row each, so they cover at most three of the four cards. At least
        // one card can therefore be found only under tab 0.
        QCOMPARE(page->filter(1)->rowCount(), 1);
        QCOMPARE(page->filter(1)->data(page->filter(1)->index(0, 0)).toString(), QStringLiteral("Bob"));
        QCOMPARE(page->filter(2)->rowCount(), 1);
        QCOMPARE(page->filter(3)->rowCount(), 1);
        QVERIFY(WidgetTestHost::click(page, "DiscoverySearch"));
        QVERIFY(page->isSearching());
        // The blanks around the word and its small letters must not matter: " ali " finds Alice.
        // Bob stays out although his intro contains the name.
        QTest::keyClicks(page->findChild<QLineEdit *>(QStringLiteral("DiscoverySearchField")), QStringLiteral(" ali "));
        QCOMPARE(page->filter(0)->rowCount(), 1);
        QCOMPARE(page->filter(0)->data(page->filter(0)->index(0, 0)).toString(), QStringLiteral("Alice"));
        // Another tab filters once it is shown.
        auto *tabs = page->findChild<QTabBar *>(QStringLiteral("DiscoveryGenderTabs"));
        tabs->setCurrentIndex(1);
        QCOMPARE(page->filter(1)->rowCount(), 0);
        tabs->setCurrentIndex(0);
        // A query of blanks alone counts as no query, so all four cards return while the search
        // field stays open.
        page->setSearchQuery(QStringLiteral("   "));
        QCOMPARE(page->filter(0)->rowCount(), 4);
        // Esc leaves the search and also clears the query, which still holds three blanks at this
        // point.
        QTest::keyClick(page->findChild<QLineEdit *>(QStringLiteral("DiscoverySearchField")), Qt::Key_Escape);
        QVERIFY(!page->isSearching());
        QCOMPARE(page->searchQuery(), QString());
    }

    void languageSwitchRelabelsAndReloads() {
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("1", "Alice")})));
        useHubs({"/a"});
        WidgetTestHost host;
        DiscoveryPage *page = mount(host);
        QVERIFY(idle(page));
        auto *tabs = page->findChild<QTabBar *>(QStringLiteral("DiscoveryGenderTabs"));
        // Leaves the first tab, so that the return to index 0 after the language change can be
        // seen.
        tabs->setCurrentIndex(2);
        // Counted after the first load has ended, so the wait for one more request can be met only
        // by a reload.
        const qsizetype before = m_server.requests().size();
        QVERIFY(WidgetTestHost::language("zh"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("全部"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("男性角色"));
        QCOMPARE(tabs->currentIndex(), 0);
        // The new request is awaited before idle(), which would pass at once if the reload had not
        // yet begun.
        QVERIFY(m_server.waitForRequests(before + 1));
        QVERIFY(idle(page));
        // The reload replaces the earlier cards; adding to them would give two.
        QCOMPARE(page->catalogue()->characters().size(), 1);
    }

    void detailResultIsHandedOnUnchanged() {
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("1", "Alice")})));
        servePictures(m_server, "/a");
        useHubs({"/a"});
        QList<Json> handed;
        DiscoveryPage::setImportSinkForTests([&](QWidget *, const Json &r) { handed << r; });
        WidgetTestHost host;
        DiscoveryPage *page = mount(host);
        QVERIFY(idle(page));
        bool done = false;
        // The coroutine reads its captures from the lambda object, so the lambda is kept in a
        // named variable that outlives both tasks. Calling a temporary lambda here would leave the
        // captures dangling after the first suspension.
        auto open = [&]() -> QCoro::Task<> {
            co_await page->openCard(0, 0);
            done = true;
        };
        // openCard() finishes only after the detail page has closed, so the task is left pending
        // while the test works the page, and done marks its end.
        auto task = open();
        CharacterDetailPage *detail = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (detail = host.window->findChild<CharacterDetailPage *>()) != nullptr; }));
        QVERIFY(WidgetTestHost::click(detail, "CharacterDetailImport"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(handed.size(), 1);
        QCOMPARE(str(handed[0], "type"), QStringLiteral("role"));
        // The handed data is the address of the card's picture, made of the hub's prefix and the
        // card's id: hub /a and card 1 give /a/1.png.
        QCOMPARE(str(handed[0], "data"), m_server.url("/a/1.png").toString());

        // Leaving with Esc hands nothing.
        done = false;
        auto again = open();
        QVERIFY(TestKit::waitFor([&] { return (detail = host.window->findChild<CharacterDetailPage *>()) != nullptr; }));
        QTest::keyClick(detail, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The count is still one, from the import above, so the second visit added nothing.
        QCOMPARE(handed.size(), 1);
    }

    void storyBadgeOnlyWithStories() {
        Json none = card("1", "Alice");
        // Sets an empty list rather than leaving the field out: a stories field that is present
        // but empty must not raise the badge.
        none["stories"] = Json::array();
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({none, card("2", "Bob", "Male", "x", true)})));
        useHubs({"/a"});
        WidgetTestHost host;
        DiscoveryPage *page = mount(host);
        QVERIFY(idle(page));
        // Rows follow the catalogue's order, so row 0 is Alice with the empty list and row 1 is
        // Bob with one story.
        QCOMPARE(page->filter(0)->data(page->filter(0)->index(0, 0), CardGridModel::HasStoriesRole).toBool(), false);
        QCOMPARE(page->filter(0)->data(page->filter(0)->index(1, 0), CardGridModel::HasStoriesRole).toBool(), true);
    }

    void browserButtonFollowsItsRoute() {
        // The setting holds a JSON list as text, so "[]" means no hubs at all. The page then has
        // nothing to load and says so in its status line.
        Preferences::instance().setString(QStringLiteral("home_api_urls"), QStringLiteral("[]"));
        WidgetTestHost host;
        DiscoveryPage *page = mount(host);
        QVERIFY(idle(page));
        QCOMPARE(text(page, "DiscoveryStatusText"), QStringLiteral("No API URL added"));
        auto *browser = page->findChild<QToolButton *>(QStringLiteral("DiscoveryBrowser"));
        QVERIFY(!browser->isEnabled());
        QVERIFY(!browser->toolTip().isEmpty());
        AppNavigator::registerRoute(QStringLiteral("/browser"), [](const Json &) {
            auto *w = new QWidget;
            w->setObjectName(QStringLiteral("TestBrowser"));
            return w;
        });
        // Covering the page and coming back to it gives it the occasion to look for the route
        // again, after which the button must be usable.
        host.nav->push(new QWidget, QStringLiteral("/other"));
        host.nav->pop();
        QVERIFY(TestKit::waitFor([&] { return browser->isEnabled(); }));
        QVERIFY(WidgetTestHost::click(page, "DiscoveryBrowser"));
        QVERIFY(host.window->findChild<QWidget *>(QStringLiteral("TestBrowser")));
        // Routes are registered through static functions and do not end with the host, so this one
        // is taken out for the tests that follow.
        AppNavigator::unregisterRoute(QStringLiteral("/browser"));
    }

    void detailPageWithoutResources() {
        WidgetTestHost host;
        Json map = Json::object();
        map["name"] = "Alice";
        map["intro"] = "intro";
        // No route answers this address, since init() clears them all and this test adds none. The
        // picture is therefore bound to fail, which the last check waits for.
        map["imageUrl"] = fromQString(m_server.url("/none.png").toString());
        auto *page = new CharacterDetailPage(map, {});
        host.nav->push(page, QStringLiteral("/character_detail"));
        // A map without these lists must give no section for them, while the download and import
        // buttons are there all the same.
        for (const char *key : {"stories", "eventBooks", "knowledgeBases", "promptInjections"})
            QVERIFY(!page->section(key));
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("CharacterDetailDownload")));
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("CharacterDetailImport")));
        QVERIFY(TestKit::waitFor([&] {
            return page->findChild<QLabel *>(QStringLiteral("CharacterDetailPicture"))->property("pictureFailed").toBool();
        }));
    }
};

KOVRA_TEST_MAIN(TestDiscoveryPage)
#include "tst_discovery_page.moc"
