// The follow-ups of a stored reply against a local model server, built with the stores of the
// test home, a message model, a busy state and a recording sink (no page, no pipeline): when the
// memory extraction runs and what it sends, where the facts go, the role notebook update with
// its log lines, an undo that stops the series, the order of the series around the event
// check, the auto speech with the talking switch, the auto LivePage and the auto rewrite.

#include "ChatFakes.h"
#include "UnitSinks.h"

#include "LanguageSwitch.h"
#include "core/LogHandler.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/events/ChatReplyFollowUps.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/pipeline/ChatPipelineHooks.h"
#include "services/chat/pipeline/ChatUndoLink.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryService.h"
#include "services/storage/HeldStore.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "utils/prompts/ThinkingLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::RecordedRequest;
using TestKit::Response;

namespace {

// The one chat id shared by the record, the stored rows, the drafts, the memories and the notebook
// entries.
const QString kChat = QStringLiteral("chat-f");

// Wraps the text as the single choice of an OpenAI-style chat completion.
Response completion(const QString &content) {
    const QJsonObject msg{{"role", "assistant"}, {"content", content}};
    const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", msg}}}}};
    return Response::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// A body that is no JSON object gives an empty array rather than an error; the server handler in
// init() goes by the size of this list.
QJsonArray messagesOf(const RecordedRequest &request) {
    return QJsonDocument::fromJson(request.body).object().value("messages").toArray();
}

class FakeSpeech : public ChatSpeech {
public:
    // Static, because the registered factory makes the instances and gives them away: a test has
    // no object to ask. init() resets both fields between tests.
    static inline QStringList calls;
    static inline bool fail = false;
    QCoro::Task<> speak(QString text, Json, Json, QString filterMode) override {
        // Recorded before the failure, so a failed synthesis counts as a call as well.
        calls << text + QLatin1Char('|') + filterMode;
        if (fail) throw std::runtime_error("synthesis failed");
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};

// The rewrite-and-undo feature as the follow-ups reach it: its undo state, resets, backups
// and rewrites, counted.
class FakeUndo : public QObject, public ChatUndoLink {
public:
    bool undoing = false;
    std::optional<Json> snapshot;
    int resets = 0;
    int rewrites = 0;
    void sendStarted() override { undoing = false; }
    bool undoInProgress() const override { return undoing; }
    std::optional<Json> notebookSnapshot() const override { return snapshot; }
    // Overwrites without a check, so keeping the first snapshot of an exchange is up to the
    // caller; roleNotebookUpserts tests that.
    void setNotebookSnapshot(std::optional<Json> s) override { snapshot = std::move(s); }
    void resetBackupState() override { ++resets; }
    QCoro::Task<> createStateBackup(Json) override { co_return; }
    QCoro::Task<> regenerate() override {
        // Counts and sends nothing, so a rewrite starts no further series of its own in these
        // tests.
        ++rewrites;
        co_return;
    }
};

// The focus, the talking video and the series' end are counted; the summary service, the
// recalled knowledge, the rewrite flag and the undo link answer as set.
class Sink : public RecordingSink<ChatFollowUpSink> {
public:
    // Null in all tests here, which leaves the model requests to the record's own `api` settings.
    std::shared_ptr<AIService> shared;
    std::optional<QString> knowledge;
    bool rewrite = false;
    int seriesEnds = 0;
    // Not owned; it is the FakeUndo that belongs to the test class.
    ChatUndoLink *link = nullptr;
    int focusChanges = 0;
    // The switches in the order they came, so a test can see that the talking was turned off again
    // after it was turned on.
    QList<bool> talking;

    std::shared_ptr<AIService> summaryService() const override { return shared; }
    std::optional<QString> recalledKnowledge() const override { return knowledge; }
    bool replyIsRewrite() const override { return rewrite; }
    void seriesDone() override { ++seriesEnds; }
    ChatUndoLink *undo() const override { return link; }
    void focusInput() override { ++focusChanges; }
    void setTalking(bool on) override { talking << on; }
};

// One unit as the page's feature builds it; its two parts on a hook list of their own, in the
// order the feature registry gives them (unless `attached` is false).
struct Rig {
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::shared_ptr<ChatBusyState> busy = std::make_shared<ChatBusyState>();
    std::unique_ptr<ChatMessageModel> model = modelOf({});
    // Parent of `followUps`, and declared after `model`: it is destroyed earlier, so the unit goes
    // while the model it points to still exists.
    QObject owner;
    ChatReplyFollowUps *followUps = nullptr;
    ChatPipelineHooks hooks;

    // With `attached` false the hook list stays empty and the test adds the two parts itself, with
    // hooks of its own before and between them.
    Rig(Json record, ChatUndoLink *undo, bool attached = true) {
        sink->values.chatRecord = std::move(record);
        sink->link = undo;
        const auto storage = std::make_shared<StorageService>(Preferences::instance());
        ChatReplyFollowUps::Stores stores;
        stores.settings = heldStore(storage, &StorageService::settings);
        stores.knowledgeBooks = heldStore(storage, &StorageService::knowledgeBooks);
        stores.livePages = heldStore(storage, &StorageService::livePages);
        followUps = new ChatReplyFollowUps(std::move(stores), busy, model.get(), sink, &owner);
        if (!attached) return;
        // The order of adding is the order of running, which seriesOrderAroundTheEventCheck relies
        // on.
        addLeading();
        addTrailing();
    }
    // The hook captures this rig, so the rig must stay where it was built; its QObject member
    // already rules out copying and moving.
    void addLeading() {
        hooks.addAfterReply(ChatReplyFollowUps::kName, followUps,
                            [this]() -> QCoro::Task<> { co_await followUps->runLeading(); });
    }
    void addTrailing() {
        hooks.addAfterReply(ChatReplyFollowUps::kMediaName, followUps,
                            [this]() -> QCoro::Task<> { co_await followUps->runTrailing(); });
    }
    void show(std::vector<Json> messages) { model->setWindow(std::move(messages)); }
    void append(Json message) {
        // Works on a copy, since the model is given a whole new list and not a single message.
        std::vector<Json> window = model->window();
        window.push_back(std::move(message));
        model->setWindow(std::move(window));
    }
};

} // namespace

// The record's `api` points at m_server, whose handler sorts the requests into extractions and
// notebook questions and answers from two reply strings. The tests judge a run by those two lists,
// by what the sink recorded, by the ThinkingLog and by the stores.
class TestChatReplyFollowUps : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_server;
    // Read when a request arrives, so a test may set it at any point before the run. Both replies
    // start as an empty list in init().
    QString m_extractionReply;
    QString m_notebookReply;
    QList<RecordedRequest> m_extractions;
    QList<RecordedRequest> m_notebookAsks;

    // Takes the address from m_server, so it needs a running server. Long-term memory is on here;
    // tests of other follow-ups turn it off to keep the extraction out of their way.
    Json record() const {
        Json api = Json::object();
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(TestKit::markerSecret(4));
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        api["chatModel"] = "chat-m";
        Json r = Json::object();
        r["id"] = fromQString(kChat);
        r["api"] = api;
        r["long_term_memory_enabled"] = true;
        return r;
    }
    // User rows in the store (the trigger counts them) and the page's shown list.
    // Replaces the chat's stored messages.
    static void storeRows(const std::vector<std::pair<const char *, QString>> &rows) {
        // All rows get the same timestamp, so nothing but their place in the list tells their
        // order.
        std::vector<Json> list;
        for (const auto &[role, content] : rows)
            list.push_back(
                Json{{"role", role}, {"content", fromQString(content)}, {"timestamp", "2024-01-01T10:00:00.000"}});
        DbService db;
        TestKit::wait(db.chats().saveChatMessages(kChat, list));
    }
    // The store and the page get different texts on purpose: the trigger counts the stored rows,
    // while the dialogue is taken from the shown window. For example, 3 users and 10 shown store
    // u0, a0 to u2, a2 and show s0 to s9, with the even numbers as the user's.
    static void fill(Rig &rig, int users, int shown) {
        std::vector<std::pair<const char *, QString>> rows;
        for (int i = 0; i < users; ++i) {
            rows.emplace_back("user", QStringLiteral("u%1").arg(i));
            rows.emplace_back("assistant", QStringLiteral("a%1").arg(i));
        }
        storeRows(rows);
        std::vector<Json> window;
        for (int i = 0; i < shown; ++i)
            window.push_back(msg(i % 2 ? "assistant" : "user", QStringLiteral("s%1").arg(i)));
        rig.show(std::move(window));
    }
    // Goes through the hook list instead of calling the unit, so the leading and the trailing part
    // both run, in their order.
    static bool run(Rig &rig) { return TestKit::runTask(rig.hooks.runAfterReply()); }
    std::unique_ptr<QObject> m_owner;
    FakeUndo *m_undo = nullptr;

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void cleanupTestCase() {
        TestKit::switchLanguage("en");
        // An empty function takes the registration back. The registry is static and would
        // otherwise keep the last test's factory.
        ChatPageMedia::registerSpeechFactory({});
        ChatPageMedia::registerLivePageOpener({});
    }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        // The log is shared by the whole process; lines left by an earlier test could satisfy a
        // contains() check in this one.
        ThinkingLog::clear();
        m_owner = std::make_unique<QObject>();
        m_undo = new FakeUndo;
        // The parent owns the fake from here on; m_undo is a plain pointer for the tests to use.
        m_undo->setParent(m_owner.get());
        m_extractions.clear();
        m_notebookAsks.clear();
        m_extractionReply = QStringLiteral("[]");
        m_notebookReply = QStringLiteral("[]");
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_server->on("POST", "/v1/chat/completions", [this](const RecordedRequest &request) {
            // Tells the two kinds of question apart by shape: an extraction carries a system and a
            // user message, so exactly two. Anything else counts as a notebook question. A change
            // to the number of messages in either prompt would misfile the requests here.
            if (messagesOf(request).size() == 2) {
                m_extractions << request;
                return completion(m_extractionReply);
            }
            m_notebookAsks << request;
            return completion(m_notebookReply);
        });
        FakeSpeech::calls.clear();
        FakeSpeech::fail = false;
    }
    void cleanup() {
        // Deletes the FakeUndo too, so m_undo must not be used again until init() has set it anew.
        m_owner.reset();
        m_server.reset();
    }

