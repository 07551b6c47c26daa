// New topic, backtrack and the history summary through the real message manager and storage
// against a local model server, the archiver built with its stores, a message model, a busy
// state and a recording sink (no page, no pipeline): the title request, the verified snapshot,
// clearing all or the rows after a message in list order, a failed check that clears nothing,
// and where the summary goes.

#include "ChatFakes.h"
#include "UnitSinks.h"

#include "LanguageSwitch.h"
#include "core/Redact.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/rewrite/ChatTopicArchiver.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryService.h"
#include "services/storage/HeldStore.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::RecordedRequest;
using TestKit::Response;

namespace {

// Rows, record, message manager and history folder are all keyed by this id. The seeded rows show
// up in the model only because seed() and open() use the same one.
const QString kChat = QStringLiteral("chat-topic");

// Builds a whole, non-streamed chat completion with one choice. Empty content still gives a
// well-formed reply with status 200, so "the model said nothing" can be tested apart from an HTTP
// failure.
Response completion(const QString &content, int status = 200) {
    const QJsonObject msg{{"role", "assistant"}, {"content", content}};
    const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", msg}}}}};
    return Response::json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

// A body that is not JSON, or has no messages, gives an empty array instead of an error, so a size
// check on the result also shows that a real request body arrived.
QJsonArray messagesOf(const RecordedRequest &request) {
    return QJsonDocument::fromJson(request.body).object().value("messages").toArray();
}

// What the page would show and offer, recorded; the summary service of the record's configuration.
class Sink : public RecordingSink<ChatTopicSink> {
public:
    QStringList persistent;
    int cleared = 0;
    int historiesChanges = 0;
    int scrolls = 0;
    QList<std::vector<Json>> offers;
    // Far above what the few short rows of these tests need, so the token budget does not shape
    // their results.
    qint64 budget = 10000;
    std::shared_ptr<AIService> service;

    void showPersistent(const QString &message, const QString &) override { persistent << message; }
    void clearToasts() override { ++cleared; }
    void historiesChanged() override { ++historiesChanges; }
    // Records the rows and starts nothing. After startNewTopic the last request on the server is
    // therefore still the one for the title, and a summary runs only when a test calls
    // summarizeAndAddToMemory itself.
    void offerSummary(std::vector<Json> archived) override { offers << archived; }
    void scrollToBottom() override { ++scrolls; }
    // Built at the first call from the record's api object and then kept, so values.chatRecord
    // must be set before that call; a later change to the record would not reach the service. A
    // record without an api object passes an empty one.
    std::shared_ptr<AIService> summaryService() override {
        if (!service) service = summaryServiceOf(values.chatRecord.value("api", Json::object()));
        return service;
    }
    qint64 maxTokens() const override { return budget; }
};

} // namespace

// Each test goes through the same steps: init() starts the server, seed() stores rows, open()
// builds the archiver over them, and the outcome is read from the server's requests, the storage
// and the sink. The order matters: record() needs the running server for its URL, and open() loads
// the model from the rows stored so far.
class TestChatTopicArchiver : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_server;
    std::shared_ptr<MessageManager> m_manager;
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<ChatBusyState> m_busy;
    std::unique_ptr<ChatMessageModel> m_model;
    std::unique_ptr<QObject> m_owner;
    // Created with m_owner as its owner and not deleted here, so it is usable only from open()
    // until cleanup() resets m_owner.
    ChatTopicArchiver *m_archiver = nullptr;

