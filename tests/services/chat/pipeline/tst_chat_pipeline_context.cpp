// Context assembly: injected prompts at their depths, the character budget, knowledge recall
// and its placement, role play on and off, persistent-memory hits and moment placeholders.

#include "PipelineFakes.h"

#include "Fakes.h"
#include "services/chat/pipeline/ChatContextDebug.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/storage/KnowledgeBookStore.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QTest>

namespace {

// The id doubles as the name, and the defaults give a globally enabled system prompt, so a test
// spells out only what it varies. The depth is written for every position, also where the expected
// order does not depend on it.
Json prompt(const QString &id, const QString &content, const char *position, int depth, const char *status = "global",
            const char *role = "system") {
    Json p = Json::object();
    p["id"] = fromQString(id);
    p["name"] = fromQString(id);
    p["content"] = fromQString(content);
    p["role"] = role;
    p["position"] = position;
    p["depth"] = depth;
    p["enableStatus"] = status;
    return p;
}

// Replaces the whole stored list in the preferences. The order of the arguments is the stored
// order, which decides between two prompts of the same depth.
void storePrompts(std::initializer_list<Json> prompts) {
    Json list = Json::array();
    for (const Json &p : prompts) list.push_back(p);
    Preferences::instance().setString(QStringLiteral("injected_prompts"), dumpJson(list));
}

// The time prompt is switched off explicitly because a record without that key gets a time row,
// which would turn up in every expected list.
Json plainChat() {
    Json record = Json::object();
    record["id"] = "chat-1";
    record["enable_time_prompt"] = false;
    return record;
}

// The current message has to be the last row: the assembler keeps it apart from the history count
// and places depths relative to it. The vector is taken by value, so the caller's rows stay as
// they were.
std::vector<Json> withCurrent(std::vector<Json> history, const QString &current = QStringLiteral("now")) {
    history.push_back(msg("user", current));
    return history;
}

} // namespace

// Qt Test runs the private slots as test functions in their order here, except the reserved ones:
// initTestCase runs once at the start, init before every function and every data row, and a slot
// ending in _data fills the table for its namesake.
class TestChatPipelineContext : public QObject {
    Q_OBJECT
private slots:
    // The expected rows, warnings and log lines are mostly English texts. If the language cannot
    // be set, the failure here keeps all the tests from running.
    void initTestCase() { QVERIFY(useEnglish()); }
    void init() {
        // Each test starts without the preferences, books and prompts of the one before.
        TestKit::freshHome();
        // The fixed clock makes time rows comparable as whole strings; this moment appears as
        // "2024/03/05 09:07".
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
        // Several tests look for a line in the log, and one left by an earlier test would satisfy
        // them wrongly.
        ThinkingLog::clear();
    }

    void injectedPromptsAtDepths_data();
    void injectedPromptsAtDepths();
    void injectedPromptsThatNeverGo();
    void budgetKeepsNewestThatFit();
    void budgetBelowSystemBlock();
    void knowledgeRecallSplitsCount_data();
    void knowledgeRecallSplitsCount();
    void knowledgeSlotFilledOnce();
    void knowledgeDuplicatesCollapse();
    void rolePlayOff();
    void roleWithoutDesp();
    void timePromptAbsentMeansOn();
    void persistentMemoryDropsRowsInContext();
    void momentItemsPlaceholder();
    void callerRowsUnchangedAndDebugHolderSet();
    void embeddingServiceRanksSmallAndLargeBooks();
    void embeddingServiceFollowsAChangedBook_data();
    void embeddingServiceFollowsAChangedBook();
};

