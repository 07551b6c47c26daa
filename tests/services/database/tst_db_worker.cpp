// The database worker: bulk stores and long searches on its own connection give what the
// event loop's connection gives, a store stopped by closing or quitting leaves the file
// whole, and a write of the event loop waits for the worker's transaction instead of failing.

#include "DbTestUtil.h"
#include "Fakes.h"
#include "TestKit.h"
#include "core/Uuid.h"
#include "platform/Clock.h"
#include "services/database/DbService.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/SqlWorker.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <atomic>

using namespace DbTest;

namespace {

QString idsOf(const std::vector<Json> &messages) {
    QStringList ids;
    for (const auto &m : messages) ids << text(m.at("id"));
    return ids.join(QLatin1Char(','));
}

QString minuteTime(int minute) {
    return QStringLiteral("2024-05-01T%1:%2:00.000")
        .arg(10 + minute / 60, 2, 10, QLatin1Char('0'))
        .arg(minute % 60, 2, 10, QLatin1Char('0'));
}

// A bulk write with every branch of the store: new rows, rows found by uuid and by time
// (updated), deleted and synced flags, values of the wrong kind, a missing time.
std::vector<Json> mixedBulk() {
    std::vector<Json> out;
    for (int i = 0; i < 240; ++i) {
        Json m{{"role", i % 3 ? "assistant" : "user"}, {"content", "bulk zephyrine " + std::to_string(i)}};
        if (i % 5 != 4) m["timestamp"] = minuteTime(i).toStdString();
        if (i % 4 == 0) m["uuid"] = QStringLiteral("u-%1").arg(i % 40).toStdString(); // repeats: updates by uuid
        if (i % 11 == 0) m["is_deleted"] = true;
        if (i % 13 == 0) m["is_synced"] = 1;
        if (i % 17 == 0) m["sender"] = 42; // the wrong kind counts as absent
        if (i % 19 == 0) m["sender_avatar"] = "a.png";
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace

class TestDbWorker : public QObject {
    Q_OBJECT

    DbService *m_service = nullptr;
    SqlConnectionPtr m_db;

    DbService &service() { return *m_service; }
    SqlConnection &db() { return *m_db; }

    void openService() { openDbService(m_service, m_db); }

    // Every stored column but generated uuids, row by row.
    QString allRows() {
        QStringList lines;
        for (const auto &row : db().query("SELECT id, chat_id, role, content, timestamp, sender, sender_avatar, uuid, "
                                          "is_deleted, is_synced FROM messages ORDER BY id")) {
            QString uuid = text(row.at("uuid"));
            if (uuidV4Pattern().match(uuid).hasMatch()) uuid = QStringLiteral("<v4>");
            lines << QStringList{text(row.at("id")),
                                 text(row.at("chat_id")),
                                 text(row.at("role")),
                                 text(row.at("content")),
                                 text(row.at("timestamp")),
                                 text(row.at("sender")),
                                 text(row.at("sender_avatar")),
                                 uuid,
                                 text(row.at("is_deleted")),
                                 text(row.at("is_synced"))}
                         .join('|');
        }
        return lines.join('\n');
    }

    QString keptCounts() {
        QStringList out;
        for (const auto &row : db().query("SELECT chat_id, live, live_user FROM message_counts WHERE live > 0 "
                                          "ORDER BY chat_id"))
            out << text(row.at("chat_id")) + ":" + text(row.at("live")) + ":" + text(row.at("live_user"));
        return out.join(',');
    }

    QString scanCounts() {
        QStringList out;
        for (const auto &row : db().query("SELECT chat_id, COUNT(*) AS live, SUM(role IS 'user') AS live_user "
                                          "FROM messages WHERE chat_id IS NOT NULL AND is_deleted = 0 "
                                          "GROUP BY chat_id ORDER BY chat_id"))
            out << text(row.at("chat_id")) + ":" + text(row.at("live")) + ":" + text(row.at("live_user"));
        return out.join(',');
    }

    qint64 markedTexts() { return db().queryValue("SELECT COUNT(*) FROM message_trigrams_stale").get<qint64>(); }

    // The file is sound: SQLite's own check, the kept counts equal to a count of the rows,
    // and (once nothing waits for the index) the trigram index equal to the texts.
    void checkConsistent() {
        QCOMPARE(text(db().queryValue("PRAGMA integrity_check")), QStringLiteral("ok"));
        QCOMPARE(keptCounts(), scanCounts());
        // A file opened again leaves its marked texts to the next search; start the slices.
        DbSideIndexes::indexMarkedLater(m_db);
        QVERIFY(TestKit::waitFor([&] { return markedTexts() == 0; }));
        db().execute("INSERT INTO message_trigrams (message_trigrams, rank) VALUES ('integrity-check', 1)");
        QCOMPARE(db().queryValue("SELECT COUNT(*) FROM message_trigrams WHERE content LIKE '%zephyrine%'").get<qint64>(),
                 db().queryValue("SELECT COUNT(*) FROM messages WHERE content LIKE '%zephyrine%'").get<qint64>());
    }

    // Waits until the worker runs a statement that contains part (a statement hook sees it).
    static bool workerReached(const std::atomic<bool> &seen) {
        QDeadlineTimer deadline(TestKit::kPatienceMs);
        while (!seen.load() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return seen.load();
    }

    // Stores rows as chat "big", keeping what it throws; done once it has ended either way.
    static QCoro::Task<> storeBig(DbService *service, std::vector<Json> rows, std::exception_ptr &error, bool &done) {
        try {
            co_await service->chats().saveChatMessages("big", std::move(rows));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }

    std::vector<Json> bigChat(int n) {
        std::vector<Json> out;
        out.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            out.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                               {"content", "long chat zephyrine " + std::to_string(i)},
                               {"timestamp", minuteTime(i % 600).toStdString()},
                               {"uuid", uuidV4().toStdString()}});
        return out;
    }

private slots:
    void init() {
        closeShared();
        SqlWorker::setInlineForTests(false);
        SqlConnection::setStatementHook({});
        TestKit::freshHome();
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 250)), 17);
        openService();
    }
    void cleanup() {
        SqlConnection::setStatementHook({});
        SqlWorker::setInlineForTests(false);
        closeDbService(m_service, m_db);
    }

