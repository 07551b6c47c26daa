// The voice call's request messages: the fixed order of the system messages with role play on
// and off and without a role, the enabled memories only, the history cut by count and by the
// character budget, and knowledge recall over two books (an unsafe book name skipped, a
// side file parsed once for the whole call).
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/storage/StorageService.h"
#include "services/storage/VectorFileCache.h"
#include "services/voice/VoiceCallContext.h"
#include "utils/prompts/PromptTemplates.h"

#include <QDateTime>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// The real stores, with the memories scripted and the side files each read handed out.
class Data : public ChatDataSource {
public:
    // Reads through the same Preferences instance that globalSettings and knowledgeRecall write
    // with, so what a test saves there is what the context loads.
    StorageChatDataSource real{Preferences::instance()};
    QStringList enabled{QStringLiteral("likes tea")};
    int enabledAsked = 0;
    // Addresses of the parsed records, in the order they were handed out. They are compared for
    // identity and not dereferenced, and they own nothing.
    QList<const Json *> read;

    QCoro::Task<std::vector<Json>> getAllKvData(QString id) override { return real.getAllKvData(std::move(id)); }
    QCoro::Task<std::vector<Json>> getKvDataByCategory(QString id, QString c) override {
        return real.getKvDataByCategory(std::move(id), std::move(c));
    }
    QCoro::Task<QStringList> getKnowledgeBooks() override { return real.getKnowledgeBooks(); }
    QCoro::Task<QStringList> getSelectedKnowledgeBooks() override { return real.getSelectedKnowledgeBooks(); }
    // The address is noted after the real read has returned. A read that ends in an exception
    // leaves the coroutine at the co_await and adds no entry, which is how the unsafe book shows
    // up as a missing read.
    QCoro::Task<std::shared_ptr<const Json>> readVectorizedContent(QString book) override {
        std::shared_ptr<const Json> got = co_await real.readVectorizedContent(std::move(book));
        read << got.get();
        co_return got;
    }
    // The chat id is ignored: whichever chat asks gets the scripted list, and the counter tells
    // how often the context asked.
    QCoro::Task<QStringList> getEnabledMemories(QString) override {
        ++enabledAsked;
        QStringList out = enabled;
        co_return out;
    }
    QCoro::Task<std::vector<Json>> getAllMcpServers() override { return real.getAllMcpServers(); }
};

// Keeps the message order, one entry a message, so an index into the result is the message's
// position in the request.
QStringList contents(const Json &messages) {
    QStringList out;
    for (const Json &m : messages) out << str(m, "content");
    return out;
}
QStringList roles(const Json &messages) {
    QStringList out;
    for (const Json &m : messages) out << str(m, "role");
    return out;
}

