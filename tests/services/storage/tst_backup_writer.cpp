// The backup writer: what the archive holds, its index, the pictures, the database snapshot,
// its name, and what is left after success and failure.
#include "BackupTestUtil.h"
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupGuard.h"
#include "services/storage/BackupPacker.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <sqlite3.h>
#include <sys/stat.h>

using namespace StorageTest;
using namespace BackupTest;

namespace {

// Roles alternate from the user: chat("db-chat", 4) gives user, assistant, user, assistant with
// the texts "message 0" to "message 3". The id also goes into the title.
Json chat(const char *id, int messages) {
    Json c = Json::object();
    c["id"] = id;
    c["title"] = std::string("Chat ") + id;
    c["role"] = J(Q("{'name':'Alice'}"));
    c["messages"] = Json::array();
    for (int i = 0; i < messages; ++i) {
        Json m = Json::object();
        m["role"] = i % 2 ? "assistant" : "user";
        m["content"] = "message " + std::to_string(i);
        m["timestamp"] = "2024-01-01T00:00:00.000";
        c["messages"].push_back(m);
    }
    return c;
}

// A documents tree with every kind of backed-up data and the folders that are never archived.
void fixtureTree(const QString &outside) {
    const QString h = home();
    put(h + "/chats/c1/history/h1.json", Q("{'id':'c1','messages':[]}"));
    put(h + "/chats/legacy.json", Q("{'id':'legacy','title':'Old'}"));
    put(h + "/stories/1718000000000_0042.json", Q("{'meta':{'id':'x'}}"));
    put(h + "/vectorBook/notes.txt", QByteArray(1536, 'n'));
    put(h + "/vectorBook/notes.txt.vector.json", "[]");
    // The memory files cover four cases. A list counts its elements, here 3; an object counts as
    // 0, whatever lists it holds; a file that does not parse and one that is not JSON by name are
    // both kept out of the archive.
    put(h + "/memories/c1.json", Q("[{'a':1},{'b':[1,2]},3]"));
    put(h + "/memories/top.json", Q("{'x':[1,2,3]}"));
    put(h + "/memories/bad.json", Q("[1, 2,"));
    put(h + "/memories/notes.txt", "not a memory file");
    // Event books are archived, but the index does not name them among its files.
    put(h + "/eventbooks/b1.json", Q("{'id':'b1','meta':{'name':'Book'},'events':[]}"));
    put(h + "/avatars/a.png", "png bytes");
    // Two pictures of the same name from different folders, both outside the documents root, so
    // both map to media/x.png.
    put(outside + "/one/x.png", "first x");
    put(outside + "/two/x.png", "second x");
    put(outside + "/photo.JPG", "jpeg bytes");
    // A role names this file as its avatar. It must stay out of the archive, since only pictures
    // may be fetched from outside the documents root.
    put(outside + "/private.txt", "private");
    // One file in each folder, so that a folder wrongly taken in shows up as an extra entry name.
    for (const char *excluded : {"recycle_bin/r.json", "image_cache/i.png", "video_cache/v.mp4", "custom_fonts/f.ttf",
                                 "logs/l.txt", "livepage_temp/p.html", "audio_cache/a.mp3", "backup_temp/database/x.db"})
        put(h + "/" + excluded, "excluded");
}

void fixtureRecords(StorageService &s, const QString &outside) {
    Preferences &p = Preferences::instance();
    // One preference of each type. The index records the type beside the value for the first four;
    // the string list is left out of it.
    p.setInt("history_count", 10);
    p.setReal("temperature", 1.0);
    p.setBool("enable_temperature", true);
    p.setString("system_prompt", "Be kind");
    p.setStringList("search_keyword_history", {"a", "b"});
    Json roles = Json::array();
    // The background member is written only when one is given, so most of these roles lack it
    // altogether. The id is the position in the list, "0" for the first.
    const auto role = [&](const QString &avatar, const QString &background = {}) {
        Json r = Json::object();
        r["id"] = std::to_string(roles.size());
        r["name"] = "R";
        r["avatar"] = avatar.toStdString();
        if (!background.isEmpty()) r["background"] = background.toStdString();
        roles.push_back(r);
    };
    // The avatar lies under the documents root and keeps its relative path; the background is a
    // web address and brings no file into the archive.
    role("rel://avatars/a.png", "https://example.invalid/bg.png");
    role("file://" + outside + "/one/x.png");
    // Neither picture yields an entry: the first is inline data, the second names a file that does
    // not exist.
    role("data:image/png;base64,AAAA", "rel://avatars/missing.png");
    role("file://" + outside + "/private.txt");
    role("");
    Json masks = Json::array();
    masks.push_back(J("{}"));
    // The masks are gathered after the roles, which makes this the later x.png and the one whose
    // bytes end up in the archive.
    masks.back()["avatar"] = ("file://" + outside + "/two/x.png").toStdString();
    masks.push_back(J("{}"));
    masks.back()["avatar"] = ("file://" + outside + "/photo.JPG").toStdString();
    wait(s.apiConfigs().saveApiConfigs(Json::array({ApiConfigStore::defaultApiConfig()})));
    wait(s.lists().saveRoleConfigs(roles));
    wait(s.lists().saveMaskConfigs(masks));
    Json c = chat("db-chat", 4);
    wait(s.chats().saveChatRecord(c));
}

} // namespace

