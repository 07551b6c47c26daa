// The two history tools: the keyword query of stored messages and the full-text search.

#include "FakeMemoryIndex.h"
#include "ToolTestSupport.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/database/DbService.h"
#include "services/tools/HistoryTools.h"

using namespace ToolTest;
using TestKit::wait;

// Runs the keyword query against a real database and the full-text search against the fake index.
// Both tools are bound to chat c1, so a row of another chat appearing in an answer is a failure.
class TestHistoryTools : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeMemoryIndex> m_index;
    // The tool receives a callable that yields the index, not the index itself. The lambda
    // captures this, so the tool must not outlive the test object.
    ToolDefinition search() {
        return HistoryTools::createFullTextSearchTool(QStringLiteral("c1"), [this] { return give(); });
    }
    // Copies the pointer into one of the base type first, so the returned value already has the
    // type the task promises.
    QCoro::Task<std::shared_ptr<PersistentMemoryIndex>> give() {
        std::shared_ptr<PersistentMemoryIndex> out = m_index;
        co_return out;
    }
    // Builds a row as the index would return it. It carries chat_id and snippet on purpose:
    // hitKeys shows that the tool leaves both out of its answer.
    static Json hit(const char *role, const char *content, int id) {
        return Json{{"chat_id", "c1"},    {"message_id", std::to_string(id)},       {"role", role},
                    {"content", content}, {"timestamp", "2024-01-01T00:00:00.000"}, {"relevance_score", 11.0},
                    {"snippet", "s"}};
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // A new index per test resets the hits and the recorded limit, so one test's preset rows
    // cannot leak into the next.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_index = std::make_shared<FakeMemoryIndex>();
    }
    // Closes the database before the next init sets up another home.
    void cleanup() { wait(DbService().close()); }

    // Pins that the limit picks the newest rows and the order arranges them afterwards. Of
    // messages 00 to 29, a limit of 5 keeps 25 to 29, and "oldest" then puts 25 first. Sorting
    // oldest first before cutting would give 00 to 04.
    void newestMatchesOldestFirst() {
        DbService db;
        for (int i = 0; i < 30; ++i) {
            Json m = Json::object();
            m["role"] = i % 2 ? "assistant" : "user";
            // Pads the number to two digits, so 7 becomes "07" and the text and timestamps sort
            // the same way as the numbers.
            m["content"] = QStringLiteral("match %1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
            m["timestamp"] = QStringLiteral("2024-01-01T00:00:%1.000").arg(i, 2, 10, QLatin1Char('0')).toStdString();
            wait(db.chats().appendChatMessage("c1", m));
        }
        // Contains the keyword too, but belongs to c2, so it must not turn up in the answer for
        // c1.
        wait(db.chats().appendChatMessage("c2", Json{{"role", "user"}, {"content", "match elsewhere"}}));
        const Json out = call(HistoryTools::createDatabaseQueryTool("c1"),
                              parse(R"({"keyword":"match","limit":5,"order":"oldest"})"));
        QStringList contents;
        for (const Json &r : out["results"]) contents << str(r, "content");
        QCOMPARE(contents, (QStringList{"match 25", "match 26", "match 27", "match 28", "match 29"}));
        QCOMPARE(out["total_found"].get<int>(), 5);
        // The first six characters are enough to show that id is the leading key of a result.
        QCOMPARE(dump(out["results"][0]).left(6), QStringLiteral(R"({"id":)"));
        QStringList keys;
        // Walks the keys in their stored order, so a reordered answer fails as well as a missing
        // or extra key.
        for (auto it = out.begin(); it != out.end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(keys, (QStringList{"results", "total_found", "keyword", "chat_id", "order", "success"}));
    }

    void queryRefusals_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("answer");
        // Two spaces count as an empty keyword, so the check cannot be a plain test for zero
        // length.
        QTest::newRow("blank") << R"({"keyword":"  "})"
                               << R"({"error":"Search keyword cannot be empty","success":false})";
        QTest::newRow("negative") << R"({"keyword":"a","limit":-1})"
                                  << R"({"error":"Query failed: limit must not be negative","success":false})";
    }
    void queryRefusals() {
        QFETCH(QString, args);
        QFETCH(QString, answer);
        QCOMPARE(dump(call(HistoryTools::createDatabaseQueryTool("c1"), Json::parse(args.toStdString()))), answer);
    }

    // The index is asked for 3 rows and returns the three assistant hits. The role filter then
    // removes them, and the user hit in fourth place was never fetched, so the result is empty
    // although a match exists.
    void roleFilterAppliesAfterLimit() {
        m_index->hits = {hit("assistant", "a1", 1), hit("assistant", "a2", 2), hit("assistant", "a3", 3),
                         hit("user", "u1", 4)};
        const Json out = call(search(), parse(R"({"query":"where did we go","limit":3,"role_filter":"user"})"));
        QCOMPARE(
            dump(out),
            QStringLiteral(
                R"({"results":[],"total_found":0,"query":"where did we go","chat_id":"c1","role_filter":"user","success":true})"));
        // The limit reaches the index as given; it is not raised to make up for rows the filter
        // will drop.
        QCOMPARE(m_index->lastLimit, 3);
    }

    void hitKeys() {
        m_index->hits = {hit("user", "u1", 4)};
        const Json out = call(search(), parse(R"({"query":"where did we go"})"));
        QCOMPARE(
            dump(out["results"][0]),
            QStringLiteral(
                R"({"message_id":"4","role":"user","content":"u1","timestamp":"2024-01-01T00:00:00.000","relevance_score":11.0})"));
        // With no limit in the arguments, the tool asks the index for 10 rows.
        QCOMPARE(m_index->lastLimit, 10);
    }

    void emptyQuery() {
        QCOMPARE(dump(call(search(), parse(R"({"query":""})"))),
                 QStringLiteral(R"({"error":"Search query cannot be empty","success":false})"));
    }
};

KOVRA_TEST_MAIN(TestHistoryTools)
#include "tst_history_tools.moc"