// Depth is counted back from the end of the request: depth 1 stands directly before "now", depth 2
// one history row earlier. With h1, h2, h3 and "now", B at 2 therefore lands before h3 and A at 1
// after it.
void TestChatPipelineContext::injectedPromptsAtDepths_data() {
    QTest::addColumn<int>("historyCount");
    QTest::addColumn<int>("depthA");
    QTest::addColumn<int>("depthB");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("A 1, B 2") << 10 << 1 << 2 << QStringList{"h1", "h2", "B", "h3", "A", "now"};
    // Only three history rows exist, so a depth of 9 reaches past the oldest and ends at the front
    // instead of being dropped.
    QTest::newRow("B 9 stands before all") << 10 << 1 << 9 << QStringList{"B", "h1", "h2", "h3", "A", "now"};
    QTest::newRow("same depth keeps stored order") << 10 << 1 << 1 << QStringList{"h1", "h2", "h3", "A", "B", "now"};
    // Without history rows both prompts share the place before "now", and the depth still orders
    // them: 2 before 1.
    QTest::newRow("history count 0: deeper first") << 0 << 1 << 2 << QStringList{"B", "A", "now"};
    // The count covers history without the current message, so 2 keeps h2 and h3; the depths are
    // then measured in what is left.
    QTest::newRow("history count 2") << 2 << 1 << 2 << QStringList{"h2", "B", "h3", "A", "now"};
}

void TestChatPipelineContext::injectedPromptsAtDepths() {
    QFETCH(int, historyCount);
    QFETCH(int, depthA);
    QFETCH(int, depthB);
    QFETCH(QStringList, expected);
    // Both prompts differ only in id, text and depth, so nothing but depth and stored order can
    // decide their places.
    storePrompts({prompt("a", "A", "chat_history", depthA), prompt("b", "B", "chat_history", depthB)});
    PipelineRig rig(plainChat());
    rig.change([&](ChatPageSettings &s) { s.historyCount = historyCount; });
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(
        plainChat(), withCurrent({msg("user", "h1"), msg("assistant", "h2"), msg("user", "h3")})));
    QCOMPARE(contents(out), expected);
}

// Of seven stored prompts two go out. The others each fail one condition: a depth of 0, an empty
// text, the disabled status, a manual prompt that the chat does not list, and a position that is
// neither relative nor in the history.
void TestChatPipelineContext::injectedPromptsThatNeverGo() {
    // The last two carry the Chinese words for position and status, which must work like the
    // English ones: "聊天记录" as chat_history, "相对" as relative, "手动启用" as manual and "全局启用" as
    // global.
    storePrompts({prompt("z", "zero", "chat_history", 0), prompt("e", "", "chat_history", 1),
                  prompt("d", "disabled", "chat_history", 1, "disabled"), prompt("m", "manual", "relative", 1, "manual"),
                  prompt("abs", "absolute", "absolute", 1), prompt("legacy", "legacy", "聊天记录", 1, "手动启用"),
                  prompt("rel", "relative", "相对", 1, "全局启用", "user")});
    Json record = plainChat();
    // A manual prompt goes only when the chat names its id. Listing "legacy" but not "m" shows
    // both outcomes in one run.
    record["config"] = Json::object({{"enabledPromptIds", Json::array({"legacy"})}});
    PipelineRig rig(record);
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({msg("user", "h1")})));
    QCOMPARE(contents(out), (QStringList{"relative", "h1", "legacy", "now"}));
    // A relative prompt stands ahead of the history and keeps its own role; it is not forced to be
    // a system row.
    QCOMPARE(roles(out).first(), QStringLiteral("user"));
}

void TestChatPipelineContext::budgetKeepsNewestThatFit() {
    Preferences::instance().setString(QStringLiteral("system_prompt"), QString(60, QLatin1Char('s')));
    PipelineRig rig(plainChat());
    // The current message is paid for first: its 10 characters leave 90 of the 100 for the system
    // prompt and the history.
    rig.change([&](ChatPageSettings &s) { s.maxTokens = 100; });
    const QString older(15, QLatin1Char('o'));
    const QString newer(20, QLatin1Char('n'));
    // At 60 + 20 + 5 = 85 this row would fit by itself. It is there to show that the walk from
    // newest to oldest stops at the first row that is too long and does not skip over it.
    const QString oldest(5, QLatin1Char('x'));
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(
        plainChat(),
        withCurrent({msg("user", oldest), msg("user", older), msg("assistant", newer)}, QString(10, QLatin1Char('c')))));
    // 60 + 20 = 80 <= 90 is kept; 95 > 90 ends the walk, so the 5-character row goes too.
    QCOMPARE(contents(out), (QStringList{QString(60, QLatin1Char('s')), newer, QString(10, QLatin1Char('c'))}));
    // Losing only part of the history raises no warning; budgetBelowSystemBlock shows the one that
    // comes when no history row is left.
    QVERIFY(rig.view.warnings.isEmpty());
}

