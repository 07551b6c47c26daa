// The chat and message queries: paging, saving, summaries, records, writes and reads.

#include "DbTestUtil.h"
#include "Fakes.h"
#include "TestKit.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "platform/Clock.h"
#include "services/database/DbChats.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"

using namespace DbTest;

namespace {

// Runs the chat and message queries of DbChats on a real database file and compares the results
// with rows read by plain SQL. Each test starts from init, which gives it an empty home, a set
// clock and an open service, and ends with cleanup. Rows are seeded and inspected on the service's
// own connection, and a statement hook lets some tests watch or fail single statements. The times
// made here have a fixed width, minute 7 giving 2024-05-01T10:07:00.000, so for minutes 0 to 59
// their text order is their time order.
QString minuteTime(int minute) {
    return QStringLiteral("2024-05-01T10:%1:00.000").arg(minute, 2, 10, QLatin1Char('0'));
}

// Keeps the order of the messages, so a comparison checks sorting as well. An empty list gives an
// empty text, and ids may be text or numbers.
QString idsOf(const std::vector<Json> &messages) {
    QStringList ids;
    for (const auto &m : messages) ids << text(m.at("id"));
    return ids.join(QLatin1Char(','));
}

// The keys come in the object's own order, so comparing the list checks the order of the fields
// too.
QStringList keysOf(const Json &object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
    return keys;
}

} // namespace

// The tests share no rows, since init replaces the home, the service and the connection each time.
// Helpers that read rows by SQL serve as the reference for the counts and searches that the
// service answers from kept tables.
class TestDbChats : public QObject {
    Q_OBJECT

    DbService *m_service = nullptr;
    // The connection m_service uses. Tests that reopen the database have to reset it before they
    // delete the service.
    SqlConnectionPtr m_db;

    // Both accessors dereference without a check, so they are valid from init to cleanup and not
    // while a test is reopening the database.
    DbService &service() { return *m_service; }
    SqlConnection &db() { return *m_db; }

    // Empty content is stored as "m" and the id, so row 5 holds "m5". The uuid is left out and
    // stays null, which the save tests rely on.
    void putMessage(qint64 id, const QString &chat, const QString &time, const QString &content = {}, int deleted = 0,
                    int synced = 0) {
        db().execute("INSERT INTO messages (id, chat_id, role, content, timestamp, is_deleted, is_synced) "
                     "VALUES (?, ?, 'user', ?, ?, ?, ?)",
                     {id, chat, content.isEmpty() ? QStringLiteral("m%1").arg(id) : content, time, deleted, synced});
    }

    // One line per row of the chat: id|uuid|content|timestamp|is_deleted|is_synced, with a
    // generated uuid shown as <v4> and the clock's time as <now>.
    QString rowsOf(const QString &chat) {
        // Generated values are replaced by fixed marks so that whole rows can be compared as text.
        // This needs a clock that has not moved between the write and this read.
        QStringList lines;
        const QString now = Clock::nowText();
        for (const auto &row : db().query("SELECT id, uuid, content, timestamp, is_deleted, is_synced FROM messages "
                                          "WHERE chat_id = ? ORDER BY id",
                                          {chat})) {
            // A fixed uuid such as U1 stays visible, since the pattern matches well-formed version
            // 4 uuids alone.
            QString uuid = row.at("uuid").is_null() ? QStringLiteral("null") : text(row.at("uuid"));
            if (uuidV4Pattern().match(uuid).hasMatch()) uuid = QStringLiteral("<v4>");
            QString time = text(row.at("timestamp"));
            if (time == now) time = QStringLiteral("<now>");
            lines << QStringList({text(row.at("id")), uuid, text(row.at("content")), time, text(row.at("is_deleted")),
                                  text(row.at("is_synced"))})
                         .join(QLatin1Char('|'));
        }
        return lines.join(QLatin1Char(';'));
    }

    // Counts the live rows directly, one entry per chat: a chat with four messages, three of them
    // from the user, gives "c1=4/3". COALESCE turns the sum into 0 where no row of a chat has a
    // role.
    QString scanCounts() {
        QStringList out;
        for (const auto &row :
             db().query("SELECT chat_id, COUNT(*) AS n, COALESCE(SUM(role = 'user'), 0) AS u FROM messages "
                        "WHERE is_deleted = 0 AND chat_id IS NOT NULL GROUP BY chat_id ORDER BY chat_id"))
            out << text(row.at("chat_id")) + "=" + text(row.at("n")) + "/" + text(row.at("u"));
        return out.join(',');
    }
    // Takes the chat ids from the rows but both numbers from the service, in the format of
    // scanCounts. A chat without live rows appears in neither text, so a count of 0 needs a check
    // of its own.
    QString keptCounts() {
        QStringList out;
        for (const auto &row : db().query("SELECT DISTINCT chat_id FROM messages WHERE is_deleted = 0 AND "
                                          "chat_id IS NOT NULL ORDER BY chat_id")) {
            const QString chat = text(row.at("chat_id"));
            out << chat + "=" + QString::number(wait(service().chats().getChatMessagesCount(chat))) + "/" +
                       QString::number(wait(service().chats().getUserMessagesCount(chat)));
        }
        return out.join(',');
    }

    // The reference for searches is a plain LIKE over the rows, newest first with the higher id
    // first on equal times. Percent and underscore in the keyword act as wildcards, and SQLite's
    // LIKE ignores case for ASCII letters alone.
    QString scanSearch(const QString &chat, const QString &keyword) {
        QStringList ids;
        for (const auto &row : db().query("SELECT id FROM messages WHERE chat_id = ? AND content LIKE ? AND "
                                          "is_deleted = 0 ORDER BY timestamp DESC, id DESC",
                                          {chat, "%" + keyword + "%"}))
            ids << text(row.at("id"));
        return ids.join(',');
    }

