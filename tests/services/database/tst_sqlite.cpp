// The SQLite layer: bound values, transactions and savepoints, batches, the registry and
// the closed state.

#include "DbTestUtil.h"
#include "TestKit.h"
#include "platform/DataRoot.h"
#include "services/database/Sqlite.h"

#include <QFileInfo>

using namespace DbTest;

// Checks the database layer against a real file. init() makes a fresh home, opens layer.db through
// the connection registry and creates the table t; the tests then work through m_db, so no rows
// pass from one to the next. A closed connection cannot be used again, so a test that closes m_db
// and goes on puts the newly opened one into m_db, where cleanup() finds it. The checkpoint tests
// depend on the event loop: one waits for it to run, the other never lets it.
class TestSqlite : public QObject {
    Q_OBJECT
    QString m_path;
    SqlConnectionPtr m_db;

private slots:
    void init() {
        m_path = TestKit::freshHome() + "/layer.db";
        m_db = SqlConnection::open(m_path);
        m_db->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    }
    void cleanup() {
        // The hook and the bound are set on the class, not on one connection, so a value left
        // behind would act on the next test too.
        SqlConnection::setStatementHook({});
        SqlConnection::setWalPageBound(0);
        if (m_db) m_db->close();
        m_db.reset();
    }

    void valuesAreBoundNotSpliced() {
        // Spliced into the statement, the quote and bracket would end the INSERT and the rest
        // would drop the table.
        const QString hostile = "x'); DROP TABLE t; --";
        const qint64 id = m_db->insert("INSERT INTO t (v) VALUES (?)", {hostile});
        QCOMPARE(text(m_db->queryValue("SELECT v FROM t WHERE id = ?", {id})), hostile);
        QCOMPARE(m_db->queryValue("SELECT count(*) FROM t").get<qint64>(), 1);
    }