// The system prompt alone, at 60 characters, exceeds the limit of 30. The role's closing
// instructions and the current message go out all the same, while history and recalled knowledge
// are given up.
void TestChatPipelineContext::budgetBelowSystemBlock() {
    Preferences::instance().setString(QStringLiteral("system_prompt"), QString(60, QLatin1Char('s')));
    Json record = plainChat();
    record["role_play_enabled"] = true;
    record["role"] = Json::object({{"id", "r1"}, {"name", "Ann"}, {"post_history_instructions", "stay in role"}});
    PipelineRig rig(record);
    rig.change([&](ChatPageSettings &s) { s.maxTokens = 30; });
    rig.change([&](ChatPageSettings &s) { s.enabledKnowledgeBooks = QStringList{"book.txt"}; });
    rig.data->bookFiles = {"book.txt"};
    // The book holds a matching fact, so its absence from the rows comes from the budget and not
    // from an empty recall.
    rig.data->books["book.txt"] = {segment("a fact", 1, 0)};
    rig.change([&](ChatPageSettings &s) { s.vectorSearch = std::make_shared<FakeVectorSearch>(); });
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({msg("user", "h1")})));
    const QStringList texts = contents(out);
    QVERIFY(!texts.contains("h1"));
    QVERIFY(!texts.join("|").contains("a fact"));
    QCOMPARE(texts.last(), QStringLiteral("now"));
    // The instructions after the history stand directly before the current message and gain a line
    // break at their end.
    QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("stay in role\n"));
    QVERIFY(ThinkingLog::logs().contains("Due to the token limit, history messages were excluded from the context"));
    QVERIFY(ThinkingLog::logs().contains("Due to token limit, cannot add knowledge base content"));
    // Comparing the whole list also shows that the dropped knowledge is only logged: the page is
    // warned about the history alone.
    QCOMPARE(rig.view.warnings,
             QStringList{"History messages were excluded. Increase Max Tokens in chat settings to include more history."});
}

// The expected k fits the whole quotient plus one: for a recall count of 5, three books give 5 / 3
// + 1 = 2 each and one book gives 5 / 1 + 1 = 6.
void TestChatPipelineContext::knowledgeRecallSplitsCount_data() {
    QTest::addColumn<int>("books");
    QTest::addColumn<int>("k");
    QTest::newRow("three books") << 3 << 2;
    QTest::newRow("one book") << 1 << 6;
}

void TestChatPipelineContext::knowledgeRecallSplitsCount() {
    QFETCH(int, books);
    QFETCH(int, k);
    PipelineRig rig(plainChat());
    auto vectors = std::make_shared<FakeVectorSearch>();
    rig.change([&](ChatPageSettings &s) { s.vectorSearch = vectors; });
    rig.change([&](ChatPageSettings &s) { s.maxRecallCount = 5; });
    for (int b = 0; b < books; ++b) {
        const QString name = QStringLiteral("b%1.txt").arg(b);
        rig.change([&](ChatPageSettings &s) { s.enabledKnowledgeBooks = s.enabledKnowledgeBooks + QStringList{name}; });
        // A book has to be enabled in the settings and also exist in the data source;
        // knowledgeDuplicatesCollapse enables one that does not exist.
        rig.data->bookFiles << name;
        // Eight segments per book are more than the largest k, so k limits the hits and not the
        // size of the book.
        for (int i = 0; i < 8; ++i)
            rig.data->books[name].push_back(segment(QStringLiteral("fact %1-%2").arg(b).arg(i), 1, 0.01 * i));
    }
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(plainChat(), withCurrent({})));
    QCOMPARE(vectors->ks, QList<int>(books, k));
    // The current message is embedded once and that vector serves all the books, although each
    // book has its own search.
    QCOMPARE(vectors->queries, QStringList{"now"});
    const QString knowledge = rig.pipeline->lastKnowledgeBaseContent().value_or(QString());
    // Both cases collect 6 hits, 3 * 2 or 1 * 6, and the merged list is then cut to the recall
    // count of 5.
    QCOMPARE(knowledge.count(QStringLiteral("- fact")), 5);
    QCOMPARE(out.size(), size_t(2));
    QVERIFY(str(out[0], "content").contains(knowledge));
}

