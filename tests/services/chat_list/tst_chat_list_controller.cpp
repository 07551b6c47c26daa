// The Chat tab's state: loading and order, the change callback, pins and deletes.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "core/LogHandler.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat_list/ChatListController.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <map>

using TestKit::wait;

namespace {
Json J(const char *text) { return Json::parse(text); }
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }

// Stores one chat through DbService, with the id doubling as the title and one time for both
// created_at and updated_at. pinned is a Json rather than a bool so that a record can hold the
// text "true" as well as the boolean; null leaves the key out.
void seed(const char *id, const char *updated, Json pinned = Json()) {
    Json record = Json::object();
    record["id"] = id;
    record["title"] = id;
    record["created_at"] = updated;
    record["updated_at"] = updated;
    if (!pinned.is_null()) record["is_pinned"] = pinned;
    DbService db;
    wait(db.chats().saveChatMetaDataFromRecord(record));
}
// The times and pins are chosen so that each sorting rule decides a place: B is the oldest but
// leads by its boolean pin, while D, whose pin is the text "true", sorts by time with the
// unpinned. The order is B, C (12:00), D (11:00), A (10:00), and several tests below spell it out.
void seedABCD() {
    seed("A", "2024-05-01T10:00:00.000");
    seed("B", "2024-05-01T08:00:00.000", true);
    seed("C", "2024-05-01T12:00:00.000");
    seed("D", "2024-05-01T11:00:00.000", "true");
}
std::vector<std::string> ids(const std::vector<Json> &list) {
    std::vector<std::string> out;
    for (const Json &s : list) out.push_back(s.value("id", std::string()));
    return out;
}
using Ids = std::vector<std::string>;

// More chats than the first page and one later page hold, with pins, groups, pictures, equal
// and unreadable times, and messages for some.
void seedMany(int count) {
    DbService db;
    auto connection = wait(db.database());
    // One transaction spares a commit for each of the hundreds of rows. The inserts are plain SQL
    // and do not pass through ChatMetaManager.
    connection->transaction([&] {
        for (int i = 0; i < count; ++i) {
            const std::string id = "chat-" + std::to_string(i);
            // Every eleventh chat gets an unreadable time. The others take the hour from i / 60
            // and the minute from i * 7 % 60, so insertion order is not time order: i = 122 gives
            // 02:14. Minutes do not repeat within an hour, as 7 and 60 share no factor; equal
            // times come from the garbage rows and, past 1440 chats, from the hour wrapping round.
            const std::string when = i % 11 == 0 ? std::string("garbage")
                                                 : QStringLiteral("2024-05-01T%1:%2:00.000")
                                                       .arg(i / 60 % 24, 2, 10, QLatin1Char('0'))
                                                       .arg(i * 7 % 60, 2, 10, QLatin1Char('0'))
                                                       .toStdString();
            Json r = {{"id", id}, {"title", "Chat " + std::to_string(i)}, {"created_at", when}, {"updated_at", when}};
            // Multiples of seven are pinned, chat-0 included: 43 of 300, a number
            // oneChangeReadsOneRow relies on.
            if (i % 7 == 0) r["is_pinned"] = true;
            if (i % 5 == 0) {
                r["is_group_chat"] = true;
                r["roles"] = Json::array({{{"id", "a"}, {"avatar", ""}}});
            } else if (i % 5 == 1) {
                // The picture text ends in the chat's number, so a role attached to the wrong chat
                // shows up in the comparison.
                r["role"] = {{"id", "x"}, {"avatar", "data:image/png;base64,AA" + std::to_string(i)}};
            }
            // Stored so that the comparison with expectedList fails if a paged read lets the mask
            // through.
            r["mask"] = {{"name", "m"}};
            connection->execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
                                {id, r["title"].get<std::string>(), when, when, dumpJsonUtf8(r)});
            // Two chats in three have no message, so the reading of last messages must cope with
            // gaps.
            if (i % 3 == 0)
                connection->execute("INSERT INTO messages (chat_id, role, content, timestamp) VALUES (?, 'user', ?, ?)",
                                    {id, "message " + std::to_string(i), when});
        }
    });
}

// The full summaries in display order, as the list holds them (no mask, no api).
std::vector<Json> expectedList() {
    DbService db;
    std::vector<Json> full = wait(db.chats().getChatConfigs());
    for (Json &s : full) {
        s.erase("mask");
        s.erase("api");
    }
    // The sort is ChatMetaManager's own, so a match proves that paging loses and mixes nothing,
    // not that the order rule is right; loadsSorted checks that against literal ids.
    return ChatMetaManager::sortedForDisplay(std::move(full));
}