    void extractionTrigger_data() {
        QTest::addColumn<int>("trigger");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("sent"); // dialogue lines, -1: no extraction
        // With trigger 1 and minimum 6, two user rows make 4 messages, which is too few, and three
        // make 6, which is enough. With trigger 3, six user rows are a multiple and run, while
        // four are not and are skipped although the minimum of 4 is met. Six lines are sent in
        // both runs: the minimum in one, three exchanges in the other.
        QTest::newRow("1,6,2") << 1 << 6 << 2 << -1;
        QTest::newRow("1,6,3") << 1 << 6 << 3 << 6;
        QTest::newRow("3,4,6") << 3 << 4 << 6 << 6;
        QTest::newRow("3,4,4") << 3 << 4 << 4 << -1;
    }
    void extractionTrigger() {
        QFETCH(int, trigger);
        QFETCH(int, minimum);
        QFETCH(int, users);
        QFETCH(int, sent);
        Json r = record();
        r["memory_extraction_trigger"] = trigger;
        r["memory_extraction_min_messages"] = minimum;
        Rig rig(r, m_undo);
        fill(rig, users, 10);
        QVERIFY(run(rig));
        if (sent < 0) {
            QCOMPARE(m_extractions.size(), 0);
            // A skipped extraction leaves its reason in the log, and the series itself still ends
            // normally.
            QVERIFY(
                ThinkingLog::logs().contains(QStringLiteral("Auto extract memory is skipped, skip memory extraction")));
            return;
        }
        QCOMPARE(m_extractions.size(), 1);
        const QJsonArray sentMessages = messagesOf(m_extractions[0]);
        QCOMPARE(sentMessages[0].toObject().value("role").toString(), QStringLiteral("system"));
        const QString user = sentMessages[1].toObject().value("content").toString();
        // Ten messages are shown, s0 to s9, and the last six are sent, so the dialogue begins at
        // s4.
        QVERIFY(user.startsWith(QStringLiteral("Dialog: User: s4\nAssistant: s5")));
        // Each shown message is one line and the "Dialog: " label shares the first, so 5 line
        // breaks mean 6 lines.
        QCOMPARE(user.count(QLatin1Char('\n')) + 1, sent);
        // The sink offers no summary service, so the request uses the chat model of the record.
        QCOMPARE(QJsonDocument::fromJson(m_extractions[0].body).object().value("model").toString(),
                 QStringLiteral("chat-m"));
        QVERIFY(!QJsonDocument::fromJson(m_extractions[0].body).object().contains("temperature"));
    }

