// Copying the last messages of a chat, deleting its newest message, and recovering the chat
// files of the older storage layout.
#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat_list/LastMessages.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QTest>

using TestKit::wait;

namespace {
Json J(const char *text) { return Json::parse(text); }
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }
// Creates the parent folders first, so a test can write into a fresh home at any depth.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
// Each message tests one part of the copied text: a time with microseconds, a thinking block
// followed by a line break, and a time that cannot be read.
void seedLia() {
    Json record = J(R"({"id":"lia","title":"Lia","messages":[
        {"role":"user","content":"Hi","timestamp":"2024-05-01T09:05:07.123456"},
        {"role":"assistant","content":"<think>t</think>Yo\nthere","timestamp":"2024-05-01T09:06:00.000"},
        {"role":"system","content":"note","timestamp":"later"}]})");
    StorageService s(Preferences::instance());
    wait(s.saveChatRecord(record));
}
// The time is cut to minutes, thinking is removed and the line break inside the message stays. The
// third message, with its unreadable time, has no bracket at all. The Chinese text puts a
// full-width colon after the speaker where the English one has a plain colon.
const char *kZh =
    "=== Lia ===\n最后3条聊天记录：\n\n[2024-05-01 09:05] 用户：\nHi\n\n[2024-05-01 09:06] AI助手：\nYo\nthere\n\n"
    "系统：\nnote\n\n--- 复制于 2024-05-02 10:00:00 ---";
const char *kEn = "=== Lia ===\nLast 3 chat messages:\n\n[2024-05-01 09:05] User:\nHi\n\n[2024-05-01 09:06] AI Assistant:\nYo\n"
                  "there\n\nSystem:\nnote\n\n--- Copied at 2024-05-02 10:00:00 ---";
// Counts messages that are not marked as deleted; a soft-deleted row stays in the table but is
// left out here.
int liveCount(const QString &chatId) {
    StorageService s(Preferences::instance());
    return int(wait(s.getChatMessagesCount(chatId)));
}
} // namespace