// The first {{knowledge_slot}} takes the recalled text and a later one stays as literal text.
// Since the slot was used, the knowledge gets no row of its own: only the two prompts and the
// current message remain.
void TestChatPipelineContext::knowledgeSlotFilledOnce() {
    Preferences::instance().setString(QStringLiteral("system_prompt"), QStringLiteral("Facts: {{knowledge_slot}}"));
    Json record = plainChat();
    record["system_prompt"] = "Again {{knowledge_slot}}";
    PipelineRig rig(record);
    rig.change([&](ChatPageSettings &s) { s.vectorSearch = std::make_shared<FakeVectorSearch>(); });
    rig.change([&](ChatPageSettings &s) { s.enabledKnowledgeBooks = QStringList{"b.txt"}; });
    rig.data->bookFiles = {"b.txt"};
    rig.data->books["b.txt"] = {segment("sky is blue", 1, 0)};
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({})));
    // The expectation is built from the same template as the product uses, so a change of its
    // wording does not break the test.
    const QString filled = PromptTemplates::eval(
        PromptTemplates::knowledgeBasePrompt(),
        PromptValues{{QStringLiteral("knowledge_content"), QStringLiteral("- sky is blue")}});
    QCOMPARE(contents(out), (QStringList{"Facts: " + filled, "Again {{knowledge_slot}}", "now"}));
}

void TestChatPipelineContext::knowledgeDuplicatesCollapse() {
    PipelineRig rig(plainChat());
    rig.change([&](ChatPageSettings &s) { s.vectorSearch = std::make_shared<FakeVectorSearch>(); });
    // "gone.txt" is enabled but missing from the data source. It is passed over without an error
    // and adds nothing to the 3 results counted in the log.
    rig.change([&](ChatPageSettings &s) { s.enabledKnowledgeBooks = QStringList{"a.txt", "b.txt", "gone.txt"}; });
    rig.data->bookFiles = {"a.txt", "b.txt"};
    rig.data->books["a.txt"] = {segment("line one\r\nline two", 1, 0)};
    // The first segment equals the one in a.txt once the list dash, the outer and leading spaces
    // and the kind of line break are set aside.
    rig.data->books["b.txt"] = {segment("  - line one\n   line two  ", 1, 0.1), segment("other", 1, 0.2)};
    TestKit::wait(rig.pipeline->getContextMessages(plainChat(), withCurrent({})));
    // The comparison ignores such differences, but the kept entry is not rewritten: the text from
    // a.txt still has its \r\n. Entries get a dash and are separated by a blank line.
    QCOMPARE(rig.pipeline->lastKnowledgeBaseContent().value_or(QString()),
             QStringLiteral("- line one\r\nline two\n\n- other"));
    QVERIFY(ThinkingLog::logs().contains(QStringLiteral("知识库结果去重: 3 -> 2")));
}

void TestChatPipelineContext::rolePlayOff() {
    Preferences::instance().setString(QStringLiteral("system_prompt"), QStringLiteral("I am {{char}} for {{user}}"));
    // Built by hand instead of with plainChat, so that enable_time_prompt is absent and the time
    // row appears.
    Json record = Json::object();
    record["id"] = "chat-1";
    record["role_play_enabled"] = false;
    record["role"] = Json::object({{"id", "r1"}, {"name", "Ann"}, {"desp", "kind"}, {"post_history_instructions", "x"}});
    record["mask"] = Json::object({{"name", "Bob"}, {"desp", "tall"}});
    PipelineRig rig(record);
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({})));
    // With role play off the placeholders stay unfilled, and neither the role's description and
    // closing instructions nor the mask reach the request.
    QCOMPARE(contents(out), (QStringList{"I am {{char}} for {{user}}", "Current time: 2024/03/05 09:07", "now"}));
}

