// The selective restore: the driver's outcomes for good, bad and hostile archives, the
// preference merges, the files, event books and pictures, the database merge and where the
// archived keys end up.
#include "BackupTestUtil.h"
#include "StorageTestUtil.h"
#include "core/OutsideJson.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/database/DbService.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupRecovery.h"
#include "services/storage/BackupRestore.h"
#include "services/storage/BackupRestoreHooks.h"
#include "services/storage/BackupRestoreMerge.h"
#include "services/storage/RestoreJournal.h"
#include "services/storage/StorageService.h"
#include "services/stories/StoryImport.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipWriter.h"
#include "utils/cards/CardJson.h"
#include "utils/files/PathUtils.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

using namespace StorageTest;
using namespace BackupTest;

namespace {

// One member of an archive as archive() writes it: the name is the path inside the zip, kept as
// given, so a test can plant a hostile one such as "../evil". The members of a list go into the
// zip in the list's order.
struct Entry {
    QString name;
    QByteArray bytes;
};

// The form in which an index holds one preference: the name of its type beside the value. For a
// "String" the value is often JSON inside text, as in pref("String", "{\"b\":\"2\"}"), so such a
// value is parsed twice before its keys can be read. The type and the value are not checked
// against each other here.
Json pref(const char *type, const Json &value) { return Json{{"type", type}, {"value", value}}; }

// Joins the parts as plain text and resolves nothing, so docs("../x.json") names a file beside the
// documents root. The tests for hostile paths count on that when they look for a file that has got
// out.
QString docs(const QString &relative) { return DataRoot::documentsRoot() + "/" + relative; }

// Holds just the sections that are switched on. A section that is off is absent rather than false,
// so sections({"chats"}) is the object with the one member chats, set to true.
Json sections(std::initializer_list<const char *> on) {
    Json out = Json::object();
    for (const char *key : on) out[key] = true;
    return out;
}

// A missing preference and an empty one both give a null Json, which is what
// failingChatKeepsEarlierChatsAndNothingElse compares with to show that nothing was stored. Text
// that is there has to be valid JSON, so a value that was broken on purpose is read with
// getString() instead.
Json prefJson(const char *key) {
    const QString text = Preferences::instance().getString(key);
    return text.isEmpty() ? Json() : Json::parse(text.toStdString());
}

// Every file under the documents root with its bytes (the preferences written first).
QMap<QString, QByteArray> snapshot() {
    // Two snapshots are compared byte for byte, so changes still held in memory have to be on disk
    // first. Without the flush, a preference set before the restore could reach its file between
    // the two snapshots and look like something the restore did.
    Preferences::instance().flush();
    QMap<QString, QByteArray> out;
    for (const QString &file : filesUnder(DataRoot::documentsRoot()))
        out.insert(file, bytesOf(DataRoot::documentsRoot() + "/" + file));
    return out;
}

// Bytes that no reader takes for anything: the same for every run.
QByteArray noise(qsizetype size) {
    // The seed is fixed, and the C++ standard fixes the sequence of std::mt19937 as well, so the
    // bytes are the same on each run and platform. A row that fails on this noise therefore fails
    // again when it is repeated.
    std::mt19937 random(7);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out) c = char(random() & 0xff);
    return out;
}

// Files of the documents root written beside their targets by a restore's files step.
QStringList partFiles() {
    QStringList out;
    // The suffix is looked for anywhere in the path and not just at its end, since a part's name
    // can go on after it, as other.txt.kovra-restore.abc does in journalTargetsStayInside.
    for (const QString &file : filesUnder(DataRoot::documentsRoot()))
        if (file.contains(RestoreJournal::kPartSuffix)) out << file;
    return out;
}