    // Long-term memory is not switched on here; tests that expect a summary offer add
    // long_term_memory_enabled themselves. The key is a marker text, so summary() can search the
    // error shown to the user for it.
    Json record() const {
        Json api = Json::object();
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(TestKit::markerSecret(7));
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        api["chatModel"] = "chat-m";
        api["apiSystemPrompt"] = "api prompt";
        Json r = Json::object();
        r["id"] = fromQString(kChat);
        r["title"] = "Topic";
        r["api"] = api;
        return r;
    }
    // Rows stored in the given order with the given seconds as their times.
    static void seed(const std::vector<std::tuple<const char *, QString, int>> &rows) {
        std::vector<Json> list;
        // The second is padded to two digits, so 3 becomes 2024-01-01T10:00:03.000. With values
        // from 0 to 59 the text order of the times is also their time order.
        for (const auto &[role, content, second] : rows)
            list.push_back(
                Json{{"role", role},
                     {"content", fromQString(content)},
                     {"timestamp",
                      fromQString(QStringLiteral("2024-01-01T10:00:%1.000").arg(second, 2, 10, QLatin1Char('0')))}});
        DbService db;
        TestKit::wait(db.chats().saveChatMessages(kChat, list));
    }
    // Takes the record by value so a test can add settings first. The same record goes to the
    // storage and to the sink, which keeps what the archiver reads from either side in agreement.
    void open(Json r) {
        // Shared instead of a plain local object, because the stores made from it below are used
        // by the archiver long after this function has returned.
        const auto storage = std::make_shared<StorageService>(Preferences::instance());
        TestKit::wait(storage->chats().saveChatRecord(r));
        m_manager = MessageManager::instance(kChat);
        m_model = modelOf(TestKit::wait(m_manager->refreshMessages()));
        m_busy = std::make_shared<ChatBusyState>();
        m_sink = std::make_shared<Sink>();
        m_sink->values.chatRecord = r;
        m_owner = std::make_unique<QObject>();
        ChatTopicArchiver::Stores stores;
        stores.messages = m_manager;
        stores.chats = heldStore(storage, &StorageService::chats);
        stores.archives = heldStore(storage, &StorageService::archives);
        stores.knowledgeBooks = heldStore(storage, &StorageService::knowledgeBooks);
        m_archiver = new ChatTopicArchiver(std::move(stores), m_busy, m_model.get(), m_sink, m_owner.get());
    }
    const std::vector<Json> &shown() const { return m_model->window(); }
    // Asks the manager for all messages instead of looking at the model's window, so a test sees
    // whether rows were really cleared and not just hidden.
    QStringList live() const { return contents(TestKit::wait(m_manager->getAllMessages())); }
    // Uses a storage service of its own, so the answer comes from what was saved and not from
    // objects the archiver holds.
    static std::vector<Json> histories() {
        StorageService storage(Preferences::instance());
        return TestKit::wait(storage.archives().getChatHistories(kChat));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        // The expected warnings, titles and role labels are compared as English text, so the
        // language has to be fixed before each test.
        QVERIFY(TestKit::switchLanguage("en"));
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    // The archiver goes first, through its owner, because it holds a plain pointer to the model.
    // The manager reference is dropped before the instance is released, so the next test's open()
    // starts with a new one for the same chat id.
    void cleanup() {
        m_owner.reset();
        m_model.reset();
        m_sink.reset();
        m_manager.reset();
        MessageManager::releaseInstance(kChat);
        m_server.reset();
    }

    void emptyChat() {
        seed({{"user", "stored but not shown", 1}});
        open(record());
        // One row stays in storage while the window is emptied. The warning therefore shows that
        // "empty" is judged by what is displayed, and the zero requests show that the check comes
        // before the model is asked for a title.
        m_model->setWindow({});
        QVERIFY(TestKit::runTask(m_archiver->startNewTopic(std::nullopt, std::nullopt, false)));
        QCOMPARE(m_sink->warnings, QStringList{"Current conversation is empty"});
        QCOMPARE(m_server->requests().size(), 0);
    }

    void titleFromTheModel_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("title");
        // The think block is dropped and the line break becomes a space, so the reply turns into
        // the one-line title "My Title".
        QTest::newRow("think block and line break")
            << QStringLiteral("<think>x</think>My\nTitle") << QStringLiteral("My Title");
        // With nothing usable in the answer the topic is still archived, under a fixed fallback
        // title.
        QTest::newRow("empty answer") << QString() << QStringLiteral("History record");
    }
    void titleFromTheModel() {
        QFETCH(QString, reply);
        QFETCH(QString, title);
        m_server->on("POST", "/v1/chat/completions", completion(reply));
        seed({{"user", "a", 1}, {"assistant", "b", 2}, {"user", "c", 3}});
        Json r = record();
        r["long_term_memory_enabled"] = true;
        open(r);
        // A title of blanks counts as no title, so the model is asked just as it would be with
        // std::nullopt.
        QVERIFY(TestKit::runTask(m_archiver->startNewTopic(std::nullopt, QStringLiteral("  "), false)));
        const QJsonArray sent = messagesOf(m_server->lastRequest());
        // The request holds the api's system prompt and one message with the whole conversation as
        // labelled lines, not one message per row.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].toObject().value("content").toString(), QStringLiteral("api prompt"));
        QVERIFY(sent[1].toObject().value("content").toString().contains(QStringLiteral("User: a\nAssistant: b\nUser: c")));
        const auto list = histories();
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(str(list[0], "title"), title);
        QStringList keys;
        for (auto it = list[0].begin(); it != list[0].end(); ++it) keys << toQString(it.key());
        // The lists are compared in order, so this fixes the sequence of the keys in a history
        // record as well as their names.
        QCOMPARE(keys, (QStringList{"id", "chat_id", "title", "created_at", "message_count", "messages"}));
        QCOMPARE(list[0]["message_count"].get<int>(), 3);
        QVERIFY(QFileInfo::exists(DataRoot::documentsRoot() + QStringLiteral("/chats/") + kChat +
                                  QStringLiteral("/history/") + str(list[0], "id") + QStringLiteral(".json")));
        QVERIFY(live().isEmpty());
        QCOMPARE(m_sink->historiesChanges, 1);
        QCOMPARE(m_sink->offers.size(), 1);
        // The live list is already empty here, yet the offer still carries a, b and c: the
        // archiver hands over the rows as they were before clearing.
        QCOMPARE(contents(m_sink->offers[0]), (QStringList{"a", "b", "c"}));
        QVERIFY(!m_busy->processing());
    }

