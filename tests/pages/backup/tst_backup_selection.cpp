// The backup page's selection model and the texts of its preview block.
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/backup/BackupPreviewTexts.h"
#include "pages/backup/BackupSelection.h"

namespace {
// JSON texts are written with single quotes (J turns them into double quotes), which keeps
// them readable and out of the way of moc.
Json J(const char *text) { return Json::parse(QByteArray(text).replace('\'', '"').toStdString()); }
} // namespace

// Each test builds its own BackupSelection or calls the text functions directly, with JSON from J,
// so the tests share only the home folder and the language, and init sets both again.
class TestBackupSelection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Qt Test runs this before each test function and each data row. previewTexts ends in Chinese
    // and does not switch back, so the English texts expected in itemRows depend on the switch
    // made here.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    // A key is the id, a colon and a label. The label is the name, else the title, else the file
    // name, else "unnamed". A missing id leaves nothing before the colon, as in ":X".
    void selectionKeys_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("key");
        QTest::newRow("id and name") << "{'id':'a','name':'X'}"
                                     << "a:X";
        QTest::newRow("no label") << "{'id':'a'}"
                                  << "a:unnamed";
        QTest::newRow("no id") << "{'name':'X'}"
                               << ":X";
        QTest::newRow("title") << "{'id':'c','title':'T','fileName':'f'}"
                               << "c:T";
        QTest::newRow("file name") << "{'id':'k','fileName':'notes.txt'}"
                                   << "k:notes.txt";
        // All three labels are present, so this row pins the name as first choice; the "title" row
        // pins the title before the file name.
        QTest::newRow("name first") << "{'id':'k','fileName':'f','title':'T','name':'N'}"
                                    << "k:N";
        // A numeric id is written as text: 5 and "key" give "5:key".
        QTest::newRow("number id") << "{'id':5,'name':'key'}"
                                   << "5:key";
    }
    void selectionKeys() {
        QFETCH(QString, item);
        QFETCH(QString, key);
        QCOMPARE(BackupSelection::selectionKey(J(item.toUtf8().constData())), key);
    }

    // Follows one preview through selectAllOf and then through single ticks. Malformed input must
    // not throw: entries that are not objects are skipped, and a category that is not a list ends
    // up with no entries.
    void itemsOfAPreview() {
        BackupSelection s;
        s.selectAllOf(J("{'apiConfigs':[{'id':'a','name':'X'},{'id':'a','name':'X'},'text',7],"
                        "'chats':[{'id':'c1','title':'One'}],'kvdata':'not a list'}"));
        // Four entries leave one key: both objects give "a:X", and 'text' and 7 add nothing.
        QCOMPARE(dumpJson(s.detailedOptions()["apiConfigs"]), QStringLiteral("{\"a:X\":true}"));
        QCOMPARE(dumpJson(s.detailedOptions()["kvdata"]), QStringLiteral("{}"));
        // All 11 categories with item entries exist even though this preview names only three. The
        // size_t cast is needed because QCOMPARE wants both sides to have the same type.
        QCOMPARE(s.detailedOptions().size(), size_t(11));
        // Two rows of one key share one box.
        s.setItem("apiConfigs", J("{'id':'a','name':'X'}"), false);
        // The lookup goes by key alone, so the extra field 'other' still finds the entry "a:X"
        // that was just unticked.
        QVERIFY(!s.item("apiConfigs", J("{'id':'a','name':'X','other':1}")));
        QVERIFY(!s.allSelected("apiConfigs"));
        // An item without an entry shows ticked.
        QVERIFY(s.item("chats", J("{'id':'zz'}")));
    }

    // With no entries at all, the answer of allSelected depends on the category: the first three
    // count as not fully selected, the other four as fully selected.
    void selectAllOfEmptyLists() {
        BackupSelection s;
        for (const char *empty : {"homeSettings", "kvdata", "momentsConfigs"}) QVERIFY2(!s.allSelected(empty), empty);
        for (const char *full : {"apiConfigs", "roleConfigs", "chats", "eventBooks"})
            QVERIFY2(s.allSelected(full), full);
    }

    // For chats, selectAllOf makes the entries first and setAll then flips them. For
    // momentsConfigs, setAll must also work with no earlier selectAllOf, taking the keys from the
    // preview it is given.
    void setAll() {
        BackupSelection s;
        // The two moments items share a name and differ only in id, so their keys stay apart.
        const Json preview = J(
            "{'chats':[{'id':'1','title':'A'},{'id':'2','title':'B'}],"
            "'momentsConfigs':[{'id':'moments_config','name':'Moments Config'},{'id':'moments_data','name':'Moments Config'}]}");
        s.selectAllOf(preview);
        s.setAll("chats", false, preview);
        QCOMPARE(dumpJson(s.detailedOptions()["chats"]), QStringLiteral("{\"1:A\":false,\"2:B\":false}"));
        s.setAll("chats", true, preview);
        QVERIFY(s.allSelected("chats"));
        // Moments entries are made when missing.
        BackupSelection fresh;
        fresh.setAll("momentsConfigs", true, preview);
        QCOMPARE(dumpJson(fresh.detailedOptions()["momentsConfigs"]),
                 QStringLiteral("{\"moments_config:Moments Config\":true,\"moments_data:Moments Config\":true}"));
        // The new entries matter here: without any, allSelected is false for momentsConfigs.
        QVERIFY(fresh.allSelected("momentsConfigs"));
    }

    void clearTurnsEverythingBack() {
        BackupSelection s;
        s.selectAllOf(J("{'chats':[{'id':'1','title':'A'}]}"));
        // Every category is switched off first, so the true values found below can only come from
        // clear.
        for (const QString &key : BackupSelection::categoryKeys()) s.setCategory(key, false);
        s.clear();
        // The size is compared before the loop because a loop over an empty object would pass
        // without testing anything.
        QCOMPARE(s.restoreOptions().size(), size_t(13));
        for (const auto &item : s.restoreOptions().items()) QVERIFY(item.value() == Json(true));
        QCOMPARE(s.detailedOptions().size(), size_t(11));
        for (const auto &item : s.detailedOptions().items()) QVERIFY(item.value().empty());
        // Pins both ends of the category order.
        QCOMPARE(BackupSelection::categoryKeys().first(), QStringLiteral("apiConfigs"));
        QCOMPARE(BackupSelection::categoryKeys().last(), QStringLiteral("homeSettings"));
    }

    void previewTexts() {
        using namespace BackupPreviewTexts;
        // 1572864 is 1.5 × 1024 × 1024, so the units are binary and two decimals are kept.
        QCOMPARE(fileSize(1572864), QStringLiteral("1.50 MB"));
        // The brackets are full-width. For home settings a space follows the count whenever the
        // list is there, even when empty, and is left out when the key is missing; notepad data
        // has no such space.
        QCOMPARE(categorySubtitle("homeSettings", J("{'homeSettings':[1,2,3]}")),
                 QString::fromUtf8("Home settings: （3 ）"));
        QCOMPARE(categorySubtitle("homeSettings", J("{'homeSettings':[]}")), QString::fromUtf8("Home settings: （0 ）"));
        QCOMPARE(categorySubtitle("homeSettings", J("{}")), QString::fromUtf8("Home settings: （0）"));
        QCOMPARE(categorySubtitle("kvdata", J("{'kvdata':[1,2,3]}")), QString::fromUtf8("Notepad data: （3）"));
        QCOMPARE(categorySubtitle("kvdata", J("{'kvdata':[]}")), QString::fromUtf8("Notepad data: （0）"));
        // Without hasDatabase the given dbChatCount of 12 is ignored and shown as 0.
        QCOMPARE(categorySubtitle("chats", J("{'chats':[1],'dbChatCount':12}")),
                 QStringLiteral("Chat record count: 1 (database record: 0)"));
        QCOMPARE(categorySubtitle("chats", J("{'chats':[1],'dbChatCount':12,'hasDatabase':true}")),
                 QStringLiteral("Chat record count: 1 (database record: 12)"));
        const Json twelve = J(
            "{'hasDatabase':true,'dbChatCount':12,'fileChatIds':['1','2','3','4','5','6','7','8','9','10']}");
        // value_or turns a missing warning into an ordinary failed comparison instead of reading
        // an empty optional.
        QCOMPARE(databaseWarning(twelve).value_or(QString()),
                 QStringLiteral("Database has 12 chats, file system has 10 chats"));
        // A copy, since the unchanged preview is needed again for the Chinese text. With 10 chats
        // on both sides there is nothing to warn about.
        Json ten = twelve;
        ten["dbChatCount"] = 10;
        QVERIFY(!databaseWarning(ten));
        // The counts still differ, 12 against 10, but without hasDatabase no warning is given.
        Json noDatabase = twelve;
        noDatabase.erase("hasDatabase");
        QVERIFY(!databaseWarning(noDatabase));
        // A value that is not a list counts as 0 items.
        QCOMPARE(categorySubtitle("apiConfigs", J("{'apiConfigs':'x'}")), QStringLiteral("API count: 0"));
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(databaseWarning(twelve).value_or(QString()),
                 QString::fromUtf8("数据库中有12个聊天记录，文件系统中有10个聊天文件。"));
        QCOMPARE(categorySubtitle("homeSettings", J("{'homeSettings':[1,2,3]}")),
                 QString::fromUtf8("发现页设置: （3 ）"));
    }

    // Missing fields get a fallback text or value instead of an empty row, so several rows are
    // built from an empty object.
    void itemRows() {
        using namespace BackupPreviewTexts;
        const auto chat = itemRow("chats", J("{'title':'T','messageCount':4,'fromDatabase':true,'fromFile':true}"));
        QCOMPARE(chat.lines, QStringList({"Message count: 4"}));
        QCOMPARE(chat.badge, QStringLiteral("Database and File"));
        QCOMPARE(itemRow("chats", J("{'fromDatabase':true}")).badge, QStringLiteral("Only Database"));
        QCOMPARE(itemRow("chats", J("{}")).title, QStringLiteral("Unknown Chat"));
        // With neither source flag set, the badge falls back to the file wording.
        QCOMPARE(itemRow("chats", J("{}")).badge, QStringLiteral("Only File"));
        QCOMPARE(itemRow("apiConfigs", J("{}")).lines, QStringList({"Model: Unknown Model"}));
        // Only the presence of an avatar is told; its path does not appear in the lines.
        QCOMPARE(itemRow("roleConfigs", J("{'name':'R','description':'D','avatar':'a.png'}")).lines,
                 QStringList({"D", "Contains Avatar"}));
        QCOMPARE(itemRow("knowledgeBooks", J("{'fileName':'n.txt','type':'txt','size':'1.50 KB'}")).lines,
                 QStringList({"Type: txt", "Size: 1.50 KB"}));
        QCOMPARE(itemRow("kvdata", J("{'id':5}")).lines, QStringList({"ID: 5"}));
        // The image generation flag is absent from the item and is shown as false.
        const auto config = itemRow("momentsConfigs",
                                    J("{'id':'moments_config','name':'M','maxChatRecords':20,'selectedApiId':''}"));
        QCOMPARE(config.lines, QStringList({"Max chat records: 20", "Enable image generation: false"}));
        // Same category as the row before, but the id moments_data selects other lines. The role
        // count is the length of roleStats, here 2.
        const auto data = itemRow("momentsConfigs", J("{'id':'moments_data','totalMoments':3,'roleStats':[{},{}]}"));
        QCOMPARE(data.lines, QStringList({"Total moments: 3", "Role count: 2",
                                          "Note: Moments data will be restored from the database"}));
        QVERIFY(data.note);
        QCOMPARE(memoryRow(J("{'fileName':'f.json','count':2}")).title, QStringLiteral("f.json"));
        QCOMPARE(memoryRow(J("{}")).lines, QStringList({"Memory count: 0"}));
    }
};

KOVRA_TEST_MAIN(TestBackupSelection)
#include "tst_backup_selection.moc"