    void valueKinds_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("type");
        QTest::newRow("null") << "null"
                              << "null";
        QTest::newRow("true") << "true"
                              << "integer";
        QTest::newRow("integer") << "42"
                                 << "integer";
        // A whole value written with a decimal point has to stay real, not turn into the integer
        // 100.
        QTest::newRow("real") << "100.0"
                              << "real";
        QTest::newRow("text") << "\"a\""
                              << "text";
        QTest::newRow("object") << "{\"a\":1}"
                                << "text";
    }
    void valueKinds() {
        QFETCH(QString, json);
        QFETCH(QString, type);
        const Json value = *parseJson(json);
        QCOMPARE(text(m_db->queryValue("SELECT typeof(?)", {SqlValue::fromJson(value)})), type);
        if (value.is_object()) QCOMPARE(text(m_db->queryValue("SELECT ?", {SqlValue::fromJson(value)})), json);
    }

    // Row by row, the values query() gives; a body that throws leaves the statement reset,
    // so the next read starts from the first row again.
    void forEachRowSeesWhatQueryGives() {
        m_db->execute("INSERT INTO t (v) VALUES ('a'), (NULL), ('名字')");
        m_db->execute("INSERT INTO t (v) VALUES (CAST(x'00ff' AS BLOB))");
        // The third column has no alias, so SQLite names it after its expression and the row's key
        // below is "2.5".
        const std::string sql = "SELECT id, v, 2.5 FROM t WHERE id > ? ORDER BY id";
        const std::vector<SqlRow> rows = m_db->query(sql, {0});
        auto read = [&] {
            std::vector<std::vector<Json>> out;
            m_db->forEachRow(sql, {0}, [&](sqlite3_stmt *stmt) {
                out.push_back({SqlConnection::columnValue(stmt, 0), SqlConnection::columnValue(stmt, 1),
                               SqlConnection::columnValue(stmt, 2)});
            });
            return out;
        };
        const auto seen = read();
        QCOMPARE(seen.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            QVERIFY(seen[i][0] == rows[i].at("id"));
            QVERIFY(seen[i][1] == rows[i].at("v"));
            QVERIFY(seen[i][2] == rows[i].at("2.5"));
        }
        int calls = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_db->forEachRow(sql, {0}, [&](sqlite3_stmt *) {
            if (++calls == 2) throw std::runtime_error("stop");
        }));
        QCOMPARE(read().size(), rows.size());
        QVERIFY_THROWS_EXCEPTION(SqlError, m_db->forEachRow("SELECT * FROM missing", {}, [](sqlite3_stmt *) {}));
    }

    // SQLite itself would read a missing value as NULL, so the layer has to refuse both too few
    // and too many.
    void wrongValueCountFails() {
        QVERIFY_THROWS_EXCEPTION(SqlError, m_db->execute("INSERT INTO t (v) VALUES (?)", {}));
        QVERIFY_THROWS_EXCEPTION(SqlError, m_db->execute("INSERT INTO t (v) VALUES (?)", {"a", "b"}));
    }

    void failedTransactionRollsBack() {
        try {
            m_db->transaction([&] {
                // This insert succeeds first, so the count of 0 below shows that it was undone.
                m_db->execute("INSERT INTO t (v) VALUES ('a')");
                m_db->execute("INSERT INTO nowhere VALUES (1)");
            });
            QFAIL("no error");
        } catch (const SqlError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains("no such table"));
        }
        QVERIFY(!m_db->inTransaction());
        QCOMPARE(m_db->queryValue("SELECT count(*) FROM t").get<qint64>(), 0);
    }

    void nestedBlockRollsBackAlone() {
        m_db->transaction([&] {
            m_db->execute("INSERT INTO t (v) VALUES ('outer')");
            // The inner exception is caught inside the outer body. If it went further, the outer
            // block would roll back as well and 'outer' would be lost.
            try {
                m_db->transaction([&] {
                    m_db->execute("INSERT INTO t (v) VALUES ('inner')");
                    throw std::runtime_error("inner fails");
                });
            } catch (const std::runtime_error &) {
            }
            QVERIFY(m_db->inTransaction());
        });
        QCOMPARE(text(m_db->queryValue("SELECT group_concat(v) FROM t")), QStringLiteral("outer"));
    }

    void batchIsOneUnit() {
        SqlBatch batch;
        batch.add("INSERT INTO t (v) VALUES (?)", {"a"});
        batch.add("INSERT INTO t (v) VALUES (?)", {"b"});
        m_db->commitBatch(batch);
        QCOMPARE(m_db->queryValue("SELECT count(*) FROM t").get<qint64>(), 2);
        SqlBatch failing;
        failing.add("INSERT INTO t (v) VALUES (?)", {"c"});
        // The first batch gave id 1 to 'a', so this statement breaks the primary key after 'c'
        // went in; the count stays 2 because 'c' is undone with it.
        failing.add("INSERT INTO t (id, v) VALUES (1, 'dup')");
        QVERIFY_THROWS_EXCEPTION(SqlError, m_db->commitBatch(failing));
        QCOMPARE(m_db->queryValue("SELECT count(*) FROM t").get<qint64>(), 2);
    }

    void registryHandsOutOneConnection() {
        auto again = SqlConnection::open(m_path);
        QCOMPARE(again.get(), m_db.get());
        QVERIFY(SqlConnection::isOpen(m_path));
        m_db->close();
        QVERIFY(!SqlConnection::isOpen(m_path));
        try {
            again->query("SELECT 1");
            QFAIL("no error");
        } catch (const SqlError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("database is closed"));
        }
        QVERIFY_THROWS_EXCEPTION(SqlError, again->transaction([] {}));
        again->close(); // a second close does nothing
        auto fresh = SqlConnection::open(m_path);
        // again still owns the closed connection, so the new one cannot have been given the same
        // address.
        QVERIFY(fresh.get() != again.get());
        QCOMPARE(fresh->queryValue("SELECT count(*) FROM t").get<qint64>(), 0);
        m_db = fresh;
    }

    void closeInsideTransactionIsRefused() {
        m_db->transaction([&] { QVERIFY_THROWS_EXCEPTION(SqlError, m_db->close()); });
        QVERIFY(!m_db->isClosed());
    }

    // Rows of 16,000 characters, one commit each: more pages than SQLite's own checkpoint
    // (1,000 pages) would let the WAL hold.
    void writeRows(int count, int from) {
        // The letter follows from the id, for example 'b' for id 27, so a reader can work out the
        // expected text. Ranges must not overlap, as id is the primary key.
        for (int i = from; i < from + count; ++i)
            m_db->insert("INSERT INTO t (id, v) VALUES (?, ?)", {qint64(i), std::string(16000, char('a' + i % 26))});
    }
    void rowsIntactAfterReopen(int count) {
        // Expects ids 0 to count - 1 as writeRows() makes them. Of 300 rows it compares 0, 150 and
        // 299 in full and just counts the others.
        m_db->close();
        m_db = SqlConnection::open(m_path);
        QCOMPARE(m_db->queryValue("SELECT count(*) FROM t").get<qint64>(), count);
        for (int i : {0, count / 2, count - 1})
            QCOMPARE(text(m_db->queryValue("SELECT v FROM t WHERE id = ?", {qint64(i)})),
                     QString(16000, QChar('a' + i % 26)));
    }

    void walCheckpointedWhenWritesPause() {
        const qint64 fileBefore = QFileInfo(m_path).size();
        writeRows(300, 0);
        // The commits left the rows in the WAL: no checkpoint ran inside them.
        QVERIFY2(m_db->pendingWalPages() > 1000, qPrintable(QString::number(m_db->pendingWalPages())));
        // In WAL mode a commit does not touch the main file, so an unchanged size means nothing
        // was moved yet. This has to be checked before the wait below, which runs the event loop.
        QCOMPARE(QFileInfo(m_path).size(), fileBefore);
        QVERIFY(m_db->idleCheckpointPending());
        QTRY_COMPARE_WITH_TIMEOUT(m_db->pendingWalPages(), 0, TestKit::kPatienceMs);
        QVERIFY(!m_db->idleCheckpointPending());
        QVERIFY(QFileInfo(m_path).size() > 300 * 16000);
        rowsIntactAfterReopen(300);
    }

    void walCheckpointedInlinePastTheBound() {
        SqlConnection::setWalPageBound(100);
        int most = 0;
        // Rows go in one at a time so that the WAL is measured after each commit. The commit that
        // passes the bound may overshoot it by its own pages, hence the allowance of 20.
        for (int i = 0; i < 120; ++i) {
            writeRows(1, i);
            most = std::max(most, m_db->pendingWalPages());
        }
        // No event loop ran: the commits that passed the bound checkpointed.
        QVERIFY2(most < 100 + 20, qPrintable(QString::number(most)));
        // The last rows may still wait in the WAL below the bound, so the file has to hold just
        // 100 of the 120 texts, 1,600,000 bytes.
        QVERIFY(QFileInfo(m_path).size() > 100 * 16000);
        rowsIntactAfterReopen(120);
    }

    // The sum shows that the statement prepared for this text ran and not another cached one: for
    // i = 7, 7 + 1 gives 8.
    void manyDistinctStatements() {
        // More texts than the statement cache holds.
        for (int i = 0; i < 200; ++i)
            QCOMPARE(m_db->queryValue("SELECT " + std::to_string(i) + " + ?", {1}).get<qint64>(), i + 1);
    }
};

KOVRA_TEST_MAIN(TestSqlite)
#include "tst_sqlite.moc"
