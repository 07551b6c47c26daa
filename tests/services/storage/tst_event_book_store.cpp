// Event books: one JSON file per book, written whole, listed by file name.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/storage/EventBookStore.h"

#include <QDir>
#include <QFile>

using namespace StorageTest;

namespace {
// Comparing dumped text rather than values makes key order, and 1 against 1.0, part of each check.
QString D(const Json &v) { return dumpJson(v); }
Json J(const char *text) { return Json::parse(text); }
// Read from the environment on each call, so paths follow the value KOVRA_HOME has at that moment.
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }
QString eventBooks() { return home() + "/eventbooks/"; }

// On return the content is on disk, since f closes at the end of the scope. By default a failed
// QVERIFY leaves only this helper, and the calling test runs on with the failure recorded.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
// A missing file and an empty one both give an empty array, so tests that care about existence
// check it separately.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void useLocale(const char *code) { TestKit::switchLanguage(code); }
// Counts matching lines, not occurrences. Tests compare exact counts, so they rely on starting
// with no matching lines left from an earlier row.
int logCount(const QString &part) {
    int n = 0;
    for (const QString &l : LogCapture::snapshot()) n += l.contains(part) ? 1 : 0;
    return n;
}
} // namespace

// Checks the event book store from both sides: files are laid down or read back raw, and the same
// books go through the store's calls, with wait() giving each call's result. Failures show up as a
// false result plus one log line, which logCount() counts.
class TestEventBookStore : public QObject {
    Q_OBJECT
    StorageFixture m_fixture;

private slots:
    void initTestCase() {
        LogCapture::install();
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // Qt Test runs this before every test function and every data row, so each row starts from a
    // new fixture set-up.
    void init() { m_fixture.setUp({.clockMicros = 1700000000123000LL, .language = "en"}); }

    // Every book here has the id b1, because savedFileShape() reads the result from b1.json.
    void savedFileShape_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("book");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("flat name")
            << "en"
            << R"({"id":"b1","name":"N"})"
            << QByteArray(R"({"id":"b1","meta":{"name":"N","author":"","author_link":"","desp":""},"events":[]})");
        // The author already in meta stays first, the top-level name is added after it, and the
        // remaining fields are filled with empty strings. The unknown top-level key "extra" does
        // not reach the file.
        QTest::newRow("meta completed from the top level")
            << "en"
            << R"({"id":"b1","name":"N","meta":{"author":"A"},"extra":1})"
            << QByteArray(R"({"id":"b1","meta":{"author":"A","name":"N","author_link":"","desp":""},"events":[]})");
        QTest::newRow("meta keeps its own keys")
            << "en"
            << R"({"id":"b1","meta":{"x":true,"name":"M","author":"A","author_link":"l","desp":"d"},"events":[1]})"
            << QByteArray(
                   R"({"id":"b1","meta":{"x":true,"name":"M","author":"A","author_link":"l","desp":"d"},"events":[1]})");
        QTest::newRow("unnamed, English")
            << "en"
            << R"({"id":"b1"})"
            << QByteArray(
                   R"({"id":"b1","meta":{"name":"Unnamed Event Book","author":"","author_link":"","desp":""},"events":[]})");
        // The fallback name follows the language at the time of saving and is then stored in the
        // file like a given name.
        QTest::newRow("unnamed, Chinese")
            << "zh"
            << R"({"id":"b1"})"
            << QByteArray(
                   R"({"id":"b1","meta":{"name":"未命名事件书","author":"","author_link":"","desp":""},"events":[]})");
        // 1.0 must stay 1.0 and not become 1, at any depth of the events.
        QTest::newRow("events unchanged")
            << "en"
            << R"({"id":"b1","name":"N","events":[{"a":{"b":[1.0,2,"x"]},"w":1.0}]})"
            << QByteArray(
                   R"({"id":"b1","meta":{"name":"N","author":"","author_link":"","desp":""},"events":[{"a":{"b":[1.0,2,"x"]},"w":1.0}]})");
    }
    void savedFileShape() {
        QFETCH(QString, locale);
        QFETCH(QString, book);
        QFETCH(QByteArray, file);
        useLocale(locale.toLatin1().constData());
        EventBookStore s;
        // A named object is needed, because the save fills in the missing parts of the caller's
        // book, as checked below.
        Json b = Json::parse(book.toStdString());
        QVERIFY(wait(s.saveEventBook(b)));
        QCOMPARE(readFile(eventBooks() + "b1.json"), file);
        QVERIFY(b.contains("meta") && b.contains("events")); // completed in place
        const auto listed = wait(s.getEventBooks());
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(D(listed[0]).toUtf8(), file);
        useLocale("en");
    }

