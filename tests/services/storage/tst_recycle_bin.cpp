// The recycle bin: file names, listing order, restores and emptying.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "core/TimeText.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"

#include <QDir>
#include <QFile>

using namespace StorageTest;

namespace {
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
RecycleBinService &bin() { return RecycleBinService::instance(); }
// Milliseconds, as they appear in the file names; the clock takes microseconds, hence the factor
// of 1000 wherever it is set.
const qint64 T = 1700000000123LL;

// Plants a file in the bin without going through the service, so a test can choose any name and
// content. QVERIFY returns from this helper only, so the calling test runs on after a failure
// here. The file is closed when f goes out of scope, before the test reads it.
void put(const QString &name, const QByteArray &content) {
    QDir().mkpath(bin().folder());
    QFile f(bin().folder() + "/" + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

// Checks RecycleBinService against real files in its folder. Items enter either through the
// service, which names and stamps the files, or through put(), which writes them raw; the tests
// then list, restore or delete them and look at what is left on disk. The clock is set to T before
// each test, so the time in a file name can be written out in full.
class TestRecycleBin : public QObject {
    Q_OBJECT
    StorageFixture m_fixture;

private slots:
    void init() { m_fixture.setUp({.clockMicros = T * 1000}); }

    // A copy that cannot be written whole fails (so nothing is deleted) and leaves no file.
    void aShortWriteFailsTheCopy() {
        Json big = J("{\"id\":\"big\"}");
        // 8192 characters of content cannot fit under the limit of 2048 set below, so the write
        // has to break off partway.
        big["content"] = std::string(8192, 'x');
        QString error;
        {
            // The limit is kept to this block; only the error text is carried out of it for the
            // checks.
            FileSizeLimit limit(2048);
            error = failureOf(bin().moveToRecycleBin(big));
        }
        QVERIFY2(error.startsWith("Cannot write"), qPrintable(error));
        QCOMPARE(QDir(bin().folder()).entryList(QDir::Files), QStringList{});
    }

    // A name is the id, the time in milliseconds and ".json", with "role_" in front for roles. The
    // second "abc" falls on the same millisecond and its name is taken, so it moves on to
    // 1700000000124, while r1 keeps 1700000000123 because the names differ already.
    void fileNames() {
        StorageService s(Preferences::instance());
        Json chat = J("{\"id\":\"abc\",\"title\":\"t\"}");
        chat["messages"] = Json::array();
        chat["messages"].push_back(J("{\"role\":\"user\",\"content\":\"hi\"}"));
        wait(s.chats().saveChatRecord(chat));
        // The chat is read back with its messages first, since the bin writes what it is handed
        // and the file must hold the whole conversation.
        const QString p1 = wait(bin().moveToRecycleBin(wait(s.chats().getChatRecordWithMessages("abc"))));
        wait(bin().moveRoleToRecycleBin(J("{\"id\":\"r1\",\"name\":\"R\"}")));
        const QString p3 = wait(bin().moveToRecycleBin(J("{\"id\":\"abc\"}")));
        QStringList names = QDir(bin().folder()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names, (QStringList{"abc_1700000000123.json", "abc_1700000000124.json", "role_r1_1700000000123.json"}));
        QFile f(p1);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(!text.contains('\n'));
        const Json stored = J(QString::fromUtf8(text));
        QCOMPARE(D(stored["type"]), QStringLiteral("\"conversation\""));
        QCOMPARE(D(stored["messages"][0]["content"]), QStringLiteral("\"hi\""));
        QVERIFY(stored.contains("deleted_at"));
        QVERIFY(p3.endsWith("abc_1700000000124.json"));
    }

    void unsafeIdIsSanitised() {
        const QString path = wait(bin().moveToRecycleBin(J("{\"id\":\"../x\"}")));
        // Never a hidden file, which a listing of the folder would skip.
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("x_1700000000123.json"));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(bin().folder()).absoluteFilePath());
        // Only the file name is cleaned; the id inside the file stays "../x", so a restored chat
        // gets its own id back.
        const Json restored = wait(bin().restoreConversation(path));
        QCOMPARE(D(restored["id"]), QStringLiteral("\"../x\""));
    }

    // One file for each case: a wrong extension, broken JSON, an old, a new, an unreadable and an
    // absent time, and a role. The first two are skipped without failing the listing.
    void listing() {
        put("a.txt", "{\"type\":\"conversation\",\"deleted_at\":\"2024-01-01T00:00:00.000\"}");
        put("broken.json", "{nope");
        put("old.json", "{\"id\":\"o\",\"type\":\"conversation\",\"deleted_at\":\"2020-01-01T00:00:00.000\"}");
        put("new.json", "{\"id\":\"n\",\"type\":\"conversation\",\"deleted_at\":\"2025-01-01T00:00:00.000\"}");
        put("garbage.json", "{\"id\":\"g\",\"type\":\"conversation\",\"deleted_at\":\"garbage\"}");
        put("nodate.json", "{\"id\":\"m\",\"type\":\"conversation\"}");
        // The name has no "role_" prefix, yet the entry is listed as a role: the "type" in the
        // content decides.
        put("abc_1.json", "{\"id\":\"r\",\"type\":\"role\",\"deleted_at\":\"2024-01-01T00:00:00.000\"}");
        const auto conversations = wait(bin().getDeletedConversations());
        // Newest first, with the unreadable time last. The entry without a time relies on the real
        // file time and not on the test clock: T lies in November 2023 and would put "m" behind
        // "n".
        QStringList ids;
        for (const Json &e : conversations) ids << toQString(e["id"].get<std::string>());
        // The file without a time takes its modification time (now, the newest).
        QCOMPARE(ids, (QStringList{"m", "n", "o", "g"}));
        // None of the planted files holds this key; the listing adds it, and a restore takes such
        // a path.
        QVERIFY(conversations[0].contains("file_path"));
        const auto roles = wait(bin().getDeletedRoles());
        QCOMPARE(roles.size(), size_t(1));
        QCOMPARE(D(roles[0]["id"]), QStringLiteral("\"r\""));
    }

    void restores_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("role");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty id") << "{\"id\":\"\",\"type\":\"conversation\"}" << false << "id"
                                  << "\"1700000000123\"";
        // The expected values are dumped JSON, so a text carries its quotes.
        QTest::newRow("updated now") << "{\"id\":\"x\",\"type\":\"conversation\"}" << false << "updated_at"
                                     << "\"" + TimeText::fromEpochMicros(T * 1000) + "\"";
        // A restored role follows the same rule as the role list: values are read as text.
        QTest::newRow("role value 5") << "{\"id\":\"r\",\"n\":5,\"type\":\"role\"}" << true << "n"
                                      << "\"5\"";
    }
    void restores() {
        QFETCH(QString, content);
        QFETCH(bool, role);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        put("e.json", content.toUtf8());
        const QString path = bin().folder() + "/e.json";
        const Json r = role ? wait(bin().restoreRole(path)) : wait(bin().restoreConversation(path));
        QCOMPARE(D(r[key.toStdString()]), expected);
        // "type" belongs to the bin's copy and must not get into the restored record.
        QVERIFY(!r.contains("type"));
        QVERIFY(!QFile::exists(path));
    }

    void refusedPaths() {
        const QString missing = bin().folder() + "/gone.json";
        QDir().mkpath(bin().folder());
        QCOMPARE(failureOf(bin().restoreConversation(missing)), "Recycle bin file not found: " + missing);
        // A readable, well-formed conversation that merely lies one folder up, so its place is the
        // one thing left to refuse it for.
        const QString outside = QFileInfo(bin().folder()).absolutePath() + "/outside.json";
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"id\":\"o\",\"type\":\"conversation\"}");
        // Closed by hand, because the content must be on disk before the service is asked to read
        // it.
        f.close();
        QVERIFY(!failureOf(bin().restoreConversation(outside)).isEmpty());
        QVERIFY(!failureOf(bin().deletePermanently(outside)).isEmpty());
        QVERIFY(QFile::exists(outside));
    }

    // Emptying takes every plain file, even b.txt, whose extension the listing skips, but leaves
    // subfolders in place.
    void emptying() {
        put("a.json", "{}");
        put("b.txt", "x");
        QDir().mkpath(bin().folder() + "/sub");
        wait(bin().emptyRecycleBin());
        QVERIFY(QDir(bin().folder()).entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(bin().folder() + "/sub").exists());
    }
};

KOVRA_TEST_MAIN(TestRecycleBin)
#include "tst_recycle_bin.moc"
