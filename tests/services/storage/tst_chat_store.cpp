// Chat records and messages through the facade, and API keys that never rest in files.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiConfigRecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace StorageTest;

namespace {
// Comparing dumped text is stricter than comparing values: member order counts, and 1.0 differs
// from 1.
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
Preferences &prefs() { return Preferences::instance(); }
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }
std::string marker(int n) { return TestKit::markerSecret(n).toStdString(); }

// Reads the data column directly, past the facade, which would fill in keys and rewrite old
// members. Tests use it to see what is really stored. A missing row gives a null Json, so
// is_object() tells whether the chat exists.
Json chatRow(const QString &id) {
    DbService db;
    auto conn = wait(db.database());
    const Json data = conn->queryValue("SELECT data FROM chats WHERE id = ?", {id});
    return data.is_string() ? J(toQString(data.get<std::string>())) : Json();
}

void useLocale(const char *code) { TestKit::switchLanguage(code); }

// The blank keys in the text fix the position of each member. Assigning to an existing member
// leaves it in place, so the dumped form stays comparable with what the store hands back. The keys
// get markers 1 to 7 in the order of secretKeys().
Json configA() {
    Json a = J(
        "{\"id\":\"A\",\"name\":\"a\",\"apiKey\":\"\",\"embeddingApiKey\":\"\",\"summaryApiKey\":\"\",\"speechApiKey\":\"\",\"imageApiKey\":\"\",\"visionApiKey\":\"\",\"asrApiKey\":\"\",\"isActive\":\"true\"}");
    int n = 1;
    for (const QString &k : ApiConfigRecord::secretKeys()) a[k.toStdString()] = marker(n++);
    return a;
}
} // namespace

