// Copies of a database: the online backup in steps and the read-only connection for files
// from outside, both outside the registry.

#include "DbTestUtil.h"
#include "TestKit.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/Sqlite.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

using namespace DbTest;

namespace {

qint64 count(SqlConnection &db, const char *sql) { return db.queryValue(sql).get<qint64>(); }

} // namespace

class TestSqliteCopies : public QObject {
    Q_OBJECT
    QString m_home;
    SqlConnectionPtr m_db;

private slots:
    void init() {
        m_home = TestKit::freshHome();
        m_db = SqlConnection::open(m_home + "/live.db");
        m_db->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
        m_db->transaction([&] {
            for (int i = 0; i < 2000; ++i) m_db->execute("INSERT INTO t (v) VALUES (?)", {QString(200, QChar('a' + i % 26))});
        });
    }
    void cleanup() {
        if (m_db) m_db->close();
        m_db.reset();
    }

    // Writes through the same connection between steps reach the copy; another connection's
    // uncommitted write does not.
    void backupInSteps() {
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open((m_home + "/live.db").toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('uncommitted');", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        auto copy = m_db->backupTo(m_home + "/copy.db");
        int steps = 0;
        while (!copy->step(20)) {
            if (++steps == 3) {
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
        QVERIFY(!QFileInfo::exists(m_home + "/none.db"));
    }

    void sideIndexesDrop() {
        m_db->executeScript("CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, role TEXT, content TEXT, "
                            "is_deleted INTEGER DEFAULT 0)");
        DbSideIndexes::ensure(*m_db);
        QVERIFY(count(*m_db, "SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'message_*'") > 0);
        DbSideIndexes::drop(*m_db);
        QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'message_*'"), qint64(0));
        m_db->execute("INSERT INTO messages (chat_id, role, content) VALUES ('c', 'user', 'still works')");
    }
};

KOVRA_TEST_MAIN(TestSqliteCopies)
#include "tst_sqlite_copies.moc"
