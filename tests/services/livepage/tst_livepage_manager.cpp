// The LivePage record's row form, the manager's rules (slugs, times, unreadable rows) and the
// data files of a conversation.

#include "Fakes.h"
#include "LivePageTestSupport.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/livepage/LivePageChanges.h"
#include "services/livepage/LivePageDataFile.h"
#include "services/storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace LivePageTest;

namespace {

// Builds a full row and applies overrides by key. The text "<absent>" removes the key instead of
// storing it, so a test can tell a missing field from a null one: {"id": "<absent>"} leaves ten of
// the eleven fields, while {"icon": nullptr} keeps all eleven.
Json row(const Json &changes = Json::object()) {
    Json r = Json{{"id", "i1"},
                  {"name", "N"},
                  {"slug", "s"},
                  {"icon", nullptr},
                  {"show_icon", 1},
                  {"html_code", "h"},
                  {"data_define", nullptr},
                  {"data_demo", nullptr},
                  {"note", nullptr},
                  {"created_at", 1000},
                  {"updated_at", 2000}};
    for (const auto &item : changes.items()) {
        // The type test has to come first, because reading a number or null as a string throws.
        if (item.value().is_string() && item.value().get<std::string>() == "<absent>") r.erase(item.key());
        else r[item.key()] = item.value();
    }
    return r;
}

// Keeps the order of the list, so comparing the result checks both which pages came back and how
// they were sorted.
QStringList slugsOf(const QList<LivePageConfig> &pages) {
    QStringList out;
    for (const auto &p : pages) out << p.slug();
    return out;
}

} // namespace

