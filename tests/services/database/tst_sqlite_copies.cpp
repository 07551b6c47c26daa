// Copies of a database: the online backup in steps, the read-only connection for files
// from outside, both outside the registry, and rows copied between two connections.

#include "DbTestUtil.h"
#include "TestKit.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/Sqlite.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <sqlite3.h>

using namespace DbTest;

namespace {

// Moves data between database files, with a live database of 2,000 rows at one end. init() opens
// live.db through the registry as m_db; a test then steps a backup out of it, opens a file
// read-only, or builds a source file and pulls its rows in with copyRows(), which is called on the
// destination and given the source. Source files are written by a private connection and then
// opened again read-only. cleanup() closes just m_db, so other connections are left to the test
// that opened them.
qint64 count(SqlConnection &db, const char *sql) { return db.queryValue(sql).get<qint64>(); }

} // namespace

class TestSqliteCopies : public QObject {
    Q_OBJECT
    QString m_home;
    SqlConnectionPtr m_db;

    // A database of its own made by the script, opened as the restore opens an archive's copy.
    SqlConnectionPtr archiveOf(const char *script) {
        // Each call reuses this path, so an earlier archive must be closed before the next is
        // made.
        const QString path = m_home + "/archive.db";
        QFile::remove(path);
        {
            auto writer = SqlConnection::openPrivate(path);
            writer->executeScript(script);
        }
        return SqlConnection::openReadOnly(path);
    }

private slots:
    void init() {
        m_home = TestKit::freshHome();
        m_db = SqlConnection::open(m_home + "/live.db");
        m_db->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
        // 400,000 characters in one commit: the backup test needs a copy that is still unfinished
        // after more than three calls of step(20).
        m_db->transaction([&] {
            for (int i = 0; i < 2000; ++i)
                m_db->execute("INSERT INTO t (v) VALUES (?)", {QString(200, QChar('a' + i % 26))});
        });
    }
    void cleanup() {
        if (m_db) m_db->close();
        m_db.reset();
    }

