// The full-text index upkeep: the table, rows of added and edited messages, deletes, counts,
// rebuild reports and the paused state without a usable segmenter.

#include "Fakes.h"
#include "MemoryTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Clock.h"
#include "services/memory/JiebaSegmenter.h"

#include <QFile>
#include <QTemporaryDir>

using namespace MemoryTest;

namespace {

using Report = std::tuple<int, int, QString>;

// Gives n messages with the numeric ids 1 to n, odd ones from the user and even ones from the
// assistant. The seconds wrap at 60, so message 61 has the same time as message 1; tell messages
// apart by id, not by time.
std::vector<Json> messagesOf(int n) {
    std::vector<Json> list;
    for (int i = 1; i <= n; ++i) {
        Json m = Json::object();
        m["id"] = i;
        m["role"] = i % 2 ? "user" : "assistant";
        m["content"] = fromQString(QStringLiteral("第%1条消息 我喜欢吃苹果").arg(i));
        m["timestamp"] = fromQString(QStringLiteral("2024-05-01T10:00:%1.000").arg(i % 60, 2, 10, QLatin1Char('0')));
        list.push_back(m);
    }
    return list;
}

// Turns the reports into one string such as "(0,1,text) (1,1,text)", so a single comparison covers
// their order, their number and their values.
QString describe(const std::vector<Report> &reports) {
    QStringList parts;
    for (const auto &[done, total, text] : reports)
        parts << QStringLiteral("(%1,%2,%3)").arg(done).arg(total).arg(text);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestPersistentMemory : public QObject {
    Q_OBJECT

    std::shared_ptr<DbService> m_dbService;
    SqlConnectionPtr m_db;
    // One directory serves the whole run, so copies made for one data row are still there when the
    // next one starts.
    QTemporaryDir m_files;

    // Every call gives a new, uninitialised service on the database of the case. Cases that go
    // straight to an operation therefore also rely on that operation initialising the service by
    // itself.
    std::shared_ptr<PersistentMemoryService> service() {
        return std::make_shared<PersistentMemoryService>(m_dbService);
    }
    SqlConnection &db() { return *m_db; }
    // Reads the table directly. getChatIndexCount answers 0 when its statement fails, so it cannot
    // tell an empty chat from a failed count; this helper can.
    int rowCount(const QString &chat) {
        return int(db().queryValue("SELECT COUNT(*) FROM fts_messages_v5 WHERE chat_id = ?", {chat}).get<qint64>());
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(preloadSegmenter());
    }
    // Runs before each data row as well as each plain case, so every one starts with a new home,
    // an empty log and its own database service.
    void init() {
        SqlConnection::setStatementHook({});
        DbTest::closeShared();
        TestKit::freshHome();
        // A set clock lets the cases compare a stored time with Clock::nowText() read later; with
        // a running clock the milliseconds would differ.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 250)));
        ThinkingLog::clear();
        m_dbService = std::make_shared<DbService>();
        m_db = wait(m_dbService->database());
    }
    // The hook is removed first so that a failure left by an aborted case cannot touch the closing
    // steps. The connection and the service are released before the shared database is closed.
    void cleanup() {
        SqlConnection::setStatementHook({});
        m_db.reset();
        m_dbService.reset();
        DbTest::closeShared();
    }

    void initializeCreatesMissingTable() {
        // The plain DROP would fail on a missing table, so this line also shows that opening the
        // database has already made one. initialize() must be able to restore it by itself.
        db().execute("DROP TABLE fts_messages_v5");
        auto s = service();
        wait(s->initialize());
        QVERIFY(s->isInitialized());
        QVERIFY(s->hasSegmenter());
        // SQLite keeps the text of the CREATE statement in sqlite_master. Comparing it whole pins
        // the column names and their order, which a count of columns would not.
        const QString sql = str(db().query("SELECT sql FROM sqlite_master WHERE name = 'fts_messages_v5'").at(0), "sql");
        QCOMPARE(sql, QStringLiteral("CREATE VIRTUAL TABLE fts_messages_v5 USING fts5("
                                     "chat_id, message_id, role, content, processed_content, timestamp)"));
        // A second initialisation does nothing, and the table is used as it is.
        wait(s->addMessageToIndex("c1", "1", "user", "你好", "2024-05-01T10:00:00.000"));
        // Had this call made the table anew, the row just added would be gone and the count below
        // would be 0.
        wait(s->initialize());
        QCOMPARE(rowCount("c1"), 1);
        QCOMPARE(logLinesStartingWith("Persistent memory"), 0);
    }

    void rowOfAddedMessage() {
        auto s = service();
        wait(s->addMessageToIndex("c1", "7", "user", "Hello World", "2024-05-01T10:00:00.000"));
        // Both edge cases in one row: the text consists of nothing but a fake reasoning block, and
        // the time is empty. The message still gets its row, with empty text.
        wait(s->addMessageToIndex("c1", "8", "assistant", "<details><fakecot/>想一想</details>", ""));
        // An emoji and punctuation leave no word to index. The content keeps the original while
        // processed_content is empty, and the row still counts, which makes three rows in all.
        wait(s->addMessageToIndex("c1", "9", "user", "😀!!", "2024-05-01T10:00:02.000"));
        // The order by rowid is the order of insertion, so rows[0] to rows[2] match the three adds
        // above.
        const auto rows = db().query("SELECT * FROM fts_messages_v5 WHERE chat_id = 'c1' ORDER BY rowid");
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(str(rows[0], "message_id"), QStringLiteral("7"));
        QCOMPARE(str(rows[0], "role"), QStringLiteral("user"));
        QCOMPARE(str(rows[0], "content"), QStringLiteral("Hello World"));
        // The words are lower-cased for the index while the content column keeps its capitals.
        // Three spaces stand between the two words, so a change in how words are joined shows up
        // here.
        QCOMPARE(str(rows[0], "processed_content"), QStringLiteral("hello   world"));
        QCOMPARE(str(rows[0], "timestamp"), QStringLiteral("2024-05-01T10:00:00.000"));
        // A fake reasoning block goes from both columns; the missing time becomes now.
        QCOMPARE(str(rows[1], "content"), QString());
        QCOMPARE(str(rows[1], "processed_content"), QString());
        QCOMPARE(str(rows[1], "timestamp"), Clock::nowText());
        QCOMPARE(str(rows[2], "content"), QStringLiteral("😀!!"));
        QCOMPARE(str(rows[2], "processed_content"), QString());
        QCOMPARE(wait(s->getChatIndexCount("c1")), 3);
    }

    // Adding does not look for an earlier row of the same message, so a caller that adds twice
    // gets two rows. A rebuild clears the chat first and so ends with one row per message.
    void addingTwiceGivesTwoRowsRebuildOne() {
        auto s = service();
        wait(s->addMessageToIndex("c1", "1", "user", "我喜欢吃苹果", "2024-05-01T10:00:00.000"));
        wait(s->addMessageToIndex("c1", "1", "user", "我喜欢吃苹果", "2024-05-01T10:00:00.000"));
        QCOMPARE(wait(s->getChatIndexCount("c1")), 2);
        // An empty report callback is allowed; the rebuild then works silently.
        wait(s->rebuildChatIndexWithProgress("c1", messagesOf(2), {}));
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("1,2"));
    }

    void deleteSince() {
        auto s = service();
        // Ids are stored as text but must be compared as numbers. As text "100" sorts before "15"
        // and "9" after it, so a text comparison would keep 100 and remove 9. The row with an
        // empty id is there to show that it is not taken for a later message.
        for (const char *id : {"9", "15", "16", "100", ""}) putRow(db(), {"c1", id, "x", "x"});
        putRow(db(), {"c2", "50", "x", "x"});
        // An id that is no number makes the call fail before anything is removed; the next line
        // checks that all five rows are still there.
        QVERIFY(DbTest::failureOf(s->deleteChatIndexSince("c1", "abc")).has_value());
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("9,15,16,100,"));
        wait(s->deleteChatIndexSince("c1", "15"));
        // The given id is the last one kept: 9 and 15 stay, 16 and 100 go. The closing comma
        // belongs to the row whose id is empty.
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("9,15,"));
        QCOMPARE(rowIds(db(), "c2"), QStringLiteral("50"));
    }

    // Covers the single delete and the clearing of a whole chat, with the same message id in two
    // chats so that each statement has to name the chat.
    void deleteAndClear() {
        auto s = service();
        for (const char *id : {"1", "2", "3"}) putRow(db(), {"c1", id, "x", "x"});
        putRow(db(), {"c2", "1", "x", "x"});
        wait(s->deleteMessageFromIndex("c1", "2"));
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("1,3"));
        wait(s->clearChatIndex("c1"));
        QCOMPARE(rowCount("c1"), 0);
        QCOMPARE(rowIds(db(), "c2"), QStringLiteral("1"));
        {
            StatementFailure failing("DELETE FROM fts_messages_v5");
            // The three deleting calls pass their error on to the caller, unlike add, update and
            // count, which keep it inside. Code that calls them has to be ready for a failure.
            QVERIFY(DbTest::failureOf(s->deleteMessageFromIndex("c2", "1")).has_value());
            QVERIFY(DbTest::failureOf(s->clearChatIndex("c2")).has_value());
            QVERIFY(DbTest::failureOf(s->deleteChatIndexSince("c2", "0")).has_value());
        }
        QCOMPARE(rowIds(db(), "c2"), QStringLiteral("1"));
    }

    void updateRewritesOnlyIndexedRows() {
        auto s = service();
        wait(s->addMessageToIndex("c1", "1", "assistant", "旧的内容", "2024-05-01T10:00:00.000"));
        // An update never turns into an insert: message 2 has no row and gets none.
        wait(s->updateMessageInIndex("c1", "2", "没有索引的消息"));
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("1"));
        // Both text columns change together. If processed_content kept the old words, the message
        // would still be found by its former text. Role and time are not part of an update and
        // stay as they were.
        wait(s->updateMessageInIndex("c1", "1", "Hello World"));
        const auto row = db().query("SELECT * FROM fts_messages_v5 WHERE chat_id = 'c1'").at(0);
        QCOMPARE(str(row, "content"), QStringLiteral("Hello World"));
        QCOMPARE(str(row, "processed_content"), QStringLiteral("hello   world"));
        QCOMPARE(str(row, "role"), QStringLiteral("assistant"));
        QCOMPARE(str(row, "timestamp"), QStringLiteral("2024-05-01T10:00:00.000"));
    }

    void failuresOfAddUpdateAndCountStayInside() {
        auto s = service();
        // Initialising beforehand keeps the set-up apart from the failures forced below, so each
        // one hits the operation under test.
        wait(s->initialize());
        {
            StatementFailure failing("INSERT INTO fts_messages_v5");
            wait(s->addMessageToIndex("c1", "1", "user", "你好", "2024-05-01T10:00:00.000"));
        }
        QCOMPARE(logLinesStartingWith("Persistent memory add failed: "), 1);
        // The same add now succeeds, which shows that a failed one does not switch the service
        // off. It also leaves the row that the update and the count below work on.
        wait(s->addMessageToIndex("c1", "1", "user", "你好", "2024-05-01T10:00:00.000"));
        {
            StatementFailure failing("UPDATE fts_messages_v5");
            wait(s->updateMessageInIndex("c1", "1", "新的"));
        }
        QCOMPARE(logLinesStartingWith("Persistent memory update failed: "), 1);
        {
            StatementFailure failing("SELECT COUNT(*)");
            // The chat has one row here, so the 0 stands for a failed count and not for an empty
            // chat; the next count gives 1 again.
            QCOMPARE(wait(s->getChatIndexCount("c1")), 0);
        }
        QCOMPARE(wait(s->getChatIndexCount("c1")), 1);
    }

    // Messages are written in batches of 100. Each batch is reported before it is written, with
    // the number done so far: 250 messages give three batches at 0, 100 and 200, then a final
    // report at 250.
    void rebuildReports_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("transactions");
        QTest::addColumn<QString>("expected");
        const QString n250 = "(0,250,Preparing to clean existing index... 250 messages) "
                             "(0,250,Preparing to rebuild index... 1/3 messages) "
                             "(100,250,Preparing to rebuild index... 2/3 messages) "
                             "(200,250,Preparing to rebuild index... 3/3 messages) "
                             "(250,250,Rebuild persistent memory index success)";
        // The two rows share one expected text, because the transaction setting may change how
        // rows are written but not what is reported or stored.
        QTest::newRow("250, batch transactions") << 250 << true << n250;
        QTest::newRow("250, one statement each") << 250 << false << n250;
        // With no messages there is no batch to report, yet the old index is still cleared and
        // success is still announced.
        QTest::newRow("none") << 0 << true
                              << "(0,0,Preparing to clean existing index... 0 messages) "
                                 "(0,0,Rebuild persistent memory index success)";
        // The limit itself: 100 messages fill one batch exactly and must not bring on a second,
        // empty one.
        QTest::newRow("exactly one batch") << 100 << true
                                           << "(0,100,Preparing to clean existing index... 100 messages) "
                                              "(0,100,Preparing to rebuild index... 1/1 messages) "
                                              "(100,100,Rebuild persistent memory index success)";
    }
    void rebuildReports() {
        QFETCH(int, count);
        QFETCH(bool, transactions);
        QFETCH(QString, expected);
        auto s = service();
        s->setBatchTransactions(transactions);
        // The row "old" belongs to none of the new messages. It has to vanish even when the list
        // is empty, while the row of c2 must survive.
        putRow(db(), {"c1", "old", "旧", "旧"});
        putRow(db(), {"c2", "1", "x", "x"});
        std::vector<Report> reports;
        QVERIFY(
            wait(s->rebuildChatIndexWithProgress("c1", messagesOf(count), [&](int done, int total, const QString &text) {
                reports.emplace_back(done, total, text);
            })));
        QCOMPARE(describe(reports), expected);
        QCOMPARE(rowCount("c1"), count);
        QCOMPARE(rowCount("c2"), 1);
        if (count > 0) {
            // Message 1 is read back by id to show that the fields of the list reach their
            // columns; its second is 1 % 60, hence the time ending in 01.000.
            const auto first = db().query("SELECT * FROM fts_messages_v5 WHERE chat_id = 'c1' AND message_id = '1'").at(0);
            QCOMPARE(str(first, "content"), QStringLiteral("第1条消息 我喜欢吃苹果"));
            QCOMPARE(str(first, "timestamp"), QStringLiteral("2024-05-01T10:00:01.000"));
            QVERIFY(str(first, "processed_content").contains(QStringLiteral("苹果")));
        }
    }

    // An error in the middle of a rebuild turns into a false result, a last report and a log line;
    // it does not reach the caller as an exception.
    void rebuildFailureInSecondBatch() {
        auto s = service();
        std::vector<Report> reports;
        QVERIFY(!wait(s->rebuildChatIndexWithProgress("c1", messagesOf(250), [&](int done, int total, const QString &text) {
            reports.emplace_back(done, total, text);
            // Thrown while the second batch is announced, so rows 101 to 200 are not written yet.
            // The report is stored before the throw and therefore counts among the four: cleaning,
            // 1/3, 2/3 and failed.
            if (text.contains(QStringLiteral("2/3"))) throw std::runtime_error("disk full");
        })));
        // The failure report starts again at 0 and not at the 100 already written.
        QCOMPARE(describe({reports.back()}), QStringLiteral("(0,250,Rebuild persistent memory index failed)"));
        QCOMPARE(reports.size(), size_t(4));
        // This log line is in Chinese even though the reports of the same run are in English, so
        // it must not be looked for by a translated text.
        QCOMPARE(ThinkingLog::logs().filter(QStringLiteral("永久记忆索引重建失败: disk full")).size(), 1);
        // The first batch stays when a later one fails, so a chat can be left partly indexed until
        // the next rebuild.
        QCOMPARE(rowCount("c1"), 100);
    }

    // A message with nothing but its content is still indexed: id and role become empty strings,
    // and the missing time is filled from the clock.
    void rebuildFillsMissingFields() {
        auto s = service();
        Json m = Json::object();
        m["content"] = "没有编号";
        wait(s->rebuildChatIndexWithProgress("c1", {m}, {}));
        const auto row = db().query("SELECT * FROM fts_messages_v5 WHERE chat_id = 'c1'").at(0);
        QCOMPARE(str(row, "message_id"), QString());
        QCOMPARE(str(row, "role"), QString());
        QCOMPARE(str(row, "timestamp"), Clock::nowText());
    }

    void chineseLogLines() {
        LocaleService::instance().setLocale(QStringLiteral("zh"));
        // The new locale may not be in force as soon as setLocale returns, so the case waits until
        // the current texts are the Chinese ones.
        QVERIFY(TestKit::waitFor([] { return T::current().isChinese(); }));
        auto s = service();
        {
            StatementFailure failing("INSERT INTO fts_messages_v5");
            wait(s->addMessageToIndex("c1", "1", "user", "你好", "2024-05-01T10:00:00.000"));
        }
        std::vector<Report> reports;
        wait(s->rebuildChatIndexWithProgress("c1", messagesOf(1), [&](int done, int total, const QString &text) {
            reports.emplace_back(done, total, text);
        }));
        // English comes back before the results are compared. A failed comparison leaves the
        // function at once, and init() does not reset the locale, so the later cases would
        // otherwise run with Chinese texts.
        LocaleService::instance().setLocale(QStringLiteral("en"));
        QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
        QCOMPARE(logLinesStartingWith(QStringLiteral("永久记忆添加失败: ")), 1);
        QCOMPARE(describe(reports), QStringLiteral("(0,1,正在清空现有索引... 1 条消息) (0,1,正在准备重建索引... 1/1 条消息) "
                                                   "(1,1,永久记忆索引重建完成)"));
    }

    // Last: these change the segmenter's files and so its shared load.
    void pausedWithoutSegmenter_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing dictionary") << "missing";
        QTest::newRow("truncated dictionary") << "truncated";
        QTest::newRow("malformed model") << "model";
    }
    // Each kind of damage must lead to the same state: the service counts as initialised but has
    // no segmenter. Whatever has to split text into words then stops, while counting and deleting
    // go on.
    void pausedWithoutSegmenter() {
        QFETCH(QString, damage);
        const QString dict = m_files.filePath("jieba.dict.utf8");
        const QString model = m_files.filePath("hmm_model.utf8");
        // QFile::copy does not overwrite an existing file, so the copies of the previous data row
        // have to go first.
        QFile::remove(dict);
        QFile::remove(model);
        // In the missing case the copy may fail, since its result is deleted two lines further
        // down anyway.
        QVERIFY(QFile::copy(JiebaSegmenter::dictionaryPath(), dict) || damage == "missing");
        QVERIFY(QFile::copy(JiebaSegmenter::modelPath(), model));
        if (damage == "missing") QFile::remove(dict);
        if (damage == "truncated") {
            // Cut two bytes into a line, inside its first character.
            QFile f(dict);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The middle of the file can fall anywhere within a line. Reading to the end of that
            // line puts the position at the start of the next one, where two bytes are too few for
            // a Chinese character, which commonly takes three in UTF-8.
            QVERIFY(f.seek(f.size() / 2));
            f.readLine();
            QVERIFY(f.resize(f.pos() + 2));
        }
        if (damage == "model") {
            QFile f(model);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Truncating leaves these two lines as the whole model: a heading and one row of three
            // numbers, with the other tables gone.
            f.write("#prob_start\n-0.26 -3.14e+100 -3.14e+100\n");
        }
        // The paths must be set before initialize(), which is where the service loads its
        // segmenter.
        JiebaSegmenter::setPathsForTests(dict, model);
        // Rows written directly stand in for an index built while the segmenter still worked; the
        // paused service could not add them.
        putRow(db(), {"c1", "1", "你好世界", "你好 世界"});
        putRow(db(), {"c1", "2", "你好世界", "你好 世界"});
        putRow(db(), {"c1", "3", "你好世界", "你好 世界"});

        auto s = service();
        QVERIFY(TestKit::runTask(s->initialize(), 180000));
        // The default paths return at once, but the service made above stays paused, as the checks
        // below show.
        JiebaSegmenter::setPathsForTests({}, {});
        QVERIFY(s->isInitialized());
        QVERIFY(!s->hasSegmenter());
        QCOMPARE(logLinesStartingWith("Persistent memory pause by jieba: "), 1);

        wait(s->addMessageToIndex("c1", "4", "user", "你好", "2024-05-01T10:00:00.000"));
        wait(s->updateMessageInIndex("c1", "1", "改过的"));
        // One line each for the add and the update. The prefix differs from the one above, which
        // has a colon after the name, so the line from initialize() is not counted again.
        QCOMPARE(logLinesStartingWith("Persistent memory pause by jieba no available"), 2);
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("1,2,3"));
        QCOMPARE(str(db().query("SELECT content FROM fts_messages_v5 WHERE message_id = '1'").at(0), "content"),
                 QStringLiteral("你好世界"));

        std::vector<Report> reports;
        // The rebuild gives up before the cleaning step. Clearing first would destroy rows that it
        // has no means of writing again, so the three old ones must remain.
        const bool completed = wait(
            s->rebuildChatIndexWithProgress("c1", messagesOf(5), [&](int done, int total, const QString &text) {
                reports.emplace_back(done, total, text);
            }));
        QVERIFY(!completed);
        QCOMPARE(describe(reports), QStringLiteral("(0,5,Word segmenter unavailable, index rebuild paused)"));
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("1,2,3"));

        // The rows do contain the words of the query, so the empty result comes from the pause and
        // not from a lack of matches.
        QCOMPARE(wait(s->searchMessages("c1", "你好世界", 10)).size(), size_t(0));
        QCOMPARE(wait(s->getChatIndexCount("c1")), 3);
        // Removing rows needs no words, so it must work during a pause; otherwise deleted messages
        // would stay in the index. First 1 goes, then 3 as the id above 2, and clearing takes the
        // last.
        wait(s->deleteMessageFromIndex("c1", "1"));
        wait(s->deleteChatIndexSince("c1", "2"));
        QCOMPARE(rowIds(db(), "c1"), QStringLiteral("2"));
        wait(s->clearChatIndex("c1"));
        QCOMPARE(rowCount("c1"), 0);
    }
};

KOVRA_TEST_MAIN(TestPersistentMemory)
#include "tst_persistent_memory.moc"