class TestLastMessages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        ChatMetaManager::instance().onChatRecordsChanged = nullptr;
        // The closing line of kZh and kEn contains this time, so the three must change together.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 5, 2), QTime(10, 0)));
    }

    void copyText_data() {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh") << true << QString::fromUtf8(kZh);
        QTest::newRow("en") << false << QString::fromUtf8(kEn);
    }
    void copyText() {
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        seedLia();
        const auto messages = wait(LastMessages::readLast("lia", LastMessages::kCopyLimit));
        // The language comes in as an argument, so the test need not switch the application's
        // language.
        QCOMPARE(LastMessages::buildCopyText("Lia", messages, Clock::now(), chinese), expected);
    }

    void readsTheNewestTenOldestFirst() {
        Json record = J(R"({"id":"many","title":"M","messages":[]})");
        // Twelve messages, m0 to m11, one minute apart. With a limit of ten the two oldest fall
        // away, leaving m2 (10:02) first and m11 last.
        for (int i = 0; i < 12; ++i)
            record["messages"].push_back(
                {{"role", "user"},
                 {"content", "m" + std::to_string(i)},
                 {"timestamp", QStringLiteral("2024-05-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')).toStdString()}});
        StorageService s(Preferences::instance());
        wait(s.saveChatRecord(record));
        const auto messages = wait(LastMessages::readLast("many", LastMessages::kCopyLimit));
        QCOMPARE(int(messages.size()), 10);
        QCOMPARE(toQString(messages.front()["content"].get<std::string>()), QStringLiteral("m2"));
        QCOMPARE(toQString(messages.back()["content"].get<std::string>()), QStringLiteral("m11"));
        const QString text = LastMessages::buildCopyText("M", messages, Clock::now(), false);
        QVERIFY(text.startsWith("=== M ===\nLast 10 chat messages:\n\n[2024-05-01 10:02] User:\nm2\n\n"));
        // The text ends with the closing line itself, without a line break after it.
        QVERIFY(!text.endsWith('\n'));
    }

    void otherRolesShowAsTheyAre() {
        // A role without a translation is shown by its raw name even when Chinese is asked for;
        // the punctuation around it still follows the language.
        QCOMPARE(LastMessages::speaker("tool", true), QStringLiteral("tool"));
        const QString text = LastMessages::buildCopyText("t", {J(R"({"role":"narrator","content":"x"})")}, Clock::now(),
                                                         true);
        QVERIFY(text.contains("\nnarrator：\nx\n"));
    }

    void deleteLastSoftDeletesAndStamps() {
        seedLia();
        // The clock moves on after seeding, so the updated_at checked below can come from the
        // deletion and not from the first save.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(8, 0)));
        QCOMPARE(wait(LastMessages::deleteLast("lia")), LastMessages::DeleteOutcome::Deleted);
        QCOMPARE(liveCount("lia"), 2);
        DbService db;
        // The row stays in the table, marked as deleted and as not yet synced. The newest message
        // is "note" although its time is unreadable, so an unreadable time does not push a message
        // out of last place.
        const Json deleted =
            wait(db.database())
                ->queryValue(
                    "SELECT COUNT(*) FROM messages WHERE chat_id = 'lia' AND is_deleted = 1 AND is_synced = 0 AND content = 'note'");
        QCOMPARE(deleted.get<qint64>(), 1);
        const Json record = wait(ChatMetaManager::instance().getChatRecord("lia"));
        QCOMPARE(toQString(record["updated_at"].get<std::string>()), QStringLiteral("2024-06-01T08:00:00.000"));
        // Stamping the chat must not lose the rest of its record.
        QCOMPARE(toQString(record["title"].get<std::string>()), QStringLiteral("Lia"));
    }

    // A chat without messages gives an outcome of its own, which a caller can tell apart from a
    // deletion.
    void deleteLastWithoutMessages() {
        StorageService s(Preferences::instance());
        Json record = J(R"({"id":"empty","title":"E"})");
        wait(s.saveChatRecord(record));
        QCOMPARE(wait(LastMessages::deleteLast("empty")), LastMessages::DeleteOutcome::NoMessage);
    }

    void oldFilesCheck() {
        QVERIFY(!LastMessages::oldChatFilesExist());
        QDir().mkpath(home() + "/chats/c1/history");
        writeFile(home() + "/chats/c1/history/1.json", "{}");
        writeFile(home() + "/chats/x.txt", "x");
        // Neither a .json file deeper down nor a top-level file with another ending counts.
        QVERIFY(!LastMessages::oldChatFilesExist()); // nothing at the top level
        QDir().mkpath(home() + "/chats/folder.json");
        QVERIFY(LastMessages::oldChatFilesExist()); // a folder named so counts
    }

    void recovery() {
        StorageService s(Preferences::instance());
        // e is already in the database when recovery runs, with another title than its file and
        // without messages, so any overwriting by the file would show.
        Json e = J(R"({"id":"e","title":"Edited"})");
        wait(s.saveChatRecord(e));
        const QString chats = home() + "/chats/";
        writeFile(
            chats + "a.json",
            R"({"id":"a","title":"A","messages":[{"role":"user","content":"x","timestamp":"2024-01-01T00:00:00.000"}]})");
        // The id inside disagrees with the file name; the name must win.
        writeFile(chats + "b.json", R"({"id":"other","title":"B"})");
        writeFile(chats + "c.json", "{broken");
        writeFile(
            chats + "e.json",
            R"({"id":"e","title":"Old","messages":[{"role":"user","content":"gone","timestamp":"2024-01-01T00:00:00.000"}]})");
        // Without its ending this name is a single dot, and the chat inside is not recovered.
        writeFile(chats + "..json", R"({"id":"dots","title":"D"})");
        QDir().mkpath(chats + "folder");
        writeFile(chats + "x.txt", "x");
        QVERIFY(LastMessages::oldChatFilesExist());

        // The two are a and b. The broken c, the already stored e, the dot file, the folder and
        // the text file add nothing to the count and do not stop the run.
        QCOMPARE(wait(s.loadChatMetaAndMessagesFromFiles()), 2);
        QCOMPARE(liveCount("a"), 1);
        // b's record takes its file-name id.
        const Json b = wait(s.getChatRecord("b"));
        QCOMPARE(toQString(b["id"].get<std::string>()), QStringLiteral("b"));
        QCOMPARE(toQString(b["title"].get<std::string>()), QStringLiteral("B"));
        // e is unchanged.
        const Json eAfter = wait(s.getChatRecord("e"));
        QCOMPARE(toQString(eAfter["title"].get<std::string>()), QStringLiteral("Edited"));
        // The old file's message is not added to the stored chat either: a chat that has a record
        // is skipped as a whole.
        QCOMPARE(liveCount("e"), 0);
        // Recovery copies and leaves the old files where they were.
        QVERIFY(QFileInfo::exists(chats + "a.json"));

        // Since the files are still there, a second run meets them again; a and b now have
        // records, so it recovers nothing and makes no duplicates.
        QCOMPARE(wait(s.loadChatMetaAndMessagesFromFiles()), 0);
    }
};

KOVRA_TEST_MAIN(TestLastMessages)
#include "tst_last_messages.moc"