// The child process of the kill test: runs the restore of the archive with every section on
// and stops at the n-th passing of the step ("<step>:<n>"), printing "STOPPED", until killed.
// KOVRA_HOME comes from the parent; its temporary folder is given (the kit's own would be
// another one).
int restoreChild(int argc, char **argv) {
    // The arguments are the program, the flag, the archive, the stop and the temporary folder,
    // which makes five. With fewer the child ends with code 2 before it touches any data, and the
    // parent then sees a child that has ended without printing STOPPED.
    if (argc < 5) return 2;
    // Set before the application object and before anything asks for the temporary folder. The
    // parent later looks for the staging folder and the working copy under its own temporary root,
    // so both processes have to agree on that place.
    qputenv("TMPDIR", argv[4]);
    QCoreApplication app(argc, argv);
    // The child sets up no StorageFixture, so it has to choose the mode of the secure store
    // itself, before the restore handles any key.
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    const QStringList stop = QString::fromLocal8Bit(argv[3]).split(':');
    // The counter is shared through a pointer because the hook outlives this statement and may be
    // copied. It is atomic because the steps need not all be passed on the thread of the event
    // loop: the chats are imported by the database worker.
    auto passes = std::make_shared<std::atomic<int>>(0);
    RestoreJournal::setStepHookForTests([stop, passes](const QString &step) {
        // The name is compared first, so passings of other steps are not counted. With "files:2"
        // the first passing of files raises the counter to 1 and returns, and the second raises it
        // to 2 and goes on to stop. A stop without a number means the first passing.
        if (step != stop.value(0) || ++*passes != stop.value(1, "1").toInt()) return;
        std::fputs("STOPPED\n", stdout);
        // Standard output is a pipe here and therefore buffered in blocks. Without the flush the
        // word would stay in the buffer, the parent would wait in vain, and the kill would throw
        // the text away.
        std::fflush(stdout);
        // The thread is held inside the step for good, so files, journal and any open transaction
        // stay just as they are at this point until the parent kills the process. Returning or
        // exiting would let cleanup code run and spoil the state the test wants to look at.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    Json all = Json::object();
    for (const char *key :
         {"apiConfigs", "maskConfigs", "roleConfigs", "systemPrompt", "customPrompts", "chats", "stories",
          "knowledgeBooks", "injectedPrompts", "eventBooks", "momentsConfigs", "kvdata", "homeSettings"})
        all[key] = true;
    StorageService storage(Preferences::instance());
    bool ok = false;
    // The coroutine reads its captures through this closure after each suspension, so the closure
    // has to live as long as the coroutine does. Both it and the task below are locals that stay
    // in scope while app.exec() runs.
    auto run = [&]() -> QCoro::Task<> {
        ok = co_await storage.backupRestore().restoreBackupSelective(QString::fromLocal8Bit(argv[2]), all,
                                                                     Json::object(), std::nullopt);
        QCoreApplication::quit();
    };
    auto task = run();
    app.exec();
    // Reached when the restore ran to its end without meeting the requested stop, for instance
    // because the step has fewer passings than the number asks for. The parent prints this line in
    // its failure message, which tells a wrong stop from a crash.
    std::fputs(ok ? "ENDED ok\n" : "ENDED failed\n", stdout);
    return 0;
}

} // namespace

// Qt Test runs each private slot as a case, with init() before and cleanup() after each data row.
// A case sets local data, builds an archive with archive(), runs it through restore() or through
// its own StorageService when it needs lastError() or notes(), and then reads the data folder, the
// preferences and the database back. An archived database has to be made before the local rows,
// because archivedDatabase() fills the local database, copies it out and deletes it.
class TestBackupRestore : public QObject {
    Q_OBJECT
    StorageFixture m_fx;
    // Archives and database copies live here, outside the documents root, so that snapshot() does
    // not see them. Replacing the pointer in init() deletes the folder of the previous case with
    // all it holds.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Numbers the archives and the database copies together, so a case that makes one of each may
    // get db1.db and a2.zip. It is not reset between cases, which does no harm because the folder
    // is new each time.
    int m_archives = 0;

    // An archive of index.json (shared_preferences, files) and the entries, in that order.
    QString archive(const Json &prefs, const Json &files, const QList<Entry> &entries, const QString &password = {},
                    const QString &database = {}) {
        const QString path = m_dir->filePath(QStringLiteral("a%1.zip").arg(++m_archives));
        ZipWriter w(path, password, QDateTime::currentDateTime());
        Json index = Json::object();
        // Null and empty mean different things. A null leaves the member out of the index
        // altogether, which is how the "nofiles" row gets an index without a file list, while an
        // empty array is written as a list that names nothing.
        if (!prefs.is_null()) index["shared_preferences"] = prefs;
        if (!files.is_null()) index["files"] = files;
        w.addData("index.json", dumpJson(index).toUtf8());
        for (const Entry &e : entries) w.addData(e.name, e.bytes);
        if (!database.isEmpty()) w.addFile("database/kovra_chat.db", database);
        // A zip's directory stands at its end, so the file is no readable archive until the writer
        // has finished. The path may be handed out only after this call.
        w.finish();
        return path;
    }

    // The service lives for this one call, so its report and notes are gone when the result comes
    // back; the report is merely logged to help with a failed run. A password of nullopt means
    // that none was given, which is not the same as a wrong one.
    bool restore(const QString &file, const Json &on, const Json &items = Json::object(),
                 std::optional<QString> password = std::nullopt) {
        StorageService s(Preferences::instance());
        const bool ok = wait(s.backupRestore().restoreBackupSelective(file, on, items, password));
        if (!ok) qInfo().noquote() << "restore failed:" << s.backupRestore().lastError();
        return ok;
    }

    // An archived database filled by `fill` on our own schema, copied out of the documents
    // root; the local database is gone afterwards.
    QString archivedDatabase(const std::function<void(SqlConnection &)> &fill) {
        {
            // The inner block ends the life of the service and its connection before the file is
            // copied. The rows are written at the usual place of the local database, which is why
            // the archive's schema is the one our own code creates.
            DbService db;
            auto conn = wait(db.database());
            fill(*conn);
            // The copy below takes the main file alone. Committed rows can still lie in the -wal
            // file while a connection is open, and closing the last one moves them into the main
            // file, so a copy made earlier could lack them.
            wait(db.close());
        }
        const QString copy = m_dir->filePath(QStringLiteral("db%1.db").arg(++m_archives));
        // QFile::copy refuses to overwrite an existing file, so the way is cleared first.
        QFile::remove(copy);
        if (!QFile::copy(DbService::getDatabasePath(), copy)) qFatal("cannot copy the database");
        // The empty tail is the database itself. Its two side files go as well, because SQLite
        // would try to read a -wal left behind as part of the next database made under this name.
        // A case that needs local rows has to add them after this helper has returned.
        for (const char *tail : {"", "-wal", "-shm"}) QFile::remove(DbService::getDatabasePath() + tail);
        return copy;
    }

    // Message i gets the text "needle message i", the second i and the uuid "ui", and message 2 is
    // marked as deleted. So addChat(db, "new", 3) gives three rows of which two are live, which is
    // where the later counts of 2 come from. The uuids repeat between chats, and the two-digit
    // seconds keep their order as text up to 99 messages.
    static void addChat(SqlConnection &db, const char *id, int messages, const char *title = "T") {
        Json data{{"id", id}, {"title", title}};
        db.execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, '2024', '2024', ?)",
                   {id, title, dumpJson(data)});
        for (int i = messages; i >= 1; --i) // inserted newest first: the import orders by time
            db.execute("INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                       "VALUES (?, 'user', ?, ?, ?, ?, 1)",
                       {id, QStringLiteral("needle message %1").arg(i),
                        QStringLiteral("2024-01-01T00:00:%1").arg(i, 2, 10, QChar('0')), QStringLiteral("u%1").arg(i),
                        i == 2 ? 1 : 0});
    }

    // A message the local database refuses (see refuseMarkedMessagesLocally).
    static void addRefusedMessage(SqlConnection &db, const char *chatId) {
        // The time of second 9 sorts after the three messages that the callers give the same chat,
        // at seconds 1 to 3. The refused row is thus the last of its chat in time order, and good
        // rows of that chat stand before it.
        db.execute("INSERT INTO messages (chat_id, role, content, timestamp, uuid) VALUES (?, 'user', 'bad', "
                   "'2024-01-01T00:00:09', 'refused')",
                   {chatId});
    }

    // A local database whose message table aborts any insert of a refused message.
    void refuseMarkedMessagesLocally() {
        // The trigger belongs to the local database only, so this has to be called after
        // archivedDatabase(), which deletes that database. RAISE(ABORT) undoes just the statement
        // that failed and leaves the transaction open. If the rest of the chat is gone afterwards,
        // the import itself has rolled it back.
        DbService db;
        auto conn = wait(db.database());
        conn->execute("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.uuid = 'refused' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

private slots:
    void initTestCase() {
        LogCapture::install();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        // The clock stands still and the language is English, because the cases compare whole
        // sentences of reports and notes, and stored times too. Rows that need Chinese switch the
        // language themselves.
        m_fx.setUp({.clockMicros = 1700000000123000LL, .language = "en"});
        TestKit::installFakes();
        PathUtils::init();
        m_dir = std::make_unique<QTemporaryDir>();
    }
    // Qt Test calls this after a failed case too, which is why the hooks are cleared here. They
    // capture locals of the case by reference, and one left in place would write to a stack frame
    // that is gone when the next restore passes a step.
    void cleanup() {
        ZipExtractor::setTotalLimitForTests(0);
        ZipExtractor::setFreeSpaceForTests({});
        RestoreJournal::setStepHookForTests({});
        wait(DbService().close());
    }

    // --- the driver ---

    void nothingChosenStillRestoresPictures() {
        // The section map is empty, so the pictures cannot be explained by any choice. The
        // archive's file list is empty as well, which shows that pictures are found by their
        // entries and not through the index.
        const QString a = archive(Json::object(), Json::array(),
                                  {{"media/r1.png", "png"}, {"roles/avatar_1.png", "avatar"}, {"roles/x.PNG", "upper"}});
        QVERIFY(restore(a, Json::object()));
        QCOMPARE(bytesOf(docs("media/r1.png")), QByteArray("png"));
        QCOMPARE(bytesOf(docs("roles/avatar_1.png")), QByteArray("avatar"));
        QVERIFY(!QFileInfo::exists(docs("roles/x.PNG")));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("restore")));
    }

    void badArchivesFail_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no index") << "noindex";
        QTest::newRow("deep index") << "deep";
        QTest::newRow("not a zip") << "text";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("encrypted, no password") << "nopw";
        QTest::newRow("encrypted, wrong password") << "wrongpw";
    }
    void badArchivesFail() {
        QFETCH(QString, kind);
        Preferences::instance().setString("custom_prompts", "{\"a\":1}");
        const Json prefs{{"custom_prompts", pref("String", "{\"b\":\"2\"}")}};
        QString file;
        std::optional<QString> password;
        if (kind == "noindex" || kind == "deep") {
            file = m_dir->filePath("x.zip");
            ZipWriter w(file, QString(), QDateTime::currentDateTime());
            // Ten thousand lists inside each other are valid JSON and take just 20,000 bytes. A
            // parser that calls itself for each level could run out of stack on them, so the
            // restore has to refuse the index by its depth and end with false.
            if (kind == "deep") w.addData("index.json", QByteArray(10000, '[') + QByteArray(10000, ']'));
            else w.addData("stories/a.json", "{}");
            w.finish();
        } else if (kind == "text" || kind == "truncated") {
            file = archive(prefs, Json::array(), {{"stories/a.json", QByteArray(5000, 'x')}});
            QByteArray bytes = bytesOf(file);
            // Half of a zip lacks the directory at its end, though its first bytes still look
            // right. The 5,000-byte entry and the good index before it make sure that there is
            // real content to cut through.
            put(file, kind == "text" ? QByteArray("just text") : bytes.left(bytes.size() / 2));
        } else {
            file = archive(prefs, Json::array(), {}, "pw");
            // The "nopw" row falls through with the password still unset, so the two encrypted
            // rows differ in this line alone.
            if (kind == "wrongpw") password = QStringLiteral("nope");
        }
        // In the rows that use archive() the preferences are in good order and the section is on,
        // so the local prompt survives only because the driver gives up before it merges anything.
        QVERIFY(!restore(file, sections({"customPrompts", "stories"}), Json::object(), password));
        JCOMPARE(prefJson("custom_prompts"), J(Q("{'a':1}")));
        // What the archive unpacked (its keys) goes after a failure too.
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("restore")));
    }

    void rightPasswordRestores() {
        const QString a = archive(Json{{"custom_prompts", pref("String", "{\"b\":\"2\"}")}}, Json::array(), {}, "pw");
        QVERIFY(restore(a, sections({"customPrompts"}), Json::object(), QStringLiteral("pw")));
        JCOMPARE(prefJson("custom_prompts"), J(Q("{'b':'2'}")));
    }

    // Archives that fail the check, each over the same local data: the restore ends with
    // false and a report in words, and not one file of the data folder has changed (nor any
    // preference, the database or the secure store).
    void failedCheckChangesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("report"); // parts of the report
        // These parts are looked for one by one in the report and do not have to be next to each
        // other. Just the row of plain random bytes also asks for SQLite's own words; the other
        // damaged files are held to our own sentences only.
        const QStringList damaged{"while checking the backup", "The backup's database is damaged", "Restored: nothing."};
        QTest::newRow("database of random bytes") << "random"
                                                  << "en" << (damaged + QStringList{"file is not a database"});
        QTest::newRow("database header over random bytes") << "header"
                                                           << "en" << damaged;
        QTest::newRow("database cut in half") << "truncated"
                                              << "en" << damaged;
        QTest::newRow("listed file missing")
            << "missing"
            << "en" << QStringList{"The backup lacks a file its index lists: stories/gone.json", "Restored: nothing."};
        QTest::newRow("index without file list")
            << "nofiles"
            << "en" << QStringList{"Backup index has no file list", "Restored: nothing."};
        QTest::newRow("database of random bytes, Chinese")
            << "random"
            << "zh" << QStringList{"恢复失败（检查备份）", "备份中的数据库已损坏", "已恢复：无。"};
    }
    void failedCheckChangesNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, language);
        QFETCH(QStringList, report);
        // Local data of every kind the archive would touch.
        Preferences::instance().setString("custom_prompts", "{\"a\":1}");
        Preferences::instance().setString("role_configs", "[{\"id\":\"r0\",\"name\":\"Local\"}]");
        put(docs("stories/local.json"), "{\"a\":1}");
        {
            DbService db;
            addChat(*wait(db.database()), "c0", 1);
            wait(db.close());
        }
        QString database;
        if (kind == "random") {
            // The content is fixed noise of 64 KiB without any header, so SQLite cannot take it
            // for a database at all. The next kind puts a valid header in front of the same noise
            // and so gets past that first look.
            put(m_dir->filePath("random.db"), noise(64 * 1024));
            database = m_dir->filePath("random.db");
        } else if (kind == "header") {
            // The header of an SQLite file is 16 bytes long and its last byte is a zero. The
            // length is given because QByteArray would otherwise stop at that zero and the header
            // would be one byte short.
            put(m_dir->filePath("header.db"), QByteArray("SQLite format 3\0", 16) + noise(64 * 1024));
            database = m_dir->filePath("header.db");
        } else if (kind == "truncated") {
            // Forty chats of twenty messages make 800 rows, enough for the file to hold far more
            // than its first pages. The half that is kept then starts with a valid header and
            // schema but lacks pages that they point to.
            const QString whole = archivedDatabase([](SqlConnection &db) {
                for (int i = 0; i < 40; ++i) addChat(db, qPrintable(QStringLiteral("t%1").arg(i)), 20);
            });
            put(m_dir->filePath("half.db"), bytesOf(whole).left(bytesOf(whole).size() / 2));
            database = m_dir->filePath("half.db");
            {
                DbService db; // the local database went with the helper: made again
                addChat(*wait(db.database()), "c0", 1);
                wait(db.close());
            }
        } else {
            // The rows "missing" and "nofiles" carry a good database, so that their failure can
            // come only from the file list. The helper deletes the local database, and c0 has to
            // be added again for the comparison below to have something to protect.
            database = archivedDatabase([](SqlConnection &db) { addChat(db, "c1", 2); });
            DbService db;
            addChat(*wait(db.database()), "c0", 1);
            wait(db.close());
        }
        const Json prefs{{"custom_prompts", pref("String", "{\"b\":\"2\"}")},
                         {"role_configs", pref("String", "[{\"id\":\"r1\",\"name\":\"Archived\"}]")}};
        Json files = J(Q("['stories/new.json','stories/local.json']"));
        // The list names a file that has no entry in the archive. The other two listed files are
        // there, so one gap is enough to refuse the whole restore.
        if (kind == "missing") files.push_back("stories/gone.json");
        if (kind == "nofiles") files = Json();
        const QString a = archive(prefs, files, {{"stories/new.json", "{\"n\":1}"}, {"stories/local.json", "{\"b\":2}"}},
                                  QString(), database);
        // Taken when the database is closed and the archive is built, so that no later write of
        // the test itself can show up as a difference. The entries of the secure store are kept
        // beside it, since they are not files of the data folder.
        const QMap<QString, QByteArray> before = snapshot();
        const auto keysBefore = m_fx.vault->entries;
        TestKit::switchLanguage(qPrintable(language));
        StorageService s(Preferences::instance());
        const bool ok = wait(s.backupRestore().restoreBackupSelective(
            a, sections({"chats", "stories", "customPrompts", "roleConfigs", "momentsConfigs"}), Json::object(),
            std::nullopt));
        // The report is read before the language goes back to English, so that it is fetched in
        // the language the row asks for.
        const QString got = s.backupRestore().lastError();
        TestKit::switchLanguage("en");
        QVERIFY(!ok);
        for (const QString &part : report) QVERIFY2(got.contains(part), qPrintable(got));
        // An open connection can keep side files beside the database. Closing first means that a
        // name found only in the second snapshot comes from the restore and not from a connection
        // that the check has left open.
        wait(DbService().close());
        const QMap<QString, QByteArray> after = snapshot();
        // The names are compared before the contents because the lists of names print readably
        // when they differ, while the maps below can only say that something is not equal.
        QCOMPARE(after.keys(), before.keys());
        QVERIFY(after == before);
        QVERIFY(m_fx.vault->entries == keysBefore);
        // A restore that failed its check must leave no journal either. One left here would make
        // the next start speak of an unfinished restore although nothing had been changed.
        QVERIFY(!QFileInfo::exists(RestoreJournal::path()));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("restore")));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));
    }

    // An entry no store owns is not unpacked (nor counted against the free space) and never
    // reaches the data folder, listed in the index or not; the owned ones are restored.
    void strayEntriesStayInTheArchive() {
        // The index lists most of the strays, so being listed is not enough to get in, and
        // "top.txt" is the one that is not listed. Two strays stand in folders that belong to a
        // chosen section and differ from a good file by their ending only, as b.exe does from
        // b.txt.
        const QString a = archive(Json::object(),
                                  J(Q("['chats/c1.json','chats/zeros.bin','chats/c1/notes.txt','media/notes.txt',"
                                      "'vectorBook/b.txt','vectorBook/b.exe','database/other.db']")),
                                  {{"chats/c1.json", "{\"id\":\"c1\"}"},
                                   {"chats/zeros.bin", QByteArray(1 << 20, '\0')},
                                   {"chats/c1/notes.txt", "n"},
                                   {"media/notes.txt", "x"},
                                   {"vectorBook/b.txt", "book"},
                                   {"vectorBook/b.exe", "exe"},
                                   {"database/other.db", "x"},
                                   {"top.txt", "t"}});
        QStringList staged;
        // The staging folder is gone when the restore returns, so its content has to be read from
        // inside. At "checked" the archive has been unpacked and checked and nothing has been
        // merged yet, which makes the list below exactly what was taken out of the zip.
        RestoreJournal::setStepHookForTests([&](const QString &step) {
            if (step == "checked") staged = filesUnder(BackupArchive::workFolder("restore"));
        });
        LogCapture::clear();
        QVERIFY(restore(a, sections({"chats", "knowledgeBooks"})));
        QCOMPARE(staged, QStringList({"chats/c1.json", "index.json", "vectorBook/b.txt"}));
        QCOMPARE(filesUnder(DataRoot::documentsRoot() + "/chats"), QStringList{"c1.json"});
        QCOMPARE(filesUnder(DataRoot::documentsRoot() + "/vectorBook"), QStringList{"b.txt"});
        QVERIFY(!QFileInfo::exists(docs("media/notes.txt")));
        QVERIFY(!QFileInfo::exists(docs("top.txt")));
        QVERIFY(LogCapture::contains("left out entry chats/zeros.bin"));
    }

    // A gigabyte of zeros in a stray entry (a few megabytes packed): the restore neither
    // unpacks it nor needs room for it.
    void largeStrayEntryNeedsNoRoom() {
        const QString zeros = m_dir->filePath("zeros.bin");
        {
            QFile f(zeros);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(1LL << 30)); // sparse: nothing is written
        }
        const QString a = m_dir->filePath("large.zip");
        {
            ZipWriter w(a, QString(), QDateTime::currentDateTime());
            w.addData("index.json", Q("{'files':['chats/c1.json','chats/zeros.bin']}"));
            w.addData("chats/c1.json", "{\"id\":\"c1\"}");
            w.addFile("chats/zeros.bin", zeros);
            w.finish();
        }
        QFile::remove(zeros);
        // Every disk seems to have 256 MiB left, while the stray entry alone would need 1 GiB. If
        // it were counted, the restore would be refused; the one small chat file fits easily.
        ZipExtractor::setFreeSpaceForTests([](const QString &) { return qint64(256) << 20; });
        QVERIFY(restore(a, sections({"chats"})));
        QCOMPARE(filesUnder(DataRoot::documentsRoot() + "/chats"), QStringList{"c1.json"});
    }

    // Both the staging disk and the data folder's disk must hold what the archive unpacks to;
    // a refusal comes before anything is unpacked or changed.
    void bothDisksNeedRoom_data() {
        QTest::addColumn<qint64>("stagingFree");
        QTest::addColumn<qint64>("dataFree");
        QTest::addColumn<bool>("restored");
        // The story unpacks to a little over 2 MiB. A disk with 1 TiB has room for that and one
        // with 1 MiB has not, so each refused row has just one disk that is to blame.
        const qint64 plenty = qint64(1) << 40, little = qint64(1) << 20;
        QTest::newRow("room on both") << plenty << plenty << true;
        QTest::newRow("data folder's disk full") << plenty << little << false;
        QTest::newRow("staging disk full") << little << plenty << false;
    }
    void bothDisksNeedRoom() {
        QFETCH(qint64, stagingFree);
        QFETCH(qint64, dataFree);
        QFETCH(bool, restored);
        const QString documents = DataRoot::documentsRoot();
        // The hook is asked once for each folder and answers by its place: a folder under the
        // documents root gets the data folder's figure and any other the staging figure. The
        // values are captured by copy, since the hook stays installed until cleanup().
        ZipExtractor::setFreeSpaceForTests(
            [=](const QString &folder) { return folder.startsWith(documents) ? dataFree : stagingFree; });
        const QString a = archive(Json::object(), J(Q("['stories/big.json']")),
                                  {{"stories/big.json", "{\"b\":\"" + QByteArray(2 << 20, 'y') + "\"}"}});
        StorageService s(Preferences::instance());
        QCOMPARE(wait(s.backupRestore().restoreBackupSelective(a, sections({"stories"}), Json::object(), std::nullopt)),
                 restored);
        QCOMPARE(QFileInfo::exists(docs("stories/big.json")), restored);
        if (restored) return;
        const QString report = s.backupRestore().lastError();
        QVERIFY2(report.contains("too little free space"), qPrintable(report));
        // The report has to name the disk that is short. In the row "data folder's disk full" the
        // data side has 1 MiB against 1 TiB, so the documents root is expected; with the figures
        // the other way round it is the temporary root.
        QVERIFY2(report.contains(dataFree < stagingFree ? documents : DataRoot::temporaryRoot()), qPrintable(report));
        QVERIFY(filesUnder(BackupArchive::workFolder("restore")).isEmpty());
    }

    void hostilePathsAreSkipped() {
        // Bad paths are planted in both places that name files, the entries of the zip and the
        // list in the index. The restore still succeeds and brings chats/ok.json, so such a path
        // is passed over and does not spoil the archive.
        const QString a = archive(Json::object(), J(Q("['chats/../../x.json','/etc/y.json','chats/ok.json']")),
                                  {{"../evil", "evil"}, {"chats/ok.json", "{}"}, {"chats/../../x.json", "{}"}});
        QVERIFY(restore(a, sections({"chats"})));
        QVERIFY(QFileInfo::exists(docs("chats/ok.json")));
        QVERIFY(!QFileInfo::exists(docs("../x.json")));
        // The staging folder lies directly in the temporary root, so an entry called "../evil",
        // unpacked as it is named, would land here. The path with two steps up would leave the
        // documents root from chats and end beside it, which the next check looks at.
        QVERIFY(!QFileInfo::exists(DataRoot::temporaryRoot() + "/evil"));
        QVERIFY(!QFileInfo::exists(QFileInfo(DataRoot::documentsRoot()).path() + "/x.json"));
    }

    // A zip bomb: entries that unpack past the cap fail before anything is written.
    void unpackedSizeIsCapped() {
        put(docs("stories/s.json"), "{\"a\":1}");
        // The cap is 1 MiB and big.json unpacks to 3 MiB of spaces. The story s.json is small and
        // comes first in the zip, so its unchanged local copy shows that the entries before the
        // large one are not restored either.
        ZipExtractor::setTotalLimitForTests(1 << 20);
        const QString a = archive(Json::object(), J(Q("['stories/s.json','stories/big.json']")),
                                  {{"stories/s.json", "{\"a\":2}"}, {"stories/big.json", QByteArray(3 << 20, ' ')}});
        // Checks the test's own premise. If the archive were as large as its content, a simple
        // look at the file's size could refuse it, and the cap on unpacked bytes would not be
        // tested.
        QVERIFY(bytesOf(a).size() < (1 << 20)); // small on disk, large unpacked
        StorageService s(Preferences::instance());
        QVERIFY(!wait(s.backupRestore().restoreBackupSelective(a, sections({"stories"}), Json::object(), std::nullopt)));
        QVERIFY(s.backupRestore().lastError().contains("more than"));
        QCOMPARE(bytesOf(docs("stories/s.json")), QByteArray("{\"a\":1}"));
        QVERIFY(filesUnder(BackupArchive::workFolder("restore")).isEmpty());
        // The preview goes through the same extraction.
        QVERIFY(failureOf(s.backupPreview().getBackupPreview(a)).contains("more than"));
    }

    void failingWritesLeaveEachFileWhole() {
        put(docs("stories/s.json"), "{\"a\":1}");
        const QString a = archive(Json::object(), J(Q("['stories/s.json']")),
                                  {{"stories/s.json", "{\"b\":\"" + QByteArray(200000, 'y') + "\"}"}});
        bool ok = true;
        {
            // The limit of 100,000 bytes stands below the 200,000 that the archived story holds,
            // so a write of the whole file fails partway. The block ends it before the checks run.
            // The archive was built earlier, so it is not affected.
            FileSizeLimit limit(100000);
            ok = restore(a, sections({"stories"}));
        }
        QVERIFY(!ok);
        // The old content is still complete. The new file therefore cannot have been written
        // straight over the old one, since a write cut off partway would have left a shortened
        // story here.
        QCOMPARE(bytesOf(docs("stories/s.json")), QByteArray("{\"a\":1}"));
    }

    // --- preferences ---

    void preferenceMerges_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QByteArray>("current");  // stored text; "-" for none
        QTest::addColumn<QByteArray>("archived"); // the index entry
        QTest::addColumn<QByteArray>("items");    // the section's item map; "-" for none
        QTest::addColumn<QByteArray>("expected"); // the stored value afterwards
        // Both sides are objects: b is in both and takes the archived value, c is new, and a is
        // known locally only and stays.
        QTest::newRow("custom prompts by key") << "custom_prompts"
                                               << "customPrompts" << Q("{'a':1,'b':2}")
                                               << Q("{'type':'String','value':'{\\'b\\':\\'3\\',\\'c\\':\\'4\\'}'}")
                                               << QByteArray("-") << Q("{'a':1,'b':'3','c':'4'}");
        // Merged as a whole list, ids are compared as text, so the number 7 and the text "7" are
        // one role and the archived one takes the local one's place.
        QTest::newRow("ids by text") << "role_configs"
                                     << "roleConfigs" << Q("[{'id':7,'name':'L'}]")
                                     << Q("{'type':'String','value':'[{\\'id\\':\\'7\\',\\'name\\':\\'A\\'}]'}")
                                     << QByteArray("-") << Q("[{'id':'7','name':'A'}]");
        // The same two roles as in the row above, now with an item map. Here the ids are compared
        // as they are stored, a number against a text, so they do not match: the archived role is
        // added and both stay in the list.
        QTest::newRow("ids as stored with items")
            << "role_configs"
            << "roleConfigs" << Q("[{'id':7,'name':'L'}]")
            << Q("{'type':'String','value':'[{\\'id\\':\\'7\\',\\'name\\':\\'A\\'}]'}") << Q("{'7:A':true}")
            << Q("[{'id':7,'name':'L'},{'id':'7','name':'A'}]");
        // Four things meet here. The chosen r1 replaces the local one in its place, the local role
        // without an id stays where it is, r2 is turned off and does not come, and r3 is added at
        // the end.
        QTest::newRow("chosen roles")
            << "role_configs"
            << "roleConfigs" << Q("[{'id':'r1','name':'Old'},{'name':'NoId'}]")
            << Q("{'type':'String','value':'[{\\'id\\':\\'r1\\',\\'name\\':\\'Alice\\'},"
                 "{\\'id\\':\\'r2\\',\\'name\\':\\'Bob\\'},{\\'id\\':\\'r3\\',\\'name\\':\\'Carol\\'}]'}")
            << Q("{'r1:Alice':true,'r2:Bob':false,'r3:Carol':true}")
            << Q("[{'id':'r1','name':'Alice'},{'name':'NoId'},{'id':'r3','name':'Carol'}]");
        // An item key is made of the id and the name, and a role that has no name is chosen by the
        // word "unnamed" in its stead. The stored role does not gain a name from this.
        QTest::newRow("unnamed role") << "role_configs"
                                      << "roleConfigs" << QByteArray("-")
                                      << Q("{'type':'String','value':'[{\\'id\\':\\'r4\\'}]'}")
                                      << Q("{'r4:unnamed':true}") << Q("[{'id':'r4'}]");
        // The map is there but empty, so no item is chosen and the mask with the id m stays out.
        // The mask without an id comes all the same, because no item key could ever name it.
        QTest::newRow("masks, empty choice")
            << "mask_configs"
            << "maskConfigs" << Q("[]") << Q("{'type':'String','value':'[{\\'id\\':\\'m\\'},{\\'name\\':\\'free\\'}]'}")
            << Q("{}") << Q("[{'name':'free'}]");
        QTest::newRow("history count int") << "history_count"
                                           << "systemPrompt" << QByteArray("-") << Q("{'type':'int','value':20}")
                                           << QByteArray("-") << QByteArray("20");
        // The text "20" stays text, while the row above stores a number. The type given in the
        // archive decides how the value is kept, and nothing converts it to the kind that the key
        // usually has.
        QTest::newRow("history count text")
            << "history_count"
            << "systemPrompt" << QByteArray("-") << Q("{'type':'String','value':'20'}") << QByteArray("-") << Q("'20'");
        // An entry of a type the restore does not know is passed over. The restore as a whole
        // still has to succeed, and the key stays unset, which the comparison sees as null.
        QTest::newRow("unknown type") << "history_count"
                                      << "systemPrompt" << QByteArray("-") << Q("{'type':'list','value':[1]}")
                                      << QByteArray("-") << QByteArray("null");
        QTest::newRow("wrong value kind") << "max_tokens"
                                          << "systemPrompt" << QByteArray("-") << Q("{'type':'int','value':'x'}")
                                          << QByteArray("-") << QByteArray("null");
        // This list is not merged by id: the local address is gone and the archived list stands in
        // its place. The expected value is a JSON text and not a list because the test does not
        // parse this key when it reads it back.
        QTest::newRow("home urls replaced")
            << "home_api_urls"
            << "homeSettings" << Q("[{'url':'local'}]") << Q("{'type':'String','value':'[{\\'url\\':\\'u\\'}]'}")
            << QByteArray("-") << Q("'[{\\'url\\':\\'u\\'}]'");
        // The number 1 in the list is nothing that the reader of this preference can use, so it is
        // dropped on the way in and the good element before it is kept.
        QTest::newRow("home urls without what their reader skips")
            << "home_api_urls"
            << "homeSettings" << QByteArray("-") << Q("{'type':'String','value':'[{\\'url\\':\\'u\\'},1]'}")
            << QByteArray("-") << Q("'[{\\'url\\':\\'u\\'}]'");
    }
    void preferenceMerges() {
        QFETCH(QString, key);
        QFETCH(QString, section);
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, archived);
        QFETCH(QByteArray, items);
        QFETCH(QByteArray, expected);
        Preferences &prefs = Preferences::instance();
        if (current != "-") prefs.setString(key, QString::fromUtf8(current));
        Json shared = Json::object();
        shared[key.toStdString()] = J(archived);
        Json itemMap = Json::object();
        if (items != "-") itemMap[section.toStdString()] = J(items);
        // Nothing but the one preference and its one section is in play. The result has to be true
        // in each row, including those where the value cannot be used.
        QVERIFY(restore(archive(shared, Json::array(), {}), sections({qPrintable(section)}), itemMap));
        Json stored;
        // The value is read by the kind it was stored as, so that 20 and "20" remain different. A
        // key that was not stored matches neither branch and leaves a null, which is what the rows
        // with an unusable value expect.
        if (prefs.kind(key) == PrefKind::Int) stored = prefs.getInt(key);
        else if (prefs.kind(key) == PrefKind::String) stored = prefs.getString(key).toStdString();
        // The merged lists and the prompts are stored as JSON text and are parsed here, so that
        // the comparison does not depend on spacing. Other text is compared as the string it is.
        if (stored.is_string() && (key.endsWith("_configs") || key == "custom_prompts"))
            stored = Json::parse(stored.get<std::string>());
        JCOMPARE(stored, J(expected));
    }

    // Role and mask names from an archive lose control characters and bidirectional overrides,
    // as a card's do, whether the list is merged whole or by chosen items (chosen by the names
    // as archived); every other character stays.
    void archivedNamesAreCleaned_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("roles merged whole") << "role_configs"
                                            << "roleConfigs" << false;
        QTest::newRow("roles chosen") << "role_configs"
                                      << "roleConfigs" << true;
        QTest::newRow("masks merged whole") << "mask_configs"
                                            << "maskConfigs" << false;
    }
    void archivedNamesAreCleaned() {
        QFETCH(QString, key);
        QFETCH(QString, section);
        QFETCH(bool, chosen);
        // The name is put together from pieces for a reason. A literal would end at the zero byte,
        // so that byte is added as a character, and the letter e of "evil" is a hex digit that
        // would be drawn into the escape before it. The two three-byte sequences are U+202E and
        // U+2066. With them and the zero, escape, carriage return and line feed gone, "abevil 中"
        // is left.
        const std::string hostile = std::string("a") + '\0' + "b\x1b\r\n" + "\xE2\x80\xAE" + "evil\xE2\x81\xA6 中";
        Json list = Json::array({Json{{"id", "r9"}, {"name", hostile}}});
        Json shared = Json::object();
        shared[key.toStdString()] = Json{{"type", "String"}, {"value", list.dump()}};
        Json itemMap = Json::object();
        // The item key holds the name just as it stands in the archive, control characters
        // included. If names were cleaned before the choice is looked up, this key would match no
        // role and the list would stay empty.
        if (chosen) itemMap[section.toStdString()] = Json{{"r9:" + hostile, true}};
        QVERIFY(restore(archive(shared, Json::array(), {}), sections({qPrintable(section)}), itemMap));
        const Json stored = Json::parse(Preferences::instance().getString(key).toStdString());
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(QString::fromStdString(stored[0]["name"].get<std::string>()), QStringLiteral("abevil 中"));
    }

    // The local store has the config a. The archive brings b first and then a changed a, each with
    // its own key. The merge has to keep a in its local place with the new name and key and put b
    // after it, so the order of the result differs from that of the archive.
    void apiConfigsMergeThroughTheSecureStore() {
        StorageService s(Preferences::instance());
        Json a = ApiConfigStore::defaultApiConfig();
        a["id"] = "a";
        a["name"] = "x";
        a["apiKey"] = "local";
        wait(s.apiConfigs().saveApiConfigs(Json::array({a})));
        Json b = a;
        b["id"] = "b";
        b["apiKey"] = TestKit::markerSecret(2).toStdString();
        Json a2 = a;
        a2["name"] = "y";
        a2["apiKey"] = TestKit::markerSecret(1).toStdString();
        const QString file = archive(Json{{"api_configs", pref("String", dumpJson(Json::array({b, a2})).toStdString())}},
                                     Json::array(), {});
        QVERIFY(restore(file, sections({"apiConfigs"})));
        const Json configs = wait(s.apiConfigs().getApiConfigs());
        QCOMPARE(int(configs.size()), 2);
        QVERIFY(configs[0]["id"] == Json("a") && configs[0]["name"] == Json("y"));
        QVERIFY(configs[0]["apiKey"] == Json(TestKit::markerSecret(1).toStdString()));
        QVERIFY(configs[1]["id"] == Json("b"));
        // The next check reads the file and not the memory, so what is pending has to be written
        // first. Otherwise an old file without the markers would pass even if the keys had been
        // stored in plain text.
        Preferences::instance().flush();
        QVERIFY(!bytesOf(Preferences::instance().filePath()).contains("kovra-marker-secret-"));
    }

    // An archived list or object that its store cannot read is left out whole: the local value
    // stays byte for byte and the restore, which succeeds, says what it left out and why.
    void unreadableArchivedValueKeepsTheLocalOne_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QByteArray>("archived");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("said");
        // Both texts are valid JSON, 100,000 levels deep, one made of lists and one of objects.
        // They have the right outer kind for their keys, so the reason given has to be the depth
        // and not the kind.
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        const QByteArray deepObject = QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}');
        // The flag says whether the store keeps a list under the key or an object. The rows take
        // from it which outer kind is wrong and which of the deep texts fits.
        struct Key {
            const char *key, *section;
            bool list;
        };
        const Key keys[] = {{"api_configs", "apiConfigs", true},
                            {"mask_configs", "maskConfigs", true},
                            {"role_configs", "roleConfigs", true},
                            {"injected_prompts", "injectedPrompts", true},
                            {"home_api_urls", "homeSettings", true},
                            {"custom_prompts", "customPrompts", false},
                            {"knowledge_books_meta", "knowledgeBooks", false}};
        for (const Key &k : keys) {
            const QString key = QString::fromLatin1(k.key);
            const auto row = [&](const char *shape, const QByteArray &archived, const QString &said) {
                QTest::addRow("%s %s", k.key, shape) << key << k.section << archived << "en" << said;
            };
            const QString unread = QStringLiteral("(%1) cannot be restored: the archived value ").arg(key);
            const QString wrongKind = unread + (k.list ? "is not a list" : "is not an object");
            row(k.list ? "object" : "list", k.list ? "{}" : "[]", wrongKind);
            row("deep", k.list ? deep : deepObject, unread + "is nested too deeply");
            row("not JSON", k.list ? "roles: none" : "{prompts", unread + "is not valid JSON");
            // The same text means two things. For a list key it is a good list of three elements
            // that cannot be read, so the note counts them; for an object key the outer kind is
            // already wrong, and the note is the one about the whole value.
            row("numbers", "[1,2,3]",
                k.list ? QStringLiteral("(%1): 3 archived items that cannot be read are left out").arg(key) : wrongKind);
        }
        QTest::newRow("role_configs object, Chinese")
            << "role_configs"
            << "roleConfigs" << QByteArray("{}") << "zh"
            << QString::fromUtf8("角色配置（role_configs）无法恢复：备份中的值不是列表，本地数据保持不变。");
        QTest::newRow("custom_prompts numbers, Chinese")
            << "custom_prompts"
            << "customPrompts" << QByteArray("[1,2,3]") << "zh"
            << QString::fromUtf8("自定义提示词（custom_prompts）无法恢复：备份中的值不是对象");
    }
    void unreadableArchivedValueKeepsTheLocalOne() {
        QFETCH(QString, key);
        QFETCH(QString, section);
        QFETCH(QByteArray, archived);
        QFETCH(QString, language);
        QFETCH(QString, said);
        QVERIFY(TestKit::switchLanguage(language));
        const bool list = key != "custom_prompts" && key != "knowledge_books_meta";
        // Spaced as no writer of ours spaces it: a rewrite of any kind would show.
        const QString local = list ? QStringLiteral("[ {\"id\" : \"l1\", \"name\" : \"Local\", \"url\" : \"u\"} ]")
                              : key == "custom_prompts" ? QStringLiteral("{ \"p\" : \"Local\" }")
                                                        : QStringLiteral("{ \"a.txt\" : {\"group\" : \"Local\"} }");
        Preferences &prefs = Preferences::instance();
        prefs.setString(key, local);
        // The archive has a book of the same name. For the row of the books' metadata this gives
        // the restore a book to bring along, so the metadata really comes into question. In the
        // other rows the section is off and the book has no part.
        put(docs("vectorBook/a.txt"), "local book");
        const QStringList before = prefs.keys();
        Json shared = Json::object();
        shared[key.toStdString()] = pref("String", archived.toStdString());
        const QString a = archive(shared, J(Q("['vectorBook/a.txt']")), {{"vectorBook/a.txt", "archived book"}});
        StorageService s(prefs);
        QVERIFY2(wait(s.backupRestore().restoreBackupSelective(a, sections({qPrintable(section)}), Json::object(),
                                                               std::nullopt)),
                 qPrintable(s.backupRestore().lastError()));
        prefs.flush();
        QCOMPARE(prefs.getString(key), local);
        QCOMPARE(prefs.keys(), before); // nothing kept aside either
        const QStringList notes = s.backupRestore().notes();
        // Exactly one note is allowed. A second one would mean that the same value was reported
        // twice, or that something else in this small archive was left out as well.
        QVERIFY2(notes.size() == 1 && notes.first().contains(said), qPrintable(notes.join(" | ")));
    }

    // Elements of an archived list that its store cannot read are left out and counted; the
    // rest merges.
    void unreadableElementsAreSkipped() {
        Preferences &prefs = Preferences::instance();
        prefs.setString("mask_configs", Q("[{'id':'m0','name':'Local'}]"));
        // The list has one good mask and three elements that are none: a number, a text and a
        // list. The mask m2 inside the inner list is not dug out; its list counts as one element
        // that cannot be read.
        const QString a = archive(
            Json{{"mask_configs", pref("String", Q("[{'id':'m1','name':'A'},1,'x',[{'id':'m2'}]]").toStdString())}},
            Json::array(), {});
        StorageService s(prefs);
        QVERIFY(
            wait(s.backupRestore().restoreBackupSelective(a, sections({"maskConfigs"}), Json::object(), std::nullopt)));
        JCOMPARE(prefJson("mask_configs"), J(Q("[{'id':'m0','name':'Local'},{'id':'m1','name':'A'}]")));
        QCOMPARE(s.backupRestore().notes(),
                 QStringList{"Masks (mask_configs): 3 archived items that cannot be read are left out."});
        JCOMPARE(wait(s.lists().getMaskConfigs()), prefJson("mask_configs")); // its store reads it
    }

    // The reverse of the cases above: here the local value is broken and the archived one is good.
    // The archived list is stored, and the old text is kept under a new key. That key is searched
    // for by its beginning because the test does not fix what follows.
    void unreadableLocalListIsKeptAside() {
        Preferences::instance().setString("injected_prompts", "not json");
        const QString file = archive(Json{{"injected_prompts", pref("String", "[{\"id\":\"p\"}]")}}, Json::array(), {});
        QVERIFY(restore(file, sections({"injectedPrompts"})));
        JCOMPARE(prefJson("injected_prompts"), J(Q("[{'id':'p'}]")));
        QString aside;
        for (const QString &k : Preferences::instance().keys())
            if (k.startsWith("injected_prompts_unreadable_")) aside = k;
        QVERIFY(!aside.isEmpty());
        QCOMPARE(Preferences::instance().getString(aside), QStringLiteral("not json"));
    }

    // --- files ---

    void fileIds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::newRow("story") << "story_123.json"
                               << "story";
        QTest::newRow("uuid") << "5f3c1e2a-0b1d-4c9e-8f00-123456789abc.json"
                              << "5f3c1e2a-0b1d-4c9e-8f00-123456789abc";
        QTest::newRow("spaces") << "My Book.txt"
                                << "My Book";
        // A name without an underscore is an id as a whole, whatever its length. The row below
        // adds "_042" to the same seventeen letters, and then the last part is taken as the id.
        QTest::newRow("17 letters") << "abcdefghijklmnopq.json"
                                    << "abcdefghijklmnopq";
        QTest::newRow("last part") << "abcdefghijklmnopq_042.json"
                                   << "042";
        // The first part has thirteen digits and is taken as the id, and the counter after it is
        // dropped. So a short first part, as here and in "story_123", wins over the last part,
        // while the long one of seventeen letters does not.
        QTest::newRow("time and counter") << "1718000000000_0042.json"
                                          << "1718000000000";
    }
    void fileIds() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QCOMPARE(BackupRestoreMerge::extractIdFromFileName(name), id);
    }

    void chosenFiles_data() {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QStringList>("restored");
        QTest::addColumn<QStringList>("notRestored");
        const QStringList all{"stories/1718000000000_0042.json", "stories/story_123.json", "vectorBook/My_Book.txt",
                              "vectorBook/My_Book.txt.vector.json"};
        // The item key holds the file's full base name with the counter, although
        // extractIdFromFileName() gives just 1718000000000 for it. The next row chooses by the
        // extracted id "story", so both forms have to find their file. The key 'none:x' gives the
        // other section a choice that matches no file, because a section without a map would bring
        // all of its files.
        QTest::newRow("counter name") << Q("{'stories':{'1718000000000_0042:T':true},'knowledgeBooks':{'none:x':true}}")
                                      << QStringList{all[0]} << QStringList{all[1], all[2], all[3]};
        QTest::newRow("story id") << Q("{'stories':{'story:Some':true},'knowledgeBooks':{'none:x':true}}")
                                  << QStringList{all[1]} << QStringList{all[0]};
        // Choosing the book brings its .vector.json file too, although the item names only the
        // text file. The id keeps its underscore here, so "My_Book" is matched as a whole and not
        // cut into parts.
        QTest::newRow("book and side file")
            << Q("{'knowledgeBooks':{'My_Book:My_Book.txt':true},'stories':{'none:x':true}}")
            << QStringList{all[2], all[3]} << QStringList{all[0], all[1]};
        QTest::newRow("no choice") << Q("{}") << all << QStringList();
    }
    void chosenFiles() {
        QFETCH(QByteArray, items);
        QFETCH(QStringList, restored);
        QFETCH(QStringList, notRestored);
        Json files = Json::array();
        QList<Entry> entries;
        for (const QString &p : restored + notRestored) {
            files.push_back(p.toStdString());
            entries << Entry{p, "[]"};
        }
        QVERIFY(restore(archive(Json::object(), files, entries), sections({"stories", "knowledgeBooks"}), J(items)));
        for (const QString &p : restored) QVERIFY2(QFileInfo::exists(docs(p)), qPrintable(p));
        for (const QString &p : notRestored) QVERIFY2(!QFileInfo::exists(docs(p)), qPrintable(p));
    }

    // Three ways of joining a file are checked. Objects merge by key, so b takes the archived 3, a
    // stays and c is added. A local list and an archived object cannot be joined, and the archived
    // one replaces it. The side file of a book is a list on both sides and is replaced as well,
    // not appended to.
    void jsonFilesMerge() {
        put(docs("stories/s.json"), "{\"a\":1,\"b\":2}");
        put(docs("stories/l.json"), "[1,2]");
        put(docs("vectorBook/B.txt.vector.json"), "[{\"t\":\"local\"}]");
        const QByteArray side = "[{\"t\":\"archived\"}]";
        const QString a = archive(Json::object(),
                                  J(Q("['stories/s.json','stories/l.json','vectorBook/B.txt.vector.json']")),
                                  {{"stories/s.json", "{\"b\":3,\"c\":4}"},
                                   {"stories/l.json", "{\"o\":1}"},
                                   {"vectorBook/B.txt.vector.json", side}});
        QVERIFY(restore(a, sections({"stories", "knowledgeBooks"})));
        QCOMPARE(bytesOf(docs("stories/s.json")), QByteArray("{\"a\":1,\"b\":3,\"c\":4}"));
        QCOMPARE(bytesOf(docs("stories/l.json")), QByteArray("{\"o\":1}"));
        QCOMPARE(bytesOf(docs("vectorBook/B.txt.vector.json")), side);
        // Restoring the same archive again must not change the side file. If its lists were
        // appended, the entry would now stand there twice.
        QVERIFY(restore(a, sections({"knowledgeBooks"})));
        QCOMPARE(bytesOf(docs("vectorBook/B.txt.vector.json")), side);
    }

    void chatFilesAndMemories_data() {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QStringList>("restored");
        const QStringList all{"chats/c1/history/h1.json", "chats/c1_legacy.json", "chats/c2/history/h2.json",
                              "memories/c1.json"};
        // Choosing c1 brings its history folder, the file whose name begins with its id and its
        // memory file. An empty map for the section behaves differently: the three files under
        // chats come, while no memory file does.
        QTest::newRow("one chat") << Q("{'chats':{'c1:One':true}}") << QStringList{all[0], all[1], all[3]};
        QTest::newRow("empty map") << Q("{'chats':{}}") << QStringList{all[0], all[1], all[2]};
        QTest::newRow("no map") << Q("{}") << all;
        // The id is "../x" and the archive has an x.json at its top, so a path built from the id
        // without a check could lead out of the folder of chats. Nothing may be restored in this
        // row.
        QTest::newRow("hostile id") << Q("{'chats':{'../x:Evil':true}}") << QStringList();
    }
    void chatFilesAndMemories() {
        QFETCH(QByteArray, items);
        QFETCH(QStringList, restored);
        const QString a = archive(Json::object(),
                                  J(Q("['chats/c1/history/h1.json','chats/c1_legacy.json','chats/c2/history/h2.json']")),
                                  {{"chats/c1/history/h1.json", "[]"},
                                   {"chats/c1_legacy.json", "[]"},
                                   {"chats/c2/history/h2.json", "[]"},
                                   {"memories/c1.json", "[]"},
                                   {"memories/c2.json", "[]"},
                                   {"x.json", "outside"}});
        QVERIFY(restore(a, sections({"chats"}), J(items)));
        QStringList got = filesUnder(DataRoot::documentsRoot() + "/chats");
        for (QString &p : got) p.prepend("chats/");
        for (const QString &p : filesUnder(DataRoot::documentsRoot() + "/memories")) got << "memories/" + p;
        QStringList want = restored;
        // The memory file of c2 is in the archive but not in its file list, and it comes only when
        // the section has no item map at all. The tag is wrapped in a QByteArray so that the text
        // is compared and not the pointer.
        if (QByteArray(QTest::currentDataTag()) == "no map") want << "memories/c2.json";
        want.sort();
        got.sort();
        QCOMPARE(got, want);
        QVERIFY(!QFileInfo::exists(QFileInfo(DataRoot::documentsRoot()).path() + "/x.json"));
    }

    void eventBooksMerge() {
        StorageService s(Preferences::instance());
        // The local book shares its id with the archived b1. The local name stays, event e1 takes
        // the archived content, e2 is kept and e3 is added. The archived b2 has a text where its
        // events should be and arrives with an empty list.
        Json local = J(Q("{'id':'b1','meta':{'name':'Local'},'events':[{'id':'e1','t':'old'},{'id':'e2','t':'keep'}]}"));
        QVERIFY(wait(s.eventBooks().saveEventBook(local)));
        const QString a = archive(
            Json::object(), Json::array(),
            {{"eventbooks/b1.json",
              Q("{'id':'b1','meta':{'name':'Archived'},'events':[{'id':'e1','t':'new'},{'id':'e3'}]}")},
             {"eventbooks/b2.json", Q("{'id':'b2','meta':{'name':'Two'},'events':'none'}")},
             {"eventbooks/bad.json", Q("{'id':'a/b','events':[]}")},
             {"eventbooks/dots.json", Q("{'id':'..','events':[]}")}});
        // The item map turns b2 off, yet two books are expected below: the selection of items does
        // not filter event books. The books with the ids "a/b" and ".." do not come; an id like
        // that would lead out of the folder if it were used as a file name.
        QVERIFY(restore(a, sections({"eventBooks"}), J(Q("{'eventBooks':{'b2:Two':false}}"))));
        const std::vector<Json> books = wait(s.eventBooks().getEventBooks());
        QCOMPARE(int(books.size()), 2);
        // The store's order of books is not part of what is checked, so each one is picked by its
        // id.
        const Json &b1 = books[0]["id"] == Json("b1") ? books[0] : books[1];
        const Json &b2 = books[0]["id"] == Json("b2") ? books[0] : books[1];
        QCOMPARE(QString::fromStdString(b1["meta"]["name"].get<std::string>()), QStringLiteral("Local"));
        JCOMPARE(b1["events"], J(Q("[{'id':'e1','t':'new'},{'id':'e2','t':'keep'},{'id':'e3'}]")));
        JCOMPARE(b2["events"], Json::array());
    }

    void picturesOfChosenRoles() {
        const QString a = archive(Json::object(), Json::array(),
                                  {{"media/r1.png", "1"},
                                   {"media/x_r1.png", "2"},
                                   {"media/r1.jpg", "3"},
                                   {"media/abc.png", "4"},
                                   {"roles/background_9.png", "5"},
                                   {"roles/other.png", "6"}});
        // No section is on, and the role chosen in the item map still narrows the pictures. A file
        // in media has to carry the id r1, alone or after an underscore, and the ending may be png
        // or jpg. In roles, background_9.png comes although 9 is not the chosen role, and
        // other.png does not.
        QVERIFY(restore(a, Json::object(), J(Q("{'roleConfigs':{'r1:A':true}}"))));
        for (const char *p : {"media/r1.png", "media/x_r1.png", "media/r1.jpg", "roles/background_9.png"})
            QVERIFY2(QFileInfo::exists(docs(p)), p);
        QVERIFY(!QFileInfo::exists(docs("media/abc.png")));
        QVERIFY(!QFileInfo::exists(docs("roles/other.png")));
    }

    // --- the database ---

    void databaseMerge() {
        // The archive is built to clash with the local rows added below: the chat "local" exists
        // on both sides, kvdata id 3 belongs to different keys, and comment id 1 belongs to
        // different moments. Each clash has one right outcome, which the checks at the end go
        // through.
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "local", 5);
            addChat(db, "new", 3);
            addChat(db, "unchosen", 1);
            db.execute("INSERT INTO kvdata (id, chat_id, category, key, value, created_at, updated_at) VALUES "
                       "(3, 'c', 'cat', 'k', 'archived', 't', 't'), (5, 'c', 'cat', 'other', 'v5', 't', 't')");
            db.execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) "
                       "VALUES ('m1', 'r', 'R', 'archived', 't', 't', 't')");
            db.execute(
                "INSERT INTO moment_comments (id, moment_id, user_name, content, created_at) VALUES (1, 'm1', 'u', 'ac', 't')");
            db.execute(
                "INSERT INTO mcp_servers (id, name, url, is_active, created_at, updated_at) VALUES ('s', 'S', 'http://x', 1, 't', 't')");
        });
        {
            DbService db;
            auto conn = wait(db.database());
            addChat(*conn, "local", 1, "Mine");
            conn->execute("INSERT INTO kvdata (id, chat_id, category, key, value, created_at, updated_at) VALUES "
                          "(3, 'x', 'y', 'z', 'local3', 't', 't'), (9, 'c', 'cat', 'k', 'local9', 't', 't')");
            conn->execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) VALUES "
                          "('m1', 'r', 'R', 'local', 't', 't', 't'), ('m2', 'r', 'R', 'other', 't', 't', 't')");
            conn->execute("INSERT INTO moment_comments (id, moment_id, user_name, content, created_at) VALUES "
                          "(1, 'm2', 'u', 'm2 comment', 't'), (2, 'm1', 'u', 'old m1 comment', 't')");
        }
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        QStringList indexed; // what the persistent memory is handed
        BackupRestoreHooks::setImportedChats([&](QStringList ids) -> QCoro::Task<> {
            indexed = ids;
            co_return;
        });
        // The chat "local" is chosen but exists already, "new" is chosen and missing, and
        // "unchosen" is turned off. Only the second is to be imported.
        const bool ok = restore(a, sections({"chats", "momentsConfigs", "kvdata"}),
                                J(Q("{'chats':{'local:Mine':true,'new:T':true,'unchosen:T':false}}")));
        // Cleared before the first check, because a failing QVERIFY leaves the function at once
        // and cleanup() does not reset this hook. It writes to a local list and must not outlive
        // the case.
        BackupRestoreHooks::setImportedChats({});
        QVERIFY(ok);
        QCOMPARE(indexed, QStringList{"new"});
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));

        DbService db;
        auto conn = wait(db.database());
        QCOMPARE(conn->queryValue("SELECT title FROM chats WHERE id = 'local'").get<std::string>(), std::string("Mine"));
        // The archived chat of this id has five messages. One is counted, so the local chat was
        // left as it was and the messages were not mixed.
        QCOMPARE(wait(db.chats().getChatMessagesCount("local")), qint64(1));
        QVERIFY(conn->query("SELECT 1 FROM chats WHERE id = 'unchosen'").empty());
        const auto imported = conn->query(
            "SELECT id, content, uuid, is_deleted, is_synced FROM messages WHERE chat_id = 'new' ORDER BY id");
        QCOMPARE(int(imported.size()), 3);
        // The rows were inserted newest first in the archive. Sorted by their new ids they now
        // begin with message 1, which shows that the import hands out ids by time. The row at
        // index 1 is therefore message 2, the deleted one.
        QCOMPARE(imported[0]["content"].get<std::string>(), std::string("needle message 1"));
        QCOMPARE(imported[2]["content"].get<std::string>(), std::string("needle message 3"));
        QCOMPARE(imported[1]["is_deleted"].get<qint64>(), qint64(1));
        QCOMPARE(imported[0]["uuid"].get<std::string>(), std::string("u1"));
        QCOMPARE(imported[0]["is_synced"].get<qint64>(), qint64(1));
        QCOMPARE(wait(db.chats().getChatMessagesCount("new")), qint64(2)); // one of them soft-deleted
        // The word is in all three messages, and the deleted one must not be found. The search
        // works on rows that came in by the import, so the search index has to have been filled
        // along with them.
        QCOMPARE(int(wait(db.chats().searchChatMessages("new", "needle")).size()), 2);
        // kvdata: (c, cat, k) replaced; local id 3 of another key stays.
        QCOMPARE(conn->queryValue("SELECT value FROM kvdata WHERE chat_id = 'c' AND key = 'k'").get<std::string>(),
                 std::string("archived"));
        QCOMPARE(conn->queryValue("SELECT value FROM kvdata WHERE id = 3").get<std::string>(), std::string("local3"));
        // The rows of the merge add up like this: local id 3 stays, the key k is matched by chat,
        // category and key and takes the archived value in place of the local one, and "other" is
        // new. That makes three, where adding blindly would give four.
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>(), qint64(3));
        // Moments: m1 replaced with its children; m2's comment of a clashing id stays.
        QCOMPARE(conn->queryValue("SELECT content FROM moments WHERE id = 'm1'").get<std::string>(),
                 std::string("archived"));
        QCOMPARE(conn->queryValue("SELECT content FROM moment_comments WHERE id = 1").get<std::string>(),
                 std::string("m2 comment"));
        // The old comment of m1 is gone and the archived one is there. Its archived id 1 is held
        // by the comment of m2, so it must have been stored under another id.
        const auto m1 = conn->query("SELECT content FROM moment_comments WHERE moment_id = 'm1'");
        QCOMPARE(int(m1.size()), 1);
        QCOMPARE(m1[0]["content"].get<std::string>(), std::string("ac"));
        // The archive's other tables come only into a new local database.
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM mcp_servers").get<qint64>(), qint64(0));
        QCOMPARE(conn->queryValue("PRAGMA integrity_check").get<std::string>(), std::string("ok"));
    }

    // A failure in the middle of the chats (an archived message the local table refuses) ends
    // the restore with false: the chats imported before it stay, the failing one is rolled back
    // whole, no file or preference is restored, the report says so, and the working copy and
    // the staging folder go.
    void failingChatKeepsEarlierChatsAndNothingElse() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "first", 3);
            addChat(db, "second", 3);
            addRefusedMessage(db, "second");
        });
        refuseMarkedMessagesLocally();
        // The archive also has a story and a prompt, and both sections are on. Because the
        // database is merged first, neither may appear after its failure.
        const QString a = archive(Json{{"custom_prompts", pref("String", "{\"b\":\"2\"}")}}, J(Q("['stories/s.json']")),
                                  {{"stories/s.json", "{}"}}, QString(), archived);
        StorageService s(Preferences::instance());
        QVERIFY(!wait(s.backupRestore().restoreBackupSelective(a, sections({"chats", "stories", "customPrompts"}),
                                                               J(Q("{'chats':{'first:T':true,'second:T':true}}")),
                                                               std::nullopt)));
        const QString report = s.backupRestore().lastError();
        QVERIFY2(report.startsWith("Restore failed while merging the database: "), qPrintable(report));
        QVERIFY2(report.contains("refused"), qPrintable(report));
        QVERIFY2(report.contains("1 chats were merged before it failed (each one whole)"), qPrintable(report));
        // The report says that nothing was restored although the first chat has come in whole,
        // because it speaks of steps and the database step did not finish. The sentence checked
        // above is the one that tells of the merged chat.
        QVERIFY2(report.contains("Restored: nothing.\nNot restored: the database, the files, the settings."),
                 qPrintable(report));
        QVERIFY(!QFileInfo::exists(docs("stories/s.json")));
        JCOMPARE(prefJson("custom_prompts"), Json());
        DbService db;
        auto conn = wait(db.database());
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = 'first'").get<qint64>(), qint64(3));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = 'second'").get<qint64>(), qint64(0));
        QVERIFY(conn->query("SELECT 1 FROM chats WHERE id = 'second'").empty());
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("restore")));
        QVERIFY(!QFileInfo::exists(RestoreJournal::path()));
    }

    // A restore killed (SIGKILL) at a step, in a child process, and the next start: the state
    // the kill left (files and preferences never before the database step has committed), then
    // what the start makes of it (the files step finished or undone, the staging and working
    // copy gone) and its notice.
    void killedRestoreIsNamedAtTheNextStart_data() {
        QTest::addColumn<QString>("stop");         // "<step>:<n>": the n-th passing of the step
        QTest::addColumn<int>("chatsAtKill");      // archived chats in the local database then
        QTest::addColumn<bool>("filesAfterStart"); // the archive's files in place after the start
        QTest::addColumn<QStringList>("notice");
        // The database step is passed once before each chat, as it seems from outside: at its
        // second passing one of the three archived chats is in the local database, and no file has
        // been touched.
        QTest::newRow("in the database step, after its first chat")
            << "database:2" << 1 << false
            << QStringList{"the app stopped while merging the database (backup kill.zip, started ",
                           "Restored: the chats merged before it stopped (each one whole).",
                           "Not restored: the rest of the database, the files, the settings.",
                           "Restoring the same backup again completes it."};
        QTest::newRow("writing the files")
            << "files:2" << 3 << false
            << QStringList{"the app stopped while writing the files", "Restored: the database.",
                           "Not restored: the files, the settings."};
        // Stopped here, all parts are written and some may already be in place, so the next start
        // goes forward and finishes. In the row before, the parts were still being written and the
        // start undoes them instead. That is why the two rows differ in whether the files are
        // there afterwards.
        QTest::newRow("putting the files in place")
            << "filesCommit:2" << 3 << true
            << QStringList{"the app stopped while putting the files in place",
                           "Restored: the database, the files (put in place at this start).",
                           "Not restored: the settings."};
        QTest::newRow("before the settings")
            << "preferences:1" << 3 << true
            << QStringList{"the app stopped while restoring the settings", "Restored: the database, the files.",
                           "Not restored: the settings (perhaps in part)."};
    }
    void killedRestoreIsNamedAtTheNextStart() {
        QFETCH(QString, stop);
        QFETCH(int, chatsAtKill);
        QFETCH(bool, filesAfterStart);
        QFETCH(QStringList, notice);
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "k1", 3);
            addChat(db, "k2", 3);
            addChat(db, "k3", 3);
        });
        Preferences::instance().setString("role_configs", "[{\"id\":\"r0\",\"name\":\"Local\"}]");
        put(docs("stories/local.json"), "{\"a\":1}");
        {
            DbService db;
            addChat(*wait(db.database()), "c0", 1);
            wait(db.close());
        }
        const Json prefs{{"role_configs", pref("String", "[{\"id\":\"r1\",\"name\":\"Archived\"}]")}};
        // The notice names the archive's file, so it gets a fixed name here in place of the
        // numbered one.
        const QString a = m_dir->filePath("kill.zip");
        QFile::rename(archive(prefs, J(Q("['stories/new.json','stories/local.json']")),
                              {{"stories/new.json", "{\"n\":1}"}, {"stories/local.json", "{\"b\":2}"}}, QString(),
                              archived),
                      a);
        // The child is another process and reads the preferences from disk. Unwritten values would
        // be missing there, and the role r0 could not be checked after the kill.
        Preferences::instance().flush();

        QProcess child;
        // The child's log goes to its error output. Kept apart, it cannot break up the word
        // STOPPED that the parent looks for.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--restore-child", a, stop, QString::fromLocal8Bit(qgetenv("TMPDIR"))});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        // Output is gathered over several turns because the word may arrive in pieces. The wait
        // ends as well when the child has gone, so a crash at its beginning fails at once and does
        // not use up the whole time; the next check then shows the end of its error output.
        QVERIFY2(TestKit::waitFor(
                     [&] {
                         out += child.readAllStandardOutput();
                         return out.contains("STOPPED") || child.state() == QProcess::NotRunning;
                     },
                     4 * TestKit::kPatienceMs),
                 out.constData());
        QVERIFY2(out.contains("STOPPED"), (out + child.readAllStandardError().right(4000)).constData());
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());
        // Qt reports CrashExit for a process that a signal has ended. This proves that the child
        // was still held in its step and had not come to a normal end just before the kill.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // What the kill left: the database step's chats, no file or preference before it ended.
        Preferences::resetInstance();
        {
            DbService db;
            auto conn = wait(db.database());
            // The archived chats begin with k and the local one is c0, so the pattern counts just
            // those that came from the archive. The integrity check below also makes SQLite
            // recover from the transaction that the kill may have cut off.
            QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM chats WHERE id LIKE 'k%'").get<qint64>(),
                     qint64(chatsAtKill));
            QCOMPARE(conn->queryValue("PRAGMA integrity_check").get<std::string>(), std::string("ok"));
            wait(db.close());
        }
        JCOMPARE(prefJson("role_configs"), J(Q("[{'id':'r0','name':'Local'}]")));
        QVERIFY(QFileInfo::exists(RestoreJournal::path()));
        QVERIFY(QFileInfo::exists(BackupArchive::workFolder("restore") + "/index.json"));
        // The colon keeps "filesCommit:2" out of this branch, since at that stop some files may
        // already be in place. The check on part files below has no colon and is meant for both
        // steps.
        if (stop.startsWith("database") || stop.startsWith("files:")) {
            QVERIFY(!QFileInfo::exists(docs("stories/new.json")));
            QCOMPARE(bytesOf(docs("stories/local.json")), QByteArray("{\"a\":1}"));
        }
        if (stop.startsWith("files")) QVERIFY(!partFiles().isEmpty());

        // The next start.
        const QString said = BackupRecovery::atStart();
        for (const QString &part : notice) QVERIFY2(said.contains(part), qPrintable(said));
        QVERIFY(partFiles().isEmpty());
        QVERIFY(!QFileInfo::exists(RestoreJournal::path()));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("restore")));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));
        QCOMPARE(QFileInfo::exists(docs("stories/new.json")), filesAfterStart);
        // A finished restore leaves the merge of both sides, a from the local story and b from the
        // archive. A start that just copied the archived file over would lose a.
        QCOMPARE(bytesOf(docs("stories/local.json")),
                 filesAfterStart ? QByteArray("{\"a\":1,\"b\":2}") : QByteArray("{\"a\":1}"));
        JCOMPARE(prefJson("role_configs"), J(Q("[{'id':'r0','name':'Local'}]")));
        // Once: the next start has nothing to say.
        QCOMPARE(BackupRecovery::atStart(), QString());
        // The start moves work folders aside and deletes them on a pool thread. Without this wait
        // the listing could still find a folder that is about to go.
        QThreadPool::globalInstance()->waitForDone();
        const QStringList left =
            QDir(DataRoot::temporaryRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    // A journal is outside data at the next start: one naming a target a restore never writes
    // (outside the data folder, absolute, through a link) is set aside whole and nothing it
    // names is renamed or removed.
    void journalTargetsStayInside_data() {
        QTest::addColumn<QString>("shape"); // how the targets leave the data folder
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("said");
        const QString en = "The last restore could not be finished or undone";
        QTest::newRow("relative, up and out") << "up"
                                              << "en" << en;
        QTest::newRow("absolute") << "absolute"
                                  << "en" << en;
        QTest::newRow("a link on the way") << "link"
                                           << "en" << en;
        QTest::newRow("up and out, Chinese") << "up"
                                             << "zh" << QString::fromUtf8("上次恢复无法完成，也无法撤销");
    }
    void journalTargetsStayInside() {
        QFETCH(QString, shape);
        QFETCH(QString, language);
        QFETCH(QString, said);
        QVERIFY(TestKit::switchLanguage(language));
        const QString documents = DataRoot::documentsRoot();
        const QString victim = QFileInfo(documents).path() + "/victim";
        // A run that failed earlier may have left this folder, since it stands beside the data
        // folder and is removed only at the end of the case.
        QDir(victim).removeRecursively();
        // Each target has a part file beside it, one with the bare suffix and one with more after
        // it. A start that trusted the journal could rename the first over target.txt or remove
        // the second, and either would show in the comparison of names and bytes.
        const QMap<QString, QByteArray> planted{{"target.txt", "victim's own"},
                                                {"target.txt.kovra-restore", "planted over it"},
                                                {"other.txt", "victim's other"},
                                                {"other.txt.kovra-restore.abc", "planted beside it"}};
        for (auto it = planted.cbegin(); it != planted.cend(); ++it) put(victim + "/" + it.key(), it.value());
        QStringList targets;
        if (shape == "up") {
            targets = {"../victim/target.txt", "../victim/other.txt"};
        } else if (shape == "absolute") {
            targets = {victim + "/target.txt", victim + "/other.txt"};
        } else {
            // Here the targets look entirely right: they are relative, have no step up, and name
            // .json files in the folder of stories. Only the folder itself is a link that leads
            // out, so the check has to look at the disk and not just at the text.
            QVERIFY(QFile::link(victim, docs("stories")));
            // Names of a store's files, through the link.
            for (const char *name : {"target.txt", "other.txt"})
                QVERIFY(QFile::rename(victim + "/" + name,
                                      victim + "/" + QString::fromLatin1(name).replace(".txt", ".json")));
            QVERIFY(QFile::rename(victim + "/target.txt.kovra-restore", victim + "/target.json.kovra-restore"));
            QVERIFY(QFile::rename(victim + "/other.txt.kovra-restore.abc", victim + "/other.json.kovra-restore.abc"));
            targets = {"stories/target.json", "stories/other.json"};
        }
        // Taken after the renaming for the link shape, so that the test's own changes are not
        // counted against the start.
        const QMap<QString, QByteArray> before = [&] {
            QMap<QString, QByteArray> out;
            for (const QString &file : filesUnder(victim)) out.insert(file, bytesOf(victim + "/" + file));
            return out;
        }();
        // The journal is complete and well formed, so that it cannot be refused for its shape. The
        // step is filesCommit because at that step a start goes on renaming parts over their
        // targets, as the killed restore shows.
        Json journal{{"archive", "kovra_backup_1.zip"},
                     {"started", "2024-01-01T00:00:00.000"},
                     {"step", "filesCommit"},
                     {"parts", Json::array({"files"})},
                     {"targets", Json::array()}};
        for (const QString &target : targets) journal["targets"].push_back(target.toStdString());
        const QByteArray written = dumpJson(journal).toUtf8();
        put(RestoreJournal::path(), written);

        const QString notice = BackupRecovery::atStart();
        QVERIFY2(notice.contains(said), qPrintable(notice));
        QMap<QString, QByteArray> after;
        for (const QString &file : filesUnder(victim)) after.insert(file, bytesOf(victim + "/" + file));
        QCOMPARE(after, before);
        // Set aside beside itself, as it was.
        QVERIFY(!QFileInfo::exists(RestoreJournal::path()));
        const QStringList aside = QDir(documents).entryList({"restore_journal.json.damaged-*"},
                                                            QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        // The name of the file set aside has a varying end, so it is found by its beginning and
        // then looked for in the notice. The user has to be told where the record has gone.
        QVERIFY2(notice.contains(aside.first()), qPrintable(notice));
        QCOMPARE(bytesOf(documents + "/" + aside.first()), written);
        // Removes the link itself and not the folder it leads to. In the other two shapes there is
        // nothing of this name and the call has no effect.
        QFile::remove(docs("stories"));
        QDir(victim).removeRecursively();
    }

    // A journal that does not read as one (too large, not JSON, another shape) says nothing of
    // what its restore wrote: the next start sets it aside as it is, names why, and renames or
    // removes nothing of the files a restore writes beside their targets.
    void unreadableJournalIsSetAside_data() {
        QTest::addColumn<QByteArray>("bytes"); // "<sparse>": a file just over the bound; "<folder>": a folder
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("said");
        const QString en = "The last restore could not be finished or undone: its record (restore_journal.json) ";
        const QString zh = QString::fromUtf8("上次恢复无法完成，也无法撤销：它的记录（restore_journal.json）");
        // The members that the hand-made journals share, without the outer braces. Each row adds
        // the rest and spoils one thing, so the row "no parts" differs from a good journal only by
        // the missing list of parts.
        const QByteArray ok = R"("archive":"kovra_backup_1.zip","started":"2024-01-01T00:00:00.000")";
        QTest::newRow("over the bound") << QByteArray("<sparse>") << "en"
                                        << en + "is too large to be a restore's record (64.00 MB at most), so this "
                                                "start changed no file.";
        QTest::newRow("over the bound, Chinese")
            << QByteArray("<sparse>") << "zh"
            << zh + QString::fromUtf8("太大，不是恢复的记录（最大为 64.00 MB），因此本次启动没有改动任何文件。");
        QTest::newRow("a folder of that name")
            << QByteArray("<folder>") << "en" << en + "cannot be opened, so this start changed no file.";
        QTest::newRow("not JSON") << QByteArray("{\"step\":\"files\",") << "en"
                                  << en + "is not readable JSON, so this start changed no file.";
        QTest::newRow("noise") << noise(5000) << "en" << en + "is not readable JSON";
        QTest::newRow("empty") << QByteArray() << "en" << en + "is not readable JSON";
        QTest::newRow("not JSON, Chinese")
            << QByteArray("]") << "zh" << zh + QString::fromUtf8("不是可读取的 JSON，因此本次启动没有改动任何文件。");
        QTest::newRow("a list") << QByteArray("[\"stories/a.json\"]") << "en"
                                << en + "does not hold what a restore records, so this start changed no file.";
        QTest::newRow("an empty object") << QByteArray("{}") << "en" << en + "does not hold what a restore records";
        // All members are there and of the right kind, but the step is not one that a restore
        // writes. A start that did not know the step could neither finish nor undo it, so the
        // record counts as unreadable.
        QTest::newRow("a step of no restore")
            << "{" + ok + R"(,"step":"unpacking","parts":["files"],"targets":["stories/a.json"]})"
            << "en" << en + "does not hold what a restore records";
        QTest::newRow("targets not a list")
            << "{" + ok + R"(,"step":"filesCommit","parts":["files"],"targets":"stories/a.json"})"
            << "en" << en + "does not hold what a restore records";
        // One bad element spoils the whole journal. The good target before it must not be acted
        // on, or a restore would be half finished from a list that is known to be wrong.
        QTest::newRow("a target not text")
            << "{" + ok + R"(,"step":"filesCommit","parts":["files"],"targets":["stories/a.json",7]})"
            << "en" << en + "does not hold what a restore records";
        QTest::newRow("no parts") << "{" + ok + R"(,"step":"files","targets":["stories/a.json"]})"
                                  << "en" << en + "does not hold what a restore records";
        QTest::newRow("another shape, Chinese")
            << QByteArray("{\"step\":5}") << "zh"
            << zh + QString::fromUtf8("不是恢复写下的内容，因此本次启动没有改动任何文件。");
    }
    void unreadableJournalIsSetAside() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, language);
        QFETCH(QString, said);
        QVERIFY(TestKit::switchLanguage(language));
        const QString documents = DataRoot::documentsRoot();
        // What a restore cut off while putting its files in place leaves: a part beside its
        // target, and one whose target is new.
        put(docs("stories/a.json"), "{\"local\":1}");
        put(docs("stories/a.json.kovra-restore"), "{\"archived\":1}");
        put(docs("stories/b.json.kovra-restore"), "{\"archived\":2}");
        // Taken before the journal is put there, so the comparison at the end holds only if the
        // two part files are still in place and the journal itself has gone.
        const QMap<QString, QByteArray> before = snapshot();
        const bool sparse = bytes == "<sparse>";
        const bool folder = bytes == "<folder>";
        if (folder) {
            // A folder cannot be opened and read as a file. The file put inside shows later that
            // the folder was moved with its content and not emptied.
            QVERIFY(QDir().mkpath(RestoreJournal::path()));
            put(RestoreJournal::path() + "/inside", "kept");
        } else if (sparse) {
            QFile f(RestoreJournal::path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte over the bound, so the size alone has to decide. The file is sparse, which
            // makes it quick to create although it counts as more than 64 MiB.
            QVERIFY(f.resize(RestoreJournal::kMaxBytes + 1));
        } else {
            put(RestoreJournal::path(), bytes);
        }

        const QString notice = BackupRecovery::atStart();
        QVERIFY2(notice.contains(said), qPrintable(notice));
        QVERIFY(!QFileInfo::exists(RestoreJournal::path()));
        const QStringList aside = QDir(documents).entryList({"restore_journal.json.damaged-*"},
                                                            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(notice.contains(aside.first()), qPrintable(notice));
        const QString kept = documents + "/" + aside.first();
        if (folder) {
            QCOMPARE(bytesOf(kept + "/inside"), QByteArray("kept"));
            // The folder and the large file are removed once they are checked. A snapshot would
            // list the folder's content under another name than the one taken out below, and it
            // would read the large file whole.
            QVERIFY(QDir(kept).removeRecursively());
        } else if (sparse) {
            QCOMPARE(QFileInfo(kept).size(), RestoreJournal::kMaxBytes + 1);
            QVERIFY(QFile::remove(kept));
        } else {
            QCOMPARE(bytesOf(kept), bytes);
        }
        // Nothing else changed; the next start has nothing to say.
        QMap<QString, QByteArray> after = snapshot();
        // Takes out the record that was set aside, the one difference that is expected. For the
        // two shapes already deleted above there is nothing to take out.
        after.remove(aside.first());
        QCOMPARE(after, before);
        QCOMPARE(BackupRecovery::atStart(), QString());
        QVERIFY(TestKit::switchLanguage("en"));
    }

    // The targets a restore writes pass the check the next start makes of a journal's.
    void journalTargetCheck_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("safe");
        QTest::newRow("story") << "stories/s.json" << true;
        QTest::newRow("book") << "vectorBook/a.txt" << true;
        QTest::newRow("history") << "chats/c1/history/h1.json" << true;
        QTest::newRow("picture") << "roles/avatar_1.png" << true;
        QTest::newRow("up") << "../x/stories/s.json" << false;
        // This path would resolve to a place inside the data folder and is refused all the same.
        // The check goes by the parts of the path as written: a step up, a dot or an empty part is
        // enough.
        QTest::newRow("up inside") << "stories/../stories/s.json" << false;
        QTest::newRow("dot") << "stories/./s.json" << false;
        QTest::newRow("empty part") << "stories//s.json" << false;
        QTest::newRow("absolute") << "/tmp/stories/s.json" << false;
        QTest::newRow("drive") << "C:/stories/s.json" << false;
        QTest::newRow("backslash") << "stories\\s.json" << false;
        QTest::newRow("no store's") << "notes/s.txt" << false;
        // The database and the index do occur in an archive, but a restore does not put them in
        // place as files: the first is merged row by row and the second is only read. So no
        // journal of ours can name them as targets.
        QTest::newRow("the database") << "database/kovra_chat.db" << false;
        QTest::newRow("the index") << "index.json" << false;
        QTest::newRow("empty") << "" << false;
    }
    void journalTargetCheck() {
        QFETCH(QString, target);
        QFETCH(bool, safe);
        QCOMPARE(RestoreJournal::isSafeTarget(DataRoot::documentsRoot(), target), safe);
    }

    // Each store's files come from an archive bounded as its own import bounds them, checked
    // from the sizes the archive declares: one over its bound is never unpacked, is left out
    // and named, and the rest of the restore goes on.
    void oversizedFilesAreLeftOut_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("said");
        QTest::newRow("a 1 GiB knowledge book") << "vectorBook/zeros.txt" << (qint64(1) << 30) << "knowledgeBooks"
                                                << "vectorBook/zeros.txt (1.00 GB) is left out: a knowledge book may "
                                                   "hold at most 64.00 MB.";
        // The size is one byte over 20 MiB. With two decimals that byte does not show, so the
        // sentence gives 20.00 MB for both the file and its bound. The rows below it are made the
        // same way.
        QTest::newRow("a story") << "stories/big.json" << (qint64(20) << 20) + 1 << "stories"
                                 << "stories/big.json (20.00 MB) is left out: a story may hold at most 20.00 MB.";
        QTest::newRow("an event book") << "eventbooks/big.json" << (qint64(32) << 20) + 1 << "eventBooks"
                                       << "eventbooks/big.json (32.00 MB) is left out: an event book may hold at "
                                          "most 32.00 MB.";
        QTest::newRow("a memory file") << "memories/c1.json" << (qint64(256) << 20) + 1 << "chats"
                                       << "memories/c1.json (256.00 MB) is left out: a memory file may hold at most "
                                          "256.00 MB.";
    }
    void oversizedFilesAreLeftOut() {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(QString, section);
        QFETCH(QString, said);
        // Zeros of a sparse file: large to read, small on disk and in the archive.
        const QString zeros = m_dir->filePath("zeros");
        {
            QFile f(zeros);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size));
        }
        const QString a = m_dir->filePath("big.zip");
        {
            ZipWriter w(a, QString(), QDateTime::currentDateTime());
            Json index{{"files", Json::array({path.toStdString(), "stories/small.json"})}};
            w.addData("index.json", dumpJson(index).toUtf8());
            w.addFile(path, zeros);
            w.addData("stories/small.json", "{\"s\":1}");
            w.finish();
        }
        QFile::remove(zeros);
        // Starts as true so that the check below fails if the hook is not called at "checked".
        // Starting from false would let the case pass without having looked.
        bool unpacked = true;
        RestoreJournal::setStepHookForTests([&](const QString &step) {
            // The staging folder has to be looked at during the restore because it is gone
            // afterwards. The file's absence from the data folder alone would not tell whether a
            // gigabyte had been unpacked and thrown away.
            if (step == "checked") unpacked = QFileInfo::exists(BackupArchive::workFolder("restore") + "/" + path);
        });
        StorageService s(Preferences::instance());
        QVERIFY2(wait(s.backupRestore().restoreBackupSelective(a, sections({qPrintable(section), "stories"}),
                                                               Json::object(), std::nullopt)),
                 qPrintable(s.backupRestore().lastError()));
        QVERIFY(!unpacked);
        QVERIFY(!QFileInfo::exists(docs(path)));
        QCOMPARE(bytesOf(docs("stories/small.json")), QByteArray("{\"s\":1}"));
        QCOMPARE(s.backupRestore().notes(), QStringList{said});
        // The preview names it too, and offers it nowhere.
        const Json p = wait(s.backupPreview().getBackupPreview(a));
        QVERIFY2(dumpJson(p["notes"]).contains(path), qPrintable(dumpJson(p["notes"])));
        // The last part of the path is the file's name. The list of books in the preview must not
        // offer it, though the notes checked just above do name it.
        QVERIFY(!dumpJson(p["knowledgeBooks"]).contains(path.section('/', -1)));
    }

    // Every entry of a chosen section left out for its size is named after the restore, whatever
    // the item selection: the preview offers none of them, so the page's selection (the items it
    // offers) does not choose them. One whose item the selection turned off is not named.
    void leftOutFilesAreNamedWhateverTheItems_data() {
        QTest::addColumn<QStringList>("on");
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QStringList>("said");
        const QString story = "stories/big.json (20.00 MB) is left out: a story may hold at most 20.00 MB.";
        const QString book = "vectorBook/big.txt (64.00 MB) is left out: a knowledge book may hold at most 64.00 MB.";
        // What the page would send for this archive: it can offer only the two small files, so the
        // large ones do not appear in the map at all. A file that is absent from the map still has
        // to be named, unlike one that is set to false.
        const QByteArray page = R"({"stories":{"small:Small":true},"knowledgeBooks":{"small:small.txt":true}})";
        QTest::newRow("the page's selection of the others")
            << QStringList{"stories", "knowledgeBooks"} << page << QStringList{story, book};
        QTest::newRow("no item selection")
            << QStringList{"stories", "knowledgeBooks"} << QByteArray("{}") << QStringList{story, book};
        // The story's item is in the map and turned off, so the user did not want it and no note
        // is needed. The book is not mentioned in the map and is still named.
        QTest::newRow("its item turned off")
            << QStringList{"stories", "knowledgeBooks"}
            << QByteArray(R"({"stories":{"small:Small":true,"big:Big":false},"knowledgeBooks":{"small:small.txt":true}})")
            << QStringList{book};
        // The map is the same as in the first row, but the stories are off. Nothing of that
        // section was asked for, so its large file goes without a note, and the small story does
        // not come either.
        QTest::newRow("its section off") << QStringList{"knowledgeBooks"} << page << QStringList{book};
    }
    void leftOutFilesAreNamedWhateverTheItems() {
        QFETCH(QStringList, on);
        QFETCH(QByteArray, items);
        QFETCH(QStringList, said);
        const QString a = m_dir->filePath("left-out.zip");
        {
            ZipWriter w(a, QString(), QDateTime::currentDateTime());
            const Json index{{"files", Json::array({"stories/small.json", "stories/big.json", "vectorBook/small.txt",
                                                    "vectorBook/big.txt"})}};
            w.addData("index.json", dumpJson(index).toUtf8());
            w.addData("stories/small.json", "{\"id\":\"small\",\"title\":\"Small\"}");
            w.addData("vectorBook/small.txt", "small book");
            // Zeros of sparse files, one over each store's bound.
            for (const auto &[path, size] : {std::pair<QString, qint64>{"stories/big.json", (qint64(20) << 20) + 1},
                                             std::pair<QString, qint64>{"vectorBook/big.txt", (qint64(64) << 20) + 1}}) {
                const QString zeros = m_dir->filePath(QFileInfo(path).fileName() + ".zeros");
                QFile f(zeros);
                QVERIFY(f.open(QIODevice::WriteOnly));
                QVERIFY(f.resize(size));
                f.close();
                w.addFile(path, zeros);
            }
            w.finish();
        }
        Json chosen = Json::object();
        for (const QString &section : on) chosen[section.toStdString()] = true;
        StorageService s(Preferences::instance());
        QVERIFY2(wait(s.backupRestore().restoreBackupSelective(a, chosen, Json::parse(items.toStdString()), std::nullopt)),
                 qPrintable(s.backupRestore().lastError()));
        QCOMPARE(s.backupRestore().notes(), said);
        QCOMPARE(QFileInfo::exists(docs("stories/small.json")), on.contains("stories"));
        QCOMPARE(bytesOf(docs("vectorBook/small.txt")), QByteArray("small book"));
        QVERIFY(!QFileInfo::exists(docs("stories/big.json")));
        QVERIFY(!QFileInfo::exists(docs("vectorBook/big.txt")));
    }

    // The bounds are those of each store's own import.
    void boundsAreTheImports() {
        // Both numbers are constants, so a difference stops the build. The bounds below are found
        // by path at run time and are compared there. An empty result, as for pictures and the
        // database, means that the entry has no bound of its own.
        static_assert(BackupArchive::kMaxStoryBytes == StoryImport::kMaxBytes);
        QCOMPARE(BackupArchive::entryBound("vectorBook/a.txt"), std::optional<qint64>(CardJson::kMaxCardBytes));
        QCOMPARE(BackupArchive::entryBound("vectorBook/a.md"), std::optional<qint64>(CardJson::kMaxCardBytes));
        QCOMPARE(BackupArchive::entryBound("vectorBook/a.txt.vector.json"),
                 std::optional<qint64>(BackupRestoreMerge::kMaxJsonBytes));
        QCOMPARE(BackupArchive::entryBound("stories/s.json"), std::optional<qint64>(StoryImport::kMaxBytes));
        QCOMPARE(BackupArchive::entryBound("eventbooks/e.json"), std::optional<qint64>(OutsideJson::kMaxTextBytes));
        QCOMPARE(BackupArchive::entryBound("chats/c.json"), std::optional<qint64>(BackupRestoreMerge::kMaxJsonBytes));
        QCOMPARE(BackupArchive::entryBound("chats/c/history/h.json"),
                 std::optional<qint64>(BackupRestoreMerge::kMaxJsonBytes));
        QCOMPARE(BackupArchive::entryBound("memories/c.json"), std::optional<qint64>(BackupRestoreMerge::kMaxJsonBytes));
        QCOMPARE(BackupArchive::entryBound("media/a.png"), std::nullopt);
        QCOMPARE(BackupArchive::entryBound("database/kovra_chat.db"), std::nullopt);
    }

    // A book restored into a fresh data folder keeps its group and times; the other local
    // entries stay, books not restored bring none.
    void knowledgeBookGroupsComeWithTheirBooks() {
        StorageService s(Preferences::instance());
        KnowledgeBookStore &books = s.knowledgeBooks();
        for (const char *name : {"a.txt", "b.txt"}) wait(books.createEmptyKnowledgeBook(name));
        wait(books.updateKnowledgeBookMeta("a.txt", QStringLiteral("Group A")));
        wait(books.updateKnowledgeBookMeta("b.txt", QStringLiteral("Group B")));
        // Kept from before the backup, to compare with what comes back. It holds the groups and
        // also the times, which come from the first clock of this case.
        const Json archivedMeta = wait(books.getKnowledgeBooksMeta());
        const QString made = wait(s.backupWriter().createBackup(QString()));
        const QString a = m_dir->filePath("books.zip");
        // The backup is moved out of its own folder before the fixture is set up anew, because the
        // new set-up changes the data folder and what belongs to it.
        QVERIFY(QFile::rename(made, a));

        // A new data folder with a clock more than three years later. If the restore gave the
        // book's entry the present time, it would differ from the archived one, which the same
        // clock would have hidden.
        m_fx.setUp({.clockMicros = 1800000000000000LL, .language = "en"});
        StorageService fresh(Preferences::instance());
        wait(fresh.knowledgeBooks().createEmptyKnowledgeBook("local.txt"));
        wait(fresh.knowledgeBooks().updateKnowledgeBookMeta("local.txt", QStringLiteral("Mine")));
        const Json localEntry = wait(fresh.knowledgeBooks().getKnowledgeBooksMeta())["local.txt"];
        Json items = Json::object();
        // The item key of a book is its id, a colon and the file name. With b turned off, neither
        // its text nor its entry in the metadata may come.
        items["knowledgeBooks"] = Json{{"a:a.txt", true}, {"b:b.txt", false}};
        QVERIFY2(wait(fresh.backupRestore().restoreBackupSelective(a, sections({"knowledgeBooks"}), items, std::nullopt)),
                 qPrintable(fresh.backupRestore().lastError()));
        QVERIFY(QFileInfo::exists(docs("vectorBook/a.txt")));
        QVERIFY(!QFileInfo::exists(docs("vectorBook/b.txt")));
        const Json meta = wait(fresh.knowledgeBooks().getKnowledgeBooksMeta());
        QVERIFY2(meta.contains("a.txt"), qPrintable(dumpJson(meta)));
        JCOMPARE(meta["a.txt"], archivedMeta["a.txt"]);
        JCOMPARE(meta["local.txt"], localEntry);
        QVERIFY(!meta.contains("b.txt"));
        QCOMPARE(fresh.backupRestore().notes(), QStringList());
    }

    // What backups, previews and restores of an earlier run left goes at start, also in the
    // folder earlier versions shared between data folders; another data folder's stays.
    void leftoversGoAtStart() {
        const QString mine = DataRoot::temporaryRoot();
        const QString shared = DataRoot::sharedTemporaryRoot();
        QVERIFY(!shared.isEmpty());
        // The layout the case depends on: the temporary root of this data folder is a direct child
        // of the shared one. Clearing the shared folder must therefore take care not to reach into
        // its children that belong to data folders.
        QCOMPARE(QFileInfo(mine).path(), shared);
        const QString other = shared + "/data-0123456789abcdef";
        for (const QString &root : {mine, shared, other}) {
            // The same six files go into each of the three roots, which is where the count of 6
            // for the untouched one comes from. They stand for the kinds of things a cut-off run
            // leaves: staging, working copy, backup, preview, a folder already set aside and a
            // finished zip.
            put(root + "/restore/index.json", "keys");
            put(root + "/temp_db/backup_kovra_chat.db", "keys");
            put(root + "/backup/database/kovra_chat.db", "keys");
            put(root + "/preview/index.json", "keys");
            put(root + "/restore.discarded-1-1/index.json", "keys");
            put(root + "/kovra_backup_1.zip", "keys");
        }
        QCOMPARE(BackupRecovery::atStart(), QString());
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(QDir(mine).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        // (The shared folder also holds the temporary folders of the earlier cases' data folders.)
        const QStringList sharedLeft = QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // What may stay in the shared folder are folders of data folders, known by the beginning
        // of their names. Any of the six planted names would fail here.
        for (const QString &name : sharedLeft) QVERIFY2(name.startsWith("data-"), qPrintable(name));
        QVERIFY(sharedLeft.contains(QFileInfo(other).fileName()));
        QCOMPARE(filesUnder(other).size(), 6);
        QDir(other).removeRecursively();
    }

    // A work folder left by an earlier run is moved aside and removed at start by one worker
    // only: two removals of one folder each met entries the other had deleted, and both then
    // left the folder itself.
    void workFolderLeftGoesWhole() {
        const QString root = DataRoot::temporaryRoot();
        // Twenty folders of twenty files give a removal of 400 files some length, and ten rounds
        // repeat it. A clash between two workers depends on timing and might not show in a single
        // round.
        for (int round = 0; round < 10; ++round) {
            for (int folder = 0; folder < 20; ++folder)
                for (int file = 0; file < 20; ++file)
                    put(QStringLiteral("%1/restore/chats/%2/%3.json").arg(root).arg(folder).arg(file), "{}");
            QCOMPARE(BackupRecovery::atStart(), QString());
            QThreadPool::globalInstance()->waitForDone();
            const QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(left.join(", "))));
        }
    }

    // New ids follow (timestamp, archived id) whatever order the archive stored the rows in:
    // in order, reversed, equal times with the ids crossing, one row out of place (also after
    // several statements of the copy).
    void messagesComeInTimeOrder_data() {
        QTest::addColumn<QList<int>>("seconds"); // the archived rows' times, in row order
        QTest::newRow("in order") << QList<int>{1, 2, 3, 4};
        QTest::newRow("reversed") << QList<int>{4, 3, 2, 1};
        // Rows 0 to 3 have the times 2, 1, 2, 1. Sorted by time and then by archived id they come
        // out as rows 1, 3, 0, 2, so neither the time alone nor the row order alone gives the
        // right answer.
        QTest::newRow("equal times") << QList<int>{2, 1, 2, 1};
        QTest::newRow("one out of place") << QList<int>{1, 2, 5, 3, 4};
        // Rows 0 to 199 have the times 1 to 200, and row 200 then has the time 70 again. It
        // belongs right after row 69, which has the same time and a smaller id, although the
        // misplaced row turns up only after a long run in good order.
        QList<int> late(200);
        std::iota(late.begin(), late.end(), 1);
        late << 70;
        QTest::newRow("one out of place late") << late;
    }
    void messagesComeInTimeOrder() {
        QFETCH(QList<int>, seconds);
        const QString archived = archivedDatabase([&](SqlConnection &db) {
            db.execute(
                "INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('c', 'T', '2024', '2024', '{}')");
            for (int row = 0; row < seconds.size(); ++row)
                db.execute("INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('c', 'user', ?, ?)",
                           {QStringLiteral("row %1").arg(row),
                            QStringLiteral("2024-01-01T00:00:%1").arg(seconds[row], 3, 10, QChar('0'))});
        });
        QList<int> expected(seconds.size());
        std::iota(expected.begin(), expected.end(), 0);
        // The stable sort keeps rows of equal time in their archived order. That is the rule for
        // the ids, the time first and then the archived id, written independently of the import's
        // SQL.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return seconds[a] < seconds[b]; });
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        QVERIFY(restore(a, sections({"chats"})));
        DbService db;
        auto conn = wait(db.database());
        QStringList got, want;
        for (const SqlRow &row : conn->query("SELECT content FROM messages WHERE chat_id = 'c' ORDER BY id"))
            got << QString::fromStdString(row.at("content").get<std::string>());
        for (int row : expected) want << QStringLiteral("row %1").arg(row);
        QCOMPARE(got, want);
    }

    // A chat named twice by the item map comes once; a failing chat ends the restore with the
    // chats before it kept and none after it written.
    void chatsComeOnceAndStopAtAFailure() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "first", 3);
            addChat(db, "second", 3);
            addChat(db, "third", 3);
            addChat(db, "fourth", 3);
            addRefusedMessage(db, "third");
        });
        refuseMarkedMessagesLocally();
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        // The two keys for "first" differ in the name, so both stay in the map and lead to the
        // same id. The chat must come once, with three messages and not six. "fourth" stands after
        // the failing chat and must not be written.
        QVERIFY(
            !restore(a, sections({"chats"}),
                     J(Q("{'chats':{'first:A':true,'second:B':true,'first:C':true,'third:D':true,'fourth:E':true}}"))));
        DbService db;
        auto conn = wait(db.database());
        const auto counts = conn->query("SELECT chat_id, COUNT(*) AS n FROM messages GROUP BY chat_id ORDER BY chat_id");
        QCOMPARE(int(counts.size()), 2);
        QCOMPARE(counts[0].at("chat_id").get<std::string>(), std::string("first"));
        QCOMPARE(counts[0].at("n").get<qint64>(), qint64(3));
        QCOMPARE(counts[1].at("chat_id").get<std::string>(), std::string("second"));
        QCOMPARE(counts[1].at("n").get<qint64>(), qint64(3));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), qint64(2));
        // Asks the side index and not the table. The count has to agree with the rows that the
        // import wrote, so the index must have been brought up to date with the chat.
        QCOMPARE(DbSideIndexes::liveCount(*conn, "first"), qint64(2)); // one of the three is soft-deleted
    }

    // A write of the event loop while the database worker imports a chat waits for that chat's
    // transaction without holding the event loop up, then lands; the restore goes on whole.
    void eventLoopWriteDuringTheMergeWaitsAndLands() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "first", 40);
            addChat(db, "second", 3);
        });
        // Makes sure that a local database exists. Without one the restore fills a new database,
        // as noLocalDatabase shows, and this case is about merging into a live one.
        wait(DbService().database()); // a local database
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        std::atomic<bool> inside{false}, issued{false}, released{false};
        std::atomic<int> turnsSinceIssued{0};
        QThread *eventLoop = QThread::currentThread();
        SqlConnection::setStatementHook([&, eventLoop](const std::string &sql) {
            // The tests run from left to right, and the exchange is reached only for the right
            // statement on a thread other than the event loop's. It returns the old value, so the
            // first such statement goes on to wait and each later one returns here. The flag
            // therefore also tells the timer that the worker is inside a chat's transaction.
            if (QThread::currentThread() == eventLoop || !sql.starts_with("INSERT INTO message_trigrams_deferring") ||
                inside.exchange(true))
                return;
            // Not a fixed wait: the worker keeps the first chat's transaction open until the
            // event loop has issued its write and turned ten times more (or the patience ends).
            QDeadlineTimer deadline(TestKit::kPatienceMs);
            while (!(issued && turnsSinceIssued >= 10) && !deadline.hasExpired()) QThread::msleep(1);
            // Set while the transaction is still open and just before the worker goes on. A write
            // that finds it true when it lands has come after the hold, which is what the case
            // wants to show.
            released = true;
        });
        bool landed = false, landedAfterTheTransaction = false;
        QString failure;
        // Holds the coroutine outside the timer's callback. The write is started in one turn of
        // the event loop and ends in a later one, so a task local to the callback would be gone
        // before that.
        std::optional<QCoro::Task<>> write;
        QTimer turns;
        turns.setInterval(1);
        // Runs through three phases. Until the worker is inside, it does nothing; on the next turn
        // it issues the write once; after that each turn only counts. The count can grow only
        // while the event loop is free, so reaching ten shows that the waiting write does not
        // block it.
        connect(&turns, &QTimer::timeout, this, [&] {
            if (issued) {
                ++turnsSinceIssued;
                return;
            }
            if (!inside) return;
            issued = true;
            // The references come as parameters and not as captures. The closure is a temporary
            // that dies with this statement, while the coroutine lives on, and its parameters are
            // kept in its own frame. They refer to locals of the case, which outlive it.
            write.emplace([](bool &landed, bool &after, std::atomic<bool> &released, QString &failure) -> QCoro::Task<> {
                try {
                    DbService db;
                    co_await db.chats().saveChatMetaDataFromRecord(Json{{"id", "meanwhile"}, {"title", "Meanwhile"}});
                    // Read directly after the write has come back, with no suspension between, so
                    // it tells the state at the moment of landing.
                    after = released;
                    landed = true;
                } catch (const std::exception &e) {
                    failure = QString::fromUtf8(e.what());
                }
            }(landed, landedAfterTheTransaction, released, failure));
        });
        turns.start();
        const bool ok = restore(a, sections({"chats"}));
        turns.stop();
        // Cleared before the checks, because a failing one returns at once and cleanup() does not
        // reset this hook, which refers to locals of the case.
        SqlConnection::setStatementHook({});
        QVERIFY(ok);
        QVERIFY(issued);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The restore may return before the waiting write has had its turn, so the landing is
        // waited for. The two checks below read values that are set by then.
        QVERIFY(TestKit::waitFor([&] { return landed; }));
        QVERIFY(landedAfterTheTransaction);
        QVERIFY(turnsSinceIssued >= 10);
        DbService db;
        auto conn = wait(db.database());
        QCOMPARE(conn->queryValue("SELECT title FROM chats WHERE id = 'meanwhile'").get<std::string>(),
                 std::string("Meanwhile"));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = 'first'").get<qint64>(), qint64(40));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = 'second'").get<qint64>(), qint64(3));
        QCOMPARE(conn->queryValue("PRAGMA integrity_check").get<std::string>(), std::string("ok"));
    }

    void kvdataChoices_data() {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<int>("rows");
        // Without a map both rows come. A map in which the only item is false brings none, so the
        // row with id 4, which it does not mention, stays out too. Items are chosen by the
        // archived id before the colon.
        QTest::newRow("absent") << Q("{}") << 2;
        QTest::newRow("all false") << Q("{'kvdata':{'5:k':false}}") << 0;
        QTest::newRow("one") << Q("{'kvdata':{'5:k':true}}") << 1;
    }
    void kvdataChoices() {
        QFETCH(QByteArray, items);
        QFETCH(int, rows);
        const QString archived = archivedDatabase([](SqlConnection &db) {
            db.execute("INSERT INTO kvdata (id, chat_id, category, key, value, created_at, updated_at) VALUES "
                       "(4, 'c', 'cat', 'a', 'v', 't', 't'), (5, 'c', 'cat', 'k', 'v', 't', 't')");
        });
        // The database has to exist for the choice to count. With no local database the other
        // tables of the archive come along whole, as noLocalDatabase checks, and the row "all
        // false" would not give 0.
        wait(DbService().database()); // an empty local database
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"kvdata"}), J(items)));
        DbService db;
        QCOMPARE(int(wait(db.database())->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>()), rows);
    }

    void nothingOfTheDatabaseChosen() {
        const QString archived = archivedDatabase([](SqlConnection &db) { addChat(db, "c", 1); });
        StorageService s(Preferences::instance());
        wait(s.database().ensureInitialized());
        // Kept to see whether the restore closes it. The archive holds a database, but only the
        // stories are on, so there is nothing to merge and the connection in use must stay open.
        auto before = wait(s.database().service().database());
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"stories"})));
        QVERIFY(!before->isClosed());
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));
    }

    void noLocalDatabase() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "a", 2);
            addChat(db, "b", 2);
            db.execute(
                "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES ('c','cat','k','v','t','t')");
            db.execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) "
                       "VALUES ('m1', 'r', 'R', 'x', 't', 't', 't')");
            db.execute(
                "INSERT INTO live_pages (id, name, slug, html_code, created_at, updated_at) VALUES ('p','P','p','<p>',1,1)");
            db.execute(
                "INSERT INTO mcp_servers (id, name, url, is_active, created_at, updated_at) VALUES ('s', 'S', 'http://x', 1, 't', 't')");
            // A crafted archive's own trigger and view never reach the local schema.
            db.execute("CREATE TRIGGER evil AFTER INSERT ON chats BEGIN DELETE FROM kvdata; END");
            db.execute("CREATE VIEW evil_view AS SELECT * FROM chats");
        });
        QVERIFY(!QFileInfo::exists(DbService::getDatabasePath()));
        // Only the chats are on and only a is chosen. The choice holds for the chats, so b stays
        // out, while kvdata, moments, live pages and servers come although their sections are off,
        // since there are no local rows they could disturb.
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"chats"}),
                        J(Q("{'chats':{'a:T':true}}"))));
        DbService db;
        auto conn = wait(db.database());
        // The version is that of our own schema. Together with the check for the trigger and the
        // view below, this shows that the new database is built by our code and filled with rows,
        // not made by copying the archived file.
        QCOMPARE(conn->queryValue("PRAGMA user_version").get<qint64>(), qint64(DbService::kSchemaVersion));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM moments").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM live_pages").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM mcp_servers").get<qint64>(), qint64(1));
        QVERIFY(conn->query("SELECT 1 FROM sqlite_master WHERE name IN ('evil', 'evil_view')").empty());
        QCOMPARE(conn->queryValue("PRAGMA integrity_check").get<std::string>(), std::string("ok"));
    }

    void archivedColumnTheLocalTableLacks() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            // In SQL a doubled quote inside a quoted name stands for one quote, so the column is
            // called x"y. Column names of an archive go into statements as text, and one like this
            // would break a statement that did not quote them properly.
            db.execute("ALTER TABLE kvdata ADD COLUMN \"x\"\"y\" TEXT");
            db.execute(
                "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES ('c','cat','k','v','t','t')");
        });
        wait(DbService().database());
        LogCapture::clear();
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"kvdata"})));
        int lines = 0;
        // Adds 1 for each log line that has the words. Exactly one is expected for the one unknown
        // column, and the row still has to arrive without that column's value.
        for (const QString &l : LogCapture::snapshot()) lines += l.contains("is not in the local table");
        QCOMPARE(lines, 1);
        DbService db;
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>(), qint64(1));
    }

    // --- keys ---

    void archivedKeysGoToTheSecureStore() {
        // Three different markers follow three kinds of secrets, so a mix-up would show: 1 is the
        // key of an API config, in the preferences and again inside a chat, 2 is in the headers of
        // a server, and 3 is the access key of the moments.
        Json config = ApiConfigStore::defaultApiConfig();
        config["id"] = "cfg";
        config["apiKey"] = TestKit::markerSecret(1).toStdString();
        const QString archived = archivedDatabase([&](SqlConnection &db) {
            Json data{{"id", "chat"}, {"title", "T"}, {"api", config}};
            db.execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('chat', 'T', 't', 't', ?)",
                       {dumpJson(data)});
            // An archive holds MCP headers in its rows; an id that is no text is passed over.
            const QString headers = QStringLiteral("{\"Authorization\":\"Bearer %1\"}").arg(TestKit::markerSecret(2));
            db.execute("INSERT INTO mcp_servers (id, name, url, headers, is_active, created_at, updated_at) VALUES "
                       "('srv', 'S', 'http://127.0.0.1:9/mcp', ?, 1, 't', 't'), (NULL, 'N', 'http://x', NULL, 0, 't', 't')",
                       {headers});
        });
        const Json prefs{{"api_configs", pref("String", dumpJson(Json::array({config})).toStdString())},
                         {"moments_unsplash_access_key", pref("String", TestKit::markerSecret(3).toStdString())}};
        QVERIFY(restore(archive(prefs, Json::array(), {}, QString(), archived),
                        sections({"apiConfigs", "momentsConfigs", "chats"})));
        StorageService s(Preferences::instance());
        // First the secrets are read back through their stores, which shows that they were not
        // lost. Only then does it mean something that they are not found in plain text further
        // down.
        QVERIFY(wait(s.apiConfigs().getApiConfigs())[0]["apiKey"] == Json(TestKit::markerSecret(1).toStdString()));
        QCOMPARE(wait(s.moments().getMomentsUnsplashAccessKey()), TestKit::markerSecret(3));
        QVERIFY(wait(s.chats().getChatRecord("chat"))["api"]["apiKey"] == Json(TestKit::markerSecret(1).toStdString()));
        const std::vector<Json> servers = wait(s.mcpServers().getAllMcpServers());
        QCOMPARE(int(servers.size()), 1);
        QCOMPARE(QString::fromStdString(servers[0]["id"].get<std::string>()), QStringLiteral("srv"));
        QVERIFY(servers[0]["headers"].get<std::string>().find(TestKit::markerSecret(2).toStdString()) !=
                std::string::npos);
        {
            DbService db;
            // The column is empty although the store has just returned the headers. The secret is
            // therefore joined to the row when it is read and does not lie in the database.
            QVERIFY(wait(db.database())->queryValue("SELECT headers FROM mcp_servers WHERE id = 'srv'").is_null());
        }
        Preferences::instance().flush();
        // The files are searched below, so pending preferences are written and the database is
        // closed first. What was still in memory would escape the search.
        wait(DbService().close());
        QStringList where;
        QVERIFY2(!anyFileHolds(DataRoot::documentsRoot(), "kovra-marker-secret-", &where), qPrintable(where.join(", ")));
        QVERIFY(!bytesOf(Preferences::instance().filePath()).contains("kovra-marker-secret-"));
        // The log counts as well: a restore that wrote an entry or a header into a message would
        // give the key away there.
        for (const QString &line : LogCapture::snapshot()) QVERIFY(!line.contains("kovra-marker-secret-"));
    }
};

// The child of the kill test is this same program, started with a flag. The flag has to lead to
// restoreChild() in place of the tests, since that function makes its own application object and
// its return value becomes the exit code.
KOVRA_TEST_MAIN_AFTER(TestBackupRestore,
                      if (argc > 1 && std::strcmp(argv[1], "--restore-child") == 0) return restoreChild(argc, argv))
#include "tst_backup_restore.moc"
