// A card's world book as a knowledge book: the steps in order, the exact text and file name,
// the library entry, and nothing left behind (no book, no temporary folder) on failure.
#include "../../utils/cards/CardFixtures.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/cards/WorldBookImport.h"
#include "services/storage/KnowledgeBookStore.h"
#include "services/storage/StorageService.h"
#include "utils/cards/CardReader.h"

#include <QDir>
#include <QFile>

namespace {
// The tests build their expected names from this value, and kMs + 1 is the name a second import in
// the same millisecond must get.
constexpr qint64 kMs = 1700000000123;
const char *kMira = R"({"name":"Mira","character_book":{"name":"Mira\u0027s lore","entries":[
    {"keys":["forest","glade"],"content":"{{char}} guards the glade.","enabled":true},
    {"keys":["river"],"content":"The river is cold."},
    {"keys":null,"content":"Always true.","enabled":true},
    {"keys":["secret"],"content":"Hidden.","enabled":false}]}})";

// QDir leaves out hidden files unless asked for them and lists nothing for a missing folder, so an
// empty result does not prove that the folder exists.
QStringList books() { return QDir(KnowledgeBookStore::getVectorBookDirectory()).entryList(QDir::Files); }
QStringList leftInTemp() { return QDir(DataRoot::temporaryRoot()).entryList({"world_book_*"}, QDir::Dirs); }
// A file that cannot be opened reads as an empty string, so a missing book shows up as a text
// mismatch in the caller.
QString readAll(const QString &name) {
    QFile f(KnowledgeBookStore::getVectorBookDirectory() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

class TestWorldBookImport : public QObject {
    Q_OBJECT
    QStringList m_steps;

    // The storage is a local that the task uses by reference; this works because wait() returns
    // only when the task is done. Steps are stored as text in the language current at that moment,
    // and they add up over several runs within one test.
    WorldBookImport::Result run(const Json &data) {
        StorageService storage(Preferences::instance());
        return TestKit::wait(WorldBookImport::run(
            storage, data, [this](WorldBookImport::Step step) { m_steps << WorldBookImport::stepText(step); }));
    }
    // Gives the plain what() text, or an empty string when the import did not throw. The result of
    // a successful run is dropped.
    QString failureOf(const Json &data) {
        try {
            run(data);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
    void init() {
        TestKit::freshHome();
        TestKit::clock().setMicros(kMs * 1000);
        m_steps.clear();
    }

    void importsTheBook() {
        const WorldBookImport::Result r = run(Json::parse(kMira));
        QCOMPARE(int(r.outcome), int(WorldBookImport::Outcome::Imported));
        // The name is the character, the book and the milliseconds joined by hyphens. The
        // apostrophe and the blank in the book name stay.
        const QString name = QStringLiteral("Mira-Mira's lore-%1.txt").arg(kMs);
        QCOMPARE(r.fileName, name);
        QCOMPARE(m_steps, (QStringList{"Importing world book, please wait...", "Processing world book content...",
                                       "Creating temporary file...", "Importing knowledge book..."}));
        QCOMPARE(books(), QStringList{name});
        // Keys are joined with "|" and {{char}} becomes the character's name. The separator
        // follows each entry, the last included, and null keys leave "About " with its trailing
        // blank.
        QCOMPARE(readAll(name), QStringLiteral("About forest|glade\nMira guards the glade.\n\n===[Kovra]===\n\n"
                                               "About river\nThe river is cold.\n\n===[Kovra]===\n\n"
                                               "About \nAlways true.\n\n===[Kovra]===\n\n"));
        // The service used inside run() is gone by now, so the library entry is read back through
        // a second one over the same preferences.
        StorageService storage(Preferences::instance());
        const std::vector<Json> meta = TestKit::wait(storage.knowledgeBooks().getKnowledgeBooksWithMeta());
        QCOMPARE(meta.size(), size_t(1));
        QCOMPARE(jsonText(meta[0]["group"]), jsonText(Json("")));
        QCOMPARE(leftInTemp(), QStringList());
        // The same book again in the same millisecond takes the next one.
        QCOMPARE(run(Json::parse(kMira)).fileName, QStringLiteral("Mira-Mira's lore-%1.txt").arg(kMs + 1));
    }

    void chineseText() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        const WorldBookImport::Result r = run(Json::parse(kMira));
        // English comes back before the checks, since a failing check leaves the method at once
        // and later tests would then run in Chinese.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QVERIFY(readAll(r.fileName).startsWith(QStringLiteral("关于 forest|glade\nMira guards the glade.")));
        // The step texts were stored during the run, so they are still Chinese after the switch
        // back.
        QCOMPARE(m_steps.first(), QStringLiteral("正在导入世界书，请稍候..."));
    }

    void namesWithSeparatorsAndNoBookName() {
        const Json data = Json::parse(
            R"({"name":"A/B","character_book":{"name":null,"entries":[{"keys":["k"],"content":"{{char}} here"}]}})");
        const WorldBookImport::Result r = run(data);
        // The slash is replaced in the file name only, and the text below still says "A/B here". A
        // null book name falls back to "Unnamed world book".
        QCOMPARE(r.fileName, QStringLiteral("A_B-Unnamed world book-%1.txt").arg(kMs));
        QCOMPARE(books(), QStringList{r.fileName});
        QVERIFY(readAll(r.fileName).contains(QStringLiteral("A/B here")));
    }

    // A card's name from outside makes a visible file of the book folder (never a hidden one,
    // which the knowledge list skips) and a name without control characters or overrides.
    void hostileNamesStayListed_data() {
        QTest::addColumn<QString>("character");
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("file");
        // With slashes turned into underscores the name is ".._.._etc_x"; losing its leading dots
        // leaves "_.._etc_x".
        QTest::newRow("climbing path") << "../../etc/x"
                                       << "lore" << QStringLiteral("_.._etc_x-lore-%1.txt").arg(kMs);
        // Joined, the parts give "..-.-" before the digits, and dropping the leading dots leaves
        // "-.-". Dots further in may stay, as they do not hide the file.
        QTest::newRow("dots") << ".."
                              << "." << QStringLiteral("-.-%1.txt").arg(kMs);
        QTest::newRow("hidden") << ".x"
                                << "lore" << QStringLiteral("x-lore-%1.txt").arg(kMs);
        QTest::newRow("override and controls") << QString(QChar(0x202E) + QStringLiteral("evil\x1b\r\n"))
                                               << QString(QStringLiteral("bo") + QChar(0) + QStringLiteral("ok"))
                                               << QStringLiteral("evil-book-%1.txt").arg(kMs);
    }
    void hostileNamesStayListed() {
        QFETCH(QString, character);
        QFETCH(QString, book);
        QFETCH(QString, file);
        Json data = Json::parse(R"({"character_book":{"entries":[{"keys":["k"],"content":"c"}]}})");
        // The name is set as a string value and not spliced into the JSON text, where raw control
        // characters would not parse.
        data["name"] = fromQString(character);
        data["character_book"]["name"] = fromQString(book);
        const WorldBookImport::Result r = run(data);
        QCOMPARE(r.fileName, file);
        StorageService storage(Preferences::instance());
        const std::vector<Json> meta = TestKit::wait(storage.knowledgeBooks().getKnowledgeBooksWithMeta());
        QStringList listed;
        // The names come from the library list and not from the folder, so a file that was written
        // but skipped by the list fails here.
        for (const Json &m : meta) listed << str(m, "fileName");
        QCOMPARE(listed, QStringList{file});
    }

    void longChineseName() {
        Json data = Json::parse(kMira);
        // Each of the 300 characters takes three bytes in UTF-8, 900 in all. The limit checked
        // below counts bytes, not characters, and covers the whole file name with time and
        // extension.
        data["name"] = fromQString(QString(300, QChar(0x5F71)));
        const WorldBookImport::Result r = run(data);
        QCOMPARE(books().size(), 1);
        QVERIFY(r.fileName.toUtf8().size() <= 200);
    }

    void noEntries() {
        const WorldBookImport::Result r = run(Json::parse(R"({"name":"A","character_book":{"name":"b","entries":[]}})"));
        // An empty entry list is an outcome and not an error: run() returns normally, after
        // reporting just the first step.
        QCOMPARE(int(r.outcome), int(WorldBookImport::Outcome::NoEntries));
        QCOMPARE(m_steps, QStringList{"Importing world book, please wait..."});
        QCOMPARE(books(), QStringList());
    }

    void badBookAddsNothing() {
        // The keys are a string where a list is required. The error names the exact field, with
        // the entry's index counted from zero.
        const QString error = failureOf(
            Json::parse(R"({"name":"A","character_book":{"entries":[{"keys":"k","content":"c"}]}})"));
        QCOMPARE(error, QStringLiteral("Card field character_book.entries[0].keys is not a list"));
        QCOMPARE(books(), QStringList());
        QCOMPARE(leftInTemp(), QStringList());
    }

    void storeFailingLeavesNoTemporaryFolder() {
        // The library folder cannot be made: a file stands in its place.
        QFile blocker(KnowledgeBookStore::getVectorBookDirectory());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Only the presence of an error is checked, not its wording.
        QVERIFY(!failureOf(Json::parse(kMira)).isEmpty());
        QCOMPARE(leftInTemp(), QStringList());
        StorageService storage(Preferences::instance());
        // The metadata must still be an empty object, so a failed import may not leave an entry
        // for a book that was not stored.
        QCOMPARE(jsonText(TestKit::wait(storage.knowledgeBooks().getKnowledgeBooksMeta())), jsonText(Json::object()));
    }
};

KOVRA_TEST_MAIN(TestWorldBookImport)
#include "tst_world_book_import.moc"
