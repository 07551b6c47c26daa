// The detail page's work without a window: the switches, the role and story hand-back, the
// event book, knowledge book and prompt injection imports from a local hub, and the picture
// download with its address and file name rules.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/card_hub/CardHubHttp.h"
#include "services/card_hub/CharacterDetailImports.h"

#include <QDir>
#include <QFile>

using Kind = CharacterDetailImports::Kind;
using Notice = CharacterDetailImports::Notice;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// Collects what a page reports through its two callbacks, in order of arrival. The callbacks hold
// a reference to it, so each test declares its Recorded before the page and thereby lets it
// outlive the page.
struct Recorded {
    QStringList notices; // "I:", "W:", "E:" + text
    QList<Json> closes;
};

Json resource(const QString &name, const QString &path) {
    Json r = Json::object();
    r["name"] = fromQString(name);
    r["path"] = fromQString(path);
    return r;
}

// A file that cannot be opened reads as empty, so a comparison with non-empty expected bytes also
// fails when the file is absent.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The imported prompts live as one JSON text under a single preference key. An unset key gives a
// null string, which QCOMPARE treats as equal to an empty one, so a test for "nothing stored"
// compares with QString().
QString injected() {
    return Preferences::instance().readString(QStringLiteral("injected_prompts")).value.value_or(QString());
}

} // namespace

