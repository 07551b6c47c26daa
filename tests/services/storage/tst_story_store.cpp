// Stories: one document file per story.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/storage/StoryStore.h"

#include <QDir>
#include <QFile>

using namespace StorageTest;

namespace {
QString D(const Json &v) { return dumpJson(v); }
Json J(const char *text) { return Json::parse(text); }
// Read from the environment on every call, so the paths follow the home that is set at that
// moment.
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }
QString stories() { return home() + "/stories/"; }

// Creates the folder first, since a test may write files before any StoryStore has made it. A
// failed open marks the test as failed but returns from this helper only.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
int logCount(const QString &part) {
    int n = 0;
    for (const QString &l : LogCapture::snapshot()) n += l.contains(part) ? 1 : 0;
    return n;
}
} // namespace

class TestStoryStore : public QObject {
    Q_OBJECT
    StorageFixture m_fixture;

private slots:
    void initTestCase() {
        LogCapture::install();
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // The clock value is in microseconds; divided by 1000 it gives 1700000000123, the id the first
    // added story is expected to get.
    void init() { m_fixture.setUp({.clockMicros = 1700000000123000LL, .language = "en"}); }

    // ------------------------------------------------------------ stories

    void addingStories() {
        StoryStore s;
        Json withContent = Json::object();
        withContent["content"] = R"({"title":"T"})";
        const QString first = wait(s.addStoryConfig(withContent));
        const QString second = wait(s.addStoryConfig(Json::object()));
        QCOMPARE(first, QStringLiteral("1700000000123"));
        // The next number up, so two stories added at the same clock reading don't share an id and
        // overwrite each other's file.
        QCOMPARE(second, QStringLiteral("1700000000124"));
        QCOMPARE(readFile(stories() + "1700000000123.json"), QByteArray(R"({"title":"T"})"));
        // An entry without content is written as an empty object.
        QCOMPARE(readFile(stories() + "1700000000124.json"), QByteArray("{}"));
        QCOMPARE(wait(s.addStoryConfig(J(R"({"id":"s1","content":"x"})"))), QStringLiteral("s1"));
        // A given id is kept, and the content is written as it is, without a check that it is
        // JSON.
        QCOMPARE(readFile(stories() + "s1.json"), QByteArray("x"));
        QVERIFY(logCount(QStringLiteral("Story saved to file: ") + stories() + "s1.json") == 1);
        QVERIFY(!failureOf(s.addStoryConfig(J(R"({"id":"../../x","content":"{}"})"))).isEmpty());
        // From the stories folder, ../../ leads one level above home, so this is where the
        // rejected id would have put its file.
        QVERIFY(!QFileInfo::exists(home() + "/../x.json"));
        QVERIFY(!QFileInfo::exists(stories() + "../../x.json"));
        QCOMPARE(logCount(QStringLiteral("Error adding story config: ")), 1);
    }

    void listingStories() {
        // Values in meta win over those at the top level, so the title is M and not T. The
        // description comes from meta.detail here, but from the top-level description in b.json.
        writeFile(stories() + "a.json", R"({"meta":{"name":"M","author":"MA","detail":"MD"},"title":"T","author":"TA"})");
        writeFile(stories() + "b.json", R"({"title":"T","author":"TA","description":"TD"})");
        // Falls back field by field: the number 5 becomes "5", the null author gives way to the
        // top-level TA, and a description found nowhere is empty.
        writeFile(stories() + "c.json", R"({"meta":{"name":5,"author":null},"author":"TA"})");
        writeFile(stories() + "d.json", R"({"meta":"bad"})");
        writeFile(stories() + "e.json", "[1]");
        writeFile(stories() + "f.json", "{broken");
        // Not a .json file, so it is neither listed nor logged as an error.
        writeFile(stories() + "g.txt", "{}");
        StoryStore s;
        QStringList listed;
        for (Json e : wait(s.getStoryConfigs())) {
            // the content is the file's whole text
            QCOMPARE(QByteArray::fromStdString(e["content"].get<std::string>()),
                     readFile(stories() + toQString(e["id"].get<std::string>()) + ".json"));
            // Dropped once compared, so the expected rows below hold just the fields derived from
            // the document.
            e.erase("content");
            listed << D(e);
        }
        const QStringList expected{
            R"({"id":"a","title":"M","author":"MA","description":"MD"})",
            R"({"id":"b","title":"T","author":"TA","description":"TD"})",
            R"({"id":"c","title":"5","author":"TA","description":""})",
        };
        QCOMPARE(listed, expected);
        QCOMPARE(logCount(QStringLiteral("Error reading story file ") + stories() + "d.json: "), 1);
        // One line each for d, e and f: meta that is not an object, a list at the top level, and
        // broken JSON. A bad file is skipped and the rest are still listed.
        QCOMPARE(logCount(QStringLiteral("Error reading story file ")), 3);
    }

    void deletingStories() {
        StoryStore s;
        wait(s.addStoryConfig(J(R"({"id":"s1"})")));
        QCOMPARE(failureOf(s.deleteStoryConfig(J("{}"))), QStringLiteral("Story ID is null"));
        QCOMPARE(logCount(QStringLiteral("Error deleting story config: Story ID is null")), 1);
        QVERIFY(!failureOf(s.deleteStoryConfig(J(R"({"id":"../../x"})"))).isEmpty());
        // An empty id would name the file ".json", so it is refused and no such file may appear.
        QVERIFY(!failureOf(s.addStoryConfig(J(R"({"id":"","content":"{}"})"))).isEmpty());
        QVERIFY(!QFileInfo::exists(stories() + ".json"));
        wait(s.deleteStoryConfig(J(R"({"id":"s1"})")));
        QVERIFY(!QFileInfo::exists(stories() + "s1.json"));
        QCOMPARE(logCount(QStringLiteral("Story deleted: ")), 1);
        // Deleting a story whose file is already gone is not treated as a failure. It comes after
        // the log count, which therefore covers the first delete only.
        wait(s.deleteStoryConfig(J(R"({"id":"s1"})")));
    }
};

KOVRA_TEST_MAIN(TestStoryStore)
#include "tst_story_store.moc"