    // A given title is trimmed, " Mine " to "Mine", and replaces the title request altogether; no
    // reply is set up on the server for this test.
    void givenTitleAsksNothing() {
        seed({{"user", "a", 1}, {"assistant", "b", 2}});
        open(record());
        QVERIFY(TestKit::runTask(m_archiver->startNewTopic(std::nullopt, QStringLiteral(" Mine "), false)));
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(str(histories()[0], "title"), QStringLiteral("Mine"));
        QVERIFY(m_sink->offers.isEmpty()); // long-term memory is off
    }

    void countMismatchClearsNothing() {
        seed({{"user", "a", 1}, {"assistant", "b", 2}, {"user", "c", 3}});
        open(record());
        ChatTopicArchiver::Archive archive;
        // Claims success with id "1" without storing anything, so the archiver gets past saving
        // and reaches its check.
        archive.save = [](QString, std::vector<Json>, QString) -> QCoro::Task<QString> { co_return QStringLiteral("1"); };
        // Reads back two messages where three were to be saved. The check compares 3 with 2,
        // reports both numbers and stops before clearing, which is why the live rows, the history
        // counter and the busy state are verified below.
        archive.read = [](QString, QString) -> QCoro::Task<std::optional<Json>> {
            Json h = Json::object();
            h["messages"] = Json::array({Json::object(), Json::object()});
            co_return h;
        };
        m_archiver->setArchive(archive);
        QVERIFY(TestKit::runTask(m_archiver->startNewTopic(std::nullopt, QStringLiteral("t"), false)));
        QCOMPARE(m_sink->errors,
                 QStringList{"Start new topic failed: History record message count mismatch, saved 2 messages, should "
                             "have 3 messages"});
        QCOMPARE(live(), (QStringList{"a", "b", "c"}));
        QCOMPARE(m_sink->historiesChanges, 0);
        QVERIFY(!m_busy->processing());
    }

    void backtrackKeepsWhatWasShown() {
        // Stored out of time order: the ids do not follow the list.
        seed({{"user", "m3", 3}, {"assistant", "m1", 1}, {"user", "m2", 2}, {"assistant", "m5", 5}, {"user", "m4", 4}});
        Json r = record();
        r["long_term_memory_enabled"] = true;
        open(r);
        QCOMPARE(contents(shown()), (QStringList{"m1", "m2", "m3", "m4", "m5"}));
        // The id comes from the displayed list, since its value cannot be derived from the
        // position: m3 is third on screen but was stored first. A cut by storage order would drop
        // m1 and m2 and could not leave m1 to m3.
        const QString third = str(shown()[2], "id");
        QVERIFY(TestKit::runTask(m_archiver->startNewTopic(third, QStringLiteral("t"), false)));
        QCOMPARE(live(), (QStringList{"m1", "m2", "m3"}));
        // The archive holds all five rows although only m4 and m5 leave the chat, so nothing is
        // lost by going back.
        QCOMPARE(histories()[0]["message_count"].get<int>(), 5);
        QVERIFY(m_sink->infos.contains(QStringLiteral("History record restore complete")));
        QCOMPARE(m_sink->scrolls, 1);
        // Long-term memory is on in this record, so the missing offer comes from backtracking and
        // not from the setting.
        QVERIFY(m_sink->offers.isEmpty());
    }

    // A send holds the input: nothing is archived or shown.
    void busyPageArchivesNothing() {
        seed({{"user", "a", 1}, {"assistant", "b", 2}});
        open(record());
        {
            // The inner braces end the scope object, and with it the busy state, before the
            // checks; the call in between runs while processing is held.
            const ChatBusyScope send(m_busy, Busy::Processing);
            QVERIFY(TestKit::runTask(m_archiver->startNewTopic(std::nullopt, QStringLiteral("t"), false)));
        }
        QVERIFY(histories().empty());
        QCOMPARE(live(), (QStringList{"a", "b"}));
        QVERIFY(m_sink->infos.isEmpty());
    }

