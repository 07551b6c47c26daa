// The Story tab's logic without a window: the list's order and search, the import's ids,
// duplicates and unreadable files, the address download, the new story's document, the
// cast's one main role, the settings' save and links, and the export file.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ReadOnlyFolder.h"
#include "StoryTestKit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "services/storage/StoryStore.h"
#include "services/stories/StoryCast.h"
#include "services/stories/StoryCreation.h"
#include "services/stories/StoryDownload.h"
#include "services/stories/StoryExport.h"
#include "services/stories/StoryImport.h"
#include "services/stories/StoryLibrary.h"
#include "services/stories/StorySettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// Json values compared as their compact text.
QString js(const Json &j) { return QString::fromStdString(j.dump()); }

using StoryTest::fileDocument;
using StoryTest::storyPath;

// A list entry as plain fields, without a content key. Tests that need a document add content
// themselves; others rely on its absence.
Json entry(const char *id, const char *title, const char *description = "") {
    Json e = Json::object();
    e["id"] = id;
    e["title"] = title;
    e["author"] = "";
    e["description"] = description;
    return e;
}

// Only the entry matters to the sort and title checks, so the item's other two fields stay empty
// and zero. Each call wraps its own copy.
StoryLibrary::Item item(const Json &e) { return StoryLibrary::Item{std::make_shared<Json>(e), {}, 0}; }

// A role as the library holds it, with its picture under avatar; in a story's cast the picture is
// under base64. The fixed desp and personality let a test see that they are carried over.
Json libraryRole(const char *id, const char *name, const char *avatar = "") {
    return Json{{"id", id}, {"name", name}, {"avatar", avatar}, {"desp", "d"}, {"personality", "p"}};
}

// Puts a star behind the name of a main role, so one comparison covers order, names and who is
// main: B*, A, C means B leads.
QStringList castNames(const Json &cast) {
    QStringList out;
    for (const Json &r : cast) out << toQString(r.value("name", std::string())) + (StoryCast::isMain(r) ? "*" : "");
    return out;
}

// Writes bytes past the store, which is how a test gets a file that is not JSON. The folder is
// created first because a fresh home may not have it, and a short write counts as failure.
bool writeRaw(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Sorted by name so that lists compare reliably, and empty if the folder does not exist yet.
QStringList storyFiles() { return QDir(DataRoot::documentsRoot() + "/stories").entryList(QDir::Files, QDir::Name); }

// A duplicate question that answers as scripted and records what it was shown.
struct Asked {
    // True overwrites the stored story, false imports under a new id, and no value cancels.
    std::optional<bool> answer;
    // Grows by two for each question, the stored title and then the imported one, so last() is the
    // imported title of the latest question.
    QStringList shown;
    // The returned function points back at this object, so the object must outlive the import that
    // asks. The tests see to this by waiting for save() before it goes out of scope.
    StoryImport::AskDuplicate fn() {
        return [this](QString stored, QString imported) -> QCoro::Task<std::optional<bool>> {
            shown << stored << imported;
            co_return answer;
        };
    }
};

} // namespace

