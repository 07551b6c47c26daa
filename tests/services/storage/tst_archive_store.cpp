// Archived topics and legacy chat files.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"

#include <QDir>
#include <QFile>

using namespace StorageTest;

namespace {
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
Preferences &prefs() { return Preferences::instance(); }
// Read anew on each call, so the path follows the home that is set for the running test.
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }

// Creates the parent folders first, so a test can plant a file before any store has made its
// folder. QVERIFY returns from this helper only, but it still marks the running test as failed.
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
// Counts rows by SQL, past the chat store, with no condition but the chat id. That shows rows
// which a count from the store might leave out.
int rowCount(const QString &chatId) {
    DbService db;
    return int(wait(db.database())->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ?", {chatId}).get<qint64>());
}
// Gives n user messages m0, m1 and so on, one minute apart. The index becomes the two-digit
// minute, 7 giving 10:07, so n must not exceed 60.
std::vector<Json> messages(int n) {
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) {
        Json m = J("{\"role\":\"user\"}");
        m["content"] = "m" + std::to_string(i);
        m["timestamp"] = QStringLiteral("2024-05-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        out.push_back(m);
    }
    return out;
}
} // namespace

// Tests plant files under the home or save through a StorageService, then look at the result
// through the store, the files or the database itself. Legacy files are written before the import
// that reads them.
class TestArchiveStore : public QObject {
    Q_OBJECT
    StorageFixture m_fixture;

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // The clock stands at a fixed value in microseconds; divided by 1000 it is 1700000000123, the
    // id the first archive gets.
    void init() { m_fixture.setUp({.clockMicros = 1700000000123000LL}); }

    void savingArchives() {
        StorageService s(prefs());
        const QString first = wait(s.archives().saveChatHistory("c1", messages(12), "topic"));
        // The clock still gives the same millisecond, so the second archive takes the next number,
        // ending in 124, instead of replacing the first.
        const QString second = wait(s.archives().saveChatHistory("c1", messages(1), "again"));
        QCOMPARE(first, QStringLiteral("1700000000123"));
        QCOMPARE(second, QStringLiteral("1700000000124"));
        const Json h = *wait(s.archives().getChatHistory("c1", first));
        QStringList keys;
        for (const auto &item : h.items()) keys << toQString(item.key());
        // The list is compared in order, so the sequence of fields in the archive is pinned as
        // well as their names.
        QCOMPARE(keys, (QStringList{"id", "chat_id", "title", "created_at", "message_count", "messages"}));
        QCOMPARE(D(h["message_count"]), QStringLiteral("12"));
        QCOMPARE(h["messages"].size(), size_t(12));
    }

    void listingArchives() {
        const QString dir = home() + "/chats/c1/history/";
        writeFile(dir + "x.txt", "hello");
        // A file of another type and a broken JSON file are skipped without failing the whole
        // listing.
        writeFile(dir + "broken.json", "{no");
        writeFile(dir + "1.json", "{\"id\":\"1\",\"created_at\":\"2024-01-01T00:00:00.000\"}");
        writeFile(dir + "2.json", "{\"id\":\"2\",\"created_at\":\"2024-02-01T00:00:00.000\"}");
        writeFile(dir + "3.json", "{\"id\":\"3\"}");
        StorageService s(prefs());
        QStringList ids;
        for (const Json &h : wait(s.archives().getChatHistories("c1"))) ids << toQString(h["id"].get<std::string>());
        // Newest first by created_at; the archive without a date comes last.
        QCOMPARE(ids, (QStringList{"2", "1", "3"}));
        QVERIFY(wait(s.archives().getChatHistories("none")).empty());
        // Listing must not create a folder for a chat that has none.
        QVERIFY(!QDir(home() + "/chats/none").exists());
    }