// Most tests write through the facade, then look twice: through the facade for what a caller gets,
// and through chatRow, the files or the fixture's vault for what is stored. Records of an older
// form are put in with DbService, since the facade would blank their keys on saving.
class TestChatStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    void initTestCase() {
        LogCapture::install();
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        // The language is set each time because some expected messages depend on it and one test
        // switches it.
        m_fixture.setUp({.language = "en"});
        // The hook is static and outlives a test. One test installs a lambda that refers to its
        // own local counter, so it must be gone before the next test deletes a chat.
        ChatStore::setClearChatIndexHook(nullptr);
    }

    // Runs the keys through saving, appending, updating, deleting to the bin and loading an old
    // row, then scans the disk, and only then checks that the callers still get every key back.
    void keysNeverRestInFiles() {
        StorageService s(prefs());
        Json b = J("{\"id\":\"B\",\"name\":\"b\",\"apiKey\":\"\",\"isActive\":\"false\"}");
        b["apiKey"] = marker(8);
        Json list = Json::array({configA(), b});
        wait(s.apiConfigs().saveApiConfigs(list));

        Json c1 = J("{\"id\":\"c1\",\"title\":\"one\"}");
        c1["api"] = configA();
        c1["messages"] = Json::array();
        for (int i = 0; i < 30; ++i) {
            Json m = J("{\"role\":\"user\"}");
            m["content"] = "m" + std::to_string(i);
            // The minute is padded to two digits, so message 7 gets 10:07 and the times sort the
            // same as text and as time.
            m["timestamp"] = QStringLiteral("2024-05-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')).toStdString();
            c1["messages"].push_back(m);
        }
        wait(s.chats().saveChatRecord(c1));
        QCOMPARE(c1["api"]["apiKey"].get<std::string>(), marker(1)); // the caller's map keeps them
        // The append returns the row's number, which the update takes as text.
        const qint64 id = wait(s.chats().appendChatMessage("c1", J("{\"role\":\"assistant\",\"content\":\"hi\"}")));
        wait(s.chats().updateChatMessage("c1", QString::number(id), J("{\"content\":\"hello\"}")));
        wait(s.chats().updateChatConfig(c1));

        // An old row holding the flag and a keyless copy of A.
        Json old = J("{\"id\":\"c4\",\"title\":\"old\",\"fullscreen_chat\":true}");
        old["api"] = J("{\"id\":\"A\",\"apiKey\":\"\"}");
        {
            // Saved through DbService so that the row keeps its old form; the facade has to cope
            // with it on loading.
            DbService db;
            wait(db.chats().saveChatMetaDataFromRecord(old));
        }
        const Json loadedOld = wait(s.chats().getChatRecord("c4"));
        // The copy has only the id "A" and a blank key, so the key can only come from the
        // configuration's entry.
        QCOMPARE(loadedOld["api"]["apiKey"].get<std::string>(), marker(1));
        QCOMPARE(loadedOld["chat_display_ratio"].get<double>(), 100.0);

        Json c2 = J("{\"id\":\"c2\",\"title\":\"two\"}");
        c2["api"] = b;
        wait(s.chats().saveChatRecord(c2));
        // Deleting puts the record in the recycle bin, so the scan below also covers what the bin
        // writes.
        QVERIFY(wait(s.chats().deleteChatRecord("c2")));
        // Held preferences must be in their file before the scan, or it would look at too little.
        QVERIFY(prefs().flush());

        // Hidden files are included, so a temporary or side file with a leading dot does not
        // escape the scan.
        QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int scanned = 0;
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray text = f.readAll();
            ++scanned;
            for (int n = 1; n <= 9; ++n)
                QVERIFY2(!text.contains(TestKit::markerSecret(n).toUtf8()), qPrintable(QFileInfo(f).fileName()));
        }
        // Guards against a scan that passes because it met hardly any files.
        QVERIFY(scanned >= 3);
        for (const QString &line : LogCapture::snapshot())
            QVERIFY(!line.contains(QStringLiteral("kovra-marker-secret")));
        const Json stored = J(prefs().getString("api_configs"));
        // The members are stored blank and not dropped, so each reads as an empty text.
        for (const QString &k : ApiConfigRecord::secretKeys())
            QCOMPARE(D(stored[0][k.toStdString()]), QStringLiteral("\"\""));

        // The full texts are compared, so filling in the keys may neither move nor lose a member.
        QCOMPARE(D(wait(s.apiConfigs().getApiConfigs())), D(list));
        QCOMPARE(D(wait(s.chats().getChatRecord("c1"))["api"]), D(configA()));
        QCOMPARE(D(wait(s.chats().getLatestChatRecordById("c1"))["api"]), D(configA()));
        // Without this flag the loop would also pass when c1 is missing from the list.
        bool sawSummary = false;
        for (const Json &summary : wait(s.chats().getChatConfigs()))
            if (summary["id"] == "c1") {
                sawSummary = true;
                QCOMPARE(summary["api"]["asrApiKey"].get<std::string>(), marker(7));
            }
        QVERIFY(sawSummary);

        // c2 restored from the bin and saved loads with B's key.
        const auto deleted = wait(RecycleBinService::instance().getDeletedConversations());
        QCOMPARE(deleted.size(), size_t(1));
        // The restored record comes back without being stored; the save that follows makes it a
        // chat again.
        Json restored = wait(
            RecycleBinService::instance().restoreConversation(toQString(deleted[0]["file_path"].get<std::string>())));
        wait(s.chats().saveChatRecord(restored));
        QCOMPARE(wait(s.chats().getChatRecord("c2"))["api"]["apiKey"].get<std::string>(), marker(8));

        // A removed while c1 uses it: the entry stays until c1 goes.
        wait(s.apiConfigs().saveApiConfigs(Json::array({b})));
        QVERIFY(m_fixture.vault->entries.contains("api_config/A"));
        QCOMPARE(wait(s.chats().getChatRecord("c1"))["api"]["apiKey"].get<std::string>(), marker(1));
        // Two chats use A. After c4 goes c1 still needs the entry, and only the deletion of c1
        // lets it go.
        QVERIFY(wait(s.chats().deleteChatRecord("c4")));
        QVERIFY(m_fixture.vault->entries.contains("api_config/A"));
        QVERIFY(wait(s.chats().deleteChatRecord("c1")));
        QVERIFY(!m_fixture.vault->entries.contains("api_config/A"));
    }

    void clearedKeyIsGoneFromChatsToo() {
        StorageService s(prefs());
        Json list = Json::array({configA()});
        wait(s.apiConfigs().saveApiConfigs(list));
        Json c1 = J("{\"id\":\"c1\",\"title\":\"one\"}");
        c1["api"] = configA();
        wait(s.chats().saveChatRecord(c1));
        // Only one of the seven keys is cleared, so the test can tell a cleared key from a lost
        // entry: apiKey must be blank in the chat as well, while asrApiKey still gives marker 7.
        list[0]["apiKey"] = "";
        wait(s.apiConfigs().saveApiConfigs(list));
        QCOMPARE(D(wait(s.apiConfigs().getApiConfigs())[0]["apiKey"]), QStringLiteral("\"\""));
        QCOMPARE(D(wait(s.chats().getChatRecord("c1"))["api"]["apiKey"]), QStringLiteral("\"\""));
        QCOMPARE(wait(s.chats().getChatRecord("c1"))["api"]["asrApiKey"].get<std::string>(), marker(7));
        // The entry itself must be rewritten; blanking the key only on reading would leave the old
        // text in the vault.
        QVERIFY(!m_fixture.vault->entries.value("api_config/A").contains(TestKit::markerSecret(1)));
    }

    void failingVaultHandsOutKeylessChats() {
        StorageService s(prefs());
        wait(s.apiConfigs().saveApiConfigs(Json::array({configA()})));
        Json c1 = J("{\"id\":\"c1\",\"title\":\"one\"}");
        c1["api"] = configA();
        wait(s.chats().saveChatRecord(c1));
        // Set after the saves, so only the loading meets the failure. A chat then opens with blank
        // keys and still appears in the list, unlike a backup, which must fail.
        m_fixture.vault->failReads = true;
        QCOMPARE(D(wait(s.chats().getChatRecord("c1"))["api"]["apiKey"]), QStringLiteral("\"\""));
        QCOMPARE(wait(s.chats().getChatConfigs()).size(), size_t(1));
        m_fixture.vault->failReads = false;
    }

    void rowHoldingAKeyIsBlankedAndTheEntryWins() {
        StorageService s(prefs());
        wait(s.apiConfigs().saveApiConfigs(Json::array({configA()})));
        Json row = J("{\"id\":\"c9\",\"title\":\"x\"}");
        row["api"] = configA();
        // The row says marker 9 while the entry of A says marker 1, so the result shows which of
        // them was believed.
        row["api"]["apiKey"] = marker(9);
        {
            DbService db;
            wait(db.chats().saveChatMetaDataFromRecord(row));
        }
        // This load also rewrites the row, so it must come before the look at the stored form.
        QCOMPARE(wait(s.chats().getChatRecord("c9"))["api"]["apiKey"].get<std::string>(), marker(1));
        QCOMPARE(D(chatRow("c9")["api"]["apiKey"]), QStringLiteral("\"\""));
    }

    // A key planted in a row (an older build) leaves no bytes in the main file or the log
    // once the facade has blanked it, also from a row large enough to spill into overflow pages.
    void blankedKeyLeavesNoBytesOnDisk_data() {
        QTest::addColumn<int>("padding");
        // The first row fits within a page. With SQLite's default page of 4096 bytes, 20000
        // characters of padding need several overflow pages.
        QTest::newRow("small row") << 0;
        QTest::newRow("overflowing row") << 20000;
    }
    void blankedKeyLeavesNoBytesOnDisk() {
        QFETCH(int, padding);
        StorageService s(prefs());
        wait(s.apiConfigs().saveApiConfigs(Json::array({configA()})));
        // Other chats, so the planted row is not alone in its table.
        for (int i = 0; i < 5; ++i) {
            Json other = J("{\"title\":\"other\"}");
            other["id"] = "o" + std::to_string(i);
            wait(s.chats().saveChatRecord(other));
        }
        Json row = J("{\"id\":\"c9\",\"title\":\"x\"}");
        row["notes"] = std::string(size_t(padding), 'p'); // before the key: it lands in overflow pages
        row["api"] = configA();
        row["api"]["apiKey"] = marker(9);
        {
            // Goes past the facade so that marker 9 really reaches the database file first.
            DbService db;
            wait(db.chats().saveChatMetaDataFromRecord(row));
        }
        // Loading is what triggers the blanking; the scan is worth something only after it.
        QCOMPARE(wait(s.chats().getChatRecord("c9"))["api"]["apiKey"].get<std::string>(), marker(1));

        const QByteArray needle = TestKit::markerSecret(9).toUtf8();
        QDir dir(home() + "/database");
        // The pattern takes in the main file and the side files SQLite names after it, such as the
        // one ending in -wal.
        const QStringList files = dir.entryList({"*.db*"}, QDir::Files);
        // With no file found the loop would check nothing and pass.
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(needle), qPrintable(name));
        }
    }

    void fullscreenMigration_data() {
        QTest::addColumn<bool>("flag");
        QTest::addColumn<double>("ratio");
        // The old flag becomes a ratio: true gives 100 and false gives 50.
        QTest::newRow("true") << true << 100.0;
        QTest::newRow("false") << false << 50.0;
    }
    void fullscreenMigration() {
        QFETCH(bool, flag);
        QFETCH(double, ratio);
        Json row = J("{\"id\":\"f\",\"title\":\"f\"}");
        row["fullscreen_chat"] = flag;
        {
            // The row is stored before the facade exists, as if left by earlier use.
            DbService db;
            wait(db.chats().saveChatMetaDataFromRecord(row));
        }
        StorageService s(prefs());
        const Json r = wait(s.chats().getChatRecord("f"));
        QCOMPARE(r["chat_display_ratio"].get<double>(), ratio);
        QVERIFY(!r.contains("fullscreen_chat"));
        // The loading also saved the converted record, so the old flag is gone from the row and
        // not only from the result.
        QVERIFY(!chatRow("f").contains("fullscreen_chat"));
    }

    void latestRecord() {
        StorageService s(prefs());
        // Written straight into the preferences, so the lists differ from the copies the chat is
        // about to be saved with.
        prefs().setString("api_configs", "[{\"id\":\"A\",\"name\":\"new name\"}]");
        prefs().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"new role\"}]");
        // Each part tests one rule. The api id is listed, so the listed name wins; the mask's id
        // is not, so the chat's own copy stays; the roles belong to a chat that is not a group, so
        // they are left alone although r1 is listed.
        Json c = J(
            "{\"id\":\"c\",\"title\":\"t\",\"api\":{\"id\":\"A\",\"name\":\"old\"},\"mask\":{\"id\":\"none\",\"name\":\"own\"},\"is_group_chat\":false,\"roles\":[{\"id\":\"r1\",\"name\":\"old role\"}]}");
        wait(s.chats().saveChatRecord(c));
        const Json latest = wait(s.chats().getLatestChatRecordById("c"));
        QCOMPARE(D(latest["api"]["name"]), QStringLiteral("\"new name\""));
        // The refresh touches only the returned record; the row keeps the name it was saved with.
        QCOMPARE(D(chatRow("c")["api"]["name"]), QStringLiteral("\"old\""));
        QCOMPARE(D(latest["mask"]["name"]), QStringLiteral("\"own\""));
        QCOMPARE(D(latest["roles"][0]["name"]), QStringLiteral("\"old role\""));
        prefs().setString("role_configs", "not json");
        // An unreadable role list does not throw here: the caller gets an empty record with just
        // the id and no messages.
        QCOMPARE(D(wait(s.chats().getLatestChatRecordById("c"))), QStringLiteral("{\"id\":\"c\",\"messages\":[]}"));
    }

    // The roles an opened chat carries: the one of a single chat and each of a group's, from
    // the role list as stored now; a role no longer listed keeps what the chat saved.
    void latestRecordRoles_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("roles");
        const QString single = "{\"id\":\"c\",\"title\":\"t\",\"role\":{\"id\":\"r1\",\"name\":\"saved\"}}";
        // Three members for three cases: r2 is listed and gets replaced, "gone" is not listed and
        // stays, and the plain string is no role and must pass through untouched.
        const QString group = "{\"id\":\"c\",\"title\":\"t\",\"is_group_chat\":true,\"roles\":[{\"id\":\"r2\","
                              "\"name\":\"saved two\"},{\"id\":\"gone\",\"name\":\"kept\"},\"not a role\"]}";
        // In the two last columns "null" means that the record has no such member, since the test
        // reads them with a null default.
        QTest::newRow("single") << "[{\"id\":\"r1\",\"name\":\"now\"}]" << single << "{\"id\":\"r1\",\"name\":\"now\"}"
                                << "null";
        QTest::newRow("single, no longer listed")
            << "[{\"id\":\"r9\",\"name\":\"other\"}]" << single << "{\"id\":\"r1\",\"name\":\"saved\"}"
            << "null";
        QTest::newRow("group") << "[{\"id\":\"r1\",\"name\":\"one\"},{\"id\":\"r2\",\"name\":\"two\"}]" << group << "null"
                               << "[{\"id\":\"r2\",\"name\":\"two\"},{\"id\":\"gone\",\"name\":\"kept\"},\"not a role\"]";
        // A value that is not text reads as the Roles tab shows it, and the chat still opens
        // as stored (it used to open as an empty record).
        QTest::newRow("a value that is not text")
            << "[{\"id\":\"r1\",\"name\":\"now\",\"is_pinned\":true,\"order\":3}]" << single
            << "{\"id\":\"r1\",\"name\":\"now\",\"is_pinned\":\"true\",\"order\":\"3\"}"
            << "null";
    }
    void latestRecordRoles() {
        QFETCH(QString, stored);
        QFETCH(QString, chat);
        QFETCH(QString, role);
        QFETCH(QString, roles);
        StorageService s(prefs());
        prefs().setString("role_configs", stored);
        Json c = J(chat);
        wait(s.chats().saveChatRecord(c));
        const Json latest = wait(s.chats().getLatestChatRecordById("c"));
        QCOMPARE(D(latest.value("role", Json())), role);
        QCOMPARE(D(latest.value("roles", Json())), roles);
        QCOMPARE(D(latest.value("title", Json())), QStringLiteral("\"t\"")); // the whole record, not the empty one
        // The row must still equal what was saved, as the current role goes only into the opened
        // copy.
        QCOMPARE(D(chatRow("c").value("role", Json())), D(c.value("role", Json())));
    }

    // A role changed on the Roles tab is in the next opened chat at once, before its coalesced
    // write reaches the preferences file.
    void latestRecordSeesHeldRoles() {
        StorageService s(prefs());
        // Put into the preferences directly, so the first opening reads the stored list.
        prefs().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"before\"}]");
        Json c = J("{\"id\":\"c\",\"title\":\"t\",\"role\":{\"id\":\"r1\",\"name\":\"saved\"}}");
        wait(s.chats().saveChatRecord(c));
        QCOMPARE(D(wait(s.chats().getLatestChatRecordById("c"))["role"]["name"]), QStringLiteral("\"before\""));
        // This only holds the new list for a later write. The next opening must already see it,
        // and the flush then checks that the held list reaches the preferences unchanged.
        s.lists().storeRoles(RecordListStore::toRefs(J("[{\"id\":\"r1\",\"name\":\"after\"}]")));
        QCOMPARE(D(wait(s.chats().getLatestChatRecordById("c"))["role"]["name"]), QStringLiteral("\"after\""));
        QVERIFY(prefs().flush());
        QCOMPARE(D(J(prefs().getString("role_configs"))), QStringLiteral("[{\"id\":\"r1\",\"name\":\"after\"}]"));
    }

    void lastMessage_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        // A finished think block is cut out, leaving "Hi".
        QTest::newRow("closed think") << "assistant"
                                      << "<think>x\ny</think>Hi"
                                      << "\"Hi\"";
        // An open one has no end to look for, so everything from its start is dropped and "Hello"
        // remains.
        QTest::newRow("open think") << "assistant"
                                    << "Hello<think>open"
                                    << "\"Hello\"";
        // A system message leaves the previous text in place.
        QTest::newRow("system") << "system"
                                << "sys"
                                << "\"before\"";
    }
    void lastMessage() {
        QFETCH(QString, role);
        QFETCH(QString, content);
        QFETCH(QString, expected);
        StorageService s(prefs());
        Json c = J("{\"id\":\"c\",\"title\":\"t\",\"last_message\":\"before\"}");
        wait(s.chats().saveChatRecord(c));
        // Moves the time on from the save, so the comparison with nowText holds only if the append
        // itself stamped the row, which it does for a system message too.
        TestKit::clock().advanceMs(5000);
        Json m = Json::object();
        m["role"] = role.toStdString();
        m["content"] = content.toStdString();
        wait(s.chats().appendChatMessage("c", m));
        const Json row = chatRow("c");
        QCOMPARE(D(row["last_message"]), expected);
        QCOMPARE(toQString(row["updated_at"].get<std::string>()), Clock::nowText());
    }

    void targetedUpdates() {
        StorageService first(prefs());
        Json c = J("{\"id\":\"c\",\"title\":\"t\",\"n\":1.0,\"flag\":true}");
        wait(first.chats().saveChatRecord(c));
        const qint64 older = wait(first.chats().appendChatMessage(
            "c", J("{\"role\":\"user\",\"content\":\"a\",\"timestamp\":\"2024-01-01T00:00:00.000\"}")));
        wait(first.chats().appendChatMessage(
            "c", J("{\"role\":\"user\",\"content\":\"b\",\"timestamp\":\"2024-01-02T00:00:00.000\"}")));
        // Kept as text to show later that editing an older message changes nothing in the chat's
        // row. The clock is moved in between, so even a new updated_at would be noticed.
        const QString before = D(chatRow("c"));
        TestKit::clock().advanceMs(5000);
        wait(first.chats().updateChatMessage("c", QString::number(older), J("{\"content\":\"changed\"}")));
        QCOMPARE(D(chatRow("c")), before);
        // A key a second facade wrote survives an append through the first.
        StorageService second(prefs());
        Json other = chatRow("c");
        other["written_by_second"] = "yes";
        wait(second.chats().updateChatConfig(other));
        // The first facade has not seen the member that the second one wrote. The append must
        // therefore change the row as it is now, not write back a record remembered from before.
        wait(first.chats().appendChatMessage("c", J("{\"role\":\"user\",\"content\":\"c\"}")));
        const Json row = chatRow("c");
        QCOMPARE(D(row["written_by_second"]), QStringLiteral("\"yes\""));
        // The patch must not turn 1.0 into 1 or reorder the members; the first four still stand as
        // they were saved.
        QCOMPARE(D(row["n"]), QStringLiteral("1.0"));
        QStringList keys;
        for (const auto &item : row.items()) keys << toQString(item.key());
        QCOMPARE(keys.mid(0, 4), (QStringList{"id", "title", "n", "flag"}));
    }

    void deleteWithAReadOnlyBin() {
        StorageService s(prefs());
        Json c = J("{\"id\":\"d\",\"title\":\"t\",\"messages\":[{\"role\":\"user\",\"content\":\"x\"}]}");
        wait(s.chats().saveChatRecord(c));
        QDir().mkpath(home() + "/chats");
        // A chat file of the old kind beside the database row. Deleting the chat has to remove
        // both, or neither.
        QFile legacy(home() + "/chats/d.json");
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.write("{}");
        legacy.close();
        const QString binDir = RecycleBinService::instance().folder();
        // A plain file where the bin folder should be: the bin cannot store the record.
        QFile blocker(binDir);
        // Opening for writing creates the file.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        int calls = 0;
        // Counts the calls, to show that the index is cleared once, for the deletion that
        // succeeds, and not for the one that is refused.
        ChatStore::setClearChatIndexHook([&calls](QString) -> QCoro::Task<> {
            ++calls;
            co_return;
        });
        // The record must be in the bin before anything is removed, so a bin that cannot store it
        // makes the call return false with the row, its message and the old file all still there.
        QVERIFY(!wait(s.chats().deleteChatRecord("d")));
        QVERIFY(chatRow("d").is_object());
        QCOMPARE(wait(s.chats().getChatMessagesCount("d")), 1);
        QVERIFY(QFile::exists(home() + "/chats/d.json"));
        // With the blocking file gone the same call goes through.
        QVERIFY(QFile::remove(binDir));
        QVERIFY(wait(s.chats().deleteChatRecord("d")));
        QVERIFY(!chatRow("d").is_object());
        QVERIFY(!QFile::exists(home() + "/chats/d.json"));
        QCOMPARE(calls, 1);
        // The binned record carries its message, so a restore would not bring back an empty chat.
        QCOMPARE(wait(RecycleBinService::instance().getDeletedConversations())[0]["messages"].size(), size_t(1));
    }

    void failingDatabase() {
        StorageService s(prefs());
        Json c = J("{\"id\":\"c\",\"title\":\"t\"}");
        wait(s.chats().saveChatRecord(c));
        {
            // Closing through one DbService also takes the database away from the facade, whose
            // next calls then fail.
            DbService other;
            wait(other.database());
            wait(other.close());
        }
        // Only the start is compared, as the cause follows the colon.
        QVERIFY(failureOf(s.chats().appendChatMessage("c", J("{\"role\":\"user\",\"content\":\"x\"}")))
                    .startsWith("Append chat message failed: "));
        useLocale("zh");
        QVERIFY(failureOf(s.chats().updateChatMessage("c", "1", J("{\"content\":\"x\"}")))
                    .startsWith(QStringLiteral("更新单条聊天消息失败: ")));
        // This text is the same in both languages: it is checked under zh here and again under en
        // below, whereas the append message above is English under en.
        QVERIFY(failureOf(s.chats().saveChatMetaData(c)).startsWith(QStringLiteral("保存聊天元数据失败: ")));
        useLocale("en");
        QVERIFY(failureOf(s.chats().saveChatMetaData(c)).startsWith(QStringLiteral("保存聊天元数据失败: ")));
    }
};

KOVRA_TEST_MAIN(TestChatStore)
#include "tst_chat_store.moc"