// Qt Test runs each slot on its own, and a slot with a matching _data function once per data row.
// The first tests exercise LivePageConfig alone, the middle ones store pages and read them back
// through a manager, and the last two work on data files. Calls are asynchronous, so wait() runs
// each to its end before the next line depends on it.
class TestLivePageManager : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row. The tests rely on the
    // empty start: one expects exactly one page after a create, another expects livepage_temp to
    // be the sole entry in the documents folder.
    void init() { TestKit::freshHome(); }

    // The value column holds JSON text, so "\"1\"" is a string and "1" a number. The number 2
    // reads as hidden, which rules out a plain non-zero test, while a string or a missing key
    // reads as shown.
    void showIconReadsAsThePartSays_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("2") << "2" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("text") << "\"1\"" << true;
        QTest::newRow("absent") << "" << true;
    }
    void showIconReadsAsThePartSays() {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        // An empty cell marks the missing key, since empty text is not valid JSON and parsing it
        // would throw.
        const Json changes = value.isEmpty() ? Json{{"show_icon", "<absent>"}}
                                             : Json{{"show_icon", Json::parse(value.toStdString())}};
        QCOMPARE(LivePageConfig::fromJson(row(changes)).showIcon(), expected);
    }

    // Comparing the dumped text is stricter than comparing fields: show_icon has to come back as 1
    // and not true, and null fields have to be written as null and not left out.
    void rowFormRoundTripsInOrder() {
        // A created_at of -1 is a real time, one millisecond before the epoch, and must not be
        // taken as a marker for "no time".
        const Json r = row(Json{{"icon", "🧩"}, {"note", "n"}, {"created_at", -1}});
        const LivePageConfig page = LivePageConfig::fromJson(r);
        QCOMPARE(dump(page.toJson()), dump(r));
        QCOMPARE(page.toString(), QStringLiteral("LivePageConfig(id: i1, name: N, slug: s, showIcon: true)"));
        QCOMPARE(page.createdAt().toMSecsSinceEpoch(), -1);
    }

    void malformedRowsAreRefused_data() {
        QTest::addColumn<QString>("changes");
        QTest::newRow("no id") << R"({"id":"<absent>"})";
        QTest::newRow("name number") << R"({"name":3})";
        QTest::newRow("icon number") << R"({"icon":3})";
        QTest::newRow("time text") << R"({"created_at":"x"})";
        // 1.5 is a number but not an integer, and it is refused instead of being cut to 1.
        QTest::newRow("time real") << R"({"updated_at":1.5})";
        // This is the largest signed 64-bit integer, so it passes a type check and is refused only
        // by a check of the range.
        QTest::newRow("time beyond dates") << R"({"updated_at":9223372036854775807})";
    }
    void malformedRowsAreRefused() {
        QFETCH(QString, changes);
        // The parse sits inside the checked expression too, but its own error is of another type,
        // so a typing mistake in a data row fails the test instead of passing it.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 LivePageConfig::fromJson(row(Json::parse(changes.toStdString()))));
    }

    void copyWithKeepsWhatIsNotGiven() {
        const LivePageConfig page = LivePageConfig::fromJson(row(Json{{"note", "keep"}}));
        LivePageConfig::Changes changes;
        changes.name = QStringLiteral("M");
        const LivePageConfig copy = page.copyWith(changes);
        QCOMPARE(copy.name(), QStringLiteral("M"));
        QCOMPARE(copy.note(), std::optional<QString>(QStringLiteral("keep")));
        QCOMPARE(copy.id(), page.id());
        // The names differ here and the pages still compare equal, so == cannot show that an edit
        // took effect. Tests that care about content compare single fields.
        QVERIFY(copy == page);
    }

    void slugRule_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("valid");
        for (const char *ok : {"status-panel", "task_list", "a1"}) QTest::newRow(ok) << ok << true;
        QTest::newRow("A") << "A" << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("dot") << "a.b" << false;
        QTest::newRow("empty") << "" << false;
        // A regular expression ending in $ can match just before a final newline, so this row
        // guards the anchoring of the pattern.
        QTest::newRow("trailing newline") << "ab\n" << false;
    }
    void slugRule() {
        QFETCH(QString, slug);
        QFETCH(bool, valid);
        QCOMPARE(LivePageManager::isValidSlug(slug), valid);
    }

    void createRefusesATakenSlugAndChangesNothing() {
        LivePageManager manager(Preferences::instance());
        QVERIFY(wait(manager.createLivePage(QStringLiteral("One"), QStringLiteral("s"), QStringLiteral("h1"))));
        // The refusal is reported as a false result, and the read-back below shows that the first
        // page was neither overwritten nor joined by a second.
        QVERIFY(!wait(manager.createLivePage(QStringLiteral("Two"), QStringLiteral("s"), QStringLiteral("h2"))));
        const auto pages = wait(manager.getAllLivePages());
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].name(), QStringLiteral("One"));
        QCOMPARE(pages[0].htmlCode(), QStringLiteral("h1"));
        QVERIFY(pages[0].showIcon());
        // 36 characters is a UUID without braces: 32 digits and 4 hyphens. With QUuid's default
        // braces it would be 38.
        QCOMPARE(pages[0].id().size(), 36);
    }

    void updateChecksOtherSlugsAndMovesOnlyUpdatedAt() {
        LivePageManager manager(Preferences::instance());
        const LivePageConfig a = store(QStringLiteral("a"));
        const LivePageConfig b = store(QStringLiteral("b"));
        LivePageConfig::Changes toB;
        toB.slug = QStringLiteral("b");
        // Page a, under its own id, asks for the slug that page b holds, so the update is refused.
        QVERIFY(!wait(manager.updateLivePage(a.copyWith(toB))));

        // Test time is moved by hand. Without this step the old and new updatedAt could be equal
        // and the strict comparison below would fail.
        TestKit::clock().advanceMs(5000);
        LivePageConfig::Changes rename;
        rename.name = QStringLiteral("Renamed");
        // The slug stays "a", which the stored row of this same page already holds, so the check
        // must leave the page itself out.
        QVERIFY(wait(manager.updateLivePage(a.copyWith(rename))));
        const auto stored = *wait(manager.getLivePageById(a.id()));
        QCOMPARE(stored.name(), QStringLiteral("Renamed"));
        QCOMPARE(stored.createdAt(), a.createdAt());
        QVERIFY(stored.updatedAt() > a.updatedAt());
        QCOMPARE(slugsOf(wait(manager.getAllLivePages())), (QStringList{"a", "b"}));
        QCOMPARE(wait(manager.getLivePageBySlug(QStringLiteral("b")))->name(), b.name());
    }

    void slugAvailability() {
        LivePageManager manager(Preferences::instance());
        const LivePageConfig a = store(QStringLiteral("own"));
        // Passing the page's own id exempts its row, so an edit form can keep the current slug.
        // The next call gives no id and finds the slug taken.
        QVERIFY(wait(manager.isSlugAvailable(QStringLiteral("own"), a.id())));
        QVERIFY(!wait(manager.isSlugAvailable(QStringLiteral("own"))));
        QVERIFY(wait(manager.isSlugAvailable(QStringLiteral("free"))));
        // No page uses "Free". It is unavailable because the capital letter breaks the slug rule,
        // so availability covers form as well as use.
        QVERIFY(!wait(manager.isSlugAvailable(QStringLiteral("Free"))));
    }

    void deleteOfAnUnknownIdSucceeds() {
        LivePageManager manager(Preferences::instance());
        const LivePageConfig a = store(QStringLiteral("a"));
        // Deleting an id that is not stored counts as success, so a caller cannot learn from the
        // result whether a page existed.
        QVERIFY(wait(manager.deleteLivePage(QStringLiteral("nope"))));
        QVERIFY(wait(manager.deleteLivePage(a.id())));
        QVERIFY(wait(manager.getAllLivePages()).isEmpty());
        QVERIFY(!wait(manager.getLivePageBySlug(QStringLiteral("a"))));
    }

    void anUnreadableRowHidesNoOther() {
        store(QStringLiteral("good"));
        StorageService storage(Preferences::instance());
        Json bad = row(Json{{"id", "bad"}, {"slug", "bad"}, {"created_at", "yesterday"}});
        // The row goes straight to storage because LivePageConfig::fromJson throws on a text time,
        // so no config object could carry it there.
        wait(storage.livePages().saveLivePage(bad));
        LivePageManager manager(Preferences::instance());
        QCOMPARE(slugsOf(wait(manager.getAllLivePages())), QStringList{"good"});
        // A lookup of the unreadable row gives no page instead of throwing, the same answer as for
        // an unknown slug.
        QVERIFY(!wait(manager.getLivePageBySlug(QStringLiteral("bad"))));
        QVERIFY(wait(manager.getLivePageBySlug(QStringLiteral("good"))));
    }

    void changesNameTheSlugsTouched() {
        // The spy has to exist before store() runs, since storing the page sends the first of the
        // three signals counted below.
        QSignalSpy spy(&LivePageChanges::instance(), &LivePageChanges::changed);
        LivePageManager manager(Preferences::instance());
        const LivePageConfig a = store(QStringLiteral("old"));
        LivePageConfig::Changes rename;
        rename.slug = QStringLiteral("new");
        QVERIFY(wait(manager.updateLivePage(a.copyWith(rename))));
        QVERIFY(wait(manager.deleteLivePage(a.id())));
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy[0][0].toStringList(), QStringList{"old"});
        // A rename reports the old slug and the new one, so that a listener holding either can
        // react.
        QCOMPARE(spy[1][0].toStringList(), (QStringList{"old", "new"}));
        // The delete was given only an id, and the object a still says "old". The reported "new"
        // therefore comes from the stored row.
        QCOMPARE(spy[2][0].toStringList(), QStringList{"new"});
    }

    void dataFileRoundTripsForSafeNamesOnly() {
        const Json data = Json{{"title", "Hello"}, {"n", 3}};
        QVERIFY(wait(LivePageDataFile::saveToTempFile(QStringLiteral("c1"), QStringLiteral("s"), data)));
        QCOMPARE(dump(*wait(LivePageDataFile::loadFromTempFile(QStringLiteral("c1"), QStringLiteral("s")))), dump(data));
        QVERIFY(QFile::exists(QDir(DataRoot::documentsRoot()).filePath(QStringLiteral("livepage_temp/c1_s.json"))));
        // The second save replaces the file and does not merge into it: "n" from the first save is
        // gone afterwards.
        const Json later = Json{{"title", "Later"}};
        QVERIFY(wait(LivePageDataFile::saveToTempFile(QStringLiteral("c1"), QStringLiteral("s"), later)));
        QCOMPARE(dump(*wait(LivePageDataFile::loadFromTempFile(QStringLiteral("c1"), QStringLiteral("s")))), dump(later));

        // Separators and an empty chat id are refused on both save and load. Joined unchecked,
        // "../x" would turn livepage_temp/../x_s.json into a file directly in the documents
        // folder.
        for (const QString &chat : {QStringLiteral("../x"), QString(), QStringLiteral("a/b")}) {
            QVERIFY(!wait(LivePageDataFile::saveToTempFile(chat, QStringLiteral("s"), data)));
            QVERIFY(!wait(LivePageDataFile::loadFromTempFile(chat, QStringLiteral("s"))));
        }
        // Lists the whole documents folder, so a file written there by a refused save would show
        // up here.
        QCOMPARE(QDir(DataRoot::documentsRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"livepage_temp"});
    }

    void dataFileOtherThanAnObjectReadsAsNone() {
        // This save creates the folder as well as the file. Opening a QFile for writing does not
        // create missing folders.
        QVERIFY(wait(LivePageDataFile::saveToTempFile(QStringLiteral("c"), QStringLiteral("s"), Json::object())));
        const QString path = *LivePageDataFile::pathFor(QStringLiteral("c"), QStringLiteral("s"));
        // "[1]" is valid JSON but an array, the second is cut short and the third is empty. All
        // three read as no data.
        for (const QByteArray &content : {QByteArray("[1]"), QByteArray("{broken"), QByteArray("")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
            // Closing flushes the bytes to disk, so the load below reads this content and not an
            // empty file.
            file.close();
            QVERIFY(!wait(LivePageDataFile::loadFromTempFile(QStringLiteral("c"), QStringLiteral("s"))));
        }
        QVERIFY(!wait(LivePageDataFile::loadFromTempFile(QStringLiteral("c"), QStringLiteral("missing"))));
    }
};

KOVRA_TEST_MAIN(TestLivePageManager)
#include "tst_livepage_manager.moc"