// Each group of tests calls one story service directly and checks the returned value and the files
// in a fresh home; coroutines are run to their end with TestKit::wait. The import, creation and
// settings tests write through the service and read back through the stored document or a loaded
// StoryLibrary. The clock and the link launcher are fakes renewed by init(), so ids and file names
// built from the time are known in advance. Delays and timeouts changed by a test are static and
// are set again at its end.
class TestStoryTabServices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        TestKit::installFakes();
        QVERIFY(TestKit::switchLanguage("en"));
        // The fake clock counts microseconds while ids and file names use milliseconds, so this
        // value appears below as 1718000000000.
        TestKit::clock().setMicros(1718000000000000LL);
    }

    // ---- the list ----

    void listOrderAndSearch() {
        // Covers a numeric id with a suffix, two plain numbers and a word, given out of order.
        std::vector<StoryLibrary::Item> items{item(entry("1718000000000_0042", "Drama", "rom")),
                                              item(entry("20", "Romance")), item(entry("word", "")),
                                              item(entry("300", "Epic"))};
        StoryLibrary::sort(items);
        QStringList ids;
        for (const auto &i : items) ids << toQString(i.entry->at("id").get<std::string>());
        // Plain numbers come first, the largest on top, so 300 stands before 20. An id with an
        // underscore is not a plain number and follows them, however large its leading digits.
        QCOMPARE(ids, (QStringList{"300", "20", "1718000000000_0042", "word"}));
        QCOMPARE(StoryLibrary::displayTitle(*items[3].entry), QString()); // an empty title stays empty
        // Only a missing title gets the substitute name, unlike the empty one above.
        QCOMPARE(StoryLibrary::displayTitle(Json::object()), QString("Unnamed Story"));
    }

    void libraryLoadsSortsAndFilters() {
        StoryTest::storeStory("20", Json{{"meta", {{"name", "Romance"}}}});
        StoryTest::storeStory("300", Json{{"meta", {{"name", "Drama"}, {"detail", "rom"}}}});
        StoryTest::storeStory("word", Json{{"meta", {{"name", "Other"}}}});
        // The store's entries carry the titles given at storing; set them like an import does.
        StoryLibrary lib;
        TestKit::wait(lib.load());
        QCOMPARE(lib.items().size(), size_t(3));
        QCOMPARE(toQString(lib.items()[0].entry->at("id").get<std::string>()), QString("300"));
        // A query of nothing but spaces filters nothing out.
        QCOMPARE(lib.filtered("   ").size(), size_t(3));
        QCOMPARE(lib.filtered("zzz").size(), size_t(0));
    }

    void searchMatchesTitlesOnly() {
        // Imported instead of stored by the kit, because an import copies the name from meta into
        // the entry's title. Nothing is stored under these ids, so the question can be left empty.
        TestKit::wait(StoryImport::save(Json{{"meta", {{"id", "1"}, {"name", "Romance"}}}}, {}));
        TestKit::wait(StoryImport::save(Json{{"meta", {{"id", "2"}, {"name", "Drama"}, {"detail", "rom"}}}}, {}));
        StoryLibrary lib;
        TestKit::wait(lib.load());
        // The query is trimmed and its case ignored, so it finds Romance. Drama has rom only in
        // its detail and must stay out.
        const std::vector<int> hits = lib.filtered(" ROM ");
        QCOMPARE(hits.size(), size_t(1));
        // The hits are positions in items(), not items, so they hold only until the list changes.
        QCOMPARE(StoryLibrary::displayTitle(*lib.items()[size_t(hits[0])].entry), QString("Romance"));
    }

    void unchangedReloadParsesNothing() {
        for (int i = 0; i < 5; ++i) StoryTest::storeStory(QString::number(i + 1), StoryTest::document(2));
        StoryLibrary lib;
        TestKit::wait(lib.load());
        const StoryEntry first = lib.items()[0].entry;
        // The counter runs on for the whole process, so only the difference from this point means
        // something.
        const int parsed = StoryStore::parseCount();
        TestKit::wait(lib.load());
        QCOMPARE(StoryStore::parseCount(), parsed);
        QCOMPARE(lib.items()[0].entry, first); // the same entry object: a reader keeps sharing it
        // One of five files is rewritten, so the next load may parse one file and has to reuse the
        // other four.
        StoryTest::storeStory("3", StoryTest::document(4));
        TestKit::wait(lib.load());
        QCOMPARE(StoryStore::parseCount(), parsed + 1);
    }

    void removeDeletesTheFile() {
        StoryTest::storeStory("5", StoryTest::document(1));
        StoryLibrary lib;
        TestKit::wait(lib.load());
        QVERIFY(TestKit::wait(lib.remove("5")));
        QVERIFY(!QFile::exists(storyPath("5")));
        // The second removal finds nothing and reports false instead of throwing.
        QVERIFY(!TestKit::wait(lib.remove("5")));
    }

    void settingsMetaWithoutMeta() {
        Json e = entry("9", "T", "D");
        e["author"] = "A";
        // The document has no meta, so the three fields come from the entry: title as name,
        // description as detail.
        e["content"] = "{}";
        QCOMPARE(js(StoryLibrary::settingsMeta(e)), js(Json{{"name", "T"}, {"author", "A"}, {"detail", "D"}}));
    }

    // ---- import ----

    void importIds_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("file_name"); // empty: refused
        // A star accepts whatever message comes; otherwise the text must match exactly.
        QTest::addColumn<QString>("error");
        // The number becomes text for the file name: 42 is stored as 42.json.
        QTest::newRow("numeric meta id") << QByteArray(R"({"meta":{"id":42,"name":"N"}})") << "42.json"
                                         << "";
        // Without an id the import takes the current time in milliseconds, here the fake clock's.
        QTest::newRow("no meta, no id") << QByteArray(R"({"title":"T","author":"A","description":"D"})")
                                        << "1718000000000.json"
                                        << "";
        // Without a meta object, the id at the top level is used.
        QTest::newRow("top-level id") << QByteArray(R"({"id":"x7"})") << "x7.json"
                                      << "";
        QTest::newRow("array") << QByteArray("[1]") << ""
                               << "the story is not a JSON object";
        QTest::newRow("meta a string") << QByteArray(R"({"meta":"m"})") << ""
                                       << "meta is not an object";
        QTest::newRow("up the tree") << QByteArray(R"({"meta":{"id":"../x"}})") << ""
                                     << "*";
        QTest::newRow("backslash") << QByteArray(R"({"meta":{"id":"a\\b"}})") << ""
                                   << "*";
        // A lone dot holds no separator but is still a folder name, so a check for slashes alone
        // would let it through.
        QTest::newRow("dot") << QByteArray(R"({"id":"."})") << ""
                             << "*";
        QTest::newRow("dot dot") << QByteArray(R"({"id":".."})") << ""
                                 << "*";
        // The depth limit has to answer first. This input is an array too, and would otherwise be
        // refused with the message for a non-object.
        QTest::newRow("600 deep") << QByteArray(600, '[') + QByteArray(600, ']') << ""
                                  << "JSON nested too deeply";
    }
    void importIds() {
        QFETCH(QByteArray, file);
        QFETCH(QString, file_name);
        QFETCH(QString, error);
        QString failure;
        // Both calls share one try block, since a refusal may come while reading the bytes or
        // while saving the document.
        try {
            const Json doc = StoryImport::readDocument(file);
            const StoryImport::Outcome outcome = TestKit::wait(StoryImport::save(doc, {}));
            QCOMPARE(outcome, StoryImport::Outcome::Imported);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (file_name.isEmpty()) {
            QVERIFY2(!failure.isEmpty(), "refused");
            if (error != "*") QCOMPARE(failure, error);
            // A refused import must leave the folder empty, without a partial file or one under a
            // substitute name.
            QVERIFY(storyFiles().isEmpty());
        } else {
            QCOMPARE(failure, QString());
            QCOMPARE(storyFiles(), QStringList{file_name});
        }
    }

    void importTakesTopLevelTexts() {
        // This document has no meta, so title, author and description can only come from the top
        // level.
        TestKit::wait(StoryImport::save(StoryImport::readDocument(R"({"title":"T","author":"A","description":"D"})"), {}));
        StoryLibrary lib;
        TestKit::wait(lib.load());
        const Json &e = *lib.items()[0].entry;
        QCOMPARE(js(e.at("title")), js(Json("T")));
        QCOMPARE(js(e.at("author")), js(Json("A")));
        QCOMPARE(js(e.at("description")), js(Json("D")));
    }

    void unreadableFileIsMovedAside() {
        const QByteArray broken = "{not json";
        // Broken text under the id that is about to be imported.
        QVERIFY(writeRaw(storyPath("7"), broken));
        // No question is supplied: a stored file that cannot be read does not count as a duplicate
        // to ask about.
        TestKit::wait(StoryImport::save(Json{{"id", "7"}, {"title", "new"}}, {}));
        const QStringList files = storyFiles();
        QCOMPARE(files.size(), 2);
        QVERIFY(files.contains("7.json"));
        // The old name stays in front and a number follows, so the file can still be matched to
        // its story. If nothing matches, value(0) is empty and the next check lists the folder.
        const QString aside = files.filter(QRegularExpression("^7\\.json\\.corrupt-\\d+$")).value(0);
        QVERIFY2(!aside.isEmpty(), qPrintable(files.join(',')));
        QFile f(DataRoot::documentsRoot() + "/stories/" + aside);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The bytes must be exactly the old ones, so that someone could still repair the text by
        // hand.
        QCOMPARE(f.readAll(), broken);
        QCOMPARE(js(fileDocument("7").at("title")), js(Json("new")));
    }

    void duplicateOverwriteKeepsPosition() {
        // The stored position is 7 and the import brings 2, so the result shows which one wins.
        StoryTest::storeStory("1", Json{{"meta", {{"id", "1"}}}, {"last_read_index", 7}});
        Asked asked{true, {}};
        const auto outcome = TestKit::wait(
            StoryImport::save(Json{{"meta", {{"id", "1"}, {"name", "B"}}}, {"last_read_index", 2}}, asked.fn()));
        QCOMPARE(outcome, StoryImport::Outcome::Overwritten);
        // The stored entry had no title: "Unknown story"; the import's name is shown.
        QCOMPARE(asked.shown, (QStringList{"Unknown story", "B"}));
        // Overwriting replaces the document but not the reader's place: 7 stays and the imported 2
        // is dropped.
        QCOMPARE(js(fileDocument("1").at("last_read_index")), js(Json(7)));
        // Without a stored position the imported one stays.
        StoryTest::storeStory("2", Json{{"meta", {{"id", "2"}}}});
        TestKit::wait(StoryImport::save(Json{{"id", "2"}, {"last_read_index", 3}}, asked.fn()));
        QCOMPARE(js(fileDocument("2").at("last_read_index")), js(Json(3)));
        // This import carries no name, so the question shows the substitute for imported stories,
        // which differs from the one for stored ones.
        QCOMPARE(asked.shown.last(), QString("New story"));
    }

    void duplicateAsNewAndCancel() {
        StoryTest::storeStory("1", Json{{"meta", {{"id", "1"}}}});
        Asked asNew{false, {}};
        QCOMPARE(TestKit::wait(StoryImport::save(Json{{"meta", {{"id", "1"}}}}, asNew.fn())),
                 StoryImport::Outcome::ImportedAsNew);
        const QStringList files = storyFiles();
        QCOMPARE(files.size(), 2);
        // The new id is a number, an underscore and four digits, which sets it apart from the
        // plain number used without a duplicate.
        const QString fresh = files.filter(QRegularExpression("^\\d+_\\d{4}\\.json$")).value(0);
        QVERIFY(!fresh.isEmpty());
        // Chopping five characters removes .json and leaves the id. The file name now identifies
        // the story, since meta still says 1.
        QCOMPARE(js(fileDocument(fresh.chopped(5)).at("meta").at("id")), js(Json("1"))); // the document unchanged
        StoryLibrary lib;
        TestKit::wait(lib.load());
        // The underscore keeps the new id from counting as a plain number, so it is listed after
        // 1.
        QCOMPARE(toQString(lib.items().back().entry->at("id").get<std::string>()), fresh.chopped(5));

        Asked cancel{std::nullopt, {}};
        const QByteArray before = StoryTest::fileText("1");
        // Cancelling is a normal outcome, not an exception, and neither changes the stored bytes
        // nor adds a file.
        QCOMPARE(TestKit::wait(StoryImport::save(Json{{"meta", {{"id", "1"}, {"name", "X"}}}}, cancel.fn())),
                 StoryImport::Outcome::Cancelled);
        QCOMPARE(StoryTest::fileText("1"), before);
        QCOMPARE(storyFiles().size(), 2);
    }

    // ---- addresses ----

    void download() {
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        // A second server on its own port, so that the redirect from the first one leads to
        // another address.
        TestKit::FakeHttpServer other;
        QVERIFY(other.start());
        server.on("GET", "/a", TestKit::Response::text(R"({"id":"a"})", 200, "application/json; charset=utf-8"));
        server.on("GET", "/b", TestKit::Response::text(R"({"id":"b"})", 200, "application/vnd.story+json"));
        server.on("GET", "/r", TestKit::Response::withStatus(302).header("Location", other.url("/c").toEncoded()));
        other.on("GET", "/c", TestKit::Response::json(R"({"id":"c"})"));
        server.on("GET", "/404", TestKit::Response::withStatus(404));
        // The body is valid JSON, but the type sent with it is text/plain, and that alone gets it
        // refused.
        server.on("GET", "/plain", TestKit::Response::text(R"({"id":"p"})"));
        // This answer is held back, so only the timeout ends the fetch.
        server.on("GET", "/hold", TestKit::Response::held());
        // The body is 21 * 1024 * 1024 = 22,020,096 spaces. The loop below asks only that this
        // fetch fails.
        server.on("GET", "/big", TestKit::Response::json(QByteArray(21 * 1024 * 1024, ' ')));
        // Short enough that the held answer does not slow the test. The value is static, so it is
        // set to 0 again once the fetches are done.
        StoryDownload::setTimeoutMsForTests(300);
        for (const char *path : {"/a", "/b", "/r"}) {
            const Json doc = TestKit::wait(StoryDownload::fetch(server.url(path).toString()));
            QVERIFY2(doc.contains("id"), path);
        }
        for (const char *path : {"/404", "/plain", "/hold", "/big"})
            QVERIFY2(!TestKit::failureOf(StoryDownload::fetch(server.url(path).toString())).isEmpty(), path);
        // The message names the type received, so the user can see why the address was refused.
        QVERIFY(TestKit::failureOf(StoryDownload::fetch(server.url("/plain").toString())).contains("text/plain"));
        const int before = int(server.requests().size());
        // The scheme is named in the message, and the request count checked next shows that the
        // first server was not contacted.
        QVERIFY(TestKit::failureOf(StoryDownload::fetch("ftp://127.0.0.1/s.json")).contains("Unsupported address (ftp)"));
        QCOMPARE(int(server.requests().size()), before);
        StoryDownload::setTimeoutMsForTests(0);
        // No key or cookie goes with the request.
        for (const TestKit::RecordedRequest &r : server.requests()) QVERIFY(!r.hasHeader("authorization"));
    }

    void jsonTypes_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("json");
        QTest::newRow("json") << QByteArray("application/json") << true;
        // Upper case and a space before the semicolon must not matter, and the parameter is
        // ignored.
        QTest::newRow("params") << QByteArray("Application/JSON ; charset=utf-8") << true;
        QTest::newRow("text/json") << QByteArray("text/json") << true;
        // A subtype ending in +json counts as JSON, whatever stands before it.
        QTest::newRow("suffix") << QByteArray("application/vnd.story+json") << true;
        QTest::newRow("plain") << QByteArray("text/plain") << false;
        // The suffix alone is not a media type, because there is no type and no slash before it.
        QTest::newRow("bare suffix") << QByteArray("+json") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void jsonTypes() {
        QFETCH(QByteArray, type);
        QFETCH(bool, json);
        QCOMPARE(StoryDownload::isJsonType(type), json);
    }

    // ---- creation ----

    void creationDocument() {
        // The order is b, a, c on purpose, so that a cast sorted by id or name would be noticed.
        const Json selection = Json::array(
            {libraryRole("b", "B", "rel://b.png"), libraryRole("a", "A", "data:x"), libraryRole("c", "C")});
        // Title and description are trimmed. The blank author becomes Unknown and the blank prompt
        // becomes null. Id and time are passed in, so the result does not depend on a clock.
        const Json doc = StoryCreation::document({" Tale ", "  ", " d ", "  "}, selection, "1718000000000",
                                                 "2025-03-07T09:15:02.123");
        QStringList keys;
        for (auto it = doc.begin(); it != doc.end(); ++it) keys << QString::fromStdString(it.key());
        // Walking the document gives the keys in the order they were inserted, so this also fixes
        // the layout of the stored file.
        QCOMPARE(keys, (QStringList{"meta", "roles", "talks", "system_prompt", "created_at", "last_read_index"}));
        // Title and description each appear under two keys, title with name and description with
        // detail, and both must hold the trimmed text.
        QCOMPARE(js(doc.at("meta")), js(Json{{"title", "Tale"},
                                             {"author", "Unknown"},
                                             {"description", "d"},
                                             {"name", "Tale"},
                                             {"detail", "d"},
                                             {"id", "1718000000000"}}));
        // The first role selected becomes the main one.
        QCOMPARE(castNames(doc.at("roles")), (QStringList{"B*", "A", "C"}));
        const Json &b = doc.at("roles")[0];
        // The picture reference moves from avatar to base64 unchanged; it is not loaded or
        // converted.
        QCOMPARE(js(b.at("base64")), js(Json("rel://b.png")));
        // The key is present but null, even though this role is the main one.
        QVERIFY(b.at("isstar").is_null());
        QCOMPARE(js(b.at("desp")), js(Json("d")));
        QCOMPARE(js(b.at("personality")), js(Json("p")));
        QVERIFY(doc.at("system_prompt").is_null());
        QCOMPARE(js(doc.at("last_read_index")), js(Json(0)));
        QVERIFY(TestKit::switchLanguage("zh"));
        // The author is stored data, so it stays Unknown in Chinese too and is not translated.
        QCOMPARE(js(StoryCreation::document({"t", "", "d", ""}, selection, "1", "x").at("meta").at("author")),
                 js(Json("Unknown")));
    }

    void createStores() {
        const QString id = TestKit::wait(
            StoryCreation::create({"Tale", "", "d", ""}, Json::array({libraryRole("a", "A")})));
        // The id is the fake clock's time in milliseconds, 1718000000000000 / 1000.
        QCOMPARE(id, QString("1718000000000"));
        // Only the form of the time is checked, with three digits of milliseconds and no zone at
        // the end.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .match(toQString(fileDocument(id).at("created_at").get<std::string>()))
                    .hasMatch());
        // A second one in the same millisecond gets the next id.
        QCOMPARE(TestKit::wait(StoryCreation::create({"T2", "", "d", ""}, Json::array({libraryRole("a", "A")}))),
                 QString("1718000000001"));
    }

    void tickAndUntick() {
        Json selection = Json::array();
        StoryCast::tick(selection, libraryRole("a", "A"), true);
        StoryCast::tick(selection, libraryRole("b", "B"), true);
        // Unticking a leaves b at the front of the selection, so b becomes the main role of the
        // new story.
        StoryCast::tick(selection, libraryRole("a", "A"), false);
        const Json doc = StoryCreation::document({"t", "", "d", ""}, selection, "1", "x");
        QCOMPARE(castNames(doc.at("roles")), QStringList{"B*"});
    }

    // ---- the cast ----

    void castRemove_data() {
        QTest::addColumn<QStringList>("cast"); // "*" marks main
        QTest::addColumn<int>("remove");
        QTest::addColumn<QStringList>("after");
        // Removing a role that is not main leaves the mark where it was.
        QTest::newRow("remove B") << QStringList{"A*", "B", "C"} << 1 << QStringList{"A*", "C"};
        // A cast must not be left without a main role, so the first one remaining takes the mark.
        QTest::newRow("remove main A") << QStringList{"A*", "B"} << 0 << QStringList{"B*"};
        // The main role need not stand first, and removing another role does not move the mark to
        // the front.
        QTest::newRow("remove C of A, B*, C") << QStringList{"A", "B*", "C"} << 2 << QStringList{"A", "B*"};
        // A cast may arrive with two marks; here removing one of the two leaves B with its own.
        QTest::newRow("A* B* remove A") << QStringList{"A*", "B*"} << 0 << QStringList{"B*"};
    }
    void castRemove() {
        QFETCH(QStringList, cast);
        QFETCH(int, remove);
        QFETCH(QStringList, after);
        Json list = Json::array();
        for (const QString &c : cast) {
            // The letter serves as both id and name. The pointers from qPrintable live only until
            // the end of this statement, which is enough because libraryRole copies the text.
            Json e = StoryCast::entryOf(libraryRole(qPrintable(c.left(1)), qPrintable(c.left(1))), c.endsWith('*'));
            list.push_back(e);
        }
        StoryCast::remove(list, remove);
        QCOMPARE(castNames(list), after);
    }

    void castAdd() {
        Json cast = Json::array();
        QVERIFY(StoryCast::add(cast, libraryRole("a", "A")));
        // The first role added to an empty cast becomes main without being asked for.
        QCOMPARE(castNames(cast), QStringList{"A*"});
        // A role already in the cast is refused with false and is not added twice.
        QVERIFY(!StoryCast::add(cast, libraryRole("a", "A")));
        QVERIFY(StoryCast::contains(cast, libraryRole("a", "A")));
        QVERIFY(StoryCast::add(cast, libraryRole("b", "B")));
        StoryCast::setMain(cast, 1);
        // setMain() also takes the mark from A, so one main role remains.
        QCOMPARE(castNames(cast), (QStringList{"A", "B*"}));
    }

    // ---- settings ----

    void settingsWithoutContent() {
        // With no content at all, the readers return an empty prompt and an empty cast instead of
        // failing.
        const Json e = entry("1", "T");
        QCOMPARE(StorySettings::promptOf(e), QString());
        QCOMPARE(js(StorySettings::castOf(e)), js(Json::array()));
        StorySettings::Config config;
        StorySettings::readConfig(e, QString("def"), config);
        // Nothing is stored, so the default handed in is used. The substitute text only makes a
        // missing value readable in the failure message.
        QCOMPARE(config.selectedApiId.value_or("<none>"), QString("def"));
        QCOMPARE(config.contextCount, 50);
        // Saving builds the document from nothing, and the check below fixes which keys it gets
        // and in what order.
        const Json saved = StorySettings::savedEntry(e, {"T", "", "", "", ""}, Json::array(), config);
        const Json doc = parseJson(toQString(saved.at("content").get<std::string>())).value();
        QStringList keys;
        for (auto it = doc.begin(); it != doc.end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(keys, (QStringList{"meta", "system_prompt", "selectedApiId", "contextCount", "roles"}));
    }

    void settingsReadConfig() {
        Json e = entry("1", "T");
        e["content"] = R"({"contextCount":null,"selectedApiId":"gone"})";
        StorySettings::Config config;
        StorySettings::readConfig(e, QString("def"), config);
        // Null reads as 50 here, the same as a missing key, whereas the reader session takes a
        // stored null as 10.
        QCOMPARE(config.contextCount, 50);
        // A deleted configuration stays selected by id (no chip shows it) and is written back.
        QCOMPARE(config.selectedApiId.value_or("<none>"), QString("gone"));
    }

    void settingsSaveKeepsTheRest() {
        Json doc = StoryTest::document(3, 2);
        // This key and version are not among the edited settings, so a save has to carry them
        // over.
        doc["lastGenerateCount"] = 4;
        doc["version"] = 2;
        const StoryEntry e = StoryTest::storeStory("11", doc);
        StorySettings::Config config;
        config.contextCount = 125;
        // savedEntry() returns a changed copy and leaves the entry alone; only save() below
        // touches the disk and the shared entry.
        const Json copy = StorySettings::savedEntry(*e, {" N ", "au", "de", "https://h/x", " p "},
                                                    Json::array({StoryTest::role("a1", "Alice", true)}), config);
        TestKit::wait(StorySettings::save(e, copy));
        QCOMPARE(js(*e), js(copy)); // the caller's entry replaced in place
        const Json stored = fileDocument("11");
        // These keys must come through unchanged, above all the talks and the reading position,
        // which the settings do not edit.
        for (const char *key : {"talks", "last_read_index", "lastGenerateCount", "version", "created_at"})
            QCOMPARE(js(stored.at(key)), js(doc.at(key)));
        // The edit goes to name, while title in the same object keeps its old text.
        QCOMPARE(js(stored.at("meta").at("title")), js(Json("Tale")));
        // The id in meta stays s1 although the story is stored as 11; saving does not bring the
        // two into line.
        QCOMPARE(js(stored.at("meta").at("id")), js(Json("s1")));
        // The name is stored with its outer spaces, unlike at creation, where the title is
        // trimmed.
        QCOMPARE(js(stored.at("meta").at("name")), js(Json(" N ")));
        QCOMPARE(js(stored.at("system_prompt")), js(Json(" p ")));
        // Makes sure the count is stored as a whole number; a text would be taken by the reader
        // session as a wrong type.
        QVERIFY(stored.at("contextCount").is_number_integer());
        QCOMPARE(js(stored.at("contextCount")), js(Json(125)));
    }

    void settingsSaveFailureLeavesEntry() {
        const StoryEntry e = StoryTest::storeStory("12", StoryTest::document(1));
        // A copy by value, since the entry itself is what save() would replace.
        const Json before = *e;
        const Json copy = StorySettings::savedEntry(*e, {"X", "", "", "", ""}, Json::array(), {});
        {
            TestKit::ReadOnlyFolder ro(DataRoot::documentsRoot() + "/stories");
            QVERIFY(!TestKit::failureOf(StorySettings::save(e, copy)).isEmpty());
        }
        // The entry may change only after the write has succeeded; otherwise the list would show
        // settings that are not on disk.
        QCOMPARE(js(*e), js(before));
    }

    void links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://h/x" << true;
        QTest::newRow("mailto") << "mailto:a@b.c" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:x" << false;
        QTest::newRow("not a uri") << "not a uri" << false;
        // The scheme is an accepted kind, but there is no host to go to, so the link is refused.
        QTest::newRow("http without host") << "http:x" << false;
    }
    void links() {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        // Starts the count at zero, so it reflects just this row's link.
        TestKit::urlLauncher().opened.clear();
        QCOMPARE(StorySettings::openLink(link), opened);
        // A refused link must not reach the launcher at all; a false result alone would not show
        // that.
        QCOMPARE(TestKit::urlLauncher().opened.size(), opened ? 1 : 0);
    }

    // ---- export ----

    void exportNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // Each of the three characters turns into an underscore, and another one joins the time,
        // hence the two in a row after c.
        QTest::newRow("replaced") << "a/b:c?"
                                  << "a_b_c__1718000000000.json";
        // Control characters such as the tab are replaced as well.
        QTest::newRow("control") << "x\ty"
                                 << "x_y_1718000000000.json";
    }
    void exportNames() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(StoryExport::fileName(name, 1718000000000LL), file);
    }

    void exportLongNameFits() {
        // The character takes three bytes in UTF-8, so 300 of them make 900 bytes. The ending
        // _1718000000000.json takes 19 of the 200 allowed, which leaves room for at most 60 whole
        // characters.
        const QString name = StoryExport::fileName(QString(300, QChar(0x6545)), 1718000000000LL);
        QVERIFY(name.toUtf8().size() <= 200);
        QVERIFY(name.endsWith("_1718000000000.json"));
    }

    void exportWritesTheWholeDocument() {
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a").toBase64();
        Json doc = StoryTest::document(2, 1);
        // The three roles hold their pictures in three forms: a relative reference, a data URL and
        // bare base64. The export has to pass each through as it is.
        doc["roles"][0]["base64"] = "rel://a.png";
        doc["roles"][1]["base64"] = "data:image/png;base64," + png.toStdString();
        doc["roles"].push_back(StoryTest::role("c1", "C"));
        doc["roles"][2]["base64"] = png.toStdString();
        // Removes the story's name, so the file name falls back to the substitute title.
        doc["meta"] = {{"id", "9"}};
        const StoryExport::Written w = StoryExport::write(doc);
        QCOMPARE(w.file, QString("Unnamed Story_1718000000000.json"));
        QVERIFY(w.path.startsWith(DataRoot::temporaryRoot()));
        QFile f(w.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The exported text is indented by two spaces, unlike the compact text in the stories
        // folder.
        QVERIFY(text.startsWith("{\n  \""));
        // Parsed before comparing because the layout differs. Key order still counts, as js()
        // prints keys in the order they stand.
        QCOMPARE(js(parseJson(QString::fromUtf8(text)).value()), js(doc));
        // The pictures stay inside the document, so no separate image files may be left beside it.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"*_avatar.png"}, QDir::Files).isEmpty());
        QCOMPARE(StoryExport::shareText("Tale"), QString("Story Tale JSON data file"));
        QCOMPARE(StoryExport::shareSubject("Tale"), QString("Story export - Tale"));
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(StoryExport::shareText("Tale"), QString("故事《Tale》的JSON数据文件"));
        QCOMPARE(StoryExport::shareSubject("Tale"), QString("故事导出 - Tale"));
        StoryExport::setCleanupDelayMsForTests(50);
        StoryExport::scheduleCleanup(w.path);
        // The removal runs on a timer, so the test has to keep the event loop going until the file
        // is gone.
        QVERIFY(TestKit::waitFor([&] { return !QFile::exists(w.path); }));
        StoryExport::setCleanupDelayMsForTests(-1);
    }

    void exportEmptyDocument() {
        // An entry without content and one with an empty object both give no document, so a caller
        // must check the result before exporting.
        QVERIFY(!StoryExport::documentOf(entry("1", "T")));
        Json e = entry("1", "T");
        e["content"] = "{}";
        QVERIFY(!StoryExport::documentOf(e));
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in this source file
// and not in a header.
KOVRA_TEST_MAIN(TestStoryTabServices)
#include "tst_story_tab_services.moc"