    void missingFilesAndUnsafeIds() {
        StorageService s(prefs());
        QCOMPARE(failureOf(s.archives().updateChatHistoryTitle("c1", "404", "t")),
                 QStringLiteral("History record not found"));
        QCOMPARE(failureOf(s.archives().loadChatHistory("c1", "404")), QStringLiteral("History file not found"));
        // Neither failed call may leave an empty chat folder behind.
        QVERIFY(!QDir(home() + "/chats/c1").exists());
        // Joined to the chats folder, "../x" would lead to x directly under the home, so the id
        // must be refused before anything is written. The next check looks at exactly that place.
        QVERIFY(!failureOf(s.archives().saveChatHistory("../x", messages(1), "t")).isEmpty());
        QVERIFY(!QFileInfo::exists(home() + "/x"));
    }

    void loadingAnArchiveBringsMessagesBack() {
        StorageService s(prefs());
        Json c = J("{\"id\":\"c1\",\"title\":\"t\"}");
        c["messages"] = Json(messages(3));
        wait(s.chats().saveChatRecord(c));
        // The archive is made from the messages as the store returns them, not from the generated
        // ones, so the round trip covers the stored form.
        const auto live = wait(s.chats().getChatMessages("c1"));
        const QString id = wait(s.archives().saveChatHistory("c1", live, "topic"));
        wait(s.chats().deleteAllChatMessages("c1"));
        QCOMPARE(wait(s.chats().getChatMessagesCount("c1")), 0);
        wait(s.archives().loadChatHistory("c1", id));
        QCOMPARE(wait(s.chats().getChatMessagesCount("c1")), 3);
        // Three rows in the table as well, so loading leaves no old rows beside the restored ones.
        QCOMPARE(rowCount("c1"), 3);
        // Loading doesn't use up the archive; it can be loaded again.
        QVERIFY(wait(s.archives().getChatHistory("c1", id)).has_value());
    }

    void legacyImport() {
        writeFile(
            home() + "/chats/a.json",
            "{\"id\":\"a\",\"title\":\"A\",\"messages\":[{\"role\":\"user\",\"content\":\"x\",\"timestamp\":\"2024-01-01T00:00:00.000\"}]}");
        writeFile(home() + "/chats/b.json", "{\"id\":\"b\",\"title\":\"B\"}");
        writeFile(home() + "/chats/broken.json", "{no");
        const QByteArray before = readFile(home() + "/chats/a.json");
        StorageService s(prefs());
        // Two chats are recovered, a and b. The broken file is skipped, and b counts although it
        // has no messages.
        QCOMPARE(wait(s.archives().loadChatMetaAndMessagesFromFiles()), 2);
        // Stored chats are not recovered again (their edits and deletions stay).
        QCOMPARE(wait(s.archives().loadChatMetaAndMessagesFromFiles()), 0);
        // Still one row after two runs, so the second import did not add the message again.
        QCOMPARE(rowCount("a"), 1);
        // Importing only reads the legacy file; its bytes stay the same.
        QCOMPARE(readFile(home() + "/chats/a.json"), before);
    }

    void legacyKeyMovesToTheSecureStore() {
        Json file = J("{\"id\":\"c3\",\"title\":\"C\",\"api\":{\"id\":\"C\",\"apiKey\":\"\"}}");
        // A marker text serves as the key, so that it can be searched for in the stored row.
        file["api"]["apiKey"] = TestKit::markerSecret(9).toStdString();
        writeFile(home() + "/chats/c3.json", dumpJson(file).toUtf8());
        StorageService s(prefs());
        QCOMPARE(wait(s.archives().loadChatMetaAndMessagesFromFiles()), 1);
        // Reading through the store hands the key back, so the import did not lose it.
        QCOMPARE(toQString(wait(s.chats().getChatRecord("c3"))["api"]["apiKey"].get<std::string>()),
                 TestKit::markerSecret(9));
        DbService db;
        // Read by SQL, past the store, because the store would fill the key in again and hide what
        // the row really holds.
        const Json row = wait(db.database())->queryValue("SELECT data FROM chats WHERE id = 'c3'");
        QVERIFY(!toQString(row.get<std::string>()).contains(TestKit::markerSecret(9)));
    }
};

KOVRA_TEST_MAIN(TestArchiveStore)
#include "tst_archive_store.moc"
