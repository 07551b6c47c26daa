// The start's check of the database file and keeping a damaged one aside: what counts as
// damage, that the check leaves a file exactly as it was (no -wal or -shm of its own left
// beside it, nothing written), and that keeping aside renames and never deletes.

#include "DbTestUtil.h"
#include "FileBytes.h"
#include "TestKit.h"
#include "platform/DataRoot.h"
#include "services/database/DbHealth.h"
#include "services/database/DbSchema.h"
#include "services/database/DbSideIndexes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

using TestKit::bytesOf;
using TestKit::writeBytes;
using namespace DbTest;

// A WAL database of about 1 MB, closed, so that the file alone holds it.
void makeDatabase(const QString &path) {
    SqlConnectionPtr db = SqlConnection::open(path);
    db->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
    db->execute("CREATE INDEX t_body ON t (body)");
    db->transaction([&] {
        for (int i = 0; i < 2000; ++i)
            db->execute("INSERT INTO t (body) VALUES (?)",
                        {QString(400, QLatin1Char('a' + i % 26)) + QString::number(i)});
    });
    db->close();
}

} // namespace

class TestDbHealth : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    QString file() const { return m_dir->filePath(QStringLiteral("kovra_chat.db")); }
    QStringList entries() const {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // Each shape at both depths: what the readable check finds, and the whole one.
    void findings_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("readableDamaged");
        QTest::addColumn<bool>("wholeDamaged");
        QTest::newRow("whole") << "whole" << false << false;
        QTest::newRow("whole, with a WAL of committed rows") << "wal" << false << false;
        QTest::newRow("missing") << "missing" << false << false;
        QTest::newRow("empty") << "empty" << false << false;
        QTest::newRow("random bytes") << "random" << true << true;
        QTest::newRow("cut to 100,000 bytes") << "cut" << true << true;
        QTest::newRow("cut at a page") << "page" << true << true;
        QTest::newRow("a page near the end overwritten") << "overwritten" << false << true;
    }
    void findings() {
        QFETCH(QString, shape);
        QFETCH(bool, readableDamaged);
        QFETCH(bool, wholeDamaged);
        const QString path = file();
        if (shape != "missing" && shape != "empty" && shape != "random") makeDatabase(path);
        QByteArray bytes = bytesOf(path);
        if (shape == "empty") bytes.clear();
        if (shape == "random") {
            bytes.resize(300000);
            for (char &c : bytes) c = char(std::rand() & 0xff);
        }
        if (shape == "cut") bytes = bytes.left(100000);
        if (shape == "page") bytes = bytes.left(4096 * 24);
        if (shape == "overwritten") bytes.replace(bytes.size() - 4096 * 2, 4096, QByteArray(4096, '\x5a'));
        if (shape != "missing" && shape != "whole" && shape != "wal") QVERIFY(writeBytes(path, bytes));
        if (shape == "wal") {
            // A row committed into the WAL that no checkpoint moved into the file: the two as
            // they were while the connection was open (its close would checkpoint them).
            SqlConnectionPtr db = SqlConnection::openPrivate(path);
            db->execute("PRAGMA journal_mode=WAL");
            db->execute("INSERT INTO t (body) VALUES ('in the wal')");
            const QByteArray main = bytesOf(path);
            const QByteArray log = bytesOf(path + "-wal");
            QVERIFY(!log.isEmpty());
            db->closeBeside();
            QVERIFY(writeBytes(path, main));
            QVERIFY(writeBytes(path + "-wal", log));
            QFile::remove(path + "-shm");
        }
        const QStringList before = entries();
        const QByteArray main = bytesOf(path);
        const QByteArray wal = bytesOf(path + "-wal");

        for (const auto depth : {DbHealth::Depth::Readable, DbHealth::Depth::Whole}) {
            const bool damaged = depth == DbHealth::Depth::Whole ? wholeDamaged : readableDamaged;
            const DbHealth::Finding finding = DbHealth::check(path, depth);
            QCOMPARE(finding.damaged, damaged);
            if (damaged) QVERIFY(!finding.detail.isEmpty());
            // Left exactly as it was: no side file of the check's own, nothing written.
            QCOMPARE(entries(), before);
            QVERIFY(bytesOf(path) == main);
            QVERIFY(bytesOf(path + "-wal") == wal);
        }
    }

    // A file that reads but lacks a table is damaged exactly when opening it does not make the
    // table again (its data is gone): for each table of the schema dropped from a file of each
    // version, the check agrees with what the open then does. Of a version-10 file, the tables
    // whose loss is damage are chats, messages and the four of the moments.
    void damagedExactlyWhenTheOpenCannotMakeTheTable_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("lost"); // the tables whose loss is damage
        const QStringList data{"chats", "messages"};
        const QStringList moments{"moment_comments", "moment_images", "moment_likes", "moments"};
        QTest::newRow("a new file (version 0): every table is made") << 0 << QStringList();
        QTest::newRow("version 1: the upgrade makes the moments") << 1 << data;
        QTest::newRow("version 2") << 2 << data + moments;
        QTest::newRow("version 10") << 10 << data + moments;
        QTest::newRow("a newer version, opened as it is") << 11 << data + moments;
        QTest::newRow("a negative version, upgraded from the start") << -3 << data;
    }
    void damagedExactlyWhenTheOpenCannotMakeTheTable() {
        QFETCH(int, version);
        QFETCH(QStringList, lost);
        TestKit::freshHome();
        const QString path = DbService::getDatabasePath();
        {
            DbService db;
            wait(db.database());
            wait(db.close());
        }
        // Every table an open makes, the full-text ones included (not their shadow tables). A file
        // of an older version holds none of this build's own (its side indexes and their
        // triggers, the replies in progress): they come with its first open here.
        QStringList tables;
        {
            SqlConnectionPtr db = SqlConnection::openPrivate(path);
            if (version < DbSchema::kSchemaVersion) {
                DbSideIndexes::drop(*db);
                db->execute("DROP TABLE replies_in_progress");
            }
            for (const SqlRow &row : db->query("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN "
                                               "('table', 'virtual') AND name NOT LIKE 'sqlite%' ORDER BY name"))
                tables << QString::fromStdString(row["name"].get<std::string>());
            db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
            db->closeBeside();
        }
        const QByteArray made = bytesOf(path);
        QVERIFY2(tables.size() >= 10, qPrintable(tables.join(", ")));
        QStringList damagedOnes;
        for (const QString &table : tables) {
            for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(path + suffix);
            QVERIFY(writeBytes(path, made));
            bool ok = false;
            const QString out = cli(
                path, QStringLiteral("DROP TABLE %1; PRAGMA user_version = %2;").arg(table).arg(version), &ok);
            QVERIFY2(ok, qPrintable(out));
            const DbHealth::Finding readable = DbHealth::check(path, DbHealth::Depth::Readable);
            const DbHealth::Finding whole = DbHealth::check(path, DbHealth::Depth::Whole);
            QCOMPARE(whole.damaged, readable.damaged);
            QCOMPARE(whole.missingTables, readable.missingTables);
            // What the open does without the table.
            bool opened = true;
            bool madeAgain = false;
            {
                DbService db;
                try {
                    SqlConnectionPtr conn = wait(db.database());
                    madeAgain = !conn->query("SELECT name FROM sqlite_master WHERE name = ?", {table}).empty();
                } catch (const std::exception &) {
                    opened = false;
                }
                wait(db.close());
                closeShared();
            }
            const QString what = QStringLiteral("%1 dropped at version %2: the open %3, the check says %4")
                                     .arg(table)
                                     .arg(version)
                                     .arg(!opened     ? "fails"
                                          : madeAgain ? "makes it again"
                                                      : "leaves it missing")
                                     .arg(whole.damaged ? whole.detail : "whole");
            QVERIFY2(whole.damaged == !(opened && madeAgain), qPrintable(what));
            if (whole.damaged) {
                QCOMPARE(whole.missingTables, QStringList{table});
                QVERIFY2(whole.detail.contains(table), qPrintable(whole.detail));
                damagedOnes << table;
            }
        }
        QCOMPARE(damagedOnes, lost);
        QStringList named = DbSchema::tablesNotMadeOnOpen(version);
        named.sort();
        QCOMPARE(named, lost);
    }

    // Files the open upgrades or makes whole are not damaged, whatever tables they lack: an
    // empty file, one of version 0 with another table, the older versions' own files.
    void olderAndNewFilesAreWhole_data() {
        QTest::addColumn<QString>("shape"); // a script of the schema tests, or a shape
        QTest::newRow("empty") << "empty";
        QTest::newRow("version 0 with another table") << "other";
        QTest::newRow("version 1") << "v1.sql";
        QTest::newRow("version 4 with an FTS4 table") << "v4_fts4.sql";
        QTest::newRow("version 7") << "v7.sql";
        QTest::newRow("version 9") << "v9.sql";
    }
    void olderAndNewFilesAreWhole() {
        QFETCH(QString, shape);
        TestKit::freshHome();
        const QString path = DbService::getDatabasePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (shape == "empty") {
            QVERIFY(writeBytes(path, QByteArray()));
        } else if (shape == "other") {
            makeDatabase(path);
        } else {
            // From version 2 on a file holds the moments' other tables (the upgrade to version 2
            // made them with the moments; the schema tests' scripts leave them out).
            const QString children =
                shape == "v1.sql"
                    ? QString()
                    : QStringLiteral("CREATE TABLE moment_images (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT "
                                     "NOT NULL, image_url TEXT NOT NULL, image_order INTEGER DEFAULT 0, created_at TEXT "
                                     "NOT NULL);"
                                     "CREATE TABLE moment_likes (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT "
                                     "NOT NULL, user_name TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE(moment_id, "
                                     "user_name));"
                                     "CREATE TABLE moment_comments (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id "
                                     "TEXT NOT NULL, user_name TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT "
                                     "NOT NULL);");
            bool ok = false;
            const QString out = cli(path, scriptText(shape) + children, &ok);
            QVERIFY2(ok, qPrintable(out));
        }
        for (const auto depth : {DbHealth::Depth::Readable, DbHealth::Depth::Whole}) {
            const DbHealth::Finding finding = DbHealth::check(path, depth);
            QVERIFY2(!finding.damaged, qPrintable(finding.detail));
            QCOMPARE(finding.missingTables, QStringList());
        }
        // And the open makes them whole.
        DbService db;
        SqlConnectionPtr conn = wait(db.database());
        for (const char *table : {"chats", "messages", "moments", "moment_images", "moment_likes", "moment_comments"})
            QVERIFY2(!conn->query("SELECT name FROM sqlite_master WHERE name = ?", {table}).empty(), table);
        wait(db.close());
        QVERIFY(!DbHealth::check(path).damaged);
    }

    // The file and its side files go beside themselves under the time, nothing deleted; a
    // name that any of the three would take gets a number.
    void keepAsideRenames() {
        const QString path = file();
        QVERIFY(writeBytes(path, "damaged"));
        QVERIFY(writeBytes(path + "-wal", "wal"));
        QVERIFY(writeBytes(path + "-shm", "shm"));
        const QDateTime when(QDate(2024, 3, 5), QTime(9, 7, 0));
        const QString kept = DbHealth::keepAside(path, when);
        QCOMPARE(kept, path + ".damaged-20240305-090700");
        QVERIFY(bytesOf(kept) == "damaged");
        QVERIFY(bytesOf(kept + "-wal") == "wal");
        QVERIFY(bytesOf(kept + "-shm") == "shm");
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo::exists(path + "-wal") && !QFileInfo::exists(path + "-shm"));

        QVERIFY(writeBytes(path, "second"));
        const QString again = DbHealth::keepAside(path, when);
        QCOMPARE(again, path + ".damaged-20240305-090700-2");
        QVERIFY(bytesOf(again) == "second");
        QVERIFY(bytesOf(kept) == "damaged");
        QCOMPARE(entries().size(), 4);

        // Only the -wal's new name is held (by a folder): all three take the next number.
        QVERIFY(writeBytes(path, "third"));
        QVERIFY(writeBytes(path + "-wal", "third wal"));
        const QDateTime later(QDate(2024, 3, 5), QTime(9, 8, 0));
        QVERIFY(QDir().mkpath(path + ".damaged-20240305-090800-wal/inside"));
        const QString third = DbHealth::keepAside(path, later);
        QCOMPARE(third, path + ".damaged-20240305-090800-2");
        QVERIFY(bytesOf(third + "-wal") == "third wal");
    }
};

KOVRA_TEST_MAIN(TestDbHealth)
#include "tst_db_health.moc"
