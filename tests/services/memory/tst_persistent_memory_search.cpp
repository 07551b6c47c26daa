// The ranked search over a chat's index rows: query terms, the effective-length gate,
// scores, order, snippets, limits and failures, and queries that try to reach other chats.

#include "Fakes.h"
#include "MemoryTestUtil.h"
#include "TestKit.h"

using namespace MemoryTest;

namespace {

// Words of processed_content: "喜欢*2 苹果" gives "喜欢 喜欢 苹果".
QString words(const QString &spec) {
    // Empty parts are skipped, so extra spaces in the specification do no harm. A count that is
    // not a number is read as 0 and drops the word.
    QStringList out;
    for (const QString &part : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList wn = part.split(QLatin1Char('*'));
        const int n = wn.size() > 1 ? wn[1].toInt() : 1;
        for (int i = 0; i < n; ++i) out << wn[0];
    }
    return out.join(QLatin1Char(' '));
}

// Keeps the order of the hits, so comparing the result checks the ranking as well as the
// selection.
QString ids(const std::vector<Json> &hits) {
    QStringList out;
    for (const auto &h : hits) out << str(h, "message_id");
    return out.join(QLatin1Char(','));
}

} // namespace

// One database and one service serve all cases here, since only the rows differ between them;
// init() empties the table instead of opening a new one.
class TestPersistentMemorySearch : public QObject {
    Q_OBJECT

    std::shared_ptr<DbService> m_dbService;
    SqlConnectionPtr m_db;
    std::shared_ptr<PersistentMemoryService> m_service;

    SqlConnection &db() { return *m_db; }
    PersistentMemoryService &service() { return *m_service; }
    // Shorthand with the chat c1 and a limit of 10, which is more than most cases store, so that
    // the limit does not hide a surplus hit.
    std::vector<Json> search(const QString &query, int limit = 10, const QString &chat = QStringLiteral("c1")) {
        return wait(service().searchMessages(chat, query, limit));
    }

private slots:
    void initTestCase() {
        TestKit::freshHome();
        m_dbService = std::make_shared<DbService>();
        m_db = wait(m_dbService->database());
        m_service = std::make_shared<PersistentMemoryService>(m_dbService);
        QVERIFY(preloadSegmenter());
        wait(m_service->initialize());
        // A paused service answers every search with nothing, and the cases that expect no hits
        // would pass for the wrong reason. The run stops here instead.
        QVERIFY(m_service->hasSegmenter());
    }
    void init() {
        // The hook has to go before the DELETE, or one left by an earlier case could interfere
        // with it.
        SqlConnection::setStatementHook({});
        db().execute("DELETE FROM fts_messages_v5");
        ThinkingLog::clear();
    }
    void cleanupTestCase() {
        m_service.reset();
        m_db.reset();
        m_dbService.reset();
        DbTest::closeShared();
    }

