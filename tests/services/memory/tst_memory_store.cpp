// The long-term memory files: format, legacy lists, saving with limits and time suffixes,
// edits, reorders, clearing, overlapping calls, unreadable files and refused chat ids.

#include "Fakes.h"
#include "FileSizeLimit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Clock.h"
#include "services/memory/MemoryService.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QFile>

using TestKit::wait;

namespace {

// The marker keeps an absent file apart from an empty one in the byte comparisons.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// Creates the parent folder first, since a fresh home has no memories folder until something is
// saved.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Items are listed in the order the service returned them, so comparing this text checks the
// sorting as well as the values.
QString describe(const std::vector<MemoryItem> &items) {
    QStringList out;
    for (const auto &m : items)
        out << QStringLiteral("%1:%2:%3").arg(m.content).arg(m.enabled ? "on" : "off").arg(m.order);
    return out.join(QLatin1Char(','));
}

// "a:0,b:2" as memory items (all enabled).
QByteArray fileOf(const QString &spec) {
    Json list = Json::array();
    // Each part is content:order with an optional third field: "b:3,c:7:off" gives b enabled at 3
    // and c disabled at 7. A missing third field reads as an empty string and so means enabled.
    for (const QString &part : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList f = part.split(QLatin1Char(':'));
        list.push_back(MemoryItem{f[0], f.value(2) != "off", f[1].toLongLong()}.toJson());
    }
    return QByteArray::fromStdString(list.dump());
}

} // namespace

// Most tests seed a file with raw bytes, call the service and then look at the result twice:
// through items() for what callers see and through readFile() for what is on disk. The service
// object outlives the single tests, while the home folder is replaced before each one.
class TestMemoryStore : public QObject {
    Q_OBJECT

    MemoryService m_service;

    QString pathOf(const QString &chat) { return PathUtils::documentsPath() + "/memories/" + chat + ".json"; }
    // Reading through the service can itself rewrite the file, as it does for a legacy list, so
    // this call is not neutral for the bytes on disk.
    QString items(const QString &chat) { return describe(wait(m_service.getMemoryItems(chat))); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Runs before each test. The fixed time is what timeSuffix compares with and what makes the
    // name of the set-aside file predictable.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        TestKit::clock().setLocal(QDateTime(QDate(2024, 5, 1), QTime(14, 30, 15)));
    }

    void absentFileAndFirstSave() {
        QCOMPARE(items("c1"), QString());
        QCOMPARE(wait(m_service.getEnabledMemories("c1")), QStringList());
        // Must stay before the save: it shows that reading alone creates no folder.
        QVERIFY(!QFileInfo::exists(PathUtils::documentsPath() + "/memories"));
        const Json result = wait(m_service.saveMemory("c1", {"喜欢猫"}, false));
        QCOMPARE(result.dump(), std::string(R"({"update":false})"));
        QCOMPARE(readFile(pathOf("c1")), QByteArray(R"([{"content":"喜欢猫","enabled":true,"order":0}])"));
    }

    void legacyListIsRewritten() {
        writeFile(pathOf("c1"), R"(["a","b"])");
        // This read triggers the rewrite checked next. Each text takes its list position as its
        // order and starts enabled.
        QCOMPARE(items("c1"), QStringLiteral("a:on:0,b:on:1"));
        QCOMPARE(readFile(pathOf("c1")),
                 QByteArray(R"([{"content":"a","enabled":true,"order":0},{"content":"b","enabled":true,"order":1}])"));
    }