class TestCharacterDetailImports : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    QString m_home;
    QString m_downloads;

    QString at(const QString &path) const { return m_server.url(path).toString(); }

    // Builds the object under test and wires both callbacks to rec. They capture rec by reference,
    // so it must stay alive for as long as the page can still report something.
    std::unique_ptr<CharacterDetailImports> page(const Json &character, Recorded &rec) {
        auto p = std::make_unique<CharacterDetailImports>(character);
        p->setNotify([&rec](Notice kind, const QString &text) {
            // Whatever is neither Info nor Warning is recorded as "E:", so a further kind of
            // notice would show up in these tests as an error.
            rec.notices << QString(kind == Notice::Info ? "I:" : kind == Notice::Warning ? "W:" : "E:") + text;
        });
        p->setClose([&rec](const Json &result) { rec.closes << result; });
        return p;
    }
    // Makes a card that has just one resource list, under the given key. The key is present even
    // when the list is empty. The picture address is complete while filePath is a bare relative
    // name, so a test can tell which of the two was used; the download tests overwrite one or
    // both.
    Json withList(const char *key, std::vector<Json> resources) {
        Json c = Json::object();
        c["name"] = "Alice";
        c["imageUrl"] = fromQString(at("/alice.png"));
        c["filePath"] = "alice.png";
        c[key] = Json::array();
        for (Json &r : resources) c[key].push_back(std::move(r));
        return c;
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
    }
    // The fresh home comes first because the download folder is derived from it. The language is
    // set for each test since the notices are compared as exact English texts.
    void init() {
        m_home = TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_server.clearRoutes();
        m_server.clearRequests();
        // The value is in microseconds. Ids and file names made from the clock use milliseconds,
        // so 1700000000123000 appears in the tests below as 1700000000123.
        TestKit::clock().setMicros(1700000000123000LL);
        // The list of revealed files is shared by all tests in the process; without clearing it,
        // the exact comparisons in the download tests would see files of earlier tests.
        TestKit::fileReveal().revealed.clear();
        m_downloads = m_home + QStringLiteral("/Downloads");
        CharacterDetailImports::setDownloadFolderForTests(m_downloads);
        CardHubHttp::setTimeoutMsForTests(0);
    }

    // Both names are reported before any switch has been touched, which shows that a resource is
    // selected until setSelected turns it off. With both off, the import ends in one warning.
    void switchesStartOnAndNoneSelectedWarns() {
        Recorded rec;
        auto p = page(withList("eventBooks", {resource("A", at("/a.json")), resource("B", at("/b.json"))}), rec);
        QCOMPARE(p->selectedNames(Kind::EventBooks), (QStringList{"A", "B"}));
        p->setSelected(Kind::EventBooks, "A", false);
        p->setSelected(Kind::EventBooks, "B", false);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::EventBooks)));
        QCOMPARE(rec.notices, QStringList{"W:Please select at least one Event book"});
        // The selection is checked before any download starts, so the server has seen nothing.
        QCOMPARE(m_server.requests().size(), 0);
    }

    // Two presses of save overlap: the first is still waiting when the second arrives. The second
    // must neither repeat the notice nor hand the role back again, so exactly one notice and one
    // close are expected.
    void roleHandBackOnceAfterTwoPresses() {
        Recorded rec;
        auto p = page(withList("stories", {}), rec);
        bool done1 = false, done2 = false;
        // The captures live in the lambda object and not in the coroutine frame, so run has to
        // stay in scope until both tasks have finished. The pointer is a parameter and is copied
        // into the frame.
        auto run = [&](bool *done) -> QCoro::Task<> {
            co_await p->handleSave();
            *done = true;
        };
        // A QCoro task starts running when it is called. The first press is therefore already
        // inside handleSave, up to its first suspension, before the second one begins.
        auto a = run(&done1);
        auto b = run(&done2);
        QVERIFY(done2); // the second press returns at once
        // The first press has not handed anything back yet; that happens only once the event loop
        // runs in the wait below.
        QVERIFY(rec.closes.isEmpty());
        QVERIFY(TestKit::waitFor([&] { return done1; }));
        QCOMPARE(rec.notices, QStringList{"I:Importing role, please wait..."});
        QCOMPARE(rec.closes.size(), 1);
        QVERIFY(rec.closes[0]["type"] == Json("role"));
        // The role is handed back as the address from imageUrl, not as the relative filePath.
        QVERIFY(rec.closes[0]["data"] == Json(fromQString(at("/alice.png"))));
    }

    // Stories are handed back as a list of addresses, without names or contents. Switching S2 off
    // removes it and leaves the others in list order: s1, then s3.
    void storiesHandBackInListOrder() {
        Recorded rec;
        auto p = page(withList("stories", {resource("S1", at("/s1.json")), resource("S2", at("/s2.json")),
                                           resource("S3", at("/s3.json"))}),
                      rec);
        p->setSelected(Kind::Stories, "S2", false);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::Stories)));
        QCOMPARE(rec.closes.size(), 1);
        QVERIFY(rec.closes[0]["type"] == Json("stories"));
        QVERIFY(rec.closes[0]["data"] == Json::array({fromQString(at("/s1.json")), fromQString(at("/s3.json"))}));
    }

    // The downloaded book has neither an id nor a name. The id, and with it the file name, comes
    // from the clock in milliseconds, and the name "Court" is taken from the resource entry and
    // written into meta.
    void eventBookWithoutIdTakesTheClock() {
        m_server.on("GET", "/e.json", Response::json(R"({"meta":{},"events":[]})"));
        Recorded rec;
        auto p = page(withList("eventBooks", {resource("Court", at("/e.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::EventBooks)));
        const QString file = m_home + QStringLiteral("/eventbooks/1700000000123.json");
        const Json saved = Json::parse(readAll(file).toStdString());
        QVERIFY(saved["meta"]["name"] == Json("Court"));
        QCOMPARE(rec.notices.last(), QStringLiteral("I:Successfully imported event book: Court"));
    }

    // The book's id becomes its file name. An id with path parts is refused with a notice that
    // quotes it, and a numeric id is accepted and turned into text, so 7 is saved as 7.json.
    void eventBookIdsStayInTheFolder() {
        m_server.on("GET", "/evil.json", Response::json(R"({"id":"../../evil","meta":{"name":"e"}})"));
        m_server.on("GET", "/seven.json", Response::json(R"({"id":7})"));
        Recorded rec;
        auto p = page(withList("eventBooks", {resource("Evil", at("/evil.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::EventBooks)));
        QCOMPARE(rec.notices.last(), QStringLiteral("E:Event book import failed: Cannot save event book ../../evil"));
        // Taken from the eventbooks folder, "../../evil" would land one level above the home;
        // taken from the home itself, it would land two levels above. Both places are checked.
        QVERIFY(!QFile::exists(m_home + QStringLiteral("/../evil.json")));
        QVERIFY(!QFile::exists(QDir(m_home).filePath("../../evil.json")));
        auto q = page(withList("eventBooks", {resource("Seven", at("/seven.json"))}), rec);
        QVERIFY(TestKit::runTask(q->importSelected(Kind::EventBooks)));
        QVERIFY(QFile::exists(m_home + QStringLiteral("/eventbooks/7.json")));
    }

    // An answer without content fails only its own book: One is reported and Two is still saved.
    // The notice is looked up with contains because the import goes on after it.
    void noContentSkipsThatBook() {
        m_server.on("GET", "/one.json", Response::withStatus(204));
        m_server.on("GET", "/two.json", Response::json(R"({"id":"two"})"));
        Recorded rec;
        auto p = page(withList("eventBooks", {resource("One", at("/one.json")), resource("Two", at("/two.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::EventBooks)));
        QVERIFY(rec.notices.contains(QStringLiteral("E:Download event book failed: One")));
        QVERIFY(QFile::exists(m_home + QStringLiteral("/eventbooks/two.json")));
    }

    // A knowledge book that arrives as JSON is stored as compact JSON text, so the spaces in the
    // served body are gone. In the file name the space, colon and slash each become an underscore,
    // giving a_b_c_d, while the notice keeps the name as listed.
    void knowledgeBookServedAsJson() {
        m_server.on("GET", "/k.json", Response::json("{ \"a\" : [1, 2] }"));
        Recorded rec;
        auto p = page(withList("knowledgeBases", {resource("a b:c/d", at("/k.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::KnowledgeBases)));
        QCOMPARE(readAll(m_home + QStringLiteral("/vectorBook/a_b_c_d.txt")), QByteArray(R"({"a":[1,2]})"));
        QCOMPARE(rec.notices.last(), QStringLiteral("I:Successfully imported knowledge book: a b:c/d"));
    }

    // A file with "content" at its top level counts as one prompt. Its missing name comes from the
    // resource entry, its id from the clock, and the remaining fields get defaults.
    void singlePromptFile() {
        m_server.on("GET", "/p.json", Response::json(R"({"content":"c"})"));
        Recorded rec;
        auto p = page(withList("promptInjections", {resource("Tone", at("/p.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::PromptInjections)));
        const Json stored = Json::parse(injected().toStdString());
        QCOMPARE(stored.size(), size_t(1));
        // Comparing the dumped text fixes the order of the keys as well as the values, and shows
        // that the id is stored as text while depth stays a number.
        QCOMPARE(QString::fromStdString(stored[0].dump()),
                 QStringLiteral(R"({"name":"Tone","content":"c","role":"system","position":"relative","depth":1,)"
                                R"("enableStatus":"global","id":"1700000000123"})"));
    }

    // A second import appends instead of replacing, so two prompts imported twice make four. The
    // clock is set to a single moment in init, so the time alone cannot keep their ids apart.
    void promptListTwiceGetsFourIds() {
        m_server.on("GET", "/l.json",
                    Response::json(R"({"prompts":[{"name":"a","content":"1"},{"name":"b","content":"2"}]})"));
        Recorded rec;
        auto p = page(withList("promptInjections", {resource("L", at("/l.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::PromptInjections)));
        QVERIFY(TestKit::runTask(p->importSelected(Kind::PromptInjections)));
        const Json stored = Json::parse(injected().toStdString());
        QCOMPARE(stored.size(), size_t(4));
        // A set drops duplicates, so a size of 4 means that no two prompts share an id.
        QSet<QString> ids;
        for (const Json &prompt : stored) {
            QVERIFY(prompt["depth"] == Json(1));
            ids.insert(str(prompt, "id"));
        }
        QCOMPARE(ids.size(), 4);
    }

    // A file with neither "prompts" nor "content" adds nothing to the preference, yet the import
    // still ends with its success notice.
    void promptFileWithNeitherKey() {
        m_server.on("GET", "/n.json", Response::json(R"({"other":1})"));
        Recorded rec;
        auto p = page(withList("promptInjections", {resource("N", at("/n.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::PromptInjections)));
        QCOMPARE(injected(), QString());
        QCOMPARE(rec.notices.last(), QStringLiteral("I:Successfully imported prompt injection: N"));
    }

    // When the stored text cannot be parsed, the import fails and leaves it exactly as it was,
    // rather than starting a new list over it. The download itself has a working route, so the
    // stored text is the only cause of failure.
    void unreadableStoredPromptsAreKept() {
        m_server.on("GET", "/p.json", Response::json(R"({"content":"c"})"));
        Preferences::instance().setString(QStringLiteral("injected_prompts"), QStringLiteral("{not a list"));
        Recorded rec;
        auto p = page(withList("promptInjections", {resource("P", at("/p.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::PromptInjections)));
        QVERIFY(rec.notices.last().startsWith(QStringLiteral("E:Prompt injection import failed: ")));
        QCOMPARE(injected(), QStringLiteral("{not a list"));
    }

    // P can be fetched, but Q fails after it, and P is not stored either: the preference is
    // written only once the downloads have succeeded. A 204 for an event book, by contrast, skips
    // just that book.
    void serverErrorStoresNothing() {
        m_server.on("GET", "/p.json", Response::json(R"({"content":"c"})"));
        m_server.on("GET", "/q.json", Response::withStatus(500, "boom"));
        Recorded rec;
        auto p = page(withList("promptInjections", {resource("P", at("/p.json")), resource("Q", at("/q.json"))}), rec);
        QVERIFY(TestKit::runTask(p->importSelected(Kind::PromptInjections)));
        QCOMPARE(injected(), QString());
        QVERIFY(rec.notices.last().startsWith(QStringLiteral("E:Prompt injection import failed: ")));
    }

    void refusedSchemeMakesNoRequest_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("failure");
        QTest::newRow("event") << "eventBooks"
                               << "E:Event book import failed: ";
        QTest::newRow("knowledge") << "knowledgeBases"
                                   << "E:Knowledge book import failed: ";
        QTest::newRow("prompt") << "promptInjections"
                                << "E:Prompt injection import failed: ";
    }
    void refusedSchemeMakesNoRequest() {
        QFETCH(QString, key);
        QFETCH(QString, failure);
        Recorded rec;
        // The temporary byte array behind constData lives until the end of this full expression,
        // which is long enough because withList uses the key only during the call.
        auto p = page(withList(key.toLatin1().constData(), {resource("X", "httpx://h/x.json")}), rec);
        // The last branch takes every other key, so a new data row for another kind needs its own
        // case here or it would run as a prompt import.
        const Kind kind = key == "eventBooks"       ? Kind::EventBooks
                          : key == "knowledgeBases" ? Kind::KnowledgeBases
                                                    : Kind::PromptInjections;
        QVERIFY(TestKit::runTask(p->importSelected(kind)));
        QVERIFY2(rec.notices.last().startsWith(failure), qPrintable(rec.notices.last()));
        QCOMPARE(m_server.requests().size(), 0);
    }

    // The file name is the last part of the address, decoded and with its space replaced:
    // Alice%20v2.png becomes Alice_v2.png. A second download keeps the first file and puts " (2)"
    // before the extension.
    void downloadNamesAndReveals() {
        m_server.on("GET", "/c/Alice v2.png", Response::text("PNGBYTES", 200, "image/png"));
        Recorded rec;
        Json c = withList("stories", {});
        c["filePath"] = fromQString(at("/c/Alice%20v2.png"));
        auto p = page(c, rec);
        QVERIFY(TestKit::runTask(p->handleDownload()));
        QVERIFY(TestKit::runTask(p->handleDownload()));
        QCOMPARE(TestKit::fileReveal().revealed,
                 (QStringList{m_downloads + "/Alice_v2.png", m_downloads + "/Alice_v2 (2).png"}));
        QCOMPARE(readAll(m_downloads + "/Alice_v2 (2).png"), QByteArray("PNGBYTES"));
    }

    // filePath is used when it is an address that can be downloaded, otherwise imageUrl; with
    // neither, the download fails. The notice column matters only for a row without a file.
    void downloadAddressRules_data() {
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("imageUrl");
        QTest::addColumn<QString>("file"); // "" : no file
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("notice");
        // The last part of the address, "noext", has no dot and is not taken as a file name, so
        // the card's name is used as it stands.
        QTest::newRow("no dot: card name") << ""
                                           << "/pic/noext"
                                           << "Alice" << QByteArray("IMG") << "";
        // A file address is passed over in favour of imageUrl, which then supplies both the bytes
        // and the name.
        QTest::newRow("file: not read") << "file:///etc/passwd"
                                        << "/pic/a.png"
                                        << "a.png" << QByteArray("IMG") << "";
        // A data address has no file name to offer, so the name is built from the card's name plus
        // an extension.
        QTest::newRow("data") << "data:image/png;base64,UE5H"
                              << ""
                              << "Alice.png" << QByteArray("PNG") << "";
        QTest::newRow("none") << "relative.png"
                              << ""
                              << "" << QByteArray() << "E:Download failed: No valid download URL";
    }
    void downloadAddressRules() {
        QFETCH(QString, filePath);
        QFETCH(QString, imageUrl);
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, notice);
        m_server.onPrefix("GET", "/pic/", Response::text("IMG", 200, "image/png"));
        Recorded rec;
        Json c = withList("stories", {});
        c["filePath"] = fromQString(filePath);
        // An empty imageUrl has to stay empty; passing it through at() would turn it into an
        // address on the server, and the "none" row would no longer lack one.
        c["imageUrl"] = fromQString(imageUrl.isEmpty() ? QString() : at(imageUrl));
        auto p = page(c, rec);
        QVERIFY(TestKit::runTask(p->handleDownload()));
        // An empty file column marks a row that must fail: the error is the sole notice and no
        // file is revealed.
        if (file.isEmpty()) {
            QCOMPARE(rec.notices, QStringList{notice});
            QVERIFY(TestKit::fileReveal().revealed.isEmpty());
            return;
        }
        QCOMPARE(TestKit::fileReveal().revealed, QStringList{m_downloads + "/" + file});
        QCOMPARE(readAll(m_downloads + "/" + file), bytes);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it.
KOVRA_TEST_MAIN(TestCharacterDetailImports)
#include "tst_character_detail_imports.moc"