// One line of JSON per chat lets a single string comparison cover the order and the values.
QString dumpAll(const std::vector<Json> &list) {
    QStringList lines;
    for (const Json &s : list) lines << dumpJson(s);
    return lines.join(QLatin1Char('\n'));
}
} // namespace

// The tests share process-wide state (ChatMetaManager, the localization services, the test clock),
// so whatever a test changes there has to be put back by init or by the test itself.
class TestChatListController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        // The manager outlives each test's controller, so a callback left by an earlier test must
        // not reach into the next one.
        ChatMetaManager::instance().onChatRecordsChanged = nullptr;
        // Later than the 2024 times that seedABCD and seedMany write, so a chat stamped during a
        // test sorts ahead of them within its group.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 1, 1), QTime(9, 0)));
    }

    void loadsSorted() {
        seedABCD();
        ChatListController c;
        QVERIFY(!c.isInitialized());
        wait(c.refreshChatList());
        // The finished load sets this flag; refreshChatList is enough for it, without
        // initServices.
        QVERIFY(c.isInitialized());
        QVERIFY(!c.isLoading());
        QVERIFY(!c.hasError());
        QCOMPARE(ids(c.chatRecords()), (Ids{"B", "C", "D", "A"}));
    }

    // D starts with the text "true", which counts as unpinned, so the first toggle must write a
    // real true instead of flipping it to false. The second must store false rather than drop the
    // key, as get<bool>() throws on null.
    void pinToggleStoresTheBooleanAndMovesUp() {
        seedABCD();
        ChatListController c;
        wait(c.refreshChatList());
        wait(c.togglePinChat("D"));
        // The change callback redrew the list without a load.
        QVERIFY(!c.isLoading());
        QCOMPARE(ids(c.chatRecords()), (Ids{"D", "B", "C", "A"}));
        const Json record = wait(ChatMetaManager::instance().getChatRecord("D"));
        QVERIFY(record["is_pinned"].is_boolean());
        QCOMPARE(record["is_pinned"].get<bool>(), true);
        wait(c.togglePinChat("D"));
        QCOMPARE(wait(ChatMetaManager::instance().getChatRecord("D"))["is_pinned"].get<bool>(), false);
    }

    void changesElsewhereRedraw() {
        seedABCD();
        ChatListController c;
        wait(c.refreshChatList());
        QSignalSpy spy(&c, &ChatListController::changed);
        Json a = wait(ChatMetaManager::instance().getChatRecord("A"));
        // The record goes back unedited, yet saving stamps it with the test clock's 2025 time. A
        // therefore moves from last place to the head of the unpinned chats, although no refresh
        // is called here.
        wait(ChatMetaManager::instance().updateChatRecord(a));
        QVERIFY(spy.count() >= 1);
        QCOMPARE(ids(c.chatRecords()), (Ids{"B", "A", "C", "D"}));
    }

    void deleteGoesToTheRecycleBin() {
        StorageService s(Preferences::instance());
        Json record = J(
            R"({"id":"x","title":"X","messages":[{"role":"user","content":"keep me","timestamp":"2024-01-01T00:00:00.000"}]})");
        wait(s.chats().saveChatRecord(record));
        QDir().mkpath(home() + "/chats");
        // A file of the older layout next to the database record. Deleting has to remove both,
        // since loadChatMetaAndMessagesFromFiles restores a chat that has a file but no record.
        QFile legacy(home() + "/chats/x.json");
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.write("{}");
        legacy.close();
        ChatListController c;
        wait(c.refreshChatList());
        QVERIFY(!wait(c.deleteChat("unknown")));
        QVERIFY(wait(c.deleteChat("x")));
        QVERIFY(c.chatRecords().empty());
        QVERIFY(!QFileInfo::exists(home() + "/chats/x.json"));
        QCOMPARE(wait(s.chats().getChatMessagesCount("x")), 0);
        DbService db;
        // getChatMessagesCount leaves out rows merely marked as deleted, so the table is counted
        // directly: no row may remain, marked or not.
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = 'x'").get<qint64>(), 0);
        const auto bin = wait(RecycleBinService::instance().getDeletedConversations());
        QCOMPARE(int(bin.size()), 1);
        QVERIFY(dumpJson(bin.front()).contains("keep me"));
    }

    void overlappingLoadsEndConsistent() {
        seedABCD();
        ChatListController c;
        // Both loads are started before either is awaited, so they can overlap; the loading flag
        // must still be down once both have ended.
        auto first = c.refreshChatList();
        auto second = c.refreshChatList();
        wait(std::move(first));
        wait(std::move(second));
        QVERIFY(!c.isLoading());
        QVERIFY(c.isInitialized());
        QCOMPARE(ids(c.chatRecords()), (Ids{"B", "C", "D", "A"}));
    }

    // A list that cannot be read shows the error in words, never an empty list and never
    // SQLite's text (which goes to the log); the next load after the database is readable
    // again clears it.
    void failedLoadShowsTheError_data() {
        // call picks the entry point: refreshChatList and initServices put different words before
        // the same database text.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("expected");
        QTest::newRow("refresh, English") << "en"
                                          << "refresh"
                                          << "Refresh list failed: The database cannot be read or written";
        QTest::newRow("refresh, Chinese") << "zh"
                                          << "refresh" << QString::fromUtf8("刷新列表失败: 数据库无法读取或写入");
        QTest::newRow("set-up, English") << "en"
                                         << "init"
                                         << "Initialization failed: The database cannot be read or written";
        QTest::newRow("set-up, Chinese") << "zh"
                                         << "init" << QString::fromUtf8("初始化失败: 数据库无法读取或写入");
    }
    void failedLoadShowsTheError() {
        QFETCH(QString, language);
        QFETCH(QString, call);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        seedABCD();
        ChatListController c;
        // A good load first gives the list something to keep through the failure. The "init" rows
        // skip it and fail on the controller's first load.
        if (call == "refresh") wait(c.refreshChatList());
        DbService db;
        // With the table renamed, reads of chats fail with SQLite's "no such table" while the rows
        // stay intact, so renaming it back is enough to recover.
        wait(db.database())->execute("ALTER TABLE chats RENAME TO chats_hidden");
        QStringList lines;
        setLogCapture([&](const QString &line) { lines << line; });
        if (call == "refresh") wait(c.refreshChatList());
        else wait(c.initServices());
        // The capture refers to the local lines, so it must be gone before this function returns.
        setLogCapture({});
        QVERIFY(!c.isLoading());
        QVERIFY(c.hasError());
        QCOMPARE(c.errorMessage(), expected);
        QVERIFY2(lines.join('\n').contains(QStringLiteral("no such table")), qPrintable(lines.join('\n')));
        if (call == "refresh") QCOMPARE(ids(c.chatRecords()), (Ids{"B", "C", "D", "A"})); // nothing lost from view

        wait(db.database())->execute("ALTER TABLE chats_hidden RENAME TO chats");
        wait(c.refreshChatList());
        QVERIFY(!c.hasError());
        QVERIFY(c.isInitialized());
        QCOMPARE(ids(c.chatRecords()), (Ids{"B", "C", "D", "A"}));
        // The language is shared state; later tests expect English unless they switch it
        // themselves.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    // A database file that is no database at all, or one cut short: the list names it in
    // words, without SQLite's text or the statement.
    void damagedDatabaseIsNamedInWords_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("random bytes, English")
            << "random"
            << "en"
            << "Refresh list failed: The database cannot be read: the file is damaged";
        QTest::newRow("cut short, Chinese") << "cut"
                                            << "zh" << QString::fromUtf8("刷新列表失败: 数据库无法读取：文件已损坏");
    }
    void damagedDatabaseIsNamedInWords() {
        QFETCH(QString, shape);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        seedMany(400);
        {
            DbService db;
            SqlConnectionPtr connection = wait(db.database());
            // The 300000 bytes of filler make the file longer than the stretch that is overwritten
            // or cut below.
            connection->execute("CREATE TABLE filler (x)");
            connection->execute("INSERT INTO filler VALUES (randomblob(300000))");
            // Closing lets SQLite fold what is still in a write-ahead log into the main file, and
            // keeps this connection from writing over the damage.
            wait(db.close());
        }
        const QString path = DbService::getDatabasePath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 100000);
        // Random bytes replace the first 200000, header included, so SQLite no longer recognises
        // the file. The cut keeps a valid header but loses the pages past 100000 bytes. Both must
        // be reported as a damaged file.
        if (shape == "random") {
            QByteArray bytes(200000, Qt::Uninitialized);
            for (char &b : bytes) b = char(std::rand() & 0xff);
            file.seek(0);
            file.write(bytes);
        } else {
            file.resize(100000);
        }
        file.close();
        ChatListController c;
        wait(c.refreshChatList());
        QVERIFY(c.hasError());
        QCOMPARE(c.errorMessage(), expected);
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    // The data folder cannot be written (its database's journal cannot be made: a directory
    // stands where the file would go, which fails as a read-only folder does, also for root):
    // the error names the folder, not SQLite's text.
    void unwritableDataFolderIsNamed_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "Refresh list failed: The data folder cannot be written: ";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("刷新列表失败: 数据文件夹无法写入：");
    }
    void unwritableDataFolderIsNamed() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        const QString folder = home() + QStringLiteral("/database");
        const QString file = folder + QStringLiteral("/kovra_chat.db");
        QVERIFY(QDir().mkpath(folder));
        {
            // A valid database has to exist first, so that the failure comes from the blocked
            // journal and not from the file itself.
            SqlConnectionPtr db = SqlConnection::open(file);
            db->execute("CREATE TABLE probe (x)");
            db->close();
        }
        // mkpath cannot make a directory where a plain file stands, so a leftover log is removed
        // first.
        QFile::remove(file + QStringLiteral("-wal"));
        QVERIFY(QDir().mkpath(file + QStringLiteral("-wal")));
        ChatListController c;
        wait(c.refreshChatList());
        QVERIFY(c.hasError());
        QCOMPARE(c.errorMessage(), expected + QDir::toNativeSeparators(folder));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    // Read a page at a time, the list is the full read sorted for display, value for value.
    void pagedLoadMatchesTheFullRead() {
        // The 100 chats beyond a first page and a later page force a further read. Using the
        // constants keeps this true when the page sizes change.
        const int count = ChatListController::kFirstPage + ChatListController::kPage + 100;
        seedMany(count);
        ChatListController c;
        wait(c.refreshChatList());
        QVERIFY(!c.isLoading());
        QVERIFY(!c.isFilling());
        QCOMPARE(int(c.chatRecords().size()), count);
        QCOMPARE(dumpAll(c.chatRecords()), dumpAll(expectedList()));

        // A refresh over a shown list ends the same.
        wait(c.refreshChatList());
        QCOMPARE(dumpAll(c.chatRecords()), dumpAll(expectedList()));
    }

    // A refresh started while an earlier one still reads its pages of last messages (more
    // pages than are asked for at once) ends with the full read, and no reading is left on.
    void refreshDuringTheReadingOfPagesEndsWhole() {
        const int count = ChatListController::kFirstPage +
                          (ChatListController::kPagesAhead + 2) * ChatListController::kPage + 100;
        seedMany(count);
        ChatListController c;
        auto first = c.refreshChatList();
        // Waiting until the pages are being read makes the second refresh start in the middle of
        // the first, not before it.
        QVERIFY(TestKit::waitFor([&] { return c.isFilling(); }));
        auto second = c.refreshChatList();
        wait(std::move(first));
        wait(std::move(second));
        QVERIFY(TestKit::waitFor([&] { return !c.isFilling(); }));
        QCOMPARE(int(c.chatRecords().size()), count);
        QCOMPARE(dumpAll(c.chatRecords()), dumpAll(expectedList()));
    }

    // A refresh finding every chat as it was leaves the list's revision (the view keeps its
    // rows); a chat changed behind the manager's back, in its head or its details, or one
    // added, changes it and ends in the full read.
    void refreshOfAnUnchangedListKeepsItsRevision() {
        seedMany(400);
        ChatListController c;
        wait(c.refreshChatList());
        const quint64 shown = c.listRevision();
        wait(c.refreshChatList());
        QCOMPARE(c.listRevision(), shown);
        QCOMPARE(dumpAll(c.chatRecords()), dumpAll(expectedList()));

        DbService db;
        // Plain SQL does not fire the manager's callback, so it is the refresh that has to find
        // these changes.
        auto connection = wait(db.database());
        // The three updates leave updated_at alone, so comparing times would miss them. chat-200
        // gets a new title, chat-301 a new picture (301 % 5 = 1, so it had a role) and chat-398 a
        // pin it lacked (398 % 7 = 6), which also moves it. The inserted chat has unreadable times
        // and no id inside its data.
        const std::vector<std::string> changes = {
            R"(UPDATE chats SET data = json_set(data, '$.title', 'Renamed') WHERE id = 'chat-200')",
            R"(UPDATE chats SET data = json_set(data, '$.role', json('{"id":"y","avatar":"data:z"}')) WHERE id = 'chat-301')",
            R"(UPDATE chats SET data = json_set(data, '$.is_pinned', json('true')) WHERE id = 'chat-398')",
            R"(INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('new', 'N', 'x', 'x', '{"title":"N"}'))",
        };
        quint64 last = shown;
        for (const std::string &change : changes) {
            connection->execute(change);
            wait(c.refreshChatList());
            // Compared with the revision just before, so each change has to alter it by itself.
            QVERIFY2(c.listRevision() != last, change.c_str());
            last = c.listRevision();
            QCOMPARE(dumpAll(c.chatRecords()), dumpAll(expectedList()));
        }
    }

    // A change through the manager reads that chat alone and changes only its summary.
    void oneChangeReadsOneRow_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("update") << "update";
        QTest::newRow("pin") << "pin";
        QTest::newRow("delete") << "delete";
    }
    void oneChangeReadsOneRow() {
        QFETCH(QString, change);
        seedMany(300);
        ChatListController c;
        wait(c.refreshChatList());
        // Keyed by id and not by index, because the changed chat moves and shifts others.
        std::map<std::string, quint64> before;
        for (size_t i = 0; i < c.chatRecords().size(); ++i)
            before[c.chatRecords()[i]["id"].get<std::string>()] = c.revisionAt(i);

        int wholeReads = 0;
        // Counts selects from chats that do not pick rows by "id = ?" or json_each. It is set
        // after the first load, which may read the whole table.
        SqlConnection::setStatementHook([&](const std::string &sql) {
            const bool chats = sql.find("FROM chats") != std::string::npos;
            const bool oneRow = sql.find("id = ?") != std::string::npos || sql.find("json_each") != std::string::npos;
            if (chats && !oneRow && sql.rfind("SELECT", 0) == 0) ++wholeReads;
        });
        // An ordinary chat: 122 is no multiple of 7 or 11, so it is unpinned and has a readable
        // time, 02:14.
        const QString id = QStringLiteral("chat-122");
        if (change == "update") {
            Json record = wait(ChatMetaManager::instance().getChatRecord(id));
            record["title"] = "Renamed";
            wait(ChatMetaManager::instance().updateChatRecord(record));
        } else if (change == "pin") {
            wait(c.togglePinChat(id));
        } else {
            QVERIFY(wait(ChatMetaManager::instance().deleteChatRecord(id)));
        }
        // Removed before expectedList, whose full read would be counted, and before wholeReads
        // goes out of scope.
        SqlConnection::setStatementHook({});
        QCOMPARE(wholeReads, 0);
        QCOMPARE(dumpAll(c.chatRecords()), dumpAll(expectedList()));

        int changed = 0;
        for (size_t i = 0; i < c.chatRecords().size(); ++i) {
            const std::string key = c.chatRecords()[i]["id"].get<std::string>();
            if (c.revisionAt(i) != before.at(key)) ++changed;
            if (key == fromQString(id)) QVERIFY(c.revisionAt(i) != before.at(key));
        }
        // After a deletion the remaining summaries keep their revisions; an update or a pin may
        // alter that of chat-122 alone.
        QCOMPARE(changed, change == "delete" ? 0 : 1);
        QCOMPARE(int(c.chatRecords().size()), change == "delete" ? 299 : 300);
        // Stamped now, it leads its group: the pinned ones (43 of 300) for a pin, the others else.
        if (change == "update") QCOMPARE(c.chatRecords()[43]["id"].get<std::string>(), fromQString(id));
        if (change == "pin") QCOMPARE(c.chatRecords()[0]["id"].get<std::string>(), fromQString(id));
    }

    void destroyingRemovesTheCallback() {
        {
            // The inner scope destroys the controller before the check. The manager lives on, so a
            // callback left behind would call into a destroyed object.
            ChatListController c;
            wait(c.initServices());
            QVERIFY(bool(ChatMetaManager::instance().onChatRecordsChanged));
        }
        QVERIFY(!ChatMetaManager::instance().onChatRecordsChanged);
    }
};

KOVRA_TEST_MAIN(TestChatListController)
#include "tst_chat_list_controller.moc"