    // Writes through the same connection between steps reach the copy; another connection's
    // uncommitted write does not.
    void backupInSteps() {
        // A raw SQLite handle, because the registry would hand back m_db for the same path. BEGIN
        // IMMEDIATE gives it the write lock along with the uncommitted row.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open((m_home + "/live.db").toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('uncommitted');", nullptr, nullptr,
                              nullptr),
                 SQLITE_OK);
        auto copy = m_db->backupTo(m_home + "/copy.db");
        int steps = 0;
        while (!copy->step(20)) {
            if (++steps == 3) {
                // The other connection must let go of the write lock first, or it would hold up
                // the insert through m_db. Three steps have already copied part of the file by
                // now.
                sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
                m_db->execute("INSERT INTO t (v) VALUES ('between steps')");
            }
        }
        QVERIFY(steps > 3);
        sqlite3_close(other);
        QVERIFY(!SqlConnection::isOpen(m_home + "/copy.db"));

        auto db = SqlConnection::openPrivate(m_home + "/copy.db");
        QCOMPARE(text(db->queryValue("PRAGMA integrity_check")), QStringLiteral("ok"));
        QCOMPARE(count(*db, "SELECT COUNT(*) FROM t"), qint64(2001));
        QCOMPARE(count(*db, "SELECT COUNT(*) FROM t WHERE v = 'between steps'"), qint64(1));
        QCOMPARE(count(*db, "SELECT COUNT(*) FROM t WHERE v = 'uncommitted'"), qint64(0));
        db->close();
    }

    void readOnlyConnectionWritesNothing() {
        m_db->executeScript("CREATE TABLE log (x TEXT);"
                            "CREATE VIEW v AS SELECT v FROM t;"
                            "CREATE TRIGGER tr AFTER UPDATE ON t BEGIN INSERT INTO log VALUES ('fired'); END;");
        // Closing the last connection moves the WAL into the file and removes it, so the bytes and
        // the list of files taken next are a settled starting point.
        m_db->close();
        m_db.reset();
        const QString path = m_home + "/live.db";
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        const QStringList filesBefore = QDir(m_home).entryList(QDir::Files);
        auto db = SqlConnection::openReadOnly(path);
        QVERIFY(!SqlConnection::isOpen(path));
        QCOMPARE(count(*db, "SELECT COUNT(*) FROM t"), qint64(2000));
        for (const char *sql : {"INSERT INTO t (v) VALUES ('x')", "UPDATE t SET v = 'y'", "CREATE TABLE z (a)",
                                "PRAGMA user_version = 5", "SELECT load_extension('x')"}) {
            bool failed = false;
            try {
                db->query(sql);
            } catch (const SqlError &) {
                failed = true;
            }
            QVERIFY2(failed, sql);
        }
        bool viewFailed = false;
        try {
            // The view does nothing but read t, and t itself was read above, yet this must fail: a
            // view stored in the file is not run.
            db->query("SELECT * FROM v");
        } catch (const SqlError &) {
            viewFailed = true;
        }
        QVERIFY(viewFailed);
        db->close();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(m_home).entryList(QDir::Files), filesBefore);
    }

    void readOnlyOpenOfAMissingFileFails() {
        bool failed = false;
        try {
            SqlConnection::openReadOnly(m_home + "/none.db");
        } catch (const SqlError &) {
            failed = true;
        }
        QVERIFY(failed);
        // A plain SQLite open creates a missing file; this one must not leave an empty database
        // behind.
        QVERIFY(!QFileInfo::exists(m_home + "/none.db"));
    }

    // Every kind of value arrives as stored: the same type and the same bytes.
    void copyRowsKeepsValuesExact() {
        // These are values that a detour through text or doubles could change: the largest 64-bit
        // integer, reals near both ends of the range, a text with a zero byte, and NULL, '' and
        // x'', which must stay three different things. The column v has no declared type on either
        // side, so SQLite converts nothing on insert.
        auto source = archiveOf("CREATE TABLE src (ts TEXT, v);"
                                "INSERT INTO src VALUES ('1', 9223372036854775807), ('2', -0.1), ('3', 1e308),"
                                "('4', 'text with a ' || char(0) || ' inside'), ('5', x'00ff10'), ('6', NULL), ('7', ''),"
                                "('8', '汉字 and \"quotes\"'), ('9', 4.9e-324), ('a', x'');");
        m_db->execute("CREATE TABLE dst (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, v)");
        const qint64 copied = m_db->copyRows(*source, "SELECT ts, v FROM src ORDER BY ts", {}, "dst", {"ts", "v"});
        QCOMPARE(copied, qint64(10));
        // typeof() tells the kinds apart and quote() shows the value; hex() is needed as well
        // because quote() cuts a text at its first zero byte.
        const auto want = source->query(
            "SELECT ts, typeof(v) AS kind, quote(v) AS bytes, hex(v) AS raw FROM src ORDER BY ts");
        const auto got = m_db->query(
            "SELECT ts, typeof(v) AS kind, quote(v) AS bytes, hex(v) AS raw FROM dst ORDER BY ts");
        QCOMPARE(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            QCOMPARE(QString::fromStdString(got[i].dump()), QString::fromStdString(want[i].dump()));
        // 12 bytes before the zero byte, the byte itself and 7 after it make 20. Without the cast,
        // length() would stop at the zero byte and give 12.
        QCOMPARE(count(*m_db, "SELECT length(CAST(v AS BLOB)) FROM dst WHERE ts = '4'"), qint64(20));
        QCOMPARE(count(*m_db, "SELECT v = -0.1 FROM dst WHERE ts = '2'"), qint64(1));
        source->close();
    }

    // New ids in the select's order, across the boundaries of the statements that carry
    // several rows; the destination's triggers see every row.
    void copyRowsInOrder_data() {
        QTest::addColumn<int>("rows");
        const int n = SqlConnection::kCopyRowsPerStatement;
        // One row in three is copied, so 3 * n - 3, 3 * n and 3 * n + 3 source rows give n - 1, n
        // and n + 1 copied ones, just around a full statement; 6 * n + 9 gives two full ones and
        // three rows over.
        for (int rows : {0, 1, 3 * n - 3, 3 * n, 3 * n + 3, 6 * n + 9})
            QTest::newRow(qPrintable(QString::number(rows))) << rows;
    }
    void copyRowsInOrder() {
        QFETCH(int, rows);
        const QString path = m_home + "/archive.db";
        QFile::remove(path);
        {
            auto writer = SqlConnection::openPrivate(path);
            writer->execute("CREATE TABLE src (id INTEGER PRIMARY KEY, chat TEXT, ts INTEGER, body TEXT)");
            writer->transaction([&] {
                for (int i = 0; i < rows; ++i) // newest first, another chat's rows between
                    writer->execute("INSERT INTO src (chat, ts, body) VALUES (?, ?, ?)",
                                    {i % 3 ? "other" : "c", qint64(1000 - i), QStringLiteral("row %1").arg(1000 - i)});
            });
        }
        auto source = SqlConnection::openReadOnly(path);
        // The trigger adds one for each inserted row, so a statement that carries several rows
        // still has to count them all in seen.
        m_db->executeScript("CREATE TABLE dst (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER, body TEXT);"
                            "CREATE TABLE seen (n INTEGER); INSERT INTO seen VALUES (0);"
                            "CREATE TRIGGER dst_ai AFTER INSERT ON dst BEGIN UPDATE seen SET n = n + 1; END;");
        qint64 copied = -1;
        m_db->transaction([&] {
            copied = m_db->copyRows(*source, "SELECT ts, body FROM src WHERE chat = ? ORDER BY ts", {"c"}, "dst",
                                    {"ts", "body"});
        });
        // Rows 0, 3, 6 and so on belong to chat c, which is a third rounded up: 4 rows give (4 +
        // 2) / 3 = 2.
        const qint64 expected = (rows + 2) / 3;
        QCOMPARE(copied, expected);
        QCOMPARE(count(*m_db, "SELECT n FROM seen"), expected);
        const auto got = m_db->query("SELECT id, ts, body FROM dst ORDER BY id");
        QCOMPARE(qint64(got.size()), expected);
        // The source was filled with falling times, so rising times here show that the select's
        // order decided the new ids. The body names its own time, which shows that columns stayed
        // with their row.
        for (size_t i = 1; i < got.size(); ++i) QVERIFY(got[i]["ts"].get<qint64>() > got[i - 1]["ts"].get<qint64>());
        for (const auto &row : got) QCOMPARE(text(row["body"]), QStringLiteral("row %1").arg(row["ts"].get<qint64>()));
        source->close();
    }

    // With an ascending column the copy gives up (-1) at the first value that sorts before the
    // one before it, in SQLite's order: NULL, numbers by value, texts, blobs, bytes compared.
    void copyRowsAscendingColumn_data() {
        QTest::addColumn<QString>("values");
        QTest::addColumn<qint64>("result");
        QTest::newRow("equal and rising") << "(1), (2), (2), (3)" << qint64(4);
        // 2 and 2.0 count as equal, so the step from integer to real is no fall.
        QTest::newRow("integer after real") << "(1.5), (2), (2.0), (9223372036854775807)" << qint64(4);
        QTest::newRow("real before integer") << "(2), (1.5)" << qint64(-1);
        QTest::newRow("kinds in order") << "(NULL), (NULL), (-5), ('a'), (x'00')" << qint64(5);
        QTest::newRow("text before number") << "('a'), (1)" << qint64(-1);
        QTest::newRow("number before null") << "(1), (NULL)" << qint64(-1);
        QTest::newRow("texts by bytes") << "('a'), ('b'), ('ba'), ('bb')" << qint64(4);
        QTest::newRow("shorter text") << "('ba'), ('b')" << qint64(-1);
        QTest::newRow("late") << "(1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), (0)" << qint64(-1);
    }
    void copyRowsAscendingColumn() {
        QFETCH(QString, values);
        QFETCH(qint64, result);
        // The literals keep their kinds because v has no declared type. The string behind c_str()
        // lives to the end of this statement, long enough for archiveOf() to run the script.
        auto source = archiveOf(QStringLiteral("CREATE TABLE src (id INTEGER PRIMARY KEY, v, w TEXT);"
                                               "INSERT INTO src (v) VALUES %1; UPDATE src SET w = 'w' || id;")
                                    .arg(values)
                                    .toStdString()
                                    .c_str());
        m_db->execute("CREATE TABLE dst (id INTEGER PRIMARY KEY, w TEXT, v)");
        // The final 1 picks the ascending column, counted from 0, so v is checked and not w.
        QCOMPARE(m_db->copyRows(*source, "SELECT w, v FROM src ORDER BY id", {}, "dst", {"w", "v"}, 1), result);
        source->close();
    }

    // A failing row fails the copy and, inside a transaction, nothing of it stays; a select
    // of another width than the names is refused before anything is written; names are
    // quoted identifiers.
    void copyRowsFailures() {
        // Row 140 of 150 has a NULL that dst refuses, so the copy fails well after its first row.
        auto source = archiveOf("CREATE TABLE src (ts INTEGER, v TEXT);"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
                                "INSERT INTO src SELECT i, CASE WHEN i = 140 THEN NULL ELSE 'v' || i END FROM n;");
        m_db->execute("CREATE TABLE dst (id INTEGER PRIMARY KEY, ts INTEGER, \"x\"\"y\" TEXT NOT NULL)");
        // The column's real name is x"y; SQL needs its quote doubled, and copyRows() has to do
        // that itself.
        const std::vector<std::string> names{"ts", "x\"y"};
        auto fails = [&](const std::function<void()> &body) {
            try {
                body();
            } catch (const SqlError &) {
                return true;
            }
            return false;
        };
        QVERIFY(fails([&] {
            m_db->transaction([&] { m_db->copyRows(*source, "SELECT ts, v FROM src ORDER BY ts", {}, "dst", names); });
        }));
        QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM dst"), qint64(0));
        QVERIFY(!m_db->inTransaction());
        QVERIFY(fails([&] { m_db->copyRows(*source, "SELECT ts FROM src", {}, "dst", names); }));
        QVERIFY(fails([&] { m_db->copyRows(*m_db, "SELECT ts, v FROM dst", {}, "dst", names); }));
        QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM dst"), qint64(0));

        QCOMPARE(m_db->copyRows(*source, "SELECT ts, v FROM src WHERE v IS NOT NULL", {}, "dst", names), qint64(149));
        QCOMPARE(text(m_db->queryValue("SELECT \"x\"\"y\" FROM dst WHERE ts = 150")), QStringLiteral("v150"));
        source->close();
    }

    void sideIndexesDrop() {
        m_db->executeScript("CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, role TEXT, content TEXT, "
                            "is_deleted INTEGER DEFAULT 0)");
        DbSideIndexes::ensure(*m_db);
        // In GLOB the underscore is an ordinary character, so the table messages itself does not
        // match. In LIKE it would, and the count after the drop could not reach 0.
        QVERIFY(count(*m_db, "SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'message_*'") > 0);
        DbSideIndexes::drop(*m_db);
        QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'message_*'"), qint64(0));
        // A trigger left on messages that wrote to a dropped table would make this insert fail.
        m_db->execute("INSERT INTO messages (chat_id, role, content) VALUES ('c', 'user', 'still works')");
    }
};

KOVRA_TEST_MAIN(TestSqliteCopies)
#include "tst_sqlite_copies.moc"