    void extractionOffOrContinueCounts() {
        Json r = record();
        r["auto_extract_memory"] = false;
        {
            Rig rig(r, m_undo);
            // Three user rows are enough to trigger, as in the "1,6,3" row, so it is the switch
            // that stops the extraction.
            fill(rig, 3, 2);
            QVERIFY(run(rig));
            QCOMPARE(m_extractions.size(), 0);
            QVERIFY(ThinkingLog::logs().contains(QStringLiteral("Auto extract memory is off, skip memory extraction")));
        }
        Rig rig(record(), m_undo);
        // The third user row is the continue marker, which counts like typed text. Trigger and
        // minimum are left at their defaults, and no messages are shown: an empty window does not
        // hold the extraction back.
        storeRows({{"user", QStringLiteral("u0")},
                   {"assistant", QStringLiteral("a0")},
                   {"user", QStringLiteral("u1")},
                   {"assistant", QStringLiteral("a1")},
                   {"user", QStringLiteral("<Continue the Chat/>")}});
        QVERIFY(run(rig));
        QCOMPARE(m_extractions.size(), 1);
    }

    void dialogueText() {
        // The thinking block is cut out before the dialogue goes to the model, and the speaker
        // labels follow the language of the app.
        QCOMPARE(ChatReplyFollowUps::dialogueText({msg("user", "hi"), msg("assistant", "<think>x</think>yo")}),
                 QStringLiteral("User: hi\nAssistant: yo"));
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(ChatReplyFollowUps::dialogueText({msg("user", "hi"), msg("assistant", "yo")}),
                 QStringLiteral("用户： hi\n助手： yo"));
    }