    // The same bulk write through the worker and through the event loop's connection stores
    // the same rows, counts and search answers.
    void workerStoreMatchesTheEventLoopStore() {
        QString rows[2], counts[2], hits[2];
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                cleanup();
                init();
            }
            SqlWorker::setInlineForTests(pass == 0);
            // Rows there before: some found by uuid, some by time.
            for (int i = 0; i < 12; ++i)
                db().execute("INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                             "VALUES ('c1', 'user', ?, ?, ?, 0, 1)",
                             {QStringLiteral("old %1").arg(i), minuteTime(i * 7),
                              i % 2 ? SqlValue(QStringLiteral("u-%1").arg(i)) : SqlValue()});
            wait(service().chats().saveChatMessages("c1", mixedBulk()));
            wait(service().chats().saveChatMessages("c2", mixedBulk()));
            QVERIFY(TestKit::waitFor([&] { return markedTexts() == 0; }));
            rows[pass] = allRows();
            counts[pass] = keptCounts();
            hits[pass] = idsOf(wait(service().chats().searchChatMessages("c1", "zephyrine 1")));
            QCOMPARE(counts[pass], scanCounts());
        }
        QVERIFY(!rows[0].isEmpty());
        QCOMPARE(rows[1], rows[0]);
        QCOMPARE(counts[1], counts[0]);
        QCOMPARE(hits[1], hits[0]);
    }

    // A search of more than a page while the stored texts wait for the index answers the same
    // rows as the scan, and as itself once they are indexed; a page stays on the event loop.
    void searchDuringIndexingMatchesAfter() {
        wait(service().chats().saveChatMessages("c1", bigChat(3000)));
        QVERIFY(markedTexts() > 0);
        const QString scan = [&] {
            QStringList ids;
            for (const auto &row : db().query("SELECT id FROM messages WHERE chat_id = 'c1' AND is_deleted = 0 AND "
                                              "content LIKE '%zephyrine 12%' ORDER BY timestamp DESC, id DESC"))
                ids << text(row.at("id"));
            return ids.join(',');
        }();
        const QString during = idsOf(wait(service().chats().searchChatMessages("c1", "zephyrine 12")));
        const QString duringLimited = idsOf(wait(service().chats().searchChatMessages("c1", "zephyrine 12", 500)));
        const QString duringPage = idsOf(wait(service().chats().searchChatMessages("c1", "zephyrine 12", 20)));
        QCOMPARE(during, scan);
        QCOMPARE(duringLimited, scan.section(',', 0, 499));
        QCOMPARE(duringPage, scan.section(',', 0, 19));
        QVERIFY(TestKit::waitFor([&] { return markedTexts() == 0; }));
        QCOMPARE(idsOf(wait(service().chats().searchChatMessages("c1", "zephyrine 12"))), during);
        QCOMPARE(idsOf(wait(service().chats().searchChatMessages("c1", "zephyrine 12", 500))), duringLimited);
        checkConsistent();
    }

    // A store stopped while it runs leaves a sound file with the whole chat or none of it:
    // closing the database or quitting stops it (none); the service going does not (whole).
    void stoppedStoreLeavesTheFileWhole_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("whole");
        QTest::newRow("close the database") << "close" << false;
        QTest::newRow("quit the application") << "quit" << false;
        QTest::newRow("destroy the service") << "destroy" << true;
    }
    void stoppedStoreLeavesTheFileWhole() {
        QFETCH(QString, how);
        QFETCH(bool, whole);
        wait(service().chats().saveChatMessages("kept", bigChat(150)));
        const int total = 6000;
        std::atomic<bool> seen{false};
        SqlConnection::setStatementHook([&](const std::string &sql) {
            if (sql.rfind("INSERT INTO messages", 0) == 0) seen = true;
        });
        std::exception_ptr error;
        bool done = false;
        auto store = storeBig(m_service, bigChat(total), error, done);
        QVERIFY(workerReached(seen));
        if (how == "close") {
            m_db.reset();
            wait(service().close());
        } else if (how == "quit") {
            SqlWorker::shutdown();
        } else {
            m_db.reset();
            delete m_service;
            m_service = nullptr;
        }
        QVERIFY(TestKit::waitFor([&] { return done; }));
        SqlConnection::setStatementHook({});
        QCOMPARE(error != nullptr, !whole);
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains("interrupted") ||
                             QString::fromUtf8(e.what()).contains("database is closed"),
                         e.what());
            }
        }
        m_db.reset();
        delete m_service;
        closeShared();
        openService();
        QCOMPARE(wait(service().chats().getChatMessagesCount("big")), whole ? total : 0);
        QCOMPARE(wait(service().chats().getChatMessagesCount("kept")), 150);
        checkConsistent();
        // The worker serves the file again.
        wait(service().chats().saveChatMessages("again", bigChat(120)));
        QCOMPARE(wait(service().chats().getChatMessagesCount("again")), 120);
    }

    // A worker task waiting for another connection's lock gives up as soon as its file
    // closes, instead of holding the close for the whole busy time-out.
    void closingStopsAWaitingTask() {
        SqlConnectionPtr holder = SqlConnection::openPrivate(DbService::getDatabasePath());
        holder->executeScript("BEGIN IMMEDIATE");
        std::exception_ptr error;
        bool done = false;
        auto store = storeBig(m_service, bigChat(200), error, done);
        // Not a condition wait: nothing tells that the worker waits for the lock; by now it does.
        QTest::qWait(300);
        // The worker's part of closing the file (the checkpoint after it waits for the holder).
        QElapsedTimer closing;
        closing.start();
        SqlWorker::closeFile(DbService::getDatabasePath());
        const qint64 took = closing.elapsed();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY2(took < 2500, qPrintable(QString::number(took)));
        QVERIFY(error != nullptr);
        holder->executeScript("ROLLBACK");
        holder->close();
        m_db.reset();
        delete m_service;
        closeShared();
        openService();
        QCOMPARE(wait(service().chats().getChatMessagesCount("big")), 0);
    }

    // A write of the event loop during a worker's long transaction waits for it and lands.
    void eventLoopWriteWaitsForTheWorker() {
        std::atomic<bool> seen{false};
        QThread *eventLoop = QThread::currentThread();
        SqlConnection::setStatementHook([&, eventLoop](const std::string &sql) {
            if (sql.rfind("INSERT INTO messages", 0) != 0) return;
            seen = true;
            // The worker's transaction lasts a while (well inside the 5 s a write waits).
            if (QThread::currentThread() != eventLoop) QThread::usleep(500);
        });
        bool done = false;
        auto store = [](DbService *service, std::vector<Json> rows, bool &done) -> QCoro::Task<> {
            co_await service->chats().saveChatMessages("big", std::move(rows));
            done = true;
        }(m_service, bigChat(2000), done);
        QVERIFY(workerReached(seen));
        QElapsedTimer waited;
        waited.start();
        qint64 id = 0;
        try {
            id = wait(service().chats().appendChatMessage("small", Json{{"role", "user"}, {"content", "hi"}}));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("after %1 ms: %2").arg(waited.elapsed()).arg(QString::fromUtf8(e.what()))));
        }
        QVERIFY(id > 0);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        SqlConnection::setStatementHook({});
        QCOMPARE(wait(service().chats().getChatMessagesCount("big")), 2000);
        QCOMPARE(wait(service().chats().getChatMessagesCount("small")), 1);
        checkConsistent();
    }

    // A commit of the worker is a write of the file: the event loop's connection waits for
    // the pause after it before its checkpoint, which then moves the worker's pages into the
    // file (on the worker).
    void workerCommitRestartsTheIdleCheckpoint() {
        QVERIFY(TestKit::waitFor([&] { return !db().idleCheckpointPending(); }));
        const QString path = db().path();
        const qint64 before = QFileInfo(path).size();
        wait(service().chats().saveChatMessages("big", bigChat(300)));
        QVERIFY(TestKit::waitFor([&] { return db().idleCheckpointPending(); }));
        QVERIFY(TestKit::waitFor([&] { return QFileInfo(path).size() > before; }));
        QCOMPARE(wait(service().chats().getChatMessagesCount("big")), 300);
    }
};

KOVRA_TEST_MAIN(TestDbWorker)
#include "tst_db_worker.moc"