// Two-dimensional embeddings keep the ranking easy to work out by hand: against the query [1,0], a
// chunk scores higher the closer it points to the x axis.
Json chunk(const std::string &content, double x, double y) {
    return Json{{"content", content}, {"embeddings", Json::array({x, y})}};
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so a test starts
// with its own home folder, data source and server.
class TestVoiceCallContext : public QObject {
    Q_OBJECT

    std::shared_ptr<Data> m_data;
    std::unique_ptr<FakeHttpServer> m_server;

    // The character's name and the user's name sit in different objects, role and mask, so a
    // mix-up of {{char}} and {{user}} shows up as Alice in Bob's place or the reverse.
    Json rolePlayRecord() const {
        return Json{{"id", "c1"},
                    {"role_play_enabled", true},
                    {"long_term_memory_enabled", true},
                    {"system_prompt", "Chat prompt for {{char}}"},
                    {"role",
                     {{"name", "Alice"},
                      {"system_prompt", "Role prompt for {{user}}"},
                      {"desp", "{{char}} is a sailor"},
                      {"personality", "calm"},
                      {"mes_example", "<START> hi"},
                      {"post_history_instructions", "Stay brief"}}},
                    {"mask", {{"name", "Bob"}, {"desp", "{{user}} is a baker"}}}};
    }
    // Brings a context to the point where messages can be asked for: the chat configs are loaded
    // to the end first, then the knowledge settings are set up. Tests that need global settings
    // save them before calling this.
    std::shared_ptr<VoiceCallContext> context(const Json &record, Json api = Json::object()) {
        // The contexts of one test share m_data, so its counter and list of reads run on from one
        // context to the next unless the test clears them.
        auto c = std::make_shared<VoiceCallContext>(record, api, Preferences::instance(), m_data,
                                                    [](const Json &a) { return makeVectorSearch(a); });
        wait(c->loadChatConfigs());
        c->initializeKnowledgeSettings();
        return c;
    }
    // Saves the prompt, the message count and the character budget; the last two arguments stay
    // the same for all tests here.
    void globalSettings(const QString &prompt, qint64 count, qint64 budget) {
        StorageService storage(Preferences::instance());
        wait(storage.settings().saveSystemPrompt(prompt, count, budget, false, 0.7));
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        // A fixed local time makes the time message comparable as a whole string. The five seconds
        // appear in neither language, and the Chinese role play text stops at the hour.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
        // The cache is one instance for the whole process, so it is emptied to keep records parsed
        // by an earlier test from being served here.
        VectorFileCache::instance().clear();
        m_data = std::make_shared<Data>();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        m_server.reset();
        m_data.reset();
    }

    void rolePlayOrder_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("time");
        QTest::newRow("en") << "en"
                            << "If role card no time set use system time: 2025/01/02 03:04";
        QTest::newRow("zh") << "zh"
                            << QString::fromUtf8("如果角色设定中没有设定当前时间，请使用系统时间: 2025年01月02日03点");
    }
    // Fifteen messages: twelve system messages at 0 to 11, then the three turns. The size is
    // checked first because a failed QCOMPARE returns, which keeps the indexing below within
    // range.
    void rolePlayOrder() {
        QFETCH(QString, language);
        QFETCH(QString, time);
        QVERIFY(TestKit::switchLanguage(language));
        globalSettings(QStringLiteral("Global prompt for {{char}}"), 10, 100000);
        m_data->enabled = {QStringLiteral("likes tea")}; // the switched-off "hates rain" is not asked for
        auto c = context(rolePlayRecord());
        c->appendUser(QStringLiteral("Hi"));
        c->appendAssistant(QStringLiteral("Hello"));
        c->appendUser(QStringLiteral("How are you?"));
        const Json m = wait(c->messages());
        const QStringList t = contents(m);
        QCOMPARE(t.size(), 15);
        QCOMPARE(t[0], PromptTemplates::voicePrompt());
        QCOMPARE(t[1], time);
        QCOMPARE(t[2], QStringLiteral("Global prompt for Alice"));
        // The wording at this position is left open; what counts is that the name was filled in
        // and no placeholder is left.
        QVERIFY2(t[3].contains(QLatin1String("Alice")) && !t[3].contains(QLatin1String("{{")), qPrintable(t[3]));
        QCOMPARE(t[4], QStringLiteral("Chat prompt for Alice"));
        QCOMPARE(t[5], QStringLiteral("Role prompt for Bob"));
        QVERIFY(t[6].contains(QLatin1String("Alice is a sailor")));
        QVERIFY(t[7].contains(QLatin1String("calm")));
        QVERIFY(t[8].contains(QLatin1String("<START> hi")));
        QVERIFY(t[9].contains(QLatin1String("likes tea")));
        QCOMPARE(m_data->enabledAsked, 1);
        QVERIFY(t[10].contains(QLatin1String("Bob is a baker")));
        QVERIFY(t[11].contains(QLatin1String("Stay brief")));
        QVERIFY(t[11].endsWith(QLatin1Char('\n')));
        QCOMPARE(t.mid(12), (QStringList{"Hi", "Hello", "How are you?"}));
        // Starts at 11, the last system message, to show that the turns follow it directly and
        // keep their own roles.
        QCOMPARE(roles(m).mid(11), (QStringList{"system", "user", "assistant", "user"}));
        for (const QString &text : t) QVERIFY2(!text.contains(QLatin1String("{{char}}")), qPrintable(text));
    }

    // The record still carries the role and the mask, so the switch alone has to keep them out.
    // Six messages remain: voice prompt, time, global prompt, chat prompt, memories and the one
    // turn. The time message also changes to its plain wording.
    void rolePlayOff() {
        globalSettings(QStringLiteral("Global prompt for {{char}}"), 10, 100000);
        Json record = rolePlayRecord();
        record["role_play_enabled"] = false;
        auto c = context(record);
        c->appendUser(QStringLiteral("Hi"));
        const QStringList t = contents(wait(c->messages()));
        // The memories stay (they are the chat's, not the role's); nothing else is filled.
        QCOMPARE(t.size(), 6);
        QCOMPARE(t.mid(0, 4), (QStringList{PromptTemplates::voicePrompt(), "Current time: 2025/01/02 03:04",
                                           "Global prompt for {{char}}", "Chat prompt for {{char}}"}));
        QVERIFY(t[4].contains(QLatin1String("likes tea")));
        QCOMPARE(t[5], QStringLiteral("Hi"));
    }

    void withoutRole() {
        // The embedding settings are as complete as in knowledgeRecall, so the missing vector
        // search is down to the record, which has no role to name any books.
        Json api{{"embeddingModel", "e"}, {"embeddingApiUrl", m_server->url("/v1").toString().toStdString()}};
        auto c = context(Json{{"id", "c1"}, {"role_play_enabled", true}}, api);
        QVERIFY(!c->hasVectorSearch());
        // An absent role reads as an empty object, not as null.
        QVERIFY(c->role() == Json::object());
        c->appendUser(QStringLiteral("Hi"));
        const QStringList t = contents(wait(c->messages()));
        QCOMPARE(t, (QStringList{PromptTemplates::voicePrompt(), "Current time: 2025/01/02 03:04", "Hi"}));
        QCOMPARE(m_server->requests().size(), 0);
    }

    // 25 entries, a count of 10: the newest 20 are considered.
    void historyCount() {
        // The empty global prompt adds no message, so two system messages lead, and the budget is
        // far too large to cut anything.
        globalSettings(QString(), 10, 1000000);
        auto c = context(Json{{"id", "c1"}});
        for (int i = 0; i < 25; ++i) {
            // The number in the text is the entry's index, 0 to 24. The newest 20 are 5 to 24, so
            // the window opens on an odd index, an assistant entry.
            if (i % 2 == 0) c->appendUser(QStringLiteral("u%1").arg(i));
            else c->appendAssistant(QStringLiteral("a%1").arg(i));
        }
        const QStringList t = contents(wait(c->messages()));
        QCOMPARE(t.size(), 2 + 20);
        QCOMPARE(t[2], QStringLiteral("a5"));
        QCOMPARE(t.last(), QStringLiteral("u24"));
    }

    // 9000 characters of system messages and a budget of 10000: the newest entries are kept
    // until one would pass the budget.
    void characterBudget() {
        // Fills the system messages up to exactly 9000 characters. The time line takes 30 of them,
        // so the voice prompt has to stay shorter than 8970 for the filler to have a positive
        // length.
        const QString global(9000 - PromptTemplates::voicePrompt().size() -
                                 QStringLiteral("Current time: 2025/01/02 03:04").size(),
                             QLatin1Char('g'));
        // A count of 100 is far above the six entries, which leaves the budget as the one limit at
        // work.
        globalSettings(global, 100, 10000);
        auto c = context(Json{{"id", "c1"}});
        for (int i = 0; i < 6; ++i) c->appendUser(QString(300, QChar(u'a' + i)));
        const QStringList t = contents(wait(c->messages()));
        // 9000 + 3 × 300 = 9900 fits; a fourth would make 10200.
        QCOMPARE(t.size(), 3 + 3);
        QCOMPARE(t.last(), QString(300, QChar(u'f')));
        // Entries are chosen from the newest back but sent oldest first: d, e, f.
        QCOMPARE(t[3], QString(300, QChar(u'd')));
    }

    void knowledgeRecall() {
        StorageService storage(Preferences::instance());
        for (const char *book : {"sea.txt", "land.txt"})
            wait(storage.knowledgeBooks().updateKnowledgeBookContent(QString::fromLatin1(book), "x"));
        // Cosine similarity to [1,0] is about 1, 0.994, 0.970 and 0.919 for s1 to s4, and 0.999,
        // 0.707, 0.110 and 0 for l1 to l4.
        wait(storage.knowledgeBooks().saveVectorizedContent(
            QStringLiteral("sea.txt"),
            Json::array({chunk("s1", 1, 0), chunk("s2", 0.9, 0.1), chunk("s3", 0.8, 0.2), chunk("s4", 0.7, 0.3)})));
        wait(storage.knowledgeBooks().saveVectorizedContent(
            QStringLiteral("land.txt"),
            Json::array({chunk("l1", 0.95, 0.05), chunk("l2", 0.5, 0.5), chunk("l3", 0.1, 0.9), chunk("l4", 0, 1)})));
        // The same vector comes back whatever the question, so the ranking depends on the stored
        // chunks alone.
        m_server->on("POST", QStringLiteral("/v1/embeddings"), Response::json(R"({"data":[{"embedding":[1,0]}]})"));
        // The threshold and the recall count are given as strings, and the book list has an empty
        // name between two commas, which must be dropped without disturbing the order.
        Json record{{"id", "c1"},
                    {"role",
                     {{"name", "Alice"},
                      {"enabled_knowledge_books", "sea.txt,,land.txt"},
                      {"similarity_threshold", "0"},
                      {"max_recall_count", "5"}}}};
        Json api{{"embeddingModel", "e"}, {"embeddingApiUrl", m_server->url("/v1").toString().toStdString()}};
        auto c = context(record, api);
        QCOMPARE(c->knowledgeBooks(), (QStringList{"sea.txt", "land.txt"}));
        c->appendUser(QStringLiteral("Tell me about the sea"));
        const Json m = wait(c->messages());
        const QString last = str(m.back(), "content");
        // The recalled text comes after the user's question, as the last message of the request.
        QCOMPARE(str(m.back(), "role"), QStringLiteral("system"));
        QVERIFY(last.startsWith(QStringLiteral("Based on the user's question, I found the following related information "
                                               "in the knowledge base, please refer to these information when "
                                               "answering:\n\n- ")));
        // Three hits a book (5 / 2 + 1), the five best of the six.
        QStringList hits;
        for (const QString &line : last.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("- "))) hits << line.mid(2);
        // s4 would beat l2, 0.919 against 0.707, if the books were not cut to three hits each
        // first; l3 is the sixth and falls out.
        QCOMPARE(hits, (QStringList{"s1", "l1", "s2", "s3", "l2"}));
        QCOMPARE(m_data->read.size(), 2);

        c->appendAssistant(QStringLiteral("The sea is wide."));
        c->appendUser(QStringLiteral("And the land?"));
        // A copy, because the next call appends to the same list.
        const QList<const Json *> first = m_data->read;
        wait(c->messages());
        QCOMPARE(m_data->read.mid(2), first); // the same parsed records: no second parse

        // A book name that climbs out of the folder fails in the store: skipped, the other
        // book still recalled.
        record["role"]["enabled_knowledge_books"] = "../x,sea.txt";
        auto unsafe = context(record, api);
        unsafe->appendUser(QStringLiteral("Sea?"));
        // Cleared so that the count below covers this request alone.
        m_data->read.clear();
        const Json withUnsafe = wait(unsafe->messages());
        QCOMPARE(m_data->read.size(), 1);
        QVERIFY(str(withUnsafe.back(), "content").contains(QLatin1String("- s1")));
    }
};

KOVRA_TEST_MAIN(TestVoiceCallContext)
#include "tst_voice_call_context.moc"