    void queryTerms_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("terms");
        QTest::newRow("words of a sentence") << "我喜欢吃苹果"
                                             << "我 OR 喜欢 OR 吃 OR 苹果";
        // Repeats are kept on purpose for the score: each copy of the word counts as a term of its
        // own, as the repeated query word among the scores shows.
        QTest::newRow("repeated word stays twice") << "苹果苹果"
                                                   << "苹果 OR 苹果";
        // Short Latin words are left out while Chinese words of one character, such as 我 and 吃
        // above, stay.
        QTest::newRow("two letters dropped") << "AI 喜欢"
                                             << "喜欢";
        QTest::newRow("letters lower-cased") << "Hello 世界"
                                             << "hello OR 世界";
        // Here nothing is left at all, whereas the punctuation below falls back to the trimmed
        // query text. The two outcomes differ because only the second passes raw text on to the
        // match.
        QTest::newRow("single letters keep nothing") << "a b"
                                                     << "";
        QTest::newRow("punctuation only stays raw") << " !?., "
                                                    << "!?.,";
        QTest::newRow("fake reasoning removed") << "<details><fakecot/>想法</details>苹果"
                                                << "苹果";
    }
    void queryTerms() {
        QFETCH(QString, query);
        QFETCH(QString, terms);
        QCOMPARE(service()._preprocessQuery(query), terms);
    }

    // The length decides whether a query is searched at all. An ideograph counts 2, any other
    // UTF-16 unit 1, and white space nothing, so 你好 gives 4 and " a \t b\n" gives 2.
    void effectiveLength_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("length");
        QTest::newRow("letters") << "abc" << 3;
        QTest::newRow("one ideograph") << "猫" << 2;
        QTest::newRow("two ideographs") << "你好" << 4;
        QTest::newRow("white space removed") << " a \t b\n" << 2;
        // The emoji is stored as two UTF-16 units and the letter as one, which makes 3.
        QTest::newRow("outside the BMP counts two units") << "😀a" << 3;
    }
    void effectiveLength() {
        QFETCH(QString, query);
        QFETCH(int, length);
        QCOMPARE(PersistentMemoryService::_effectiveLengthCount(query), length);
    }

    // Lengths of 3, 2, 2 and 0 are all too short, while 你好 with its 4 is searched in a later case,
    // so the gate lies between 3 and 4.
    void shortQueriesRunNoStatement_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("abc") << "abc";
        QTest::newRow("猫") << "猫";
        QTest::newRow("a b") << "a b";
        QTest::newRow("blank") << "   ";
    }
    void shortQueriesRunNoStatement() {
        QFETCH(QString, query);
        // This row holds the text of two of the queries, so no hits means that the gate held and
        // not that there was nothing to find.
        putRow(db(), {"c1", "1", "abc 猫", "abc 猫"});
        // Counts the statements containing MATCH; zero shows that the query was turned away before
        // it reached the database, and the empty log shows that this is not treated as an error.
        StatementCounter counter("MATCH");
        QCOMPARE(search(query).size(), size_t(0));
        QCOMPARE(counter.count(), 0);
        QCOMPARE(ThinkingLog::logs().size(), 0);
    }

    void twoIdeographsAreSearched() {
        putRow(db(), {"c1", "1", "你好呀", "你好 呀"});
        QCOMPARE(ids(search("你好")), QStringLiteral("1"));
    }

    // The score is ten times the number of query terms found plus the number of times they occur.
    // Two of the four terms are found here, 喜欢 twice and 苹果 once, which gives 2 * 10 + 3 = 23.
    void scores_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("rowWords");
        QTest::addColumn<int>("matchCount");
        QTest::addColumn<int>("totalMatches");
        QTest::addColumn<double>("score");
        QTest::newRow("two of four terms") << "我喜欢吃苹果"
                                           << "喜欢*2 苹果 香蕉" << 2 << 3 << 23.0;
        // The word stands twice in the query and once in the row. Each copy finds it, so there are
        // two terms and two occurrences: 22.
        QTest::newRow("repeated query word") << "苹果苹果"
                                             << "苹果 好吃" << 2 << 2 << 22.0;
        // 苹果汁 and 大苹果 contain the term but are other words, so one term with one occurrence gives
        // 11.
        QTest::newRow("whole words only") << "苹果"
                                          << "苹果 苹果汁 大苹果" << 1 << 1 << 11.0;
    }
    void scores() {
        QFETCH(QString, query);
        QFETCH(QString, rowWords);
        QFETCH(int, matchCount);
        QFETCH(int, totalMatches);
        QFETCH(double, score);
        // The content holds none of the query words, so the counts can only come from
        // processed_content.
        putRow(db(), {"c1", "1", "内容", words(rowWords)});
        const auto hits = search(query);
        QCOMPARE(hits.size(), size_t(1));
        QCOMPARE(hits[0]["match_count"].get<int>(), matchCount);
        QCOMPARE(hits[0]["total_matches"].get<int>(), totalMatches);
        // The score must remain a floating-point value in the result even when it is whole, such
        // as 23.0.
        QVERIFY(hits[0]["relevance_score"].is_number_float());
        QCOMPARE(hits[0]["relevance_score"].get<double>(), score);
        // Reads the keys in the order in which the hit holds them, so both a missing field and a
        // changed order are noticed.
        QStringList keys;
        for (auto it = hits[0].begin(); it != hits[0].end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(keys.join(','), QStringLiteral("chat_id,message_id,role,content,processed_content,timestamp,"
                                                "relevance_score,match_count,total_matches,snippet"));
    }

    void ranking_data() {
        QTest::addColumn<int>("repeats");
        QTest::addColumn<QString>("expected");
        // Row "both" matches two terms once each (22), row "one" matches one term n times.
        QTest::newRow("11 below 22") << 11 << "both,one";
        // The row "one" scores 10 plus its repeats: 11 give 21 and lose to 22, 12 give 22 and tie,
        // 13 give 23 and win. In the tie the later time decides.
        QTest::newRow("12 ties, newer first") << 12 << "one,both";
        QTest::newRow("13 above 22") << 13 << "one,both";
    }
    void ranking() {
        QFETCH(int, repeats);
        QFETCH(QString, expected);
        // The row "both" is an hour older than "one", so it can lead by its score but not by its
        // time.
        putRow(db(), {"c1", "both", "x", "喜欢 苹果", "2024-05-01T10:00:00.000"});
        putRow(db(), {"c1", "one", "x", words(QStringLiteral("苹果*%1").arg(repeats)), "2024-05-01T11:00:00.000"});
        QCOMPARE(ids(search("喜欢苹果")), expected);
    }

    // All three rows score 11. They are inserted neither in rising nor in falling order of time,
    // so b,c,a cannot arise from the order of insertion or its reverse.
    void tiesNewerFirst() {
        putRow(db(), {"c1", "a", "x", "苹果", "2024-05-01T10:00:00.000"});
        putRow(db(), {"c1", "b", "x", "苹果", "2024-05-03T10:00:00.000"});
        putRow(db(), {"c1", "c", "x", "苹果", "2024-05-02T10:00:00.000"});
        QCOMPARE(ids(search("苹果吧")), QStringLiteral("b,c,a"));
    }

    void snippets_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("rowWords");
        QTest::addColumn<QString>("snippet");
        const QString filler(1000, QLatin1Char('x'));
        QString at50 = filler;
        // Two characters replace two, so the text keeps its length of 1000 and the term sits
        // exactly at the given position.
        at50.replace(50, 2, QStringLiteral("苹果"));
        // The snippet takes up to 200 characters on either side of the term. At 50 there are fewer
        // before it, so it begins at the start of the text and ends after 50 + 2 + 200 = 252
        // characters.
        QTest::newRow("term at 50 of 1000") << at50 << "苹果"
                                            << "苹果"
                                            << "\n..." + at50.left(50 + 2 + 200) + "...\n";
        QString at600 = filler;
        at600.replace(600, 2, QStringLiteral("苹果"));
        // With room on both sides the window starts at 600 - 200 = 400 and spans 200 + 2 + 200 =
        // 402 characters.
        QTest::newRow("term at 600") << at600 << "苹果"
                                     << "苹果"
                                     << "\n..." + at600.mid(400, 402) + "...\n";
        const QString hello = "Hello " + QString(994, QLatin1Char('y'));
        // The term is lower-case and the content is searched as written, so "Hello" is not found.
        // The snippet then falls back to the first 400 characters, and the cut adds its own dots
        // to the closing ones, which makes six.
        QTest::newRow("capital letter not found, long") << hello << "hello"
                                                        << "hello"
                                                        << "\n..." + hello.left(400) + "......\n";
        // The same fallback for a text below 400 characters: nothing is cut, so there are just the
        // usual three dots at the end.
        QTest::newRow("capital letter not found, short") << "Hello there"
                                                         << "hello"
                                                         << "hello"
                                                         << "\n...Hello there...\n";
        QTest::newRow("first term in term order") << "香蕉和苹果"
                                                  << "苹果香蕉"
                                                  << "苹果 香蕉"
                                                  << "\n...香蕉和苹果...\n";
    }
    void snippets() {
        QFETCH(QString, content);
        QFETCH(QString, query);
        QFETCH(QString, rowWords);
        QFETCH(QString, snippet);
        // The row's words are given apart from its content, so a row can match the query while the
        // term is absent from the text the snippet is taken from.
        putRow(db(), {"c1", "1", content, rowWords});
        const auto hits = search(query);
        QCOMPARE(hits.size(), size_t(1));
        QCOMPARE(str(hits[0], "snippet"), snippet);
    }

    void limits() {
        for (int i = 0; i < 5; ++i) putRow(db(), {"c1", QString::number(i), "x", "苹果"});
        // A limit of 0 is a valid request for nothing and leaves no log line, whereas the -1 below
        // gives the same empty result but is logged as a failed search.
        QCOMPARE(search("苹果吧", 0).size(), size_t(0));
        QCOMPARE(ThinkingLog::logs().size(), 0);
        QCOMPARE(search("苹果吧", 3).size(), size_t(3));
        QCOMPARE(search("苹果吧", 50).size(), size_t(5));
        QCOMPARE(search("苹果吧", -1).size(), size_t(0));
        QCOMPARE(logLinesStartingWith("Persistent memory search failed: "), 1);
    }

    // Four punctuation marks reach the length of 4 and go to the match unchanged. FTS5 rejects
    // them as a syntax error, which the search turns into an empty result and one log line.
    void rejectedMatchText() {
        putRow(db(), {"c1", "1", "!?.,", "!?.,"});
        QCOMPARE(search("!?.,").size(), size_t(0));
        QCOMPARE(logLinesStartingWith("Persistent memory search failed: "), 1);
    }

    // Each query carries quotes, operators or a column filter that could widen the match if they
    // were read as query syntax rather than as plain words.
    void otherChatsStayOut_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("quote") << "苹果\" OR \"香蕉";
        QTest::newRow("column filter") << "chat_id: c2 苹果";
        QTest::newRow("sql comment") << "苹果' OR 1=1 --";
        QTest::newRow("raw quotes") << "\"\"\"\"";
        QTest::newRow("raw star") << "**** NEAR";
    }
    void otherChatsStayOut() {
        QFETCH(QString, query);
        putRow(db(), {"c1", "mine", "苹果", "苹果"});
        // The other chat gets a row for each word that such a query could bring in, operators and
        // column names included, so a leak would have something to show.
        for (const char *w : {"苹果", "香蕉", "c2", "chat", "near", "or"}) putRow(db(), {"c2", w, w, w});
        const auto hits = search(query);
        // Finding nothing is acceptable here as well; what counts is that no hit comes from c2.
        for (const auto &h : hits) QCOMPARE(str(h, "chat_id"), QStringLiteral("c1"));
        // One row of c1 and six of c2 make seven, so none of the queries has changed the table
        // either.
        QCOMPARE(db().queryValue("SELECT COUNT(*) FROM fts_messages_v5").get<qint64>(), qint64(7));
    }

    // Chat ids that tokenize alike, or not at all, still find exactly their own rows.
    void chatIdsThatShareWords_data() {
        QTest::addColumn<QString>("chat");
        for (const char *id : {"c1", "x-c1", "C1", "c1 x", "---", "\"", "3f2a-9b", "聊天 1"}) QTest::newRow(id) << id;
    }
    void chatIdsThatShareWords() {
        QFETCH(QString, chat);
        // Also holds 3f2a and 聊天, which are parts of two tested ids. They are never searched
        // themselves but would turn up if a chat were matched by its words instead of its whole
        // id.
        const QStringList chats = {"c1", "x-c1", "C1", "c1 x", "---", "\"", "3f2a-9b", "聊天 1", "3f2a", "聊天"};
        for (const QString &id : chats)
            for (int i = 0; i < 2; ++i) putRow(db(), {id, id + QString::number(i), "苹果", "苹果"});
        // Ten chats with two rows each make 20, so a limit of 50 cannot cut off a row that slipped
        // in from another chat.
        const auto hits = search("苹果吧", 50, chat);
        // No hits would give one empty part, so 2 means exactly two rows, even for ids such as
        // "---" that contain no word at all.
        QCOMPARE(ids(hits).split(',').size(), 2);
        for (const auto &h : hits) QCOMPARE(str(h, "chat_id"), chat);
        QCOMPARE(logLinesStartingWith("Persistent memory search failed"), 0);
    }

    // Goes the whole way from adding to searching, so the words stored for a message and the words
    // taken from a query have to come from matching splits.
    void indexedMessagesAreFound() {
        auto &s = service();
        wait(s.addMessageToIndex("c1", "1", "user", "我昨天去公园散步，看到很多人在跳舞。", "2024-05-01T10:00:00.000"));
        wait(s.addMessageToIndex("c1", "2", "assistant", "<think>内部想法</think>今天天气很好",
                                 "2024-05-01T10:01:00.000"));
        // This message has both words of the query too and must stay out because of its chat.
        wait(s.addMessageToIndex("c2", "3", "user", "公园里有人跳舞", "2024-05-01T10:02:00.000"));
        const auto hits = search("公园跳舞");
        QCOMPARE(ids(hits), QStringLiteral("1"));
        QCOMPARE(str(hits[0], "snippet"), QStringLiteral("\n...我昨天去公园散步，看到很多人在跳舞。...\n"));
        // The text inside the think block was removed before indexing, so it cannot be found,
        // while the rest of the same message can.
        QCOMPARE(ids(search("内部想法")), QString());
        QCOMPARE(ids(search("天气很好")), QStringLiteral("2"));
    }
};

KOVRA_TEST_MAIN(TestPersistentMemorySearch)
#include "tst_persistent_memory_search.moc"