// init gives every test a new home, a working in-memory vault and an empty folder outside the
// documents root for pictures. Most tests then fill the home, run the writer and open the finished
// archive, so they judge what a reader would get and not the writer's inner steps.
class TestBackupWriter : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_outside;

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() {
        TestKit::freshHome();
        TestKit::installFakes();
        KeyVault::replace(std::make_unique<MemoryVault>());
        PathUtils::init();
        // Replacing the pointer deletes the former folder with its contents, so no picture carries
        // over from one test to the next.
        m_outside = std::make_unique<QTemporaryDir>();
        BackupArchive::removeTemporaryArchives();
    }
    void cleanup() {
        // Closed here so that the next init does not move to a new home while a connection is
        // still open.
        wait(DbService().close());
        BackupArchive::removeTemporaryArchives();
    }

    void archiveHoldsTheDataFoldersAndNothingElse() {
        StorageService s(Preferences::instance());
        fixtureTree(m_outside->path());
        fixtureRecords(s, m_outside->path());
        const QString archive = wait(s.backupWriter().createBackup(QString()));

        QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("kovra_backup_%1.zip").arg(1700000000000LL));
        QCOMPARE(QFileInfo(archive).path(), DataRoot::temporaryRoot());
        // The comparison is of lists, so the order counts too: the index comes first, the pictures
        // follow the data folders, then the database and last the event books.
        const QStringList expected{"index.json",           "chats/c1/history/h1.json",
                                   "chats/legacy.json",    "stories/1718000000000_0042.json",
                                   "vectorBook/notes.txt", "vectorBook/notes.txt.vector.json",
                                   "memories/c1.json",     "memories/top.json",
                                   "avatars/a.png",        "media/x.png",
                                   "media/photo.JPG",      "database/kovra_chat.db",
                                   "eventbooks/b1.json"};
        // media/x.png stands here once, although two records point to a picture of that name. The
        // text file, the missing avatar and the web picture add nothing.
        QCOMPARE(entryNames(archive), expected);
        // A second opinion from a tool that shares no code with the writer. It is passed over
        // where zipinfo is not installed. With -1 it prints one name per line, and the empty piece
        // after the last newline is skipped.
        if (haveTool("zipinfo")) {
            QProcess zipinfo;
            zipinfo.start("zipinfo", {"-1", archive});
            QVERIFY(zipinfo.waitForFinished());
            QCOMPARE(QString::fromUtf8(zipinfo.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected);
        }
        // The later of two pictures of one name is the one archived.
        QCOMPARE(entryBytes(archive, "media/x.png"), QByteArray("second x"));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("backup")));
    }

    void indexDocument() {
        StorageService s(Preferences::instance());
        fixtureTree(m_outside->path());
        fixtureRecords(s, m_outside->path());
        // These two are stored so that their absence from the index, checked below, means they
        // were left out and not that they never existed.
        wait(SecureStore::instance().set("cloud_key", "cloud"));
        wait(SecureStore::instance().set("e2ee_params", "{}"));
        const QString archive = wait(s.backupWriter().createBackup(QString()));
        const QByteArray text = entryBytes(archive, "index.json");
        QVERIFY(!text.contains('\n'));
        const Json index = Json::parse(text.toStdString());
        QStringList members;
        // Members are collected in the order they come, so the comparison fixes the order as well
        // as the names.
        for (const auto &item : index.items()) members << QString::fromStdString(item.key());
        QCOMPARE(members, QStringList({"shared_preferences", "files", "memories"}));
        // Checked as text because a parsed comparison would be too lenient: the JSON library holds
        // 1 and 1.0 equal, yet the archive must keep 'value':1.0 for a double.
        QVERIFY(text.contains(Q("'history_count':{'type':'int','value':10}")));
        QVERIFY(text.contains(Q("'temperature':{'type':'double','value':1.0}")));
        QVERIFY(text.contains(Q("'enable_temperature':{'type':'bool','value':true}")));
        const Json &prefs = index["shared_preferences"];
        JCOMPARE(prefs["api_configs"]["type"], Json("String"));
        // Lists travel as JSON text inside a string value, so they need a parse of their own.
        QVERIFY(Json::parse(prefs["api_configs"]["value"].get<std::string>()).is_array());
        QVERIFY(prefs["role_configs"]["value"].is_string());
        for (const char *absent : {"search_keyword_history", "cloud_key", "e2ee_params", "e2ee_key"})
            QVERIFY2(!prefs.contains(absent), absent);
        // The index lists what was collected, not what was packed, so media/x.png appears twice.
        // With itself and the event book left out it has 12 items where the archive has 13
        // entries: 12, less the double, plus those two.
        JCOMPARE(
            index["files"],
            J(Q("['chats/c1/history/h1.json','chats/legacy.json','stories/1718000000000_0042.json', 'vectorBook/notes.txt','vectorBook/notes.txt.vector.json','memories/c1.json','memories/top.json', 'avatars/a.png','media/x.png','media/x.png','media/photo.JPG','database/kovra_chat.db']")));
        // The chat id is the file name without its ending. Only the files that could be parsed are
        // listed.
        JCOMPARE(
            index["memories"],
            J(Q("[{'chatId':'c1','fileName':'c1.json','count':3,'path':'memories/c1.json'}, {'chatId':'top','fileName':'top.json','count':0,'path':'memories/top.json'}]")));
        QVERIFY(LogCapture::contains("bad.json"));
    }

    void passwordArchiveIsEncryptedThroughout() {
        StorageService s(Preferences::instance());
        put(home() + "/chats/a.json", Q("{'id':'a'}"));
        const QString archive = wait(s.backupWriter().createBackup("pw"));
        ZipReader reader(archive);
        // In the ZIP format method 99 marks an AES-encrypted entry. Entry names stay readable
        // without the password, so the listing works here.
        for (const ZipEntry &e : reader.entries()) QCOMPARE(e.method, quint16(99));
        bool failed = false;
        // Only PasswordRequired counts as success. Another ZipError leaves the flag false, and so
        // does a read that succeeds.
        try {
            reader.readAll(*reader.find("index.json"), 1 << 20);
        } catch (const ZipError &e) {
            failed = e.code() == ZipError::Code::PasswordRequired;
        }
        QVERIFY(failed);
        // The right password must give back the exact bytes, which shows the entry is encrypted
        // and not damaged.
        QCOMPARE(entryBytes(archive, "chats/a.json", "pw"), QByteArray(Q("{'id':'a'}")));
    }

    // An archive without a password holds the keys in the clear, one with a password the names
    // of its files: only its owner may read either, from its first byte (it is created so).
    void archiveIsPrivate_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("with a password") << QStringLiteral("pw");
    }
    void archiveIsPrivate() {
        QFETCH(QString, password);
        StorageService s(Preferences::instance());
        put(home() + "/chats/a.json", Q("{'id':'a'}"));
        const QString archive = wait(s.backupWriter().createBackup(password));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(archive).constData(), &st), 0);
        // The mask drops the file type bits from st_mode; 0600 is read and write for the owner and
        // nothing for group or others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // Another connection's uncommitted row is not in the snapshot; the copy is whole, in
    // DELETE journal mode, without the derived tables.
    void databaseSnapshot() {
        StorageService s(Preferences::instance());
        for (int i = 0; i < 30; ++i) {
            // The pointer from c_str() is good only until the end of this statement, which is
            // enough because chat() copies the id into the record.
            Json c = chat(("c" + std::to_string(i)).c_str(), 50);
            wait(s.chats().saveChatRecord(c));
        }
        wait(s.database().ensureInitialized());
        // A bare SQLite handle, so this transaction is separate from the connection the services
        // use.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(DbService::getDatabasePath().toUtf8().constData(), &other), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock at once and keeps it during the backup, so the
        // snapshot has to be made by reading the live database alone.
        QCOMPARE(sqlite3_exec(other,
                              "BEGIN IMMEDIATE; INSERT INTO chats (id, title, data) VALUES ('uncommitted', 't', '{}');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        const QString archive = wait(s.backupWriter().createBackup(QString()));
        // Rolled back only after the backup, since the row must be pending while the copy is made.
        // It also frees the lock for the checks that follow.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        QTemporaryDir out;
        ZipExtractor::extractToDirectory(archive, out.path(), std::nullopt);
        auto db = SqlConnection::openReadOnly(out.filePath("database/kovra_chat.db"));
        JCOMPARE(db->queryValue("PRAGMA integrity_check"), Json("ok"));
        JCOMPARE(db->queryValue("PRAGMA journal_mode"), Json("delete"));
        JCOMPARE(db->queryValue("SELECT COUNT(*) FROM chats WHERE id = 'uncommitted'"), Json(0));
        // 30 chats of 50 messages each give 1500 message rows. Together with the missing
        // uncommitted row this shows that the copy is neither short nor ahead.
        JCOMPARE(db->queryValue("SELECT COUNT(*) FROM chats"), Json(30));
        JCOMPARE(db->queryValue("SELECT COUNT(*) FROM messages"), Json(1500));
        for (const char *table : {"fts_messages_v5", "message_counts", "message_trigrams"})
            JCOMPARE(db->queryValue("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {table}), Json(0));
        // A trigger left in the copy could still write to one of the tables removed from it.
        JCOMPARE(db->queryValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), Json(0));
        db->close();
        // The live database keeps its own side tables.
        QVERIFY(SqlConnection::open(DbService::getDatabasePath())
                    ->queryValue("SELECT COUNT(*) FROM sqlite_master WHERE name = 'message_counts'") == Json(1));
    }

    void packingFailureLeavesNothing() {
        StorageService s(Preferences::instance());
        wait(s.database().ensureInitialized());
        // Three mebibytes, left unset because the loop below fills every byte.
        QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
        quint32 x = 7;
        // Noise that compression cannot shrink below the limit of 1 MiB. The 32-bit product wraps,
        // and the top byte is taken because the low bits of such a generator repeat soon. From 7
        // the first x is 1025555898, whose top byte is 61. The fixed start gives the same bytes in
        // each run.
        for (char &c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
        put(home() + "/chats/big.json", noise);
        QString failure;
        {
            // The limit ends with this block. The big file was written before it, as it would not
            // have fitted, and the cleanup afterwards runs without it.
            FileSizeLimit limit(1024 * 1024);
            failure = failureOf(s.backupWriter().createBackup(QString()));
        }
        QVERIFY(!failure.isEmpty());
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("backup")));
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"kovra_backup_*"}).isEmpty());
    }

    void operationsExcludeEachOther() {
        StorageService s(Preferences::instance());
        // Held to the end of the function, as a running backup would hold it.
        BackupGuard running;
        QVERIFY(failureOf(s.backupWriter().createBackup(QString())).contains("Another backup operation is running"));
        // The named file does not exist, yet the answer is about the running operation: the guard
        // is asked before the file is looked at.
        QVERIFY(failureOf(s.backupPreview().getBackupPreview("x.zip")).contains("Another backup operation is running"));
    }

    void helpers() {
        // A path under the documents root keeps its relative part.
        QCOMPARE(BackupPacker::mediaArchivePath("/d/docs", "/d/docs/avatars/a.png"), QStringLiteral("avatars/a.png"));
        // This begins with the root as text but resolves to /d/x/b.png, which lies outside, so
        // only the file name is kept, under media.
        QCOMPARE(BackupPacker::mediaArchivePath("/d/docs", "/d/docs/../x/b.png"), QStringLiteral("media/b.png"));
        // A sibling folder whose name merely starts like the root must not pass for being inside
        // it.
        QCOMPARE(BackupPacker::mediaArchivePath("/d/docs", "/d/docs2/c.png"), QStringLiteral("media/c.png"));
        // Letter case does not matter.
        for (const char *yes : {"a.png", "a.JPG", "a.jpeg", "a.Gif", "a.webp", "a.BMP"})
            QVERIFY(BackupPacker::isPicture(yes));
        // The last extension decides, so a.png.exe is refused, and a bare "png" has no extension
        // at all.
        for (const char *no : {"a.txt", "a.svg", "png", "a.png.exe"}) QVERIFY(!BackupPacker::isPicture(no));
    }
};

KOVRA_TEST_MAIN(TestBackupWriter)
#include "tst_backup_writer.moc"