    void factsGoToMemories_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("infos");
        QTest::addColumn<int>("saved");
        // The reply may come in a code fence. A single fact is quoted in the toast, several are
        // just counted, and an empty list or a value that is no list saves nothing and shows
        // nothing.
        QTest::newRow("one fact") << "```json\n[\"Likes tea.\"]\n```" << QStringList{"Remembered: Likes tea."} << 1;
        QTest::newRow("two facts") << "[\"A.\",\"B.\"]" << QStringList{"Remembered 2 new information"} << 2;
        QTest::newRow("empty list") << "[]" << QStringList() << 0;
        QTest::newRow("object") << "{}" << QStringList() << 0;
    }
    void factsGoToMemories() {
        QFETCH(QString, reply);
        QFETCH(QStringList, infos);
        QFETCH(int, saved);
        m_extractionReply = reply;
        Json r = record();
        r["update_role_info_to_notebook"] = true;
        Rig rig(r, m_undo);
        fill(rig, 3, 6);
        QVERIFY(run(rig));
        QCOMPARE(rig.sink->infos, infos);
        // The busy state has to be released however the reply turned out, including the rows with
        // nothing to save.
        QVERIFY(!rig.busy->requesting());
        MemoryService memories;
        QCOMPARE(TestKit::wait(memories.getMemories(kChat)).size(), saved);
        QCOMPARE(m_notebookAsks.size(), 1); // the notebook is updated either way
    }

    void repeatedFactShowsNoToast() {
        MemoryService memories;
        TestKit::wait(memories.saveMemory(kChat, {QStringLiteral("Likes tea.")}, false));
        m_extractionReply = QStringLiteral("[\"Likes tea.\"]");
        Json r = record();
        // Keeps the new memory's text bare, so that it equals the one saved above.
        r["add_time_to_memory"] = false;
        Rig rig(r, m_undo);
        fill(rig, 3, 6);
        QVERIFY(run(rig));
        QVERIFY(rig.sink->infos.isEmpty());
        // The repeated fact is stored all the same, which makes two entries; just the toast is
        // withheld.
        QCOMPARE(TestKit::wait(memories.getMemories(kChat)).size(), 2);
    }

    void factsGoToKnowledgeBook_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("stored");
        QTest::newRow("facts.txt") << "facts.txt" << true;
        // A name that leads out of the book folder must be refused: the error goes to the log and
        // no file appears beside the folder.
        QTest::newRow("outside the folder") << "../x" << false;
    }
    void factsGoToKnowledgeBook() {
        QFETCH(QString, file);
        QFETCH(bool, stored);
        m_extractionReply = QStringLiteral("[\"A.\",\"B.\"]");
        Json r = record();
        r["save_memory_to_kb"] = true;
        r["memory_kb_file"] = fromQString(file);
        Rig rig(r, m_undo);
        fill(rig, 3, 6);
        auto vectors = std::make_shared<FakeVectorSearch>();
        // Set after the unit was built; settings() returns a reference, so the unit finds it when
        // it runs.
        rig.sink->values.vectorSearch = vectors;
        QVERIFY(run(rig));
        StorageService storage(Preferences::instance());
        if (stored) {
            const QString text = TestKit::wait(storage.knowledgeBooks().readKnowledgeBookContent(file));
            QVERIFY(text.indexOf(QLatin1String("A.")) < text.indexOf(QLatin1String("B.")));
            // The facts are handed to the vector search one by one, in the order of the reply.
            QCOMPARE(vectors->queries, (QStringList{"A.", "B."}));
            QCOMPARE(rig.sink->infos, QStringList{"Remembered 2 new information"});
        } else {
            QVERIFY(ThinkingLog::getLogsAsString().contains(QStringLiteral("Error parsing memory data: ")));
            QVERIFY(!QFileInfo::exists(KnowledgeBookStore::getVectorBookDirectory() + QStringLiteral("/../x")));
        }
        MemoryService memories;
        // Holds for both rows: facts meant for a knowledge book do not go to the memories too, not
        // even when the file was refused.
        QVERIFY(TestKit::wait(memories.getMemories(kChat)).isEmpty());
    }

    void roleNotebookOff() {
        Rig rig(record(), m_undo);
        ChatReplyFollowUps *followUps = rig.followUps;
        QVERIFY(TestKit::runTask(followUps->updateRoleInfoNotebook(QStringLiteral("x"))));
        // The whole log is compared, so with the feature off nothing is logged beyond these two
        // lines, and no request is sent.
        QCOMPARE(ThinkingLog::logs(), (QStringList{"[RoleNotebook] update_role_info_to_notebook: OFF",
                                                   "[RoleNotebook] Skip: feature disabled"}));
        QCOMPARE(m_notebookAsks.size(), 0);
    }

    void roleNotebookUpserts() {
        DbService db;
        // Ann's value is JSON and Bo's is plain text. The prompt has to embed the first as an
        // object and the second as a string, which the check on the prompt below compares
        // literally.
        TestKit::wait(db.notebook().setKvData(kChat, QStringLiteral("character"), QStringLiteral("Ann"),
                                              QStringLiteral("{\"age\":3}")));
        TestKit::wait(
            db.notebook().setKvData(kChat, QStringLiteral("character"), QStringLiteral("Bo"), QStringLiteral("plain")));
        // The thinking block and the code fence have to come off before the list can be parsed. Of
        // the three entries the nameless one is skipped, so two updates are expected.
        m_notebookReply = QStringLiteral(
            "<think>hm</think>```json\n[{\"name\":\"Ann\",\"upserted_info\":{\"mood\":\"calm\"}},"
            "{\"name\":\"\",\"upserted_info\":{}},{\"name\":\"Cy\",\"upserted_info\":\"likes tea\"}]\n```");
        Json r = record();
        r["update_role_info_to_notebook"] = true;
        Rig rig(r, m_undo);
        ChatReplyFollowUps *followUps = rig.followUps;
        QVERIFY(TestKit::runTask(followUps->updateRoleInfoNotebook(QStringLiteral("User: hi"))));
        QCOMPARE(m_notebookAsks.size(), 1);
        const QString prompt = messagesOf(m_notebookAsks[0])[0].toObject().value("content").toString();
        QVERIFY(prompt.contains(
            QStringLiteral("[{\"name\":\"Ann\",\"info\":{\"age\":3}},{\"name\":\"Bo\",\"info\":\"plain\"}]")));
        const QStringList logs = ThinkingLog::logs();
        QVERIFY(logs.contains(QStringLiteral("[RoleNotebook] skip entry: invalid name or empty info")));
        QVERIFY(logs.contains(QStringLiteral("[RoleNotebook] updated entries: 2")));
        QCOMPARE(rig.sink->infos, QStringList{"Character book data updated successfully"});
        const auto ann = TestKit::wait(
            db.notebook().getKvDataByKey(kChat, QStringLiteral("character"), QStringLiteral("Ann")));
        QVERIFY(ann);
        // The new info replaces the old value instead of being merged into it: the age is gone. An
        // object is stored as compact JSON, a string such as Cy's as it stands.
        QCOMPARE(str(*ann, "value"), QStringLiteral("{\"mood\":\"calm\"}"));
        const auto cy = TestKit::wait(
            db.notebook().getKvDataByKey(kChat, QStringLiteral("character"), QStringLiteral("Cy")));
        QVERIFY(cy);
        QCOMPARE(str(*cy, "value"), QStringLiteral("likes tea"));
        // The undo snapshot is the notebook before the first update of the exchange.
        QVERIFY(m_undo->snapshot);
        QCOMPARE(m_undo->snapshot->dump(), Json::parse("{\"Ann\":\"{\\\"age\\\":3}\",\"Bo\":\"plain\"}").dump());
        // A second update in the same exchange. By now the notebook holds the calm mood and Cy, so
        // a snapshot taken again would differ from the first, and an undo could not get back to
        // the state before the exchange.
        QVERIFY(TestKit::runTask(followUps->updateRoleInfoNotebook(QStringLiteral("User: again"))));
        QCOMPARE(m_undo->snapshot->dump(), Json::parse("{\"Ann\":\"{\\\"age\\\":3}\",\"Bo\":\"plain\"}").dump());
    }

    void roleNotebookNotAList() {
        m_notebookReply = QStringLiteral("{}");
        Json r = record();
        r["update_role_info_to_notebook"] = true;
        Rig rig(r, m_undo);
        ChatReplyFollowUps *followUps = rig.followUps;
        QVERIFY(TestKit::runTask(followUps->updateRoleInfoNotebook(QString())));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[RoleNotebook] extracted data is not a List")));
        // An empty notebook is put as an empty list, so the question is still asked.
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[RoleNotebook] characterDataJson: []")));
        // With the server gone the request fails. The task must end normally even so, with the
        // error in the log and not thrown at the caller.
        m_server.reset();
        QVERIFY(TestKit::runTask(followUps->updateRoleInfoNotebook(QString())));
        const QString logs = ThinkingLog::getLogsAsString();
        QVERIFY(logs.contains(QStringLiteral("[RoleNotebook] error: ")));
        // This is the key that record() put into `api`; the logged error text must not contain it.
        QVERIFY(!logs.contains(TestKit::markerSecret(4)));
    }

    void draftDeletedAndFocusGiven() {
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.settings().saveDraftMessage(kChat, QStringLiteral("half typed")));
        Json r = record();
        r["long_term_memory_enabled"] = false;
        Rig rig(r, m_undo);
        QVERIFY(run(rig));
        // A draft that was deleted reads back as an empty string.
        QCOMPARE(TestKit::wait(storage.settings().getDraftMessage(kChat)), QString());
        QCOMPARE(rig.sink->focusChanges, 1);
    }

    void undoStopsTheSeries() {
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.settings().saveDraftMessage(kChat, QStringLiteral("kept")));
        Json r = record();
        r["long_term_memory_enabled"] = false;
        Rig rig(r, m_undo);
        // Set before the run, so the series stops at its beginning: the draft stays, nothing is
        // spoken and no end is reported.
        m_undo->undoing = true;
        rig.sink->values.autoSpeechEnabled = true;
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<FakeSpeech>(); });
        QVERIFY(run(rig));
        QCOMPARE(TestKit::wait(storage.settings().getDraftMessage(kChat)), QStringLiteral("kept"));
        QVERIFY(FakeSpeech::calls.isEmpty());
        QCOMPARE(rig.sink->seriesEnds, 0);
    }

    void undoDuringExtractionSavesNothing() {
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.settings().saveDraftMessage(kChat, QStringLiteral("kept")));
        m_extractionReply = QStringLiteral("[\"Likes tea.\"]");
        Json r = record();
        r["update_role_info_to_notebook"] = true;
        Rig rig(r, m_undo);
        fill(rig, 3, 6);
        rig.sink->values.autoRewriteEnabled = true;
        // The request's arrival raises the undo flag, so the undo falls between the question and
        // its answer. The reply does bring a fact, and the unit has to look at the flag again
        // after the wait to drop it.
        connect(m_server.get(), &FakeHttpServer::requestReceived, this,
                [this](const RecordedRequest &) { m_undo->undoing = true; });
        QVERIFY(run(rig));
        QCOMPARE(m_extractions.size(), 1);
        MemoryService memories;
        QVERIFY(TestKit::wait(memories.getMemories(kChat)).isEmpty());
        // The stop covers the rest of the series as well: the notebook update, the deletion of the
        // draft and the rewrite.
        QCOMPARE(m_notebookAsks.size(), 0);
        QCOMPARE(TestKit::wait(storage.settings().getDraftMessage(kChat)), QStringLiteral("kept"));
        QCOMPARE(m_undo->rewrites, 0);
        QVERIFY(rig.sink->infos.isEmpty());
    }

    void autoRewriteAfterTheRest() {
        Json r = record();
        r["long_term_memory_enabled"] = false;
        Rig rig(r, m_undo);
        rig.show({msg("user", "hi"), msg("assistant", "yo")});
        QVERIFY(run(rig));
        // The backup state is reset by an ordinary series even while the rewrite switch is off.
        QCOMPARE(m_undo->resets, 1);
        QCOMPARE(m_undo->rewrites, 0); // the switch is off
        rig.sink->values.autoRewriteEnabled = true;
        QVERIFY(TestKit::runTask(rig.hooks.runAfterReply()));
        QCOMPARE(m_undo->rewrites, 1);
        rig.append(msg("user", "<Continue the Chat/>"));
        QVERIFY(TestKit::runTask(rig.hooks.runAfterReply()));
        QCOMPARE(m_undo->rewrites, 1); // the last message is not the assistant's
        // A rewrite's own reply starts no other; each series that ran to its end says so.
        rig.show({msg("user", "hi"), msg("assistant", "yo")});
        // The window ends with an assistant message again and the switch is still on, so this flag
        // is the one thing that can prevent another rewrite.
        rig.sink->rewrite = true;
        QVERIFY(TestKit::runTask(rig.hooks.runAfterReply()));
        QCOMPARE(m_undo->rewrites, 1);
        // Four runs, four ends: the series that started a rewrite and those that did not all
        // report.
        QCOMPARE(rig.sink->seriesEnds, 4);
    }

    void autoSpeech_data() {
        QTest::addColumn<QString>("speechModel");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("calls");
        QTest::newRow("speaks") << "tts-1" << false << 1;
        // A failed synthesis must neither break the series nor leave the talking video running.
        // With an empty speech model no attempt is made at all.
        QTest::newRow("fails") << "tts-1" << true << 1;
        QTest::newRow("no model") << "" << false << 0;
    }
    void autoSpeech() {
        QFETCH(QString, speechModel);
        QFETCH(bool, fails);
        QFETCH(int, calls);
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<FakeSpeech>(); });
        FakeSpeech::fail = fails;
        Json r = record();
        r["long_term_memory_enabled"] = false;
        r["api"]["speechModel"] = fromQString(speechModel);
        r["role"] = Json{{"name", "Ann"}, {"language_params", "{\"voice\":\"a\"}"}, {"talking_video", "t.mp4"}};
        Rig rig(r, m_undo);
        rig.sink->values.autoSpeechEnabled = true;
        rig.show({msg("user", "hi"), msg("assistant", "(waves) hello")});
        QVERIFY(run(rig));
        QCOMPARE(FakeSpeech::calls.size(), calls);
        if (calls) {
            // The text arrives with its brackets still in it; the filter mode that goes along
            // tells the speech side which part to read out.
            QCOMPARE(FakeSpeech::calls[0], QStringLiteral("(waves) hello|outside_brackets"));
            // The same pair is expected in the failing row, so the talking is switched off after
            // an exception too.
            QCOMPARE(rig.sink->talking, (QList<bool>{true, false}));
        } else {
            QVERIFY(rig.sink->talking.isEmpty());
        }
    }

    void autoLivePageOpensFirstTag() {
        StorageService storage(Preferences::instance());
        Json page = Json::object();
        page["id"] = "p1";
        page["name"] = "Quest";
        page["slug"] = "quest";
        page["html_code"] = "<p>q</p>";
        page["created_at"] = 1;
        page["updated_at"] = 1;
        TestKit::wait(storage.livePages().saveLivePage(page));
        QList<Json> opened;
        // The opener captures the local list by reference and has to be unregistered before the
        // test returns, which the last line does.
        ChatPageMedia::registerLivePageOpener([&opened](Json request) { opened << request; });
        Json r = record();
        r["long_term_memory_enabled"] = false;
        r["auto_launch_livepage"] = true;
        Rig rig(r, m_undo);
        // Two tags in one message, and the first alone is opened, with its content parsed as JSON
        // data.
        rig.show({msg("assistant", "<LivePage slug=\"quest\">{\"stage\":1}</LivePage>"
                                   "<LivePage slug=\"other\">{\"x\":2}</LivePage>")});
        QVERIFY(run(rig));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(str(opened[0], "slug"), QStringLiteral("quest"));
        QCOMPARE(opened[0]["data"].dump(), std::string("{\"stage\":1}"));

        // No page is stored under this slug, so the opener is not called and the count stays at 1.
        rig.show({msg("assistant", "<LivePage slug=\"ghost\">{\"x\":2}</LivePage>")});
        QVERIFY(TestKit::runTask(rig.hooks.runAfterReply()));
        QCOMPARE(opened.size(), 1);
        ChatPageMedia::registerLivePageOpener({});
    }

    void seriesOrderAroundTheEventCheck() {
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<FakeSpeech>(); });
        Json r = record();
        r["long_term_memory_enabled"] = false;
        r["api"]["speechModel"] = "tts-1";
        // The value is no JSON and there is no name or talking video; the speech is made
        // nevertheless.
        r["role"] = Json{{"language_params", "x"}};
        // Built without the two parts, so that the probes can be placed around them as the list is
        // filled.
        Rig rig(r, m_undo, false);
        rig.sink->values.autoSpeechEnabled = true;
        rig.show({msg("assistant", "hello")});
        QStringList order;
        rig.hooks.addAfterReply(QStringLiteral("probe-before"), nullptr, [&]() -> QCoro::Task<> {
            order << QStringLiteral("start");
            co_return;
        });
        rig.addLeading();
        rig.hooks.addAfterReply(QStringLiteral("probe-events"), nullptr, [&]() -> QCoro::Task<> {
            // Notes how far the series has come when the event check would run: focus=1 means the
            // leading part is done, speech=0 that the trailing part has not begun.
            order << QStringLiteral("events:focus=") + QString::number(rig.sink->focusChanges) +
                         QStringLiteral(",speech=") + QString::number(FakeSpeech::calls.size());
            co_return;
        });
        rig.addTrailing();
        QVERIFY(TestKit::runTask(rig.hooks.runAfterReply()));
        QCOMPARE(order, (QStringList{"start", "events:focus=1,speech=0"}));
        QCOMPARE(FakeSpeech::calls.size(), 1);
    }
};

KOVRA_TEST_MAIN(TestChatReplyFollowUps)
#include "tst_chat_reply_followups.moc"
