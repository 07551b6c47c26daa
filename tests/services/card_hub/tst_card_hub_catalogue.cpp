// The catalogue over local hubs: merge by id, broken cards and hubs, the build check, the
// built-in hub of each language, failure texts, time-outs and overlapping full loads; and
// the addresses derived from a card.
#include "CardHubTestUtil.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Deployment.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/card_hub/CardGridModel.h"
#include "services/card_hub/CardHubCatalogue.h"
#include "services/card_hub/CardHubHttp.h"
#include "services/card_hub/CardHubSources.h"
#include "utils/card_hub/CharacterCard.h"

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

using CardHubTest::card;
using CardHubTest::catalogue;

// Gives "id=name" for each card in catalogue order, so one comparison checks which cards are
// there, where they stand and which hub's version won.
QStringList namesOf(const CardHubCatalogue &cat) {
    QStringList out;
    for (const CardPtr &c : cat.characters().cards()) out << c->id + QLatin1Char('=') + c->name;
    return out;
}

} // namespace

// One fake server runs for the whole class, while each test builds its own catalogue. The
// catalogue finds its hubs through the preferences or the deployment's base addresses, so a test
// sets its routes and hubs before it loads.
class TestCardHubCatalogue : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;

    void useHubs(const QStringList &paths) { CardHubTest::useHubs(m_server, paths); }
    // Runs a full load to its end, so the caller looks at a settled catalogue. Tests on
    // overlapping loads start the task themselves instead.
    void load(CardHubCatalogue &cat) { QVERIFY(TestKit::runTask(cat.fetchCharactersFromAllApis())); }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
    }
    // Routes and recorded requests go because the server is shared and several tests count
    // requests from zero. Time-out, worker threshold, language and base addresses are process-wide
    // settings that single tests change, so they are set again here.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_server.clearRoutes();
        m_server.clearRequests();
        CardHubHttp::setTimeoutMsForTests(0);
        CardHubCatalogue::setWorkerThresholdForTests(-1);
        Deployment::setValueForTests("card_hub_base_url_en", std::nullopt);
        Deployment::setValueForTests("card_hub_base_url_zh", std::nullopt);
    }

    // Both hubs send y. The later hub's Y2 replaces the name, but the card keeps the place it got
    // from the first hub, between x and z.
    void mergesByIdLaterHubWins() {
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("x", "X"), card("y", "Y")})));
        m_server.on("GET", "/b/cards.json", Response::json(catalogue({card("y", "Y2"), card("z", "Z")})));
        useHubs({"/a", "/b"});
        CardHubCatalogue cat;
        load(cat);
        QCOMPARE(namesOf(cat), (QStringList{"x=X", "y=Y2", "z=Z"}));
        QVERIFY(!cat.isLoading());
        QVERIFY(!cat.errorMessage());
    }

    void mergeThroughTheGridModel() {
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("x", "X"), card("y", "Y")})));
        m_server.on("GET", "/b/cards.json", Response::json(catalogue({card("y", "Y2"), card("z", "Z", "Male")})));
        useHubs({"/a", "/b"});
        CardHubCatalogue cat;
        // The model, the filter and the counter are attached before the load, so they see each
        // step of the merge and not just its result.
        CardGridModel model(&cat);
        CardGridFilter male(1);
        male.setSourceModel(&model);
        int changed = 0;
        connect(&model, &QAbstractItemModel::dataChanged, this, [&] { ++changed; });
        load(cat);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("Y2"));
        // Only y, sent by both hubs, changes a row that already exists. x and z are new rows and
        // are not reported as changed data.
        QCOMPARE(changed, 1);
        // Tab 1 shows male cards; x and y are "Female", the helper's default, so only z passes.
        QCOMPARE(male.rowCount(), 1);
        QCOMPARE(male.data(male.index(0, 0)).toString(), QStringLiteral("Z"));
    }

    void brokenCardFailsItsHub_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // "" removes the key
        QTest::newRow("no fileType") << "fileType"
                                     << "";
        QTest::newRow("uploadTime soon") << "uploadTime"
                                         << "soon";
        QTest::newRow("no name") << "name"
                                 << "";
    }
    // The broken card q shares its hub with the sound card p. Neither arrives, because a hub's
    // catalogue is taken whole or not at all; the next hub is still read.
    void brokenCardFailsItsHub() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Json broken = card("q", "Q");
        if (value.isEmpty()) broken.erase(key.toStdString());
        else broken[key.toStdString()] = fromQString(value);
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("p", "P"), broken})));
        m_server.on("GET", "/b/cards.json", Response::json(catalogue({card("z", "Z")})));
        useHubs({"/a", "/b"});
        CardHubCatalogue cat;
        load(cat);
        QCOMPARE(namesOf(cat), QStringList{"z=Z"});
    }

    void buildOfTheFirstHub_data() {
        // The column holds raw JSON, so the quotes inside "\"12\"" are part of the value and make
        // it text, while 12 is a number. Both are read as build 12; text that is no number gives
        // no build.
        QTest::addColumn<QByteArray>("build");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("text 12") << QByteArray("\"12\"") << qint64(12);
        QTest::newRow("text x") << QByteArray("\"x\"") << qint64(-1);
        QTest::newRow("number 12") << QByteArray("12") << qint64(12);
    }
    void buildOfTheFirstHub() {
        QFETCH(QByteArray, build);
        QFETCH(qint64, expected);
        Json extra = Json::object();
        extra["version"] = "1.0";
        extra["build"] = Json::parse(build.toStdString());
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("x", "X")}, extra)));
        useHubs({"/a"});
        CardHubCatalogue cat;
        // initialize() both reads the first hub's build and loads the cards, so one card is there
        // even when the build could not be read.
        QVERIFY(TestKit::runTask(cat.initialize()));
        QCOMPARE(cat.catalogueBuild().value_or(-1), expected);
        QCOMPARE(cat.currentBuildNumber().value_or(-1), CardHubCatalogue::applicationBuild().toLongLong());
        QCOMPARE(cat.characters().size(), 1);
    }

    // With no hub list stored, the base address of the current language is used. It is looked up
    // at each load, so a language switch takes effect on the next one without a new catalogue.
    void builtInHubOfEachLanguage() {
        m_server.on("GET", "/en/cards.json", Response::json(catalogue({card("e", "E")})));
        m_server.on("GET", "/zh/cards.json", Response::json(catalogue({card("c", "C")})));
        Deployment::setValueForTests("card_hub_base_url_en", m_server.url("/en").toString());
        Deployment::setValueForTests("card_hub_base_url_zh", m_server.url("/zh").toString());
        CardHubCatalogue cat;
        load(cat);
        // A single request: the other language's hub is not asked.
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.lastRequest().path, QStringLiteral("/en/cards.json"));
        QVERIFY(!CardHubSources::isStored());
        QVERIFY(TestKit::switchLanguage("zh"));
        load(cat);
        QCOMPARE(m_server.requests().size(), 2);
        QCOMPARE(m_server.lastRequest().path, QStringLiteral("/zh/cards.json"));
        // The card from the English hub is gone, so the second load replaced the first result
        // instead of adding to it.
        QCOMPARE(namesOf(cat), QStringList{"c=C"});
        // Using a built-in hub does not write it to the preferences; otherwise the list would stay
        // with one language after a switch.
        QVERIFY(!CardHubSources::isStored());
    }

    void noHubNoRequest_data() {
        QTest::addColumn<bool>("storeEmptyList");
        QTest::newRow("stored []") << true;
        QTest::newRow("nothing stored, empty bases") << false;
    }
    // A stored empty list is a choice and outranks the built-in hub: the first row sets an English
    // base address and still no request is sent. In the second row init() has left both bases
    // unset. Either way the load ends with a message and is no longer loading.
    void noHubNoRequest() {
        QFETCH(bool, storeEmptyList);
        if (storeEmptyList) {
            Deployment::setValueForTests("card_hub_base_url_en", m_server.url("/en").toString());
            Preferences::instance().setString(QStringLiteral("home_api_urls"), QStringLiteral("[]"));
        }
        CardHubCatalogue cat;
        load(cat);
        QCOMPARE(m_server.requests().size(), 0);
        QCOMPARE(cat.errorMessage().value_or(QString()), QStringLiteral("No API URL added"));
        QVERIFY(!cat.isLoading());
    }

    // Neither the 404 nor the empty body yields a catalogue. With nothing loaded from any hub, the
    // load reports an error, unlike failingHubLeavesTheOthers, where one good hub is enough for
    // none.
    void lastHubEmptyBodyNothingLoaded() {
        m_server.on("GET", "/a/cards.json", Response::withStatus(404));
        m_server.on("GET", "/b/cards.json", Response::json(""));
        useHubs({"/a", "/b"});
        CardHubCatalogue cat;
        load(cat);
        QCOMPARE(cat.errorMessage().value_or(QString()), QStringLiteral("Get all API get role data failed"));
    }

    void failingHubLeavesTheOthers_data() {
        QTest::addColumn<bool>("hang");
        QTest::newRow("text/html") << false;
        QTest::newRow("never answers") << true;
    }
    void failingHubLeavesTheOthers() {
        QFETCH(bool, hang);
        // Short, so that the row with the hub that never answers ends soon; the load has to wait
        // out this time before it goes on to the next hub.
        CardHubHttp::setTimeoutMsForTests(300);
        // The body is a valid catalogue in the text/html row, so it is the content type alone that
        // makes the hub fail.
        m_server.on("GET", "/a/cards.json",
                    hang ? Response::held() : Response::text(catalogue({card("x", "X")}), 200, "text/html"));
        m_server.on("GET", "/b/cards.json", Response::json(catalogue({card("z", "Z")})));
        useHubs({"/a", "/b"});
        CardHubCatalogue cat;
        load(cat);
        QCOMPARE(namesOf(cat), QStringList{"z=Z"});
        QVERIFY(!cat.errorMessage());
    }

    // The first load is held at hub /b for 400 ms while a second load runs through. The old answer
    // arrives after the newer result and must not be merged into it.
    void secondLoadWinsOverTheFirst() {
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("x", "X")})));
        // Successive requests get successive answers: the first load is sent the slow "old" card,
        // the second the quick z.
        m_server.on("GET", "/b/cards.json",
                    QList<Response>{Response::json(catalogue({card("old", "Old")})).delayed(400),
                                    Response::json(catalogue({card("z", "Z")}))});
        useHubs({"/a", "/b"});
        CardHubCatalogue cat;
        bool firstDone = false;
        // The lambda must outlive its task, since the coroutine still reads the captured
        // references through it when it resumes.
        auto first = [&]() -> QCoro::Task<> {
            co_await cat.fetchCharactersFromAllApis();
            firstDone = true;
        };
        auto task = first();
        // Two requests mean that the first load is done with /a and waiting on /b, whose index is
        // 1. Only from this point is the second load started.
        QVERIFY(m_server.waitForRequests(2));
        QCOMPARE(cat.currentApiIndex(), 1);
        QVERIFY(TestKit::runTask(cat.fetchCharactersFromAllApis()));
        QVERIFY(TestKit::waitFor([&] { return firstDone; }));
        QCOMPARE(namesOf(cat), (QStringList{"x=X", "z=Z"}));
        QVERIFY(!cat.isLoading());
        // Counts the loads that were started, the overtaken one included.
        QCOMPARE(cat.loadCount(), quint64(2));
    }

    void firstLoadEndingLateKeepsLoading() {
        // The newer load waits on its hub 2 while the older one's hub 2 answers: the older
        // merges nothing and does not end the loading state.
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("x", "X")})));
        // The delays make the older load end first: its answer takes 200 ms, that of the newer
        // load 900 ms, which leaves time to look at the catalogue in between.
        m_server.on("GET", "/b/cards.json",
                    QList<Response>{Response::json(catalogue({card("old", "Old")})).delayed(200),
                                    Response::json(catalogue({card("z", "Z")})).delayed(900)});
        useHubs({"/a", "/b"});
        CardHubCatalogue cat;
        bool firstDone = false, secondDone = false;
        // One coroutine serves both loads; the flag is passed as a pointer so that each reports
        // its own end.
        auto run = [&](bool *done) -> QCoro::Task<> {
            co_await cat.fetchCharactersFromAllApis();
            *done = true;
        };
        auto t1 = run(&firstDone);
        QVERIFY(m_server.waitForRequests(2));
        auto t2 = run(&secondDone);
        QVERIFY(TestKit::waitFor([&] { return firstDone; }));
        QVERIFY(!secondDone);
        // The older load has ended, but loading belongs to the newest one, so the state must stay
        // on until that ends too.
        QVERIFY(cat.isLoading());
        QVERIFY(!namesOf(cat).contains(QStringLiteral("old=Old")));
        QVERIFY(TestKit::waitFor([&] { return secondDone; }));
        QVERIFY(!cat.isLoading());
        QCOMPARE(namesOf(cat), (QStringList{"x=X", "z=Z"}));
    }

    void largeCatalogueOnAWorker() {
        std::vector<Json> cards;
        for (int i = 0; i < 200; ++i) cards.push_back(card(QString::number(i), QStringLiteral("N%1").arg(i)));
        m_server.on("GET", "/a/cards.json", Response::json(catalogue(cards)));
        useHubs({"/a"});
        // With the threshold at 0 this catalogue is handled on a worker instead of in place; the
        // outcome must be the same.
        CardHubCatalogue::setWorkerThresholdForTests(0);
        CardHubCatalogue cat;
        load(cat);
        QCOMPARE(cat.characters().size(), 200);
        // The cards keep the hub's order through the worker, so the id "150" stands at position
        // 150.
        QCOMPARE(cat.characters().indexOf(QStringLiteral("150")), 150);
    }

    void unreadableHubListChangesNothing() {
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("x", "X")})));
        useHubs({"/a"});
        CardHubCatalogue cat;
        load(cat);
        // Cut-off JSON is an error, not an empty list: the load throws before it touches the
        // cards, and those of the earlier load stay.
        Preferences::instance().setString(QStringLiteral("home_api_urls"), QStringLiteral("{broken"));
        bool threw = false;
        try {
            // Waiting on the task passes its exception on to this thread, where it can be caught
            // by type.
            TestKit::wait(cat.fetchCharactersFromAllApis());
        } catch (const CardHubSourcesError &) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(namesOf(cat), QStringList{"x=X"});
    }

    // The same reader as the discovery sources settings: entries without a text address are
    // skipped, an order that is no integer comes after the rest.
    void hubListEntriesWithoutAnAddressAreSkipped() {
        m_server.on("GET", "/a/cards.json", Response::json(catalogue({card("x", "X")})));
        m_server.on("GET", "/b/cards.json", Response::json(catalogue({card("x", "Y")})));
        const QString a = m_server.url("/a").toString(), b = m_server.url("/b").toString();
        // The bare 1 and the numeric url are skipped, leaving two requests. %1 is /b and %2 is /a,
        // so /b stands first in the text; its order "0" is text and does not count, while 3.0
        // counts as the integer 3.
        Preferences::instance().setString(
            QStringLiteral("home_api_urls"),
            QStringLiteral("[1,{\"url\":5},{\"url\":\"%1\",\"order\":\"0\"},{\"url\":\"%2\",\"order\":3.0}]").arg(b, a));
        CardHubCatalogue cat;
        load(cat);
        QCOMPARE(m_server.requests().size(), 2);
        // /a first (order 3), then /b (no integer order): /b's card wins.
        QCOMPARE(namesOf(cat), QStringList{"x=Y"});
    }

    void addresses() {
        Json c = card("a", "A");
        c["filePath"] = "a.png";
        c["coverPath"] = "";
        const CharacterCard one = CharacterCard::fromJson(c, QStringLiteral("http://h/oc"));
        // With no cover, coverUrl() is empty and pictureUrl() falls back to the card's own image.
        QCOMPARE(one.imageUrl(), QStringLiteral("http://h/oc/a.png"));
        QCOMPARE(one.coverUrl(), QString());
        QCOMPARE(one.pictureUrl(), QStringLiteral("http://h/oc/a.png"));
        Json res = Json::object();
        res["name"] = "r";
        res["path"] = "a.png";
        c["stories"] = Json::array({res});
        const CharacterCard slash = CharacterCard::fromJson(c, QStringLiteral("http://h/oc/"));
        // The image address is base, slash and path, so a base that ends in a slash gives two. The
        // story path in the hand-over map is joined with a single one.
        QCOMPARE(slash.imageUrl(), QStringLiteral("http://h/oc//a.png"));
        QCOMPARE(str(slash.handOverMap()["stories"][0], "path"), QStringLiteral("http://h/oc/a.png"));
        // A scheme in capitals is not recognised here, so the path is treated as relative and put
        // behind the base.
        c["filePath"] = "HTTP://x/a.png";
        QCOMPARE(CharacterCard::fromJson(c, QStringLiteral("http://h/oc")).imageUrl(),
                 QStringLiteral("http://h/oc/HTTP://x/a.png"));
        // An absolute cover address is used unchanged and goes before the image in pictureUrl().
        c["coverPath"] = "https://cdn/c.png";
        QCOMPARE(CharacterCard::fromJson(c, QStringLiteral("http://h/oc")).pictureUrl(),
                 QStringLiteral("https://cdn/c.png"));
    }

    // A hub's card name loses control characters and bidirectional overrides, nothing else;
    // the search reads the cleaned name.
    void cardNameIsCleaned() {
        Json c = card("a", "A");
        // The zero is added as a char because a literal would end at it. The text is split before
        // "evil" because the hex escape would otherwise take in the letter e. The space before the
        // last character is kept.
        c["name"] = std::string("Mi") + '\0' + "ra\x1b\r\n\xE2\x80\xAE" + "evil\xE2\x81\xA9 中";
        const CharacterCard one = CharacterCard::fromJson(c, QStringLiteral("http://h/oc"));
        QCOMPARE(one.name, QStringLiteral("Miraevil 中"));
        QCOMPARE(one.nameLower, QStringLiteral("miraevil 中"));
    }

    // The search looks at the name only: Bob's intro mentions Alice, yet "ali" does not find him.
    // It is compared with the lower-case name, so "ali" finds "Alice".
    void searchAndGenderTabs() {
        Json c = card("a", "Alice", "Robot");
        const CharacterCard alice = CharacterCard::fromJson(c, QStringLiteral("http://h"));
        c["name"] = "Bob";
        c["intro"] = "Alice's friend";
        const CharacterCard bob = CharacterCard::fromJson(c, QStringLiteral("http://h"));
        QVERIFY(CardGridFilter::matches(alice, 0, QStringLiteral("ali")));
        QVERIFY(!CardGridFilter::matches(bob, 0, QStringLiteral("ali")));
        // A gender that none of the tabs 1 to 3 stands for appears only under tab 0, which takes
        // every gender.
        for (int tab = 1; tab <= 3; ++tab) QVERIFY(!CardGridFilter::matches(alice, tab, QString()));
        c["gender"] = "Male";
        QVERIFY(CardGridFilter::matches(CharacterCard::fromJson(c, QStringLiteral("http://h")), 1, QString()));
    }
};

// As the class with Q_OBJECT is defined in this .cpp, its moc output is included after it.
KOVRA_TEST_MAIN(TestCardHubCatalogue)
#include "tst_card_hub_catalogue.moc"