// Personality and scenario add no row of their own when the role has no "desp"; only the general
// role play prompt goes out. Without a mask the user is called "User".
void TestChatPipelineContext::roleWithoutDesp() {
    Json record = plainChat();
    record["role_play_enabled"] = true;
    record["role"] = Json::object({{"id", "r1"}, {"name", "Ann"}, {"personality", "shy"}, {"scenario", "park"}});
    PipelineRig rig(record);
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({})));
    const QString rolePlay = PromptTemplates::evalWithTime(
        PromptTemplates::rolePlaySystem(),
        PromptValues{{QStringLiteral("char"), QStringLiteral("Ann")}, {QStringLiteral("user"), QStringLiteral("User")}});
    QCOMPARE(contents(out), (QStringList{rolePlay, "now"}));
}

void TestChatPipelineContext::timePromptAbsentMeansOn() {
    Json record = Json::object();
    record["id"] = "chat-1";
    record["role_play_enabled"] = true;
    record["role"] = Json::object({{"id", "r1"}, {"name", "Ann"}});
    PipelineRig rig(record);
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({})));
    // The time row stands just before the current message. Its wording differs from the one in
    // rolePlayOff because a role card may set its own time.
    QCOMPARE(str(out.at(out.size() - 2), "content"),
             QStringLiteral("If role card no time set use system time: 2024/03/05 09:07"));
}

// A hit from persistent memory is dropped when its message is already in the request. A history
// count of 2 leaves message 1 out, so its hit is kept; 3 is in the history and 9 is the current
// message, so those two go.
void TestChatPipelineContext::persistentMemoryDropsRowsInContext() {
    Json record = plainChat();
    record["persistent_memory_enabled"] = true;
    record["role"] = Json::object({{"name", "Ann"}});
    PipelineRig rig(record);
    rig.change([&](ChatPageSettings &s) { s.historyCount = 2; });
    auto hit = [](int messageId, const char *role, const char *content) {
        Json h = Json::object({{"role", role}, {"content", content}});
        // An id of 0 stands for a hit without message_id. It cannot be matched with any row and is
        // therefore kept.
        if (messageId) h["message_id"] = QString::number(messageId).toStdString();
        return h;
    };
    rig.store->persistentHits = {hit(1, "user", "old one"), hit(3, "assistant", "in history"),
                                 hit(9, "user", "current"), hit(0, "assistant", "no id <think>x</think>kept")};
    std::vector<Json> rows{msg("user", "h1", 1), msg("assistant", "h2", 2), msg("user", "h3", 3), msg("user", "now", 9)};
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, rows));
    QVERIFY(rig.store->persistentOn);
    // Each kept hit becomes one line with its speaker's name, Ann for the assistant and User for
    // the user, and its think block is removed first.
    const QString expected = PromptTemplates::evalWithTime(
        PromptTemplates::persistentMemoryPrompt(),
        PromptValues{{QStringLiteral("persistent_memory_content"), QStringLiteral("User: old one\nAnn: no id kept")},
                     {QStringLiteral("char"), QStringLiteral("Ann")},
                     {QStringLiteral("user"), QStringLiteral("User")}});
    QCOMPARE(str(out.front(), "content"), expected);
    // The log counts before and after the filter: 4 hits found, 2 of them taken out.
    QVERIFY(ThinkingLog::logs().contains("Found 4 related history conversations from persistent memory"));
    QVERIFY(ThinkingLog::logs().contains("Persistent memory filter: filtered out 2 unique messages"));
}

