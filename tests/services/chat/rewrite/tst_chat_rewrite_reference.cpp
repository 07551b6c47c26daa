// The memory reference of a rewrite over doubles of the books, the embedding search and the
// persistent memory (no page, no pipeline): the query text, the split of the recall count, the
// marked keywords and the persistent-memory searches they make, the active event's book, and
// the log lines of the skipped and failed steps.

#include "ChatFakes.h"

#include "LanguageSwitch.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/rewrite/ChatRewriteReference.h"
#include "utils/prompts/ThinkingLog.h"

#include <QTest>

namespace {

// Each marker is two code points, the triangle and U+FE0E, the selector for text presentation.
// Marked text in these tests has to be built from both, as the rules are checked against the full
// pair.
const QString kOpen = QStringLiteral("\u25B6\uFE0E");
const QString kClose = QStringLiteral("\u25C0\uFE0E");

// Records the persistent-memory queries and answers each from a table.
class SearchingStore : public FakeMessageStore {
public:
    // Kept in call order, so a test can check both which keywords were searched and that no
    // keyword was searched twice.
    QStringList queries;
    std::map<QString, std::vector<Json>> answers;
    QCoro::Task<std::vector<Json>> searchPersistentMemory(QString query, int) override {
        queries << query;
        // The map's operator[] adds an empty vector for a query without an entry, so an unlisted
        // keyword finds nothing instead of failing. The result limit is ignored here.
        co_return answers[query];
    }
};

// The role decides the speaker shown before the snippet: "user" comes out under the mask's name
// ("Me: ...") and "assistant" under the role's name ("Alice: ..."). The id is what marks two hits
// as the same message.
Json hit(const QString &id, const char *role, const QString &snippet) {
    return Json{{"message_id", fromQString(id)}, {"role", role}, {"snippet", fromQString(snippet)}};
}

} // namespace

// Each test fills a Rig with books, store answers and query settings, runs build() on it and then
// checks the result, the calls the doubles recorded and the log. The log is process-wide, so
// init() clears it before each test.
class TestChatRewriteReference : public QObject {
    Q_OBJECT

    struct Rig {
        // The doubles are shared with the sources handed to the builder, so a test can read what
        // they recorded after the build ends.
        std::shared_ptr<SearchingStore> store = std::make_shared<SearchingStore>();
        std::shared_ptr<FakeDataSource> data = std::make_shared<FakeDataSource>();
        std::shared_ptr<FakeVectorSearch> vectors = std::make_shared<FakeVectorSearch>();
        bool withVectors = true;
        ChatRewriteReference::Query query;
        explicit Rig(Json record, bool vectorsOn = true) : withVectors(vectorsOn) {
            query.chatRecord = std::move(record);
            query.similarityThreshold = 0.1;
        }
        // A readable book needs both entries: its name among the files and its segments in the
        // table. unreadableBookIsSkipped leaves out the second on purpose.
        void book(const QString &name, std::vector<Json> segments) {
            data->bookFiles << name;
            data->books[name] = std::move(segments);
        }
        ChatRewriteReference::Sources sources() const {
            // A null search pointer stands for a missing embedding model. The empty pointer is
            // spelled with its type so that both arms of the conditional agree.
            return {data, store, withVectors ? vectors : std::shared_ptr<FakeVectorSearch>()};
        }
    };

    static Json record(bool persistent) {
        Json r = Json::object();
        r["id"] = "chat-ref";
        r["role"] = Json{{"name", "Alice"}};
        r["mask"] = Json{{"name", "Me"}};
        // The key is added just for true, so the disabled case is tested as a record that lacks
        // the setting, not as one that holds false.
        if (persistent) r["persistent_memory_enabled"] = true;
        return r;
    }
    static ChatRewriteReference::Result build(Rig &rig, const QString &previous) {
        // The query is moved into the builder, so a copy goes in and the rig keeps its own
        // settings.
        ChatRewriteReference::Query query = rig.query;
        query.previousContent = previous;
        return TestKit::wait(ChatRewriteReference::build(rig.sources(), std::move(query)));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        // The log lines checked below are Chinese although the language is English, so they are
        // compared as literal text and not through translations.
        QVERIFY(TestKit::switchLanguage("en"));
        ThinkingLog::clear();
    }

    void longReplyQueriesItsTail() {
        Rig rig(record(false));
        rig.book(QStringLiteral("b1"), {segment(QStringLiteral("k"), 1, 0)});
        rig.query.enabledBooks = QStringList({QStringLiteral("b1")});
        // The reply is 5000 characters long, 1000 "a" and then 4000 "z". The expected query is the
        // 4000 "z", so the cut drops the start and keeps the end; a cut from the front would let
        // the "a" run through.
        const QString reply = QString(1000, QLatin1Char('a')) + QString(4000, QLatin1Char('z'));
        build(rig, reply);
        QCOMPARE(rig.vectors->queries, QStringList{QString(4000, QLatin1Char('z'))});
    }