    void listingStoredFiles() {
        const QByteArray flat = R"({"id":"flat","name":"F","author":"A","events":[{"k":1}]})";
        writeFile(eventBooks() + "flat.json", flat);
        // An id inside the file wins over the file name, so this book is listed as "real".
        // noid.json has none and gets "noid" from its name.
        writeFile(eventBooks() + "other.json", R"({"id":"real","meta":{"name":"R"}})");
        writeFile(eventBooks() + "noid.json", R"({"meta":{"name":"X"},"events":[]})");
        writeFile(eventBooks() + "broken.json", "{no");
        writeFile(eventBooks() + "list.json", "[1]");
        writeFile(eventBooks() + "notes.txt", "{}");
        EventBookStore s;
        QStringList listed;
        for (const Json &b : wait(s.getEventBooks())) listed << D(b);
        // A flat book is brought into the meta shape, but a meta that is already there is left as
        // it is: "X" gains no author, unlike on a save. Missing events become an empty list.
        const QStringList expected{
            R"({"id":"flat","meta":{"name":"F","author":"A","author_link":"","desp":""},"events":[{"k":1}]})",
            R"({"id":"noid","meta":{"name":"X"},"events":[]})",
            R"({"id":"real","meta":{"name":"R"},"events":[]})",
        };
        QCOMPARE(listed, expected);
        QCOMPARE(readFile(eventBooks() + "flat.json"), flat);
        // The two are broken.json, which does not parse, and list.json, which is no object.
        // notes.txt is passed over without a log line.
        QCOMPARE(logCount(QStringLiteral("读取事件书文件失败: ")), 2);

        // delete looks for the file named by the id
        QVERIFY(wait(s.deleteEventBook("real")));
        QVERIFY(QFileInfo::exists(eventBooks() + "other.json"));
        QVERIFY(wait(s.deleteEventBook("noid")));
        QVERIFY(!QFileInfo::exists(eventBooks() + "noid.json"));
        // Deleting a book that has no file counts as success and logs nothing. Only the id that
        // leaves the folder fails.
        QVERIFY(wait(s.deleteEventBook("never")));
        QVERIFY(!wait(s.deleteEventBook("../flat")));
        QCOMPARE(logCount(QStringLiteral("删除事件书失败: ")), 1);

        QVERIFY(wait(s.clearEventBooks()));
        QVERIFY(QFileInfo(eventBooks()).isDir());
        QCOMPARE(QDir(eventBooks()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        QVERIFY(wait(s.getEventBooks()).empty());
    }

    // Each of these must be refused. A number id is not turned into a file name such as 5.json.
    void failedSaves_data() {
        QTest::addColumn<QString>("book");
        QTest::newRow("escaping id") << R"({"id":"../x","name":"N"})";
        QTest::newRow("id with a slash") << R"({"id":"a/b","name":"N"})";
        QTest::newRow("empty id") << R"({"id":"","name":"N"})";
        QTest::newRow("number id") << R"({"id":5,"name":"N"})";
        QTest::newRow("no id") << R"({"name":"N"})";
        QTest::newRow("meta not an object") << R"({"id":"b","meta":"N"})";
    }
    void failedSaves() {
        QFETCH(QString, book);
        EventBookStore s;
        Json b = Json::parse(book.toStdString());
        QVERIFY(!wait(s.saveEventBook(b)));
        // Parsed afresh, since the save may already have changed b. Each of the two calls then
        // logs one failure.
        Json u = Json::parse(book.toStdString());
        QVERIFY(!wait(s.updateEventBook(u)));
        QCOMPARE(logCount(QStringLiteral("保存事件书失败: ")), 2);
        // An id of ../x would land one level up as x.json, so the home folder is checked too.
        QCOMPARE(QDir(home()).entryList(QStringList{"*.json"}, QDir::Files), QStringList{});
        QCOMPARE(QDir(eventBooks()).entryList(QDir::Files), QStringList{});
    }

    void saveIntoAnUnwritableFolder() {
        EventBookStore s;
        Json old = J(R"({"id":"b1","name":"old"})");
        QVERIFY(wait(s.saveEventBook(old)));
        const QByteArray before = readFile(eventBooks() + "b1.json");
        Json b = J(R"({"id":"b1","name":"new"})");
        b["events"] = Json::array({std::string(4096, 'x')});
        bool saved = true;
        {
            // The 4096-character event cannot fit in 1024 bytes, so the write fails partway. The
            // block ends the limit before the checks run.
            FileSizeLimit limit(1024);
            saved = wait(s.saveEventBook(b));
        }
        QVERIFY(!saved);
        QCOMPARE(logCount(QStringLiteral("保存事件书失败: ")), 1);
        QCOMPARE(readFile(eventBooks() + "b1.json"), before);
        // Hidden files are included, so a temporary file left behind by the failed write would
        // show up here.
        QCOMPARE(QDir(eventBooks()).entryList(QDir::Files | QDir::Hidden), QStringList{"b1.json"});
    }
};

KOVRA_TEST_MAIN(TestEventBookStore)
#include "tst_event_book_store.moc"