void TestChatPipelineContext::momentItemsPlaceholder() {
    // The number in the placeholder is the most moments to list. A 0 gives empty text, and
    // {{char}} in the same prompt is still filled.
    storePrompts({prompt("m", "Moments:\n{{moment_items_3}}|{{moment_items_0}}|{{char}}", "chat_history", 1)});
    Json record = plainChat();
    record["role_play_enabled"] = true;
    record["role"] = Json::object({{"id", "r1"}, {"name", "Ann"}});
    PipelineRig rig(record);
    auto moments = std::make_shared<FakeMoments>();
    // Four moments for a limit of 3: the first three of the list are used, and m4 must not appear.
    for (int i = 1; i <= 4; ++i)
        moments->list.append(Json::object({{"content", QStringLiteral("m%1").arg(i).toStdString()},
                                           {"timestamp", QStringLiteral("t%1").arg(i).toStdString()},
                                           {"images", Json::array({"a", "b"})}}));
    rig.pipeline->setMomentsSourceForTests(moments);
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({})));
    QVERIFY(contents(out).contains(
        "Moments:\n1. m1(Published time: t1)[Contains 2 images]\n2. m2(Published time: t2)[Contains 2 images]\n"
        "3. m3(Published time: t3)[Contains 2 images]||Ann"));

    // With an empty source the placeholders become empty text; the prompt itself still goes out
    // and its raw placeholders do not leak into the request.
    rig.pipeline->setMomentsSourceForTests({});
    const auto none = TestKit::wait(rig.pipeline->getContextMessages(record, withCurrent({})));
    QVERIFY(contents(none).contains("Moments:\n||Ann"));
}

void TestChatPipelineContext::callerRowsUnchangedAndDebugHolderSet() {
    PipelineRig rig(plainChat());
    // The details block with its fakecot is filtered out of the request, which gives the assembler
    // a reason to alter this row.
    std::vector<Json> rows{msg("assistant", "<details><fakecot>x</fakecot></details>hello", 1), msg("user", "now")};
    rows[0]["timestamp"] = "2024-01-01T00:00:00.000";
    // This copy is what shows that the filter worked on its own rows and not on the caller's.
    const std::vector<Json> before = rows;
    const auto out = TestKit::wait(rig.pipeline->getContextMessages(plainChat(), rows));
    QVERIFY(rows == before);
    QCOMPARE(contents(out), (QStringList{"hello", "now"}));
    // A filtered row has its text replaced but keeps its other keys.
    QCOMPARE(str(out[0], "timestamp"), QStringLiteral("2024-01-01T00:00:00.000"));
    QVERIFY(ChatContextDebug::lastContextMessages == out);
}

void TestChatPipelineContext::embeddingServiceRanksSmallAndLargeBooks() {
    // An API key alone is not enough: without an embedding model there is no search object at all.
    QVERIFY(!makeVectorSearch(Json::object({{"apiKey", "k-1234"}})));
    const auto search = makeVectorSearch(Json::object({{"embeddingModel", "e"}, {"apiKey", "k-1234"}}));
    QVERIFY(search);
    // The same ranking has to come out for 1000 short vectors and for 1000 long ones, about two
    // million numbers.
    for (const int dims : {2, 2048}) {
        Json segments = Json::array();
        for (int i = 0; i < 1000; ++i) {
            Json v = Json::array();
            // Segment i points along (1, 0.001 * i), so its cosine with the query (1, 0) falls
            // slowly as i grows: 1 for s0, about 0.9999995 for s1, 0.999998 for s2. Even s999
            // stays near 0.71, above the bound of 0.5, so the limit of 3 does the cutting.
            for (int d = 0; d < dims; ++d) v.push_back(d == 0 ? 1.0 : (d == 1 ? 0.001 * i : 0.0));
            segments.push_back(Json::object({{"content", QStringLiteral("s%1").arg(i).toStdString()}, {"embeddings", v}}));
        }
        std::vector<double> query(size_t(dims), 0.0);
        query[0] = 1.0;
        const auto hits = TestKit::wait(
            search->searchSimilarContent(std::make_shared<const Json>(segments), query, 3, 0.5));
        QCOMPARE(contents(hits), (QStringList{"s0", "s1", "s2"}));
    }
    // A query vector whose length differs from the stored ones has to throw, not return a ranking.
    std::vector<double> wrong(3, 1.0);
    Json one = Json::array({segment("x", 1, 0)});
    QVERIFY_THROWS_EXCEPTION(
        std::exception, TestKit::wait(search->searchSimilarContent(std::make_shared<const Json>(one), wrong, 3, 0.5)));
}

