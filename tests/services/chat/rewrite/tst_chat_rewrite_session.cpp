// Rewrite of the last reply and undo of the last exchange through the real message manager,
// storage and a local model server: the guards, the rewrite's removal and resend with its
// instruction, the one-step revert, a failed rewrite that keeps the old exchange, and the
// undo with its input refill.

#include "PipelineFakes.h"

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/chat/rewrite/ChatRewriteSession.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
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

const QString kChat = QStringLiteral("chat-rw");

QByteArray chunk(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", fromQString(text)}})}})});
    return dumpJson(event).toUtf8();
}

QJsonArray messagesOf(const RecordedRequest &request) {
    return QJsonDocument::fromJson(request.body).object().value("messages").toArray();
}

} // namespace

class TestChatRewriteSession : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_server;
    std::shared_ptr<MessageManager> m_manager;
    std::shared_ptr<ChatPipeline> m_pipeline;
    std::unique_ptr<TestView> m_view;
    std::unique_ptr<QObject> m_owner;
    ChatRewriteSession *m_session = nullptr;
    std::optional<ChatRewriteSession::RewriteChoice> m_answer;
    QList<ChatRewriteSession::RewriteOffer> m_offers;
    bool m_confirmUndo = true;

    Json record() const {
        Json api = Json::object();
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(TestKit::markerSecret(5));
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        api["chatModel"] = "chat-m";
        Json r = Json::object();
        r["id"] = fromQString(kChat);
        r["title"] = "Rewrite";
        r["api"] = api;
        r["enable_time_prompt"] = false;
        return r;
    }
    static void seed(const std::vector<std::pair<const char *, QString>> &rows) {
        std::vector<Json> list;
        int second = 0;
        for (const auto &[role, content] : rows)
            list.push_back(
                Json{{"role", role},
                     {"content", fromQString(content)},
                     {"timestamp",
                      fromQString(QStringLiteral("2024-01-01T10:00:%1.000").arg(second++, 2, 10, QLatin1Char('0')))}});
        DbService db;
        TestKit::wait(db.saveChatMessages(kChat, list));
    }
    void open() {
        StorageService storage(Preferences::instance());
        Json r = record();
        TestKit::wait(storage.saveChatRecord(r));
        m_manager = MessageManager::instance(kChat);
        TestKit::wait(m_manager->refreshMessages());
        m_pipeline = makeChatPipeline(r, m_manager, Preferences::instance());
        m_view = std::make_unique<TestView>();
        m_pipeline->attachView(m_view.get());
        m_owner = std::make_unique<QObject>();
        ChatRewriteSession::Prompts prompts;
        prompts.rewrite = [this](ChatRewriteSession::RewriteOffer offer)
            -> QCoro::Task<std::optional<ChatRewriteSession::RewriteChoice>> {
            m_offers << offer;
            co_return m_answer;
        };
        prompts.confirmUndo = [this]() -> QCoro::Task<bool> { co_return m_confirmUndo; };
        prompts.restoreBackup = []() -> QCoro::Task<ChatUndoBackup::Action> { co_return ChatUndoBackup::Action::Cancel; };
        m_session = new ChatRewriteSession(m_pipeline, m_manager, std::move(prompts), m_owner.get());
        m_session->install();
    }
    static QStringList deletedRows() {
        DbService db;
        auto connection = TestKit::wait(db.database());
        QStringList out;
        for (const Json &row : connection->query("SELECT content FROM messages WHERE chat_id = ? AND is_deleted = 1 "
                                                 "ORDER BY timestamp, id",
                                                 {kChat}))
            out << str(row, "content");
        return out;
    }
    QStringList live() const { return contents(TestKit::wait(m_manager->getAllMessages())); }
    static ChatRewriteSession::RewriteChoice confirm(const QString &suggestion, bool memory = false) {
        ChatRewriteSession::RewriteChoice c;
        c.rewriteSuggestion = suggestion;
        c.memoryAsReference = memory;
        return c;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        ThinkingLog::clear();
        // New rows come after the seeded ones.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0)));
        m_offers.clear();
        m_answer.reset();
        m_confirmUndo = true;
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        m_owner.reset();
        if (m_pipeline) m_pipeline->attachView(nullptr);
        m_pipeline.reset();
        m_view.reset();
        m_manager.reset();
        MessageManager::releaseInstance(kChat);
        m_server.reset();
    }

    void guards_data() {
        QTest::addColumn<QStringList>("rows"); // role:content
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty") << QStringList() << QStringLiteral("Chat history is empty, cannot regenerate");
        QTest::newRow("last from user") << QStringList{"assistant:a", "user:u"}
                                        << QStringLiteral("Cannot regenerate, last message is not AI response");
        QTest::newRow("no user message") << QStringList{"assistant:a"}
                                         << QStringLiteral("No user message found, cannot regenerate response");
    }
    void guards() {
        QFETCH(QStringList, rows);
        QFETCH(QString, warning);
        std::vector<std::pair<const char *, QString>> list;
        static std::vector<QByteArray> keep;
        keep.clear();
        for (const QString &row : rows) {
            keep.push_back(row.section(QLatin1Char(':'), 0, 0).toUtf8());
            list.emplace_back(keep.back().constData(), row.section(QLatin1Char(':'), 1));
        }
        seed(list);
        open();
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(m_view->warnings, QStringList{warning});
        QVERIFY(m_offers.isEmpty());
        QCOMPARE(m_server->requests().size(), 0);
    }

    void sendRunningDoesNothing() {
        seed({{"user", "u"}, {"assistant", "a"}});
        open();
        m_pipeline->setProcessing(true);
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        m_pipeline->setProcessing(false);
        QVERIFY(m_offers.isEmpty());
        QVERIFY(m_view->warnings.isEmpty());
    }

    void cancelDoesNothing() {
        seed({{"user", "u"}, {"assistant", "a"}});
        open();
        Preferences::instance().setBool(QStringLiteral("chat_") + kChat + QStringLiteral("_rewrite_memory_reference"),
                                        true);
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(m_offers.size(), 1);
        QVERIFY(m_offers[0].memoryAsReference);
        QVERIFY(!m_offers[0].canUndo);
        QCOMPARE(live(), (QStringList{"u", "a"}));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void rewriteWithSuggestion() {
        m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("new"), chunk(" one"), "[DONE]"}));
        seed({{"user", "u1"}, {"assistant", "a1"}, {"user", "tell"}, {"assistant", "old"}, {"system", "s1"}});
        open();
        Preferences::instance().setBool(QStringLiteral("chat_") + kChat + QStringLiteral("_auto_rewrite"), true);
        m_answer = confirm(QStringLiteral("  shorter "));
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(live(), (QStringList{"u1", "a1", "tell", "new one"}));
        // The removed rows are soft-deleted, not gone.
        QCOMPARE(deletedRows(), (QStringList{"tell", "old", "s1"}));

        QCOMPARE(m_server->requests().size(), 1);
        const QJsonArray sent = messagesOf(m_server->lastRequest());
        const QJsonObject user = sent[sent.size() - 2].toObject();
        const QJsonObject extra = sent[sent.size() - 1].toObject();
        QCOMPARE(user.value("role").toString(), QStringLiteral("user"));
        QCOMPARE(user.value("content").toString(), QStringLiteral("tell"));
        QCOMPARE(extra.value("role").toString(), QStringLiteral("system"));
        QVERIFY(extra.value("content").toString().contains(
            QStringLiteral("<Rewrite Suggestions>shorter</Rewrite Suggestions>")));
        QVERIFY(extra.value("content").toString().contains(
            QStringLiteral("<Previously Generated Content>old</Previously Generated Content>")));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[Rewrite] 开始发送重写请求")));
        // The auto-rewrite preference is written back unchanged; the memory choice stored.
        QVERIFY(Preferences::instance().getBool(QStringLiteral("chat_") + kChat + QStringLiteral("_auto_rewrite")));
        QVERIFY(!Preferences::instance().getBool(
            QStringLiteral("chat_") + kChat + QStringLiteral("_rewrite_memory_reference"), true));
        QCOMPARE(m_session->previousAssistantContent(), QStringLiteral("old"));
        QVERIFY(!m_session->currentAssistantId().isEmpty());
    }

    void emptySuggestionSendsNoInstruction() {
        m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("again"), "[DONE]"}));
        seed({{"user", "tell"}, {"assistant", "old"}});
        open();
        m_answer = confirm(QString());
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        const QJsonArray sent = messagesOf(m_server->lastRequest());
        QCOMPARE(sent.last().toObject().value("role").toString(), QStringLiteral("user"));
        QCOMPARE(sent.last().toObject().value("content").toString(), QStringLiteral("tell"));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[Rewrite] 未添加重写提示词：无重写意见且未启用记忆参考")));
    }

    void revertRestoresTheReplacedReply() {
        m_server->on(
            "POST", "/v1/chat/completions",
            QList<Response>{Response::sse({chunk("second"), "[DONE]"}), Response::sse({chunk("third"), "[DONE]"})});
        seed({{"user", "tell"}, {"assistant", "first"}});
        open();
        m_answer = confirm(QStringLiteral("x"));
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(live(), (QStringList{"tell", "third"}));
        QVERIFY(m_offers.last().canUndo);

        ChatRewriteSession::RewriteChoice undo;
        undo.undo = true;
        m_answer = undo;
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(live(), (QStringList{"tell", "second"}));
        QCOMPARE(m_view->infos, QStringList{"Reverted to previous content"});
        // Consumed: the next dialog offers no revert.
        m_answer.reset();
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QVERIFY(!m_offers.last().canUndo);
    }

    void failedRewriteKeepsTheOldExchange_data() {
        QTest::addColumn<bool>("abort");
        QTest::newRow("status 500") << false;
        QTest::newRow("abort mid-stream") << true;
    }
    void failedRewriteKeepsTheOldExchange() {
        QFETCH(bool, abort);
        if (abort) {
            Response slow = Response::sse({chunk("par"), chunk("tial"), "[DONE]"});
            slow.streamed(
                {Response::sseBody({chunk("par")}), Response::sseBody({chunk("tial")}), Response::sseBody({"[DONE]"})},
                400);
            m_server->on("POST", "/v1/chat/completions", slow);
        } else {
            m_server->on("POST", "/v1/chat/completions", Response::withStatus(500, "{\"error\":\"boom\"}"));
        }
        seed({{"user", "u1"}, {"assistant", "a1"}, {"user", "tell"}, {"assistant", "old"}, {"system", "s1"}});
        open();
        m_view->input = QStringLiteral("typed");
        m_answer = confirm(QStringLiteral("shorter"));
        bool done = false;
        auto run = [](ChatRewriteSession *s, bool *d) -> QCoro::Task<> {
            co_await s->regenerateAIResponse();
            *d = true;
        };
        auto task = run(m_session, &done);
        if (abort) {
            QVERIFY(m_server->waitForRequests(1));
            QVERIFY(TestKit::waitFor([&] { return live().contains(QStringLiteral("par")); }));
            TestKit::wait(m_pipeline->abortCurrentRequest());
        }
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(TestKit::waitFor([&] { return live() == QStringList({"u1", "a1", "tell", "old", "s1"}); }));
        QCOMPARE(m_view->input, QStringLiteral("typed"));
        // Live again and due for upload.
        DbService db;
        for (const Json &row : TestKit::wait(db.getChatMessages(kChat)))
            if (str(row, "content") == QLatin1String("old")) QCOMPARE(row.value("is_synced", 1), 0);
        // The revert record is as before the rewrite: none.
        QVERIFY(m_session->previousAssistantContent().isEmpty());
    }

    void undoRefillsTheInput_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty box") << QString() << QStringLiteral("hi");
        QTest::newRow("typed text") << QStringLiteral("typed") << QStringLiteral("hi\n---\ntyped");
    }
    void undoRefillsTheInput() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        seed({{"user", "first"}, {"assistant", "a0"}, {"user", "hi"}, {"assistant", "reply"}});
        open();
        m_view->shownList = TestKit::wait(m_manager->refreshMessages());
        m_view->input = typed;
        const QString replyId = str(m_view->shownList.back(), "id");
        QVERIFY(TestKit::runTask(m_session->confirmAndUndo(replyId)));
        QVERIFY(TestKit::waitFor([&] { return live() == QStringList({"first", "a0"}); }));
        QCOMPARE(m_view->input, expected);
        QVERIFY(m_pipeline->undoInProgress());
    }

    void undoOfTheFirstMessageKeepsTheInput() {
        seed({{"assistant", "greeting"}});
        open();
        m_view->shownList = TestKit::wait(m_manager->refreshMessages());
        m_view->input = QStringLiteral("typed");
        QVERIFY(TestKit::runTask(m_session->handleUndo(str(m_view->shownList.back(), "id"))));
        QVERIFY(TestKit::waitFor([&] { return live().isEmpty(); }));
        QCOMPARE(m_view->input, QStringLiteral("typed"));
    }

    void cancelledUndoChangesNothing() {
        seed({{"user", "hi"}, {"assistant", "reply"}});
        open();
        m_view->shownList = TestKit::wait(m_manager->refreshMessages());
        m_confirmUndo = false;
        QVERIFY(TestKit::runTask(m_session->confirmAndUndo(str(m_view->shownList.back(), "id"))));
        QCOMPARE(live(), (QStringList{"hi", "reply"}));
        QVERIFY(!m_pipeline->undoInProgress());
    }
};

KOVRA_TEST_MAIN(TestChatRewriteSession)
#include "tst_chat_rewrite_session.moc"