    void unreadableFilesReadEmpty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("items");
        QTest::newRow("object") << QByteArray(R"({"content":"a","order":0})") << "";
        // One bad element empties the whole result: the valid "a" in front of it is not returned
        // either.
        QTest::newRow("element without order") << QByteArray(R"([{"content":"a","order":0},{"content":"b"}])") << "";
        QTest::newRow("order not an integer") << QByteArray(R"([{"content":"a","order":1.5}])") << "";
        QTest::newRow("legacy with a number") << QByteArray(R"(["a",1])") << "";
        QTest::newRow("not JSON") << QByteArray("[{") << "";
        // A missing or null switch counts as on, and the result is sorted by order, so "a" with 2
        // comes before "b" with 5.
        QTest::newRow("enabled absent or null")
            << QByteArray(R"([{"content":"b","order":5},{"content":"a","enabled":null,"order":2,"x":1}])")
            << "a:on:2,b:on:5";
        QTest::newRow("empty list") << QByteArray("[]") << "";
    }
    void unreadableFilesReadEmpty() {
        QFETCH(QByteArray, content);
        QFETCH(QString, items);
        writeFile(pathOf("c1"), content);
        // The fetched column hides the method of the same name, hence this->. The bytes must be
        // unchanged afterwards, even for the row that reads successfully.
        QCOMPARE(this->items("c1"), items);
        QCOMPARE(readFile(pathOf("c1")), content);
    }

    void saveWithLimits_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("limit"); // -1: none given
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("update");
        // "d" gets 3, one above the largest order; that makes four items, so "a" with the lowest
        // order goes. The remaining items keep their numbers.
        QTest::newRow("limit drops the lowest order")
            << fileOf("a:0,b:1,c:2") << QStringList{"d"} << 3 << "b:on:1,c:on:2,d:on:3" << false;
        // The next number comes from the largest order, not from the item count: after 0 and 2
        // follow 3 and 4, and the gap at 1 stays.
        QTest::newRow("orders continue after the largest")
            << fileOf("a:0,c:2") << QStringList{"d", "e"} << -1 << "a:on:0,c:on:2,d:on:3,e:on:4" << false;
        // A text that is already stored is added a second time, not merged; the update flag only
        // tells that it was there.
        QTest::newRow("stored text again") << fileOf("a:0") << QStringList{"a"} << -1 << "a:on:0,a:on:1" << true;
        QTest::newRow("reordered list drops the top")
            << fileOf("x:0,y:1") << QStringList{"z"} << 2 << "y:on:1,z:on:2" << false;
    }
    void saveWithLimits() {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, texts);
        QFETCH(int, limit);
        QFETCH(QString, after);
        QFETCH(bool, update);
        writeFile(pathOf("c1"), before);
        // A negative limit leaves the argument out, so these rows run with the service's default.
        const Json r = wait(limit < 0 ? m_service.saveMemory("c1", texts, false)
                                      : m_service.saveMemory("c1", texts, false, limit));
        QCOMPARE(r["update"].get<bool>(), update);
        QCOMPARE(items("c1"), after);
    }

    void defaultLimitIsAThousand() {
        QStringList texts;
        for (int i = 0; i < 1001; ++i) texts << QString::number(i);
        wait(m_service.saveMemory("c1", texts, false));
        const auto list = wait(m_service.getMemoryItems("c1"));
        QCOMPARE(list.size(), size_t(1000));
        // Of the texts "0" to "1000", only "0" with the lowest order is dropped.
        QCOMPARE(list.front().content, QStringLiteral("1"));
    }

    void timeSuffix() {
        QCOMPARE(MemoryService::timeSuffix(), QStringLiteral(" ( Recorded at real world time: 2024/05/01 14:30)"));
        wait(m_service.saveMemory("c1", {"a", "b"}, true));
        QCOMPARE(wait(m_service.getMemories("c1")), (QStringList{"a ( Recorded at real world time: 2024/05/01 14:30)",
                                                                 "b ( Recorded at real world time: 2024/05/01 14:30)"}));
        LocaleService::instance().setLocale(QStringLiteral("zh"));
        // The new language is waited for before the suffix is read, since the text depends on it.
        // The English form ends with minutes, the Chinese one with the hour.
        QVERIFY(TestKit::waitFor([] { return T::current().isChinese(); }));
        const QString zh = MemoryService::timeSuffix();
        // The update flag compares the texts as given, before the suffix.
        const Json r = wait(m_service.saveMemory("c1", {"a"}, true));
        // English is restored before the comparisons: a failing QCOMPARE leaves the slot at once,
        // and the following tests would then run in Chinese.
        LocaleService::instance().setLocale(QStringLiteral("en"));
        QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
        QCOMPARE(zh, QStringLiteral(" ( 记录于现实世界时间：2024年05月01日14点)"));
        // The stored text is "a" with its English suffix, which differs from the plain "a" given
        // here, so the flag is false.
        QCOMPARE(r["update"].get<bool>(), false);
    }

    void editsAndSwitches() {
        writeFile(pathOf("c1"), fileOf("a:0,b:1,a:2,c:3"));
        wait(m_service.updateMemory("c1", "a", "A"));
        // Only the first of the two equal texts is changed. The switch below then reaches the
        // remaining "a" at order 2, because the first one is now "A".
        QCOMPARE(items("c1"), QStringLiteral("A:on:0,b:on:1,a:on:2,c:on:3"));
        wait(m_service.updateMemoryEnabled("c1", "a", false));
        QCOMPARE(items("c1"), QStringLiteral("A:on:0,b:on:1,a:off:2,c:on:3"));
        QCOMPARE(wait(m_service.getEnabledMemories("c1")), (QStringList{"A", "b", "c"}));
        QCOMPARE(wait(m_service.getMemories("c1")), (QStringList{"A", "b", "a", "c"}));
        const QByteArray before = readFile(pathOf("c1"));
        wait(m_service.updateMemory("c1", "nope", "x"));
        wait(m_service.updateMemoryEnabled("c1", "nope", false));
        // A text that isn't found leaves the file as it was, byte for byte.
        QCOMPARE(readFile(pathOf("c1")), before);
        writeFile(pathOf("c1"), fileOf("a:0,b:1,a:2"));
        wait(m_service.deleteMemory("c1", "a"));
        // Unlike an edit, deleting removes both equal texts, and "b" keeps its order 1 instead of
        // moving up to 0.
        QCOMPARE(items("c1"), QStringLiteral("b:on:1"));
        wait(m_service.deleteMemory("c2", "x"));
        // Deleting from a chat that has no file still writes one, holding an empty list.
        QCOMPARE(readFile(pathOf("c2")), QByteArray("[]"));
    }

    void reorder() {
        writeFile(pathOf("c1"), fileOf("a:0,b:3,c:7:off"));
        wait(m_service.updateMemoryOrder("c1", {"c", "b", "a"}));
        // Orders are given anew from the position in the list, 0, 1, 2, while the switch travels
        // with its item: "c" stays off at the front.
        QCOMPARE(items("c1"), QStringLiteral("c:off:0,b:on:1,a:on:2"));
        const QByteArray before = readFile(pathOf("c1"));
        // One unknown text refuses the whole request, so "a" is not moved either.
        wait(m_service.updateMemoryOrder("c1", {"a", "unknown"}));
        QCOMPARE(readFile(pathOf("c1")), before);
        wait(m_service.updateMemoryOrder("c1", {"a", "a"}));
        // The given list replaces the stored one: "a" named twice is stored twice, and "b" and
        // "c", which were not named, are gone.
        QCOMPARE(items("c1"), QStringLiteral("a:on:0,a:on:1"));
    }

    void clear() {
        wait(m_service.saveMemory("c1", {"a"}, false));
        wait(m_service.clearMemories("c1"));
        QVERIFY(!QFileInfo::exists(pathOf("c1")));
        QCOMPARE(items("c1"), QString());
        // Clearing a chat whose file is already gone must finish without an error.
        wait(m_service.clearMemories("c1"));
    }

    // Two saves started together on one chat, from two instances: both texts are kept.
    void overlappingSaves() {
        MemoryService other;
        // Both saves are under way before either is waited for. If they weren't run one after the
        // other across instances, each could read the empty list and the later write would lose
        // the other text. Waiting in reverse shows that the orders follow the start of the calls.
        auto first = m_service.saveMemory("c1", {"one"}, false);
        auto second = other.saveMemory("c1", {"two"}, false);
        wait(std::move(second));
        wait(std::move(first));
        QCOMPARE(items("c1"), QStringLiteral("one:on:0,two:on:1"));
    }

    void unreadableFileIsKeptAside() {
        writeFile(pathOf("c1"), "{broken");
        wait(m_service.saveMemory("c1", {"new"}, false));
        QCOMPARE(items("c1"), QStringLiteral("new:on:0"));
        // Reading leaves a broken file in place; saving moves its content to this name and starts
        // a new list. The name ends with the current milliseconds, which match here because the
        // test clock is set.
        const QString aside = pathOf("c1") + ".corrupt-" + QString::number(Clock::nowMillis());
        QCOMPARE(readFile(aside), QByteArray("{broken"));
    }

    void refusedChatIds_data() {
        QTest::addColumn<QString>("chatId");
        // Simply joined to the memories folder, this id would give x.json in the documents folder,
        // which the check below looks for.
        QTest::newRow("parent") << "../x";
        QTest::newRow("sub folder") << "a/b";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("empty") << "";
    }
    void refusedChatIds() {
        QFETCH(QString, chatId);
        const Json r = wait(m_service.saveMemory(chatId, {"a"}, false));
        QCOMPARE(r["update"].get<bool>(), false);
        wait(m_service.deleteMemory(chatId, "a"));
        wait(m_service._saveMemoryItems(chatId, {MemoryItem{"a", true, 0}}));
        QCOMPARE(items(chatId), QString());
        const QDir root(PathUtils::documentsPath());
        QStringList files;
        for (const QString &entry : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            files << entry;
        QVERIFY2(!files.contains("x.json") && !files.contains("a"), qPrintable(files.join(',')));
        // Listing a folder that doesn't exist also gives an empty list, so this holds whether or
        // not the folder was created.
        QCOMPARE(QDir(root.filePath("memories")).entryList(QDir::Files), QStringList());
    }

    void failedWriteStillAnswersTheFlag() {
        writeFile(pathOf("c1"), fileOf("a:0"));
        const QByteArray before = readFile(pathOf("c1"));
        Json r;
        {
            // The text of 200 characters can't fit under the limit. The block ends the limit
            // before the file is read back and compared.
            const TestKit::FileSizeLimit limit(64);
            r = wait(m_service.saveMemory("c1", {"a", QString(200, QLatin1Char('x'))}, false));
        }
        // The flag answers whether "a" was stored before, so it is true although nothing could be
        // written; the old content has to survive whole.
        QCOMPARE(r["update"].get<bool>(), true);
        QCOMPARE(readFile(pathOf("c1")), before);
    }

    void itemValues() {
        const MemoryItem item{"x", false, 4};
        QCOMPARE(item.copyWith(), item);
        QCOMPARE(item.copyWith(QStringLiteral("y")), (MemoryItem{"y", false, 4}));
        // Arguments are content, switch and order; an absent one keeps the item's value, so
        // nullopt leaves "x" in place.
        QCOMPARE(item.copyWith(std::nullopt, true, 9), (MemoryItem{"x", true, 9}));
        QCOMPARE(MemoryItem::fromJson(item.toJson()), item);
        // The key order matters here, since other tests compare whole files byte for byte.
        QCOMPARE(item.toJson().dump(), std::string(R"({"content":"x","enabled":false,"order":4})"));
    }
};

KOVRA_TEST_MAIN(TestMemoryStore)
#include "tst_memory_store.moc"