    // SQLite counts the changed rows of this connection since it was opened, triggers included.
    // Equal values before and after a call therefore show that it wrote nothing.
    qint64 totalChanges() { return db().queryValue("SELECT total_changes()").get<qint64>(); }

private slots:
    // The old connection is closed while the path still names the former home, and the clock is
    // set before the service opens so that stored times are predictable.
    void init() {
        closeShared();
        SqlConnection::setStatementHook({});
        TestKit::freshHome();
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 250)), 17);
        openDbService(m_service, m_db);
    }
    void cleanup() {
        // A failed check leaves a test early, so a hook that refers to the test's local variables
        // could still be set at this point.
        SqlConnection::setStatementHook({});
        closeDbService(m_service, m_db);
    }

    // ------------------------------------------------------------ paging

    void paging_data() {
        // Each data row describes a stored chat, a series of page requests and the pages they
        // give, so one test body can replay them all.
        QTest::addColumn<QString>("rows");     // id:minute, a trailing "d" marks a soft-deleted row
        QTest::addColumn<QString>("calls");    // limit/sinceId; sinceId "held" = oldest id of the last page
        QTest::addColumn<QString>("expected"); // pages separated by "|"
        // The first call returns the newest three messages, oldest first. The second takes those
        // before id 3, which leaves 1 and 2.
        QTest::newRow("ids follow times") << "1:1,2:2,3:3,4:4,5:5"
                                          << "3/-,3/3"
                                          << "3,4,5|1,2";
        // Ids 5 and 6 lie at minutes 3 and 4, before ids 3 and 4 at minutes 5 and 6. Paging has to
        // go by time: after 3,4 the anchor 3 leads to 5,6, then anchor 5 to 1,2, and then nothing
        // is left.
        QTest::newRow("restored rows") << "1:1,2:2,3:5,4:6,5:3,6:4"
                                       << "2/-,2/held,2/held,2/held"
                                       << "3,4|5,6|1,2|";
        // With equal times the id decides, so the page before id 2 still finds id 1 and repeats
        // none of the others.
        QTest::newRow("equal times") << "1:1,2:1,3:1,4:1"
                                     << "3/-,3/2"
                                     << "2,3,4|1";
        // A soft-deleted row is not listed but still serves as an anchor, because its time is
        // still stored.
        QTest::newRow("anchor soft-deleted") << "1:1,2:2,3:3,4:4d,5:5"
                                             << "3/4"
                                             << "1,2,3";
        // An anchor without a row does not empty the page: the result is the same as without an
        // anchor.
        QTest::newRow("unknown anchor") << "1:1,2:2,3:3,4:4,5:5"
                                        << "10/99"
                                        << "1,2,3,4,5";
    }
    // Stores the rows, replays the calls in order and joins the ids of each page into one text.
    void paging() {
        QFETCH(QString, rows);
        QFETCH(QString, calls);
        QFETCH(QString, expected);
        for (const QString &spec : rows.split(',')) {
            // The entry "4:4d" becomes id 4 at minute 4 with the deleted flag set.
            const bool deleted = spec.endsWith('d');
            const QStringList parts = QString(spec).remove('d').split(':');
            putMessage(parts[0].toLongLong(), "c1", minuteTime(parts[1].toInt()), {}, deleted ? 1 : 0);
        }
        QStringList pages;
        // Carries the anchor from one call to the next, as a screen that scrolls back would do.
        std::optional<qint64> held;
        for (const QString &call : calls.split(',')) {
            const QStringList parts = call.split('/');
            std::optional<qint64> since;
            if (parts[1] == "held") since = held;
            else if (parts[1] != "-") since = parts[1].toLongLong();
            const auto page = wait(service().chats().getChatMessagesPaginated("c1", parts[0].toInt(), since));
            // Pages run from oldest to newest, so the first entry is the anchor for the next older
            // page. An empty page leaves the anchor as it was.
            if (!page.empty()) held = text(page.front().at("id")).toLongLong();
            pages << idsOf(page);
        }
        // An empty page at the end shows as a trailing separator, as in the second data row.
        QCOMPARE(pages.join('|'), expected);
    }

    // Five rows less the soft-deleted fourth give 4. The row of c2 must not be counted, and a chat
    // without rows gives 0 instead of failing.
    void countSkipsSoftDeleted() {
        for (int i = 1; i <= 5; ++i) putMessage(i, "c1", minuteTime(i), {}, i == 4 ? 1 : 0);
        putMessage(6, "c2", minuteTime(6));
        QCOMPARE(wait(service().chats().getChatMessagesCount("c1")), 4);
        QCOMPARE(wait(service().chats().getChatMessagesCount("none")), 0);
    }

    void userCountSkipsOtherRolesAndDeleted() {
        for (int i = 1; i <= 5; ++i) putMessage(i, "c1", minuteTime(i), {}, i == 4 ? 1 : 0);
        // The role changes after the insert, so the kept count has to follow an update as well. Of
        // five rows, the assistant's second and the deleted fourth drop out, which leaves 3.
        db().execute("UPDATE messages SET role = 'assistant' WHERE id = 2", {});
        putMessage(6, "c2", minuteTime(6));
        QCOMPARE(wait(service().chats().getUserMessagesCount("c1")), 3);
        QCOMPARE(wait(service().chats().getUserMessagesCount("none")), 0);
    }

    // The reads the chat screen runs often use the chat-time index and never sort.
    void hotQueriesUseTheChatTimeIndex() {
        // Works in two steps: the hook records the SQL that the reads send, then SQLite is asked
        // for the plan of each recorded statement.
        for (int i = 1; i <= 5; ++i) putMessage(i, "c1", minuteTime(i));
        // getChatConfigs needs a stored chat, as message rows alone make no summary.
        wait(service().chats().saveChatMetaDataFromRecord(Json{{"id", "c1"}}));
        QStringList statements;
        // The hook leaves out EXPLAIN statements, so what it collects are the queries themselves.
        SqlConnection::setStatementHook([&](const std::string &sql) {
            if (sql.rfind("EXPLAIN", 0) != 0) statements << QString::fromStdString(sql);
        });
        wait(service().chats().getChatMessagesPaginated("c1", 3));
        wait(service().chats().getChatMessagesPaginated("c1", 3, 4));
        wait(service().chats().getChatMessagesCount("c1"));
        wait(service().chats().getChatConfigs());
        // The hook has to go before the plans are read, because it would add those queries to the
        // list the loop below walks through.
        SqlConnection::setStatementHook({});
        QStringList checked;
        for (const QString &sql : std::as_const(statements)) {
            // Skips statements on other tables and the lookup of the anchor row by its id, which
            // has no need of the time index.
            if (!sql.contains("FROM messages") || sql.startsWith("SELECT timestamp FROM messages WHERE id")) continue;
            if (sql.contains("timestamp IS NULL")) continue; // only runs when a page comes back short
            // One argument for each placeholder. Their value does not matter here, since EXPLAIN
            // QUERY PLAN describes the query without running it.
            SqlArgs args(size_t(sql.count('?')), SqlValue(1));
            QStringList plan;
            for (const auto &row : db().query("EXPLAIN QUERY PLAN " + sql.toStdString(), args))
                plan << text(row.at("detail"));
            const QString joined = plan.join(" / ");
            // The plan has to name the index, and SQLite mentions a temporary B-tree when it sorts
            // or groups outside an index.
            QVERIFY2(joined.contains("idx_messages_chat_time"), qPrintable(sql + " => " + joined));
            QVERIFY2(!joined.contains("TEMP B-TREE"), qPrintable(sql + " => " + joined));
            checked << sql;
        }
        // The fixed number keeps the loop from passing because the filters above let nothing
        // through.
        QCOMPARE(checked.size(), 3);
        // The count reads the kept per-chat count, not the chat's rows.
        QVERIFY(statements.filter("FROM message_counts").size() == 1);
    }

    // ------------------------------------------------------------ kept counts and search index

    // Every kind of write keeps the kept counts equal to a count of the rows.
    void keptCountsFollowEveryWrite() {
        // Four messages go to c1 and two to c2, which leaves rows to delete, move and change in
        // the steps below.
        for (int i = 1; i <= 6; ++i) putMessage(i, i < 5 ? "c1" : "c2", minuteTime(i));
        QCOMPARE(keptCounts(), scanCounts());
        const qint64 appended = wait(
            service().chats().appendChatMessage("c1", Json{{"role", "assistant"}, {"content", "hi"}}));
        QCOMPARE(keptCounts(), scanCounts());
        // Deletes the appended message and id 2. Of the five messages in c1 three remain.
        wait(service().chats().deleteChatMessage("c1", QString::number(appended)));
        wait(service().chats().deleteChatMessage("c1", "2"));
        QCOMPARE(wait(service().chats().getChatMessagesCount("c1")), 3);
        // These updates go past the service, so the tables have to keep the counts right by
        // themselves. They restore a row, change a role, move a row to another chat and set the
        // deleted flag to NULL, which is not 0 and so takes the row out of the count.
        db().execute("UPDATE messages SET is_deleted = 0 WHERE id = 2");
        db().execute("UPDATE messages SET role = 'assistant' WHERE id = 3");
        db().execute("UPDATE messages SET chat_id = 'c3' WHERE id = 5");
        db().execute("UPDATE messages SET is_deleted = NULL WHERE id = 6");
        QCOMPARE(keptCounts(), scanCounts());
        // Soft-deletes several rows in one call, so the count has to drop by more than one.
        wait(service().chats().deleteChatMessagesSince("c1", "2"));
        QCOMPARE(keptCounts(), scanCounts());
        wait(service().chats().saveChatMessages(
            "c4", {Json{{"role", "user"}, {"content", "a"}}, Json{{"role", "assistant"}, {"content", "b"}}}));
        QCOMPARE(keptCounts(), scanCounts());
        // One chat is emptied by soft deletes and the other by real ones, as both ways have to
        // bring the count to 0.
        wait(service().chats().deleteAllChatMessages("c4"));
        db().execute("DELETE FROM messages WHERE chat_id = 'c3'");
        QCOMPARE(keptCounts(), scanCounts());
        // Emptied chats are missing from both compared texts, so their zero is checked here.
        QCOMPARE(wait(service().chats().getChatMessagesCount("c4")), 0);
        QCOMPARE(wait(service().chats().getChatMessagesCount("c3")), 0);
    }

    // A database written before the kept counts existed gets them from its rows at open.
    void keptCountsBuiltAtOpen() {
        // Removes the kept tables from a file that has messages, then opens it again. Both the
        // counts and the search index have to be rebuilt from the rows.
        for (int i = 1; i <= 5; ++i) putMessage(i, "c1", minuteTime(i), {}, i == 4 ? 1 : 0);
        db().execute("DROP TRIGGER message_counts_au");
        db().execute("DROP TABLE message_counts");
        db().execute("DROP TABLE message_trigrams");
        db().execute("DROP TABLE message_trigrams_stale");
        // The pointer, the service and the shared connection all have to go, in this order.
        // Otherwise the new service could be handed the connection that is still open, and nothing
        // would run at open.
        m_db.reset();
        delete m_service;
        closeShared();
        m_service = new DbService;
        m_db = wait(m_service->database());
        // Row 4 is soft-deleted, so the rebuilt count is 4 and not 5.
        QCOMPARE(wait(service().chats().getChatMessagesCount("c1")), 4);
        // "m5" is the content putMessage gave to row 5, so one hit shows that search works again
        // after the rebuild.
        QCOMPARE(idsOf(wait(service().chats().searchChatMessages("c1", "m5"))), QStringLiteral("5"));
    }

    // The number of texts that still wait to be indexed. It falls to 0 when the later slices are
    // done.
    qint64 markedTexts() { return db().queryValue("SELECT COUNT(*) FROM message_trigrams_stale").get<qint64>(); }

    // The texts of a large write are indexed later, in slices; searches before, during and
    // after that find every stored message, and the index ends complete and sound.
    void bulkWriteIndexedLater() {
        // This message is stored before the large write, so the searches have to join texts
        // already indexed with texts that still wait.
        putMessage(1, "c1", minuteTime(1), "zephyrine first");
        std::vector<Json> bulk;
        // Every seventh text has the capitalised word, the others hold "plain". The times run
        // second by second, number 299 falling on 10:04:59, so all are different and the order of
        // hits is fixed.
        for (int i = 0; i < 300; ++i)
            bulk.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                                {"content", (i % 7 == 0 ? "a Zephyrine " : "plain 猫咪 ") + std::to_string(i)},
                                {"timestamp", QStringLiteral("2024-05-02T10:%1:%2.000")
                                                  .arg(i / 60, 2, 10, QLatin1Char('0'))
                                                  .arg(i % 60, 2, 10, QLatin1Char('0'))
                                                  .toStdString()}});
        wait(service().chats().saveChatMessages("c2", {bulk[0], bulk[1]}));
        QCOMPARE(markedTexts(), 0); // a small write is indexed at once
        // The write is large enough for its texts to be marked rather than indexed, so all 300 are
        // counted as waiting.
        wait(service().chats().saveChatMessages("c1", bulk));
        QCOMPARE(markedTexts(), 300);
        // Covers words of both kinds of text, the word of the earlier message, a keyword that is
        // not ASCII, and one of two characters, which is too short for a trigram.
        const QStringList queries = {"zephyrine", "猫咪 2", "plain", "first", "29"};
        // A failed check in here ends the lambda and not the whole test. The stage name in the
        // message tells at which point the search and the scan differed.
        auto compareAll = [&](const char *when) {
            for (const QString &q : queries)
                QVERIFY2(idsOf(wait(service().chats().searchChatMessages("c1", q))) == scanSearch("c1", q),
                         qPrintable(QStringLiteral("%1: %2").arg(when, q)));
        };
        // At this stage none of the 300 texts has been indexed yet.
        compareAll("marked");
        // Changes while the slices run.
        const QString some = text(db().queryValue("SELECT MAX(id) FROM messages WHERE chat_id = 'c1'"));
        // An edit, a soft delete, a real delete and an append hit four different messages while
        // most of the texts still wait. The removed row must not leave a mark behind, or the wait
        // below would not end.
        wait(service().chats().updateChatMessage("c1", some, Json{{"content", "now zephyrine"}}));
        wait(service().chats().deleteChatMessage("c1", QString::number(some.toLongLong() - 1)));
        db().execute("DELETE FROM messages WHERE id = ?", {some.toLongLong() - 2});
        wait(service().chats().appendChatMessage("c1", Json{{"role", "user"}, {"content", "plain zephyrine"}}));
        compareAll("changed");
        // The slices run later, so the test waits until no mark is left before it looks at the
        // index itself.
        QVERIFY(TestKit::waitFor([&] { return markedTexts() == 0; }));
        compareAll("indexed");
        // The index alone now holds every text, and agrees with the rows.
        QCOMPARE(db().queryValue("SELECT COUNT(*) FROM message_trigrams WHERE content LIKE '%zephyrine%'").get<qint64>(),
                 db().queryValue("SELECT COUNT(*) FROM messages WHERE content LIKE '%zephyrine%'").get<qint64>());
        // This special insert makes FTS5 check its index, and the value 1 has it compared with the
        // content table too. A mismatch makes the statement fail, and the exception ends the test.
        db().execute("INSERT INTO message_trigrams (message_trigrams, rank) VALUES ('integrity-check', 1)");
    }

    // An index kept by an older build (every insert indexed at once) gets the deferred writes
    // at open, and keeps its entries.
    void olderIndexGetsDeferredWrites() {
        // This entry is indexed before the triggers are swapped, so finding it at the end shows
        // that the index was not lost.
        putMessage(1, "c1", minuteTime(1), "zephyrine kept");
        db().execute("DROP TRIGGER message_trigrams_ai");
        db().execute("DROP TRIGGER message_trigrams_ai_deferred");
        db().execute("DROP TABLE message_trigrams_deferring");
        // This trigger indexes each insert at once and sets no mark, which is the state the next
        // open has to replace.
        db().execute("CREATE TRIGGER message_trigrams_ai AFTER INSERT ON messages BEGIN "
                     "INSERT INTO message_trigrams (rowid, content) VALUES (new.id, new.content); END");
        // The shared connection is closed fully, so that opening the service again has to look at
        // the tables anew.
        m_db.reset();
        delete m_service;
        closeShared();
        m_service = new DbService;
        m_db = wait(m_service->database());
        std::vector<Json> bulk;
        for (int i = 0; i < 120; ++i)
            bulk.push_back(
                Json{{"role", "user"}, {"content", "zephyrine " + std::to_string(i)}, {"uuid", uuidV4().toStdString()}});
        wait(service().chats().saveChatMessages("c1", bulk));
        // Were the trigger from above still in place, no text would be marked and this would be 0.
        QCOMPARE(markedTexts(), 120);
        // The 120 new texts are still waiting here, and the kept entry makes the 121st hit.
        QCOMPARE(wait(service().chats().searchChatMessages("c1", "zephyrine")).size(), size_t(121));
        QVERIFY(TestKit::waitFor([&] { return markedTexts() == 0; }));
        // The same 121 now come from the index table alone, with no mark left.
        QCOMPARE(db().queryValue("SELECT COUNT(*) FROM message_trigrams WHERE content LIKE '%zephyrine%'").get<qint64>(),
                 121);
        db().execute("INSERT INTO message_trigrams (message_trigrams, rank) VALUES ('integrity-check', 1)");
    }

    // Hits come in the scan's order whatever the stored times hold: equal times, none, empty,
    // numbers kept as text, bytes; with and without a limit.
    void searchOrdersAsTheScan() {
        // SQLite puts NULL before numbers, numbers before text and text before bytes, and compares
        // text byte by byte. The list has equal times, a longer fraction and text beyond ASCII to
        // test these rules.
        const char *const times[] = {"2024-05-01T10:00:00.000", "2024-05-01T10:00:00.000",  nullptr, "", "5", "10",
                                     "2024-05-01T09:59:59.999", "2024-05-01T10:00:00.0001", "Z",     "é"};
        qint64 id = 1;
        for (const char *time : times) {
            // A null pointer is turned into an SQL NULL explicitly, which keeps it apart from the
            // empty text that is also in the list.
            db().execute("INSERT INTO messages (id, chat_id, role, content, timestamp, is_deleted) "
                         "VALUES (?, 'c1', 'user', 'needle text', ?, 0)",
                         {id++, time ? SqlValue(QString::fromUtf8(time)) : SqlValue()});
        }
        // After the ten rows of the loop these get ids 11 and 12, one with bytes as its time and
        // one with a number.
        db().execute("INSERT INTO messages (id, chat_id, role, content, timestamp, is_deleted) "
                     "VALUES (?, 'c1', 'user', 'needle text', X'00FF', 0), (?, 'c1', 'user', 'needle', 7, 0)",
                     {id, id + 1});
        // The second keyword has two characters and is too short for a trigram, so the order is
        // checked for long and short keywords alike.
        for (const QString &keyword : {QStringLiteral("needle"), QStringLiteral("ne")}) {
            QCOMPARE(idsOf(wait(service().chats().searchChatMessages("c1", keyword))), scanSearch("c1", keyword));
            // A limit must cut the full order and not choose other rows: the result is the first
            // four ids of the scan.
            QCOMPARE(idsOf(wait(service().chats().searchChatMessages("c1", keyword, 4))),
                     scanSearch("c1", keyword).section(',', 0, 3));
        }
    }

    // The indexed search returns exactly the rows of the scan, after streamed changes too.
    void searchMatchesTheScan() {
        // The texts mix upper and lower case within and beyond ASCII, characters of several bytes,
        // line breaks, LIKE wildcards and the signs of the FTS query language.
        const QStringList texts = {"Hello World",
                                   "hello world",
                                   "HELLO",
                                   "Ünïcode Straße",
                                   "ünïcode strasse",
                                   "龙猫咪在家",
                                   "猫咪 Alpha",
                                   "emoji 😀😃 here",
                                   "😀",
                                   "a_c and abc",
                                   "100% sure",
                                   "tab\there",
                                   "ÉCOLE école",
                                   "",
                                   "mixed 猫咪Alpha😀 end",
                                   "line one\nline two",
                                   "ABCabcAbC",
                                   "x",
                                   "zephyrine",
                                   "Zephyrine!",
                                   "say \"hi\" now AND NEAR(x y) col:umn ^start *star* (a OR b)",
                                   "\"\"\" quotes"};
        // Every fifth text goes to c2 and the eighth is soft-deleted. The empty text is stored as
        // a blank, because putMessage would replace it with "m14".
        for (int i = 0; i < texts.size(); ++i)
            putMessage(i + 1, i % 5 == 4 ? "c2" : "c1", minuteTime(i + 1), texts[i].isEmpty() ? " " : texts[i],
                       i == 7 ? 1 : 0);
        // The quotes, stars, brackets and operator words here have to be searched as plain text.
        // Keywords of one or two characters are too short for a trigram, and those with a percent
        // sign or underscore still act as wildcards.
        const QStringList queries = {"hello", "HELLO",  "world",  "Straße", "STRASSE",  "ünï",    "ÜNÏ",  "猫咪",
                                     "龙猫",  "咪 A",   "😀",      "😀😃",     "a_c",      "100%",   "abc",  "ABC",
                                     "Ab",    "l",      "ne\nli", "école",  "ÉCOLE",    "ephyr",  "zzz",  "%",
                                     "_b_",   "o w",    "\"hi\"", "y \"h",  "AND NEAR", "NEAR(x", "l:um", "^st",
                                     "*st",   "\"\"\"", "\" n",   "(a OR",  "-",        "a -b"};
        // Collects log lines from here on, so the check in compareAll can tell whether a search
        // gave up on the index.
        const LogCapture log;
        auto compareAll = [&](const char *when) {
            for (const QString &q : queries)
                for (const char *chat : {"c1", "c2"})
                    QVERIFY2(idsOf(wait(service().chats().searchChatMessages(chat, q))) == scanSearch(chat, q),
                             qPrintable(QStringLiteral("%1: %2 in %3").arg(when, q, chat)));
            // Every keyword the index can take was searched through it.
            QCOMPARE(log.count("searching without the index"), 0);
        };
        compareAll("stored");
        // A streamed reply, an edit, a soft delete and a removal.
        const qint64 reply = wait(service().chats().appendChatMessage("c1", Json{{"role", "assistant"}, {"content", ""}}));
        QString streamed;
        // Each update stores the whole text so far. The word "Zephyrine" is split over two pieces,
        // so the keyword "ephyr" is found only if the index follows the joined text.
        for (const char *piece : {"Zeph", "yrine ", "猫咪", " Hello"}) {
            streamed += QString::fromUtf8(piece);
            wait(service().chats().updateChatMessage("c1", QString::number(reply),
                                                     Json{{"content", streamed.toStdString()}}));
        }
        compareAll("streamed");
        // The streamed text has to vanish from the index again when it is replaced, or its old
        // words would still give hits.
        wait(service().chats().updateChatMessage("c1", QString::number(reply), Json{{"content", "edited ABC"}}));
        wait(service().chats().updateChatMessage("c1", "1", Json{{"content", "now 猫咪"}}));
        wait(service().chats().deleteChatMessage("c1", "2"));
        // The row is removed past the service, so the index has to follow through the database
        // itself.
        db().execute("DELETE FROM messages WHERE id = 3");
        compareAll("changed");
    }

    // ------------------------------------------------------------ saveChatMessages

    void saveMessages_data() {
        // Expected rows are written as rowsOf prints them, with T1 to T9 standing for the times of
        // those minutes.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("expected");
        // Rows 2 and 3 share one time and stay untouched in the cases that add this tail.
        const QString rest = ";2|null|r2|T3|1|0;3|null|r3|T3|1|0";
        // Row 1 is found by its time: the id and uuid stay, the content is replaced, and both
        // flags go from 1 to 0 because the message does not carry them.
        QTest::newRow("time match keeps uuid") << R"([{"timestamp":"T1","content":"x"}])"
                                               << "1|U1|x|T1|0|0" + rest;
        // The uuid finds row 1 although the time differs, and the row then takes the new time.
        QTest::newRow("uuid match wins over time") << R"([{"uuid":"U1","timestamp":"T9","content":"y"}])"
                                                   << "1|U1|y|T9|0|0" + rest;
        // No row has U7, so the time decides. The row keeps its own uuid U1.
        QTest::newRow("unknown uuid falls back to time") << R"([{"uuid":"U7","timestamp":"T1","content":"z"}])"
                                                         << "1|U1|z|T1|0|0" + rest;
        // Neither message may match the row the other has just made. The new ids start at 10
        // because the other chat holds id 9.
        QTest::newRow("two new equal times stay two")
            << R"([{"timestamp":"T2","content":"a"},{"timestamp":"T2","content":"b"}])"
            << "1|U1|orig|T1|1|1" + rest + ";10|<v4>|a|T2|0|0;11|<v4>|b|T2|0|0";
        // A row that one message has taken is not taken again: the first gets row 2, the second
        // row 3. Both had no uuid and receive one.
        QTest::newRow("equal times take the next row")
            << R"([{"timestamp":"T3","content":"p"},{"timestamp":"T3","content":"q"}])"
            << "1|U1|orig|T1|1|1;2|<v4>|p|T3|0|0;3|<v4>|q|T3|0|0";
        // With the same uuid the second message updates the row of the first, so its content "b"
        // remains. Without a timestamp the row gets the clock's time.
        QTest::newRow("same uuid twice is one row") << R"([{"uuid":"U5","content":"a"},{"uuid":"U5","content":"b"}])"
                                                    << "1|U1|orig|T1|1|1" + rest + ";10|U5|b|<now>|0|0";
        // A JSON true and the number 1 both end up as 1 in the columns.
        QTest::newRow("flags are stored") << R"([{"timestamp":"T4","content":"f","is_deleted":true,"is_synced":1}])"
                                          << "1|U1|orig|T1|1|1" + rest + ";10|<v4>|f|T4|1|1";
    }
    void saveMessages() {
        QFETCH(QString, call);
        QFETCH(QString, expected);
        auto times = [](QString s) {
            // The order from 1 upwards matters. Each inserted time contains "T10", so replacing T1
            // after any other mark would damage the times already put in.
            for (int i = 1; i <= 9; ++i) s.replace(QStringLiteral("T%1").arg(i), minuteTime(i));
            return s;
        };
        // The row starts soft-deleted and synced, which makes it visible when a match resets the
        // flags.
        db().execute("INSERT INTO messages (id, chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                     "VALUES (1, 'c1', 'user', 'orig', ?, 'U1', 1, 1)",
                     {minuteTime(1)});
        putMessage(2, "c1", minuteTime(3), "r2", 1);
        putMessage(3, "c1", minuteTime(3), "r3", 1);
        // This message has the same time as row 1 but belongs to another chat, so it must not be
        // matched.
        putMessage(9, "other", minuteTime(1), "another chat at T1");

        const Json messages = *parseJson(times(call));
        wait(service().chats().saveChatMessages("c1", messages.get<std::vector<Json>>()));
        QCOMPARE(rowsOf("c1"), times(expected));
    }

    // The write fails halfway, after one new row has gone in, and the chat has to look as it did
    // before.
    void saveMessagesIsAllOrNothing() {
        putMessage(1, "c1", minuteTime(1), "keep");
        int inserts = 0;
        // The counter rises for message inserts alone, so the failure hits the second insert,
        // whatever other statements run in between.
        SqlConnection::setStatementHook([&](const std::string &sql) {
            if (sql.rfind("INSERT INTO messages", 0) == 0 && ++inserts == 2) throw SqlError("injected failure");
        });
        const Json messages = Json::array({Json{{"timestamp", minuteTime(5).toStdString()}, {"content", "a"}},
                                           Json{{"timestamp", minuteTime(6).toStdString()}, {"content", "b"}},
                                           Json{{"timestamp", minuteTime(7).toStdString()}, {"content", "c"}}});
        const auto failure = failureOf(service().chats().saveChatMessages("c1", messages.get<std::vector<Json>>()));
        // The hook is removed before the check, so the queries of rowsOf run without it.
        SqlConnection::setStatementHook({});
        QVERIFY(failure.has_value());
        QCOMPARE(rowsOf("c1"), QStringLiteral("1|null|keep|%1|0|0").arg(minuteTime(1)));
        // A transaction left open would take in all later writes on the shared connection.
        QVERIFY(!db().inTransaction());
    }

    // ------------------------------------------------------------ chat records and summaries

    void chatConfigsOrderAndKeys() {
        // The record carries a last_message of its own, which the summary must not pass on.
        auto put = [&](const char *id, const std::string &updated) {
            wait(service().chats().saveChatMetaDataFromRecord(Json{{"id", id},
                                                                   {"title", std::string("T") + id},
                                                                   {"created_at", "2024-01-01T09:00:00.000"},
                                                                   {"updated_at", updated},
                                                                   {"api", {{"model", "m"}}},
                                                                   {"last_message", "stale"}}));
        };
        // The times give the order B, A, C: newest first, with the time that cannot be parsed at
        // the end. D has unreadable data and is expected in the log instead of the list.
        put("A", "2024-01-01T10:00:00.000");
        put("B", "2024-01-01T12:00:00.000");
        put("C", "garbage");
        db().execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('D', 'd', ?, ?, 'not json')",
                     {minuteTime(1), minuteTime(2)});
        putMessage(1, "A", minuteTime(1), "first");
        putMessage(2, "A", minuteTime(2), "newest");
        // The latest row of A is soft-deleted, so the last message has to be that of row 2.
        putMessage(3, "A", minuteTime(3), "deleted", 1);

        LogCapture log;
        const auto summaries = wait(service().chats().getChatConfigs());
        // One line for D and none for the other chats.
        QCOMPARE(log.count("DbService.getChatConfigs"), 1);
        QStringList ids;
        for (const auto &s : summaries) ids << text(s.at("id"));
        QCOMPARE(ids, QStringList({"B", "A", "C"}));
        const Json &a = summaries[1];
        // The order of the keys is part of the result, and a chat that is no group has no roles
        // key at all.
        QCOMPARE(keysOf(a), QStringList({"id", "title", "created_at", "updated_at", "role", "mask", "api",
                                         "last_message", "is_group_chat", "is_pinned"}));
        // The text comes from the messages table and not from the "stale" value in the record.
        JSON_COMPARE(a.at("last_message"), Json("newest"));
        JSON_COMPARE(a.at("title"), Json("TA"));
        JSON_COMPARE(a.at("role"), Json(nullptr));
        JSON_COMPARE(a.at("api"), Json({{"model", "m"}}));
        JSON_COMPARE(a.at("is_group_chat"), Json(false));
    }

    void chatWithoutTitleTimesOrLiveMessages() {
        // The title is missing from both the column and the data, and the times from the data, so
        // the default title and the column times have to step in.
        db().execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('e', NULL, ?, ?, ?)",
                     {minuteTime(1), minuteTime(2), R"({"id":"e","is_pinned":true})"});
        putMessage(1, "e", minuteTime(1), "gone", 1);
        const auto summaries = wait(service().chats().getChatConfigs());
        QCOMPARE(summaries.size(), size_t(1));
        JSON_COMPARE(summaries[0].at("title"), Json("New Chat"));
        QCOMPARE(text(summaries[0].at("created_at")), minuteTime(1));
        QCOMPARE(text(summaries[0].at("updated_at")), minuteTime(2));
        // The chat's one message is soft-deleted, which counts as no message.
        JSON_COMPARE(summaries[0].at("last_message"), Json(nullptr));
        JSON_COMPARE(summaries[0].at("is_pinned"), Json(true));
        const Json record = wait(service().chats().getChatRecord("e"));
        QVERIFY(!record.contains("messages"));
        QCOMPARE(wait(service().chats().getChatMessagesCount("e")), 0);
    }

    void groupRoles_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("hasRoles");
        // Roles are shown for a real boolean true with a list. The text "true" and a null list
        // both leave the key out.
        QTest::newRow("group") << R"({"id":"g","is_group_chat":true,"roles":[{"name":"a"}]})" << true;
        QTest::newRow("text true") << R"({"id":"g","is_group_chat":"true","roles":[{"name":"a"}]})" << false;
        QTest::newRow("roles null") << R"({"id":"g","is_group_chat":true,"roles":null})" << false;
    }
    void groupRoles() {
        QFETCH(QString, data);
        QFETCH(bool, hasRoles);
        db().execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('g', 't', ?, ?, ?)",
                     {minuteTime(1), minuteTime(1), data});
        const auto summaries = wait(service().chats().getChatConfigs());
        QCOMPARE(summaries.size(), size_t(1));
        QCOMPARE(summaries[0].contains("roles"), hasRoles);
        // When present, the roles come after all other keys.
        if (hasRoles) QCOMPARE(keysOf(summaries[0]).last(), QStringLiteral("roles"));
    }

    void unknownChatRecord() {
        // An unknown chat gives a record with its id and an empty message list. Reading it must
        // not create a row, which the count below confirms.
        const Json record = wait(service().chats().getChatRecord("nobody"));
        QCOMPARE(QString::fromStdString(record.dump()), QStringLiteral(R"({"id":"nobody","messages":[]})"));
        QCOMPARE(db().queryValue("SELECT count(*) FROM chats").get<qint64>(), 0);
    }

    void recordRoundTrip() {
        // The number 100.0 and the integer 1 are there to show that storing a record does not
        // change how its numbers are written.
        const Json record = *parseJson(std::string(
            R"({"id":"r1","title":"Hi","temperature":100.0,"n":1,"messages":[{"role":"user","content":"x"}]})"));
        wait(service().chats().saveChatMetaDataFromRecord(record));
        const auto row = db().query("SELECT title, created_at, updated_at, data FROM chats WHERE id = 'r1'");
        QCOMPARE(row.size(), size_t(1));
        // The messages are taken out before storing, and the remaining keys keep their order.
        QCOMPARE(text(row[0].at("data")), QStringLiteral(R"({"id":"r1","title":"Hi","temperature":100.0,"n":1})"));
        // The record has no times, so both columns take the clock's.
        QCOMPARE(text(row[0].at("created_at")), Clock::nowText());
        QCOMPARE(text(row[0].at("updated_at")), Clock::nowText());
        QCOMPARE(text(row[0].at("title")), QStringLiteral("Hi"));

        wait(service().chats().appendChatMessage("r1", Json{{"role", "user"}, {"content", "hello"}}));
        const Json loaded = wait(service().chats().getChatRecordWithMessages("r1"));
        // The messages are added as the last key when the record is loaded together with them.
        QCOMPARE(keysOf(loaded), QStringList({"id", "title", "temperature", "n", "messages"}));
        QCOMPARE(loaded.at("messages").size(), size_t(1));
        // The record read for opening carries no messages, whatever the chat holds.
        QCOMPARE(keysOf(wait(service().chats().getChatRecord("r1"))), QStringList({"id", "title", "temperature", "n"}));

        // An update keeps created_at and takes the record's other values.
        TestKit::clock().advanceMs(60000);
        Json changed = record;
        changed["title"] = "Renamed";
        wait(service().chats().updateChatConfig(changed));
        const auto after = db().query("SELECT title, created_at, updated_at FROM chats WHERE id = 'r1'");
        QCOMPARE(text(after[0].at("title")), QStringLiteral("Renamed"));
        // The clock has moved on by a minute, so an update that rewrote created_at would show
        // here.
        QCOMPARE(text(after[0].at("created_at")), text(row[0].at("created_at")));
        QCOMPARE(text(after[0].at("updated_at")), Clock::nowText());
    }

    void updateOfUnknownChatInsertsNothing() {
        // An update changes an existing row and does not insert one for an id it cannot find. The
        // call itself ends without an error.
        wait(service().chats().updateChatConfig(Json{{"id", "ghost"}, {"title", "x"}}));
        QCOMPARE(db().queryValue("SELECT count(*) FROM chats").get<qint64>(), 0);
    }

    void recordIdMustBeText_data() {
        QTest::addColumn<bool>("update");
        QTest::newRow("save") << false;
        QTest::newRow("update") << true;
    }
    void recordIdMustBeText() {
        QFETCH(bool, update);
        // The id is a number here. Both writes must refuse it before a row is stored, not turn it
        // into text.
        const Json record{{"id", 42}, {"title", "x"}};
        const auto failure = update ? failureOf(service().chats().updateChatConfig(record))
                                    : failureOf(service().chats().saveChatMetaDataFromRecord(record));
        QVERIFY(failure.has_value());
        QCOMPARE(db().queryValue("SELECT count(*) FROM chats").get<qint64>(), 0);
    }

    // Just a JSON true in an object counts. The number 1, the text "true", an array and unreadable
    // data do not, and none of these rows may stop the search from reaching the last one.
    void persistentMemoryCheck() {
        auto put = [&](const char *id, const char *data) {
            db().execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, 't', 'a', 'b', ?)",
                         {id, data});
        };
        put("a", "not json");
        put("b", R"({"persistent_memory_enabled":1})");
        put("c", R"({"persistent_memory_enabled":"true"})");
        put("d", R"([true])");
        QCOMPARE(wait(service().chats().hasAnyPersistentMemoryEnabled()), false);
        put("e", R"({"persistent_memory_enabled":true})");
        QCOMPARE(wait(service().chats().hasAnyPersistentMemoryEnabled()), true);
    }

    void deleteChatRecordRemovesEverything() {
        wait(service().chats().saveChatMetaDataFromRecord(Json{{"id", "c1"}}));
        wait(service().chats().saveChatMetaDataFromRecord(Json{{"id", "c2"}}));
        putMessage(1, "c1", minuteTime(1));
        // A soft-deleted message has to be removed for good along with the live one.
        putMessage(2, "c1", minuteTime(2), {}, 1);
        putMessage(3, "c2", minuteTime(3));

        // A failure at the second statement leaves both tables as they were.
        SqlConnection::setStatementHook([](const std::string &sql) {
            if (sql.rfind("DELETE FROM chats", 0) == 0) throw SqlError("injected failure");
        });
        QVERIFY(failureOf(service().chats().deleteChatRecord("c1")).has_value());
        SqlConnection::setStatementHook({});
        // Both messages are still there, so the first delete was rolled back when the second
        // failed.
        QCOMPARE(db().queryValue("SELECT count(*) FROM messages WHERE chat_id = 'c1'").get<qint64>(), 2);

        // The same call succeeds without the hook, and the checks on c2 show that the other chat
        // keeps its rows.
        wait(service().chats().deleteChatRecord("c1"));
        QCOMPARE(db().queryValue("SELECT count(*) FROM messages WHERE chat_id = 'c1'").get<qint64>(), 0);
        QCOMPARE(db().queryValue("SELECT count(*) FROM chats WHERE id = 'c1'").get<qint64>(), 0);
        QCOMPARE(db().queryValue("SELECT count(*) FROM messages WHERE chat_id = 'c2'").get<qint64>(), 1);
        QCOMPARE(db().queryValue("SELECT count(*) FROM chats WHERE id = 'c2'").get<qint64>(), 1);
    }

    // ------------------------------------------------------------ message writes and reads

    void appendIgnoresForeignKeys() {
        // The caller's id, the images and the deleted flag are not taken over: the database gives
        // the id, and the message is stored as live.
        const qint64 id = wait(service().chats().appendChatMessage(
            "c1", Json{{"id", "999"}, {"role", "user"}, {"content", "hi"}, {"images", {"a.png"}}, {"is_deleted", 1}}));
        QVERIFY(id != 999);
        const auto messages = wait(service().chats().getChatMessages("c1"));
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(text(messages[0].at("id")), QString::number(id));
        QVERIFY(!messages[0].contains("images"));
        const QString time = text(messages[0].at("timestamp"));
        // The fraction of a second has three or six digits.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?$)").match(time).hasMatch(),
                 qPrintable(time));
        QVERIFY(TimeText::toEpochMicros(time).has_value());
        // Python's ISO parser serves as a second opinion on the format. The check is skipped where
        // no python3 can be started.
        const auto python = pythonCheck("import sys, datetime\ndatetime.datetime.fromisoformat(sys.argv[1])", {time});
        if (python) QVERIFY(*python);
        QCOMPARE(time, Clock::nowText());
        const auto row = db().query("SELECT uuid, is_deleted, is_synced FROM messages WHERE id = ?", {id});
        QVERIFY(uuidV4Pattern().match(text(row[0].at("uuid"))).hasMatch());
        // The message came with is_deleted 1, yet the stored row holds 0.
        JSON_COMPARE(row[0].at("is_deleted"), Json(0));
    }

    void displayForm_data() {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QStringList>("keys");
        // The row also has a uuid and a deleted flag, which are not part of the display form.
        QTest::newRow("group reply") << true
                                     << QStringList({"id", "role", "content", "timestamp", "sender", "sender_avatar",
                                                     "is_synced"});
        // Columns that are null are left out, not shown as null.
        QTest::newRow("null columns") << false << QStringList({"id", "role", "content", "timestamp"});
    }
    void displayForm() {
        QFETCH(bool, group);
        QFETCH(QStringList, keys);
        if (group)
            db().execute("INSERT INTO messages (chat_id, role, content, timestamp, sender, sender_avatar, uuid, "
                         "is_deleted, is_synced) VALUES ('c1', 'assistant', 'x', ?, 'Alice', 'a.png', 'u', 0, 1)",
                         {minuteTime(1)});
        else
            db().execute("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted, is_synced) "
                         "VALUES ('c1', 'assistant', 'x', ?, 0, NULL)",
                         {minuteTime(1)});
        // The full read and the page have to give the same form, so both are compared with one
        // list of keys.
        const auto all = wait(service().chats().getChatMessages("c1"));
        const auto page = wait(service().chats().getChatMessagesPaginated("c1", 10));
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(keysOf(all[0]), keys);
        QCOMPARE(keysOf(page[0]), keys);
        // The column holds a number, but the id is handed out as text, the form the write methods
        // take it in.
        QVERIFY(all[0].at("id").is_string());
    }

    void updateMessageChangesOnlyItsColumns() {
        db().execute("INSERT INTO messages (id, chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                     "VALUES (5, 'c1', 'user', 'old', ?, 'keep', 0, 1)",
                     {minuteTime(1)});
        // A null content is stored as NULL, while the uuid and the chat id are ignored. The synced
        // flag stays at 1 because the update does not name it.
        wait(service().chats().updateChatMessage("c1", "5", Json{{"content", nullptr}, {"uuid", "x"}, {"chat_id", "y"}}));
        auto row = db().query("SELECT chat_id, content, uuid, is_synced FROM messages WHERE id = 5");
        JSON_COMPARE(row[0].at("content"), Json(nullptr));
        JSON_COMPARE(row[0].at("uuid"), Json("keep"));
        JSON_COMPARE(row[0].at("chat_id"), Json("c1"));
        JSON_COMPARE(row[0].at("is_synced"), Json(1));

        const qint64 before = totalChanges();
        // An update without fields must not touch the row at all.
        wait(service().chats().updateChatMessage("c1", "5", Json::object()));
        QCOMPARE(totalChanges(), before);
        // Another chat's id does not reach the row.
        wait(service().chats().updateChatMessage("c2", "5", Json{{"content", "hijack"}}));
        // The content is still NULL, so the call with the wrong chat id changed nothing.
        JSON_COMPARE(db().queryValue("SELECT content FROM messages WHERE id = 5"), Json(nullptr));
        // The synced flag does change when the update names it.
        wait(service().chats().updateChatMessage("c1", "5", Json{{"content", "new"}, {"is_synced", 0}}));
        row = db().query("SELECT content, is_synced FROM messages WHERE id = 5");
        JSON_COMPARE(row[0].at("content"), Json("new"));
        JSON_COMPARE(row[0].at("is_synced"), Json(0));
    }

    void softDeletes() {
        for (int i = 1; i <= 10; ++i) putMessage(i, "c1", minuteTime(i), {}, 0, 1);
        putMessage(11, "c2", minuteTime(11), {}, 0, 1);
        // Deletes what comes after id 7 and leaves 7 itself. The rows start as synced, and the
        // delete has to reset that flag so that it can be synced in turn.
        wait(service().chats().deleteChatMessagesSince("c1", "7"));
        QCOMPARE(text(db().queryValue("SELECT group_concat(id) FROM messages WHERE is_deleted = 1 AND is_synced = 0")),
                 QStringLiteral("8,9,10"));
        wait(service().chats().deleteChatMessage("c1", "2"));
        // Ten messages less 8, 9 and 10 and less id 2 leave 6.
        QCOMPARE(wait(service().chats().getChatMessagesCount("c1")), 6);
        wait(service().chats().deleteAllChatMessages("c1"));
        QCOMPARE(wait(service().chats().getChatMessagesCount("c1")), 0);
        QCOMPARE(wait(service().chats().getChatMessagesCount("c2")), 1);
        // The rows themselves are kept, and this read returns the soft-deleted ones too.
        QCOMPARE(wait(service().chats().getAllChatMessages("c1")).size(), size_t(10));
    }

    void badMessageIds_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("id");
        // Four methods with six ids each: a trailing letter, nothing, plain text, a negative
        // number, a leading blank, and a number beyond 64 bits.
        for (const char *method : {"since", "delete", "update", "mark"})
            for (const char *id : {"7a", "", "abc", "-1", " 7", "99999999999999999999"})
                QTest::newRow(qPrintable(QStringLiteral("%1 \"%2\"").arg(method, id))) << method << id;
    }
    void badMessageIds() {
        QFETCH(QString, method);
        QFETCH(QString, id);
        for (int i = 1; i <= 10; ++i) putMessage(i, "c1", minuteTime(i));
        // Taken after the rows are stored, so that just the changes of the tested call would show.
        const qint64 before = totalChanges();
        std::optional<QString> failure;
        if (method == "since") failure = failureOf(service().chats().deleteChatMessagesSince("c1", id));
        else if (method == "delete") failure = failureOf(service().chats().deleteChatMessage("c1", id));
        else if (method == "update")
            failure = failureOf(service().chats().updateChatMessage("c1", id, Json{{"content", "x"}}));
        else failure = failureOf(service().chats().markMessagesAsSynced("c1", {"3", id}));
        QVERIFY(failure.has_value());
        QVERIFY2(failure->contains("FormatException"), qPrintable(*failure));
        // This matters most for "mark", where the valid id 3 comes first: one bad id has to stop
        // the whole list before any row is marked.
        QCOMPARE(totalChanges(), before);
    }

    void markSynced() {
        for (int i = 1; i <= 4; ++i) putMessage(i, "c1", minuteTime(i));
        putMessage(5, "c2", minuteTime(5));
        // Message 5 belongs to c2, so it stays unmarked although its id is in the list.
        wait(service().chats().markMessagesAsSynced("c1", {"1", "3", "5"}));
        QCOMPARE(text(db().queryValue("SELECT group_concat(id) FROM messages WHERE is_synced = 1")),
                 QStringLiteral("1,3"));
    }

    void unsyncedMessagesTenOldest() {
        // Higher ids get earlier times, id 25 lying at minute 1 and id 1 at minute 25, so an order
        // by id would give the wrong ten. Ids 23 to 25 are soft-deleted and still expected, since
        // a delete has to be synced as well.
        for (int i = 1; i <= 25; ++i) putMessage(i, "c1", minuteTime(26 - i), {}, (i >= 23) ? 1 : 0);
        // The oldest message of all is already synced and must not take one of the ten places.
        putMessage(30, "c1", minuteTime(0), {}, 0, 1);
        const auto messages = wait(service().chats().getUnsyncedMessages("c1"));
        QCOMPARE(idsOf(messages), QStringLiteral("25,24,23,22,21,20,19,18,17,16"));
        QCOMPARE(keysOf(messages[0]),
                 QStringList({"id", "uuid", "role", "content", "timestamp", "is_deleted", "sender", "sender_avatar"}));
        // Unlike the display form, this read keeps the flag and shows empty columns as null.
        JSON_COMPARE(messages[0].at("is_deleted"), Json(1));
        JSON_COMPARE(messages[0].at("sender"), Json(nullptr));
        JSON_COMPARE(messages[0].at("uuid"), Json(nullptr));
    }

    void search_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("ids");
        // The underscore stands for any one character, so both "xabcx" and "ABC" match, the newer
        // one first.
        QTest::newRow("underscore") << "a_c"
                                    << "3,1";
        // The percent sign stands for any run of characters, which adds "a long c" to the hits.
        QTest::newRow("percent") << "a%c"
                                 << "3,2,1";
        QTest::newRow("plain") << "long"
                               << "2";
        QTest::newRow("none") << "zzz"
                              << "";
    }
    void search() {
        QFETCH(QString, keyword);
        QFETCH(QString, ids);
        putMessage(1, "c1", minuteTime(1), "xabcx");
        putMessage(2, "c1", minuteTime(2), "a long c");
        putMessage(3, "c1", minuteTime(3), "ABC");
        // The deleted message and the one in the other chat would both match the keywords, so they
        // show that the search leaves such rows out.
        putMessage(4, "c1", minuteTime(4), "abc deleted", 1);
        putMessage(5, "c2", minuteTime(5), "abc elsewhere");
        const auto found = wait(service().chats().searchChatMessages("c1", keyword));
        QCOMPARE(idsOf(found), ids);
        for (const auto &m : found) QCOMPARE(keysOf(m), QStringList({"id", "role", "content", "timestamp"}));
    }

    void readsAfterCloseFailSoftly() {
        putMessage(1, "c1", minuteTime(1));
        // A second service on the same file is opened first, and then the first one closes the
        // connection both of them use.
        DbService other;
        wait(other.database());
        wait(service().close());
        // These reads answer with an empty result when the connection is gone, whereas
        // getChatMessages below reports the failure.
        QCOMPARE(wait(other.chats().searchChatMessages("c1", "m")).size(), size_t(0));
        QCOMPARE(wait(other.chats().getUnsyncedMessages("c1")).size(), size_t(0));
        QCOMPARE(wait(other.chats().hasAnyPersistentMemoryEnabled()), false);
        QVERIFY(failureOf(other.chats().getChatMessages("c1")).has_value());
        // Opens the database again, so that m_db holds a working connection when cleanup runs.
        m_db = wait(service().database());
    }

    // The chats class on a schema of its own works on the file and connection of the service.
    void chatsOnTheirOwnSchema() {
        // The chats object works on this schema, so the schema is declared first and outlives it.
        DbSchema schema;
        DbChats chats(schema);
        // Comparing the pointers shows that it is the same connection, not just the same file.
        QCOMPARE(wait(schema.database()).get(), m_db.get());
        wait(chats.saveChatMetaDataFromRecord(Json{{"id", "own"}, {"title", "Own"}}));
        // One message is written through each of the two objects, and both have to count 2
        // afterwards.
        const qint64 first = wait(chats.appendChatMessage("own", Json{{"role", "user"}, {"content", "one"}}));
        wait(service().chats().appendChatMessage("own", Json{{"role", "assistant"}, {"content", "two"}}));
        QCOMPARE(wait(chats.getChatMessagesCount("own")), 2);
        QCOMPARE(wait(service().chats().getChatMessagesCount("own")), 2);
        const Json record = wait(chats.getChatRecordWithMessages("own"));
        QCOMPARE(text(record.at("title")), QStringLiteral("Own"));
        QCOMPARE(record.at("messages").size(), size_t(2));
        QVERIFY(!wait(chats.getChatRecord("own")).contains("messages"));
        QCOMPARE(wait(chats.getChatConfigs()).size(), size_t(1));
        // A delete through one object has to show in the count the other one gives.
        wait(chats.deleteChatMessage("own", QString::number(first)));
        QCOMPARE(wait(service().chats().getChatMessagesCount("own")), 1);
        wait(chats.deleteChatRecord("own"));
        QVERIFY(wait(service().chats().getChatConfigs()).empty());
    }
};

// The test class is declared in a source file, so its moc output has to be included here, after
// the class.
KOVRA_TEST_MAIN(TestDbChats)
#include "tst_db_chats.moc"