    void summary_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("toBook");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("error");
        QTest::newRow("memory") << QStringLiteral("The summary") << 200 << false
                                << QStringLiteral("Summary has been added to long term memory") << QString();
        QTest::newRow("book") << QStringLiteral("The summary") << 200 << true << QStringLiteral("Create success")
                              << QString();
        // An empty reply is an error, while the next row, a reply with nothing but a think block,
        // is a plain notice: there an answer did arrive, but nothing is left once the block is
        // removed.
        QTest::newRow("empty") << QString() << 200 << false << QString()
                               << QStringLiteral("Summary failed no response received");
        QTest::newRow("think only") << QStringLiteral("<think>hmm</think>") << 200 << false
                                    << QStringLiteral("No valid summary content generated") << QString();
        // Just the start of the message is given, because the text after the colon depends on the
        // failure.
        QTest::newRow("401") << QStringLiteral("x") << 401 << false << QString()
                             << QStringLiteral("Summary conversation failed: ");
    }
    void summary() {
        QFETCH(QString, reply);
        QFETCH(int, status);
        QFETCH(bool, toBook);
        QFETCH(QString, info);
        QFETCH(QString, error);
        // The failing reply repeats the api key in its body, so the checks below can show that the
        // error reaching the user does not contain it.
        if (status == 200) m_server->on("POST", "/v1/chat/completions", completion(reply));
        else
            m_server->on("POST", "/v1/chat/completions",
                         Response::withStatus(
                             status, QStringLiteral("{\"error\":\"bad key %1\"}").arg(TestKit::markerSecret(7)).toUtf8()));
        Json r = record();
        r["long_term_memory_enabled"] = true;
        if (toBook) {
            r["save_memory_to_kb"] = true;
            r["memory_kb_file"] = "facts.txt";
            // The book file has to exist before the summary is written to it. It is created empty
            // and closed at the end of this block, before the archiver runs.
            QDir().mkpath(KnowledgeBookStore::getVectorBookDirectory());
            QFile f(KnowledgeBookStore::getVectorBookDirectory() + QStringLiteral("/facts.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        open(r);
        std::vector<Json> archived{msg("system", "sys"), msg("user", "hello"), msg("assistant", "hi there")};
        QVERIFY(TestKit::runTask(m_archiver->summarizeAndAddToMemory(archived)));
        QCOMPARE(m_sink->persistent, QStringList{"Summarizing conversation content..."});
        QVERIFY(!m_busy->processing());
        QVERIFY(!m_busy->requesting());
        const QJsonArray sent = messagesOf(m_server->lastRequest());
        // The system row "sys" must stay out of the request; had it been added as a labelled line
        // like the others, the text would contain ": sys".
        for (const QJsonValue &m : sent)
            QVERIFY(!m.toObject().value("content").toString().contains(QStringLiteral(": sys")));
        // An empty column in the data means that kind of message is not compared in this row.
        if (!info.isEmpty()) QCOMPARE(m_sink->infos, QStringList{info});
        if (!error.isEmpty()) {
            QCOMPARE(m_sink->errors.size(), 1);
            QVERIFY(m_sink->errors[0].startsWith(error));
            QVERIFY(!m_sink->errors[0].contains(TestKit::markerSecret(7)));
        }
        MemoryService memories;
        const QStringList saved = TestKit::wait(memories.getMemories(kChat));
        // A summary goes to one place: just the memory row leaves a stored memory, while the book
        // row must leave none and is checked in the file below.
        if (info == QLatin1String("Summary has been added to long term memory")) {
            QCOMPARE(saved.size(), 1);
            QVERIFY(saved[0].startsWith(QStringLiteral("The summary")));
        } else {
            QVERIFY(saved.isEmpty());
        }
        if (toBook) {
            StorageService storage(Preferences::instance());
            QVERIFY(TestKit::wait(storage.knowledgeBooks().readKnowledgeBookContent(QStringLiteral("facts.txt")))
                        .contains(QStringLiteral("The summary")));
        }
    }

    void titleText() {
        std::vector<Json> rows;
        // Eight rows, t0 to t7, even ones from the user. The expected text starts at t2, so only
        // the last six rows go into the title request.
        for (int i = 0; i < 8; ++i) rows.push_back(msg(i % 2 ? "assistant" : "user", QStringLiteral("t%1").arg(i)));
        QCOMPARE(ChatTopicArchiver::titleConversation(rows),
                 QStringLiteral("User: t2\nAssistant: t3\nUser: t4\nAssistant: t5\nUser: t6\nAssistant: t7"));
        // An empty summaryModel counts as unset and falls through to chatModel; with neither, the
        // built-in default on the next check applies.
        QCOMPARE(ChatTopicArchiver::modelFor(Json{{"summaryModel", ""}, {"chatModel", "c"}}), QStringLiteral("c"));
        QCOMPARE(ChatTopicArchiver::modelFor(Json::object()), QStringLiteral("gpt-4o-mini"));
    }
};

KOVRA_TEST_MAIN(TestChatTopicArchiver)
#include "tst_chat_topic_archiver.moc"