// Both book sizes are run with both kinds of change: a record added at the end, and the whole book
// saved again with one record replaced.
void TestChatPipelineContext::embeddingServiceFollowsAChangedBook_data() {
    QTest::addColumn<int>("dims");
    QTest::addColumn<bool>("append");
    QTest::newRow("small book, appended to") << 2 << true;
    QTest::newRow("small book, saved anew") << 2 << false;
    QTest::newRow("large book, appended to") << 2048 << true;
    QTest::newRow("large book, saved anew") << 2048 << false;
}

// Recall keeps a packed form of each book it ranked; after the book changes, the next recall
// ranks the new records, and the packed form of the old ones is dropped.
void TestChatPipelineContext::embeddingServiceFollowsAChangedBook() {
    QFETCH(int, dims);
    QFETCH(bool, append);
    // The zeros after x and y leave the cosine unchanged, so small and large books share the same
    // expected ranking.
    const auto vector = [dims](double x, double y) {
        Json v = Json::array({x, y});
        for (int d = 2; d < dims; ++d) v.push_back(0.0);
        return v;
    };
    const auto chunk = [](const char *content, Json v) {
        return Json::object({{"content", content}, {"embeddings", std::move(v)}});
    };
    // Against the query (0, 1) this record scores 0.6 and passes the bound of 0.5, while the 999
    // others score 0. Recall therefore gives "b" alone although three hits are allowed.
    Json chunks = Json::array({chunk("b", vector(0.8, 0.6))});
    for (int i = 0; i < 999; ++i) chunks.push_back(chunk("a", vector(1.0, 0.0)));
    KnowledgeBookStore books(Preferences::instance());
    TestKit::wait(books.saveVectorizedContent(QStringLiteral("book.txt"), chunks));

    // One search object has to serve the whole test, since it is the one holding the packed books.
    const auto search = std::make_shared<VectorizationSearch>(QString(), QString(), QStringLiteral("e"));
    std::vector<double> query(size_t(dims), 0.0);
    query[1] = 1.0;
    // Reads the book from the store on every call, as a real recall would, so a changed book
    // reaches the search as new records.
    const auto recall = [&] {
        const auto records = TestKit::wait(books.readVectorizedContent(QStringLiteral("book.txt")));
        return contents(TestKit::wait(search->searchSimilarContent(records, query, 3, 0.5)));
    };
    QCOMPARE(recall(), QStringList{"b"}); // ranked as stored; packing starts
    // Packing a large book on a worker takes a while under the sanitizers and a busy machine.
    constexpr int kPackingMs = 120000;
    // Packing runs beside the recall that started it; without this wait the next recall might
    // still rank the plain records.
    QVERIFY(TestKit::waitFor([&] { return search->packedBooks() == 1; }, kPackingMs));
    QCOMPARE(recall(), QStringList{"b"}); // warm: the packed form

    if (append) {
        TestKit::wait(books.appendVectorizedContent(QStringLiteral("book.txt"), Json::array({chunk("c", vector(0, 1))})));
    } else {
        // Replacing one record keeps the book at 1000, so the change cannot be noticed by the
        // number of records alone.
        chunks[1] = chunk("c", vector(0, 1));
        TestKit::wait(books.saveVectorizedContent(QStringLiteral("book.txt"), chunks));
    }
    // The first recall after the change must already see "c", which scores 1 and so comes before
    // "b" with 0.6. An answer from the old packed form would lack it.
    QCOMPARE(recall(), (QStringList{"c", "b"}));
    QVERIFY(TestKit::waitFor([&] { return search->packedBooks() == 1; }, kPackingMs));
    QCOMPARE(recall(), (QStringList{"c", "b"}));
    // A count of two would mean that the form of the old records is still held beside the new one,
    // growing with each edit of a book.
    QCOMPARE(search->packedBooks(), size_t(1));
}

// The test class is defined in this .cpp, so the moc output has to be included below it; without
// that the meta-object code for Q_OBJECT would be missing.
KOVRA_TEST_MAIN(TestChatPipelineContext)
#include "tst_chat_pipeline_context.moc"