    void recallCountIsSplitOverTheBooks() {
        Rig rig(record(false));
        for (const QString &name : {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")}) {
            std::vector<Json> segments;
            // Three books with four segments each offer twelve candidates, more than the recall
            // count, so the limits and not the supply decide the result.
            for (int i = 0; i < 4; ++i) segments.push_back(segment(name + QString::number(i), 1, 0.1 * i));
            rig.book(name, segments);
        }
        rig.query.enabledBooks = QStringList({QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")});
        rig.query.maxRecallCount = 5;
        const auto result = build(rig, QStringLiteral("old reply"));
        // The count of 5 over three books is rounded up to 2 per book. That can bring 6 hits, so
        // the merged list is cut again to the 5 entries counted on the next line.
        QCOMPARE(rig.vectors->ks, (QList<int>{2, 2, 2}));
        QCOMPARE(result.referenceText.count(QStringLiteral("- ")), 5);
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[Rewrite] 重写参考：永久记忆未启用，跳过")));
        // Skipping the persistent memory does not empty the result: the book hits alone still give
        // the rewrite its extra context.
        QVERIFY(!result.extraContext.isEmpty());
    }

    void keywordsSearchThePersistentMemory() {
        Rig rig(record(true));
        // Across both segments the marked words are " Alice ", "Bob" and "Alice". Trimming makes
        // the first and the last equal, which leaves two searches in order of first appearance.
        rig.book(QStringLiteral("b1"),
                 {segment(kOpen + QStringLiteral(" Alice ") + kClose + QStringLiteral(" met ") + kOpen +
                              QStringLiteral("Bob") + kClose,
                          1, 0),
                  segment(QStringLiteral("again ") + kOpen + QStringLiteral("Alice") + kClose, 1, 0.2)});
        rig.query.enabledBooks = QStringList({QStringLiteral("b1")});
        rig.store->answers[QStringLiteral("Alice")] = {hit("7", "user", "hello Alice"), hit("8", "assistant", "hi")};
        // Message 7 is found by both keywords, while 9 is found by "Bob" alone. The merged text
        // must hold the first once and still take in the second.
        rig.store->answers[QStringLiteral("Bob")] = {hit("7", "user", "hello Alice"), hit("9", "assistant", "Bob here")};
        const auto result = build(rig, QStringLiteral("old reply"));
        QCOMPARE(rig.store->queries, (QStringList{"Alice", "Bob"}));
        QVERIFY(rig.store->persistentOn);
        QCOMPARE(result.referenceText.count(QStringLiteral("Me: hello Alice")), 1);
        QVERIFY(result.referenceText.contains(QStringLiteral("Alice: Bob here")));
        QVERIFY(result.extraContext.contains(QStringLiteral("Me: hello Alice")));
    }

    void keywordRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("twice and spaced")
            << kOpen + " Alice " + kClose + kOpen + "Alice" + kClose + kOpen + "Bob" + kClose
            << QStringList{"Alice", "Bob"};
        // A run may not span lines, so a marker pair with a newline between them yields no keyword
        // at all.
        QTest::newRow("no line break inside") << kOpen + "A\nB" + kClose << QStringList();
        // With two opening markers before the word, the stray one is stripped from the keyword,
        // giving "C" and not marker plus "C".
        QTest::newRow("marker left inside") << kOpen + kOpen + "C" + kClose << QStringList{"C"};
        // A run of blanks is trimmed to nothing and dropped; kept, it would become a search for an
        // empty string.
        QTest::newRow("empty run") << kOpen + "  " + kClose << QStringList();
    }
    void keywordRules() {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(ChatRewriteReference::keywords(text), words);
    }

    // Either gap ends the build in the same way: both result fields stay empty and one shared log
    // line is written. Persistent memory is switched on in the record to show that it does not
    // fill in for missing book hits.
    void noBookOrNoEmbedding_data() {
        QTest::addColumn<bool>("withBook");
        QTest::addColumn<bool>("withVectors");
        QTest::newRow("no book") << false << true;
        QTest::newRow("no embedding model") << true << false;
    }
    void noBookOrNoEmbedding() {
        QFETCH(bool, withBook);
        QFETCH(bool, withVectors);
        Rig rig(record(true), withVectors);
        if (withBook) {
            rig.book(QStringLiteral("b1"), {segment(QStringLiteral("k"), 1, 0)});
            rig.query.enabledBooks = QStringList({QStringLiteral("b1")});
        }
        const auto result = build(rig, QStringLiteral("old"));
        QVERIFY(result.extraContext.isEmpty());
        QVERIFY(result.referenceText.isEmpty());
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[Rewrite] 重写参考：无可用知识库或向量服务不可用")));
    }

    void activeEventBookJoins() {
        Rig rig(record(false));
        rig.book(QStringLiteral("event-book"), {segment(QStringLiteral("event fact"), 1, 0)});
        rig.data->selectedBooks << QStringLiteral("event-book");
        // The name carries blanks on both sides and has to be trimmed to match the book.
        // enabledBooks stays empty, so the fact can reach the result through the event alone.
        rig.query.activeEvent = Json{{"knowledgeBook", " event-book "}};
        const auto result = build(rig, QStringLiteral("old"));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[Rewrite] 重写参考：已追加事件知识库")));
        QVERIFY(result.referenceText.contains(QStringLiteral("event fact")));
    }

    // A book whose side file cannot be read is skipped; the others still count.
    void unreadableBookIsSkipped() {
        Rig rig(record(false));
        rig.book(QStringLiteral("b1"), {segment(QStringLiteral("kept"), 1, 0)});
        // The name is listed as a file but has no segments, which makes this the unreadable book.
        rig.data->bookFiles << QStringLiteral("gone");
        // The unreadable book comes first, so the test fails if the loop stops at it instead of
        // going on to "b1".
        rig.query.enabledBooks = QStringList{QStringLiteral("gone"), QStringLiteral("b1")};
        const auto result = build(rig, QStringLiteral("old"));
        QVERIFY(result.referenceText.contains(QStringLiteral("kept")));
        QVERIFY(ThinkingLog::getLogsAsString().contains(QStringLiteral("[Rewrite] 重写参考：跳过知识库 gone")));
    }
};

KOVRA_TEST_MAIN(TestChatRewriteReference)
#include "tst_chat_rewrite_reference.moc"
