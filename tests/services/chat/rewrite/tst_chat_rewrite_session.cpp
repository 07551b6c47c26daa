// Rewrite of the last reply and undo of the last exchange through the real message manager
// and storage, the session built with its stores, a message model, a busy state and a
// recording sink (no page, no pipeline): the guards, the rewrite's removal and its send with the
// instruction, the one-step revert, a rewrite that stores no reply and keeps the old exchange,
// the undo with its rollback and the undo state the send and the follow-ups reach.

#include "ChatFakes.h"
#include "Fakes.h"
#include "UnitSinks.h"

#include "LanguageSwitch.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/rewrite/ChatRewriteSession.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "utils/prompts/ThinkingLog.h"

#include <QTest>

namespace {

const QString kChat = QStringLiteral("chat-rw");

// The page's dialogs answer from its fields; its send stores the user row and the next of
// `replies` as the reply ("" stores nothing, as a failed or aborted send); abort and rollback
// are recorded.
class Sink : public RecordingSink<ChatRewriteSink> {
public:
    struct Sent {
        QString text;
        // Unset means that the send carried no rewrite instruction, which is a different case from
        // an empty one.
        std::optional<QString> instruction;
    };
    struct Rollback {
        QString replyId;
        std::optional<QString> userText;
        QString userRowId;
    };
    // This is the manager the session works on too, so rows stored by a send are seen by the
    // session and by live().
    std::shared_ptr<MessageManager> manager;
    // Unset acts as a cancelled dialog. The value is not used up, so it answers later dialogs too
    // until a test changes it.
    std::optional<ChatRewriteChoice> answer;
    QList<ChatRewriteOffer> offers;
    bool confirm = true;
    QStringList replies;
    QList<Sent> sent;
    int aborts = 0;
    QList<Rollback> rollbacks;

    QCoro::Task<std::optional<ChatRewriteChoice>> askRewrite(ChatRewriteOffer offer) override {
        // The offer is recorded before the answer, so tests can check what the dialog would have
        // shown even when it is cancelled.
        offers << offer;
        co_return answer;
    }
    QCoro::Task<bool> confirmUndo() override { co_return confirm; }
    QCoro::Task<ChatUndoBackup::Action> askRestore() override { co_return ChatUndoBackup::Action::Cancel; }
    QCoro::Task<QString> sendRewrite(QString userText, std::optional<QString> instruction) override {
        // Recorded before the reply is looked at, so a send that stores nothing still counts as an
        // attempt.
        sent << Sent{userText, instruction};
        const QString reply = replies.isEmpty() ? QString() : replies.takeFirst();
        if (reply.isEmpty()) co_return QString();
        // The user row goes in before the reply, as in a real exchange. The rewrite has removed
        // the old user row by then, so this one takes its place.
        co_await manager->addMessage(Json{{"role", "user"}, {"content", fromQString(userText)}});
        const qint64 id = co_await manager->addMessage(Json{{"role", "assistant"}, {"content", fromQString(reply)}});
        // The id returned is that of the assistant row. An empty string, as above, tells the
        // session that no reply was stored.
        co_return QString::number(id);
    }
    QCoro::Task<> abortRequest() override {
        ++aborts;
        co_return;
    }
    // Nothing is deleted here. The undo tests check what the session asks the page to roll back,
    // not the removal itself.
    void rollBack(const QString &replyId, const std::optional<QString> &userText, const QString &userRowId) override {
        rollbacks << Rollback{replyId, userText, userRowId};
    }
    std::optional<Json> activeEvent() const override { return std::nullopt; }
};

} // namespace

// A test seeds rows, calls open() and then sets the sink's answers. open() builds the manager,
// model, sink and session over the stored rows, so seed() has to run before it. The session
// reaches the tests through the sink and the database; cleanup() takes everything down for the
// next test, as all of them share one chat id.
class TestChatRewriteSession : public QObject {
    Q_OBJECT
    std::shared_ptr<MessageManager> m_manager;
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<ChatBusyState> m_busy;
    std::unique_ptr<ChatMessageModel> m_model;
    // Passed to the session as its owner. Resetting it is how cleanup() ends the session.
    std::unique_ptr<QObject> m_owner;
    // Not owned through this pointer and nothing here deletes it, so it may be used from open()
    // until cleanup() resets the owner.
    ChatRewriteSession *m_session = nullptr;

    static Json record() {
        Json r = Json::object();
        r["id"] = fromQString(kChat);
        r["title"] = "Rewrite";
        return r;
    }
    // Writes straight to the database, past the manager. Rows get timestamps one second apart, the
    // counter padded to two digits: the first is 10:00:00.000, the second 10:00:01.000. This gives
    // them a fixed order and keeps that scheme to at most 60 rows.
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
        TestKit::wait(db.chats().saveChatMessages(kChat, list));
    }
    // The order matters: the record is saved and the manager refreshed before the model is built,
    // since the model takes its rows from that refresh. The session comes last because it is given
    // all the other parts.
    void open() {
        StorageService storage(Preferences::instance());
        Json r = record();
        TestKit::wait(storage.chats().saveChatRecord(r));
        m_manager = MessageManager::instance(kChat);
        m_model = modelOf(TestKit::wait(m_manager->refreshMessages()));
        m_busy = std::make_shared<ChatBusyState>();
        m_sink = std::make_shared<Sink>();
        // The page gets a fresh copy of the record, apart from the one handed to the storage.
        m_sink->values.chatRecord = record();
        m_sink->manager = m_manager;
        m_owner = std::make_unique<QObject>();
        // Just the message store is filled in; the other members of Stores keep their defaults.
        ChatRewriteSession::Stores stores;
        stores.messages = m_manager;
        m_session = new ChatRewriteSession(std::move(stores), m_busy, m_model.get(), m_sink, m_owner.get());
    }
    // Reads the table directly, because live() goes through the manager and does not list
    // soft-deleted rows. Sorting by timestamp and then id returns them in chat order.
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
    // Leaves the undo flag at its default; the revert test builds its own choice for that.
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
    }
    void cleanup() {
        // The session goes first, as it was given a bare pointer to the model that is reset next.
        m_owner.reset();
        m_model.reset();
        m_sink.reset();
        m_manager.reset();
        // Managers are looked up by chat id and every test uses the same one. Without the release,
        // a later test could be handed this test's manager over a new home directory.
        MessageManager::releaseInstance(kChat);
    }

    // The three cases are an empty chat, a last row from the user and a reply with no user row
    // before it. Each must end in its own warning.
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
        // The list holds bare char pointers, so the bytes behind them must live until seed() has
        // read them. Growing the vector moves the QByteArray objects but leaves their heap buffers
        // where they are, so pointers taken earlier stay valid.
        static std::vector<QByteArray> keep;
        // The vector is static and would otherwise carry over the roles of the previous data row.
        keep.clear();
        for (const QString &row : rows) {
            keep.push_back(row.section(QLatin1Char(':'), 0, 0).toUtf8());
            // Takes all the text after the first colon, so "user:a:b" would give the content
            // "a:b".
            list.emplace_back(keep.back().constData(), row.section(QLatin1Char(':'), 1));
        }
        seed(list);
        open();
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(m_sink->warnings, QStringList{warning});
        // No offer was recorded, so the guards stop the rewrite before the dialog opens and not
        // after the user has answered it.
        QVERIFY(m_sink->offers.isEmpty());
        QVERIFY(m_sink->sent.isEmpty());
    }

    void sendRunningDoesNothing() {
        seed({{"user", "u"}, {"assistant", "a"}});
        open();
        {
            // The scope marks the page busy until the end of the block, which covers the whole
            // call.
            const ChatBusyScope busy(m_busy, Busy::Processing);
            QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        }
        QVERIFY(m_sink->offers.isEmpty());
        // A running send is turned away silently, unlike the guards above, which warn.
        QVERIFY(m_sink->warnings.isEmpty());
    }

    void cancelDoesNothing() {
        seed({{"user", "u"}, {"assistant", "a"}});
        open();
        // The preference is stored per chat, and the dialog is expected to open with it as its
        // preset.
        Preferences::instance().setBool(QStringLiteral("chat_") + kChat + QStringLiteral("_rewrite_memory_reference"),
                                        true);
        // The sink's answer is still unset here, so the dialog counts as cancelled.
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(m_sink->offers.size(), 1);
        QVERIFY(m_sink->offers[0].memoryAsReference);
        // No rewrite has happened in this session yet, so there is nothing to revert to.
        QVERIFY(!m_sink->offers[0].canUndo);
        QCOMPARE(live(), (QStringList{"u", "a"}));
        QVERIFY(m_sink->sent.isEmpty());
    }

    // The row after the reply is a system note. It neither trips the check that the last message
    // is a reply nor survives the rewrite: the cut runs from the last user row to the end of the
    // chat.
    void rewriteWithSuggestion() {
        seed({{"user", "u1"}, {"assistant", "a1"}, {"user", "tell"}, {"assistant", "old"}, {"system", "s1"}});
        open();
        m_sink->replies = {QStringLiteral("new one")};
        Preferences::instance().setBool(QStringLiteral("chat_") + kChat + QStringLiteral("_auto_rewrite"), true);
        // The blanks around the suggestion must be gone by the time it is put into the
        // instruction, checked below as "shorter".
        m_sink->answer = confirm(QStringLiteral("  shorter "));
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        // "tell" is live once although it is also among the deleted rows below: the old row was
        // removed and the send stored the same text as a new one.
        QCOMPARE(live(), (QStringList{"u1", "a1", "tell", "new one"}));
        // The removed rows are soft-deleted, not gone.
        QCOMPARE(deletedRows(), (QStringList{"tell", "old", "s1"}));

        QCOMPARE(m_sink->sent.size(), 1);
        QCOMPARE(m_sink->sent[0].text, QStringLiteral("tell"));
        // Checked before the lines that read through the optional, since a failed QVERIFY leaves
        // the test.
        QVERIFY(m_sink->sent[0].instruction);
        QVERIFY(
            m_sink->sent[0].instruction->contains(QStringLiteral("<Rewrite Suggestions>shorter</Rewrite Suggestions>")));
        QVERIFY(m_sink->sent[0].instruction->contains(
            QStringLiteral("<Previously Generated Content>old</Previously Generated Content>")));
        // The auto-rewrite preference is written back unchanged; the memory choice stored.
        QVERIFY(Preferences::instance().getBool(QStringLiteral("chat_") + kChat + QStringLiteral("_auto_rewrite")));
        // The default passed is true, so a false result proves that the unticked memory choice was
        // really stored.
        QVERIFY(!Preferences::instance().getBool(
            QStringLiteral("chat_") + kChat + QStringLiteral("_rewrite_memory_reference"), true));
        QCOMPARE(m_session->previousAssistantContent(), QStringLiteral("old"));
        QVERIFY(!m_session->currentAssistantId().isEmpty());
    }

    // With no suggestion and no memory reference there is nothing to tell the model, so the
    // instruction stays unset and the user text is sent alone.
    void emptySuggestionSendsNoInstruction() {
        seed({{"user", "tell"}, {"assistant", "old"}});
        open();
        m_sink->replies = {QStringLiteral("again")};
        m_sink->answer = confirm(QString());
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(m_sink->sent.size(), 1);
        QCOMPARE(m_sink->sent[0].text, QStringLiteral("tell"));
        QVERIFY(!m_sink->sent[0].instruction);
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("[Rewrite] 未添加重写提示词：无重写意见且未启用记忆参考")));
    }

    void revertRestoresTheReplacedReply() {
        seed({{"user", "tell"}, {"assistant", "first"}});
        open();
        // The replies are taken from the front: the first rewrite turns "first" into "second", the
        // next one turns that into "third".
        m_sink->replies = {QStringLiteral("second"), QStringLiteral("third")};
        m_sink->answer = confirm(QStringLiteral("x"));
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(live(), (QStringList{"tell", "third"}));
        // This is the offer of the second rewrite, made possible by the record the first one left.
        QVERIFY(m_sink->offers.last().canUndo);

        ChatRewriteSession::RewriteChoice undo;
        undo.undo = true;
        m_sink->answer = undo;
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        // One step back from "third" is "second". The older "first" stays out of reach, as the
        // second rewrite replaced the record that held it.
        QCOMPARE(live(), (QStringList{"tell", "second"}));
        QCOMPARE(m_sink->infos, QStringList{"Reverted to previous content"});
        // Consumed: the next dialog offers no revert.
        m_sink->answer.reset();
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QVERIFY(!m_sink->offers.last().canUndo);
    }

    // The send stored no reply (a failed, aborted or empty request): the old exchange is live
    // again and due for upload, and the revert record is as before.
    void failedRewriteKeepsTheOldExchange() {
        seed({{"user", "u1"}, {"assistant", "a1"}, {"user", "tell"}, {"assistant", "old"}, {"system", "s1"}});
        open();
        // No replies are queued, so the sink's send records the attempt and returns an empty id.
        m_sink->answer = confirm(QStringLiteral("shorter"));
        QVERIFY(TestKit::runTask(m_session->regenerateAIResponse()));
        QCOMPARE(m_sink->sent.size(), 1);
        QCOMPARE(live(), (QStringList{"u1", "a1", "tell", "old", "s1"}));
        DbService db;
        // A missing column would read as 1 and fail the check, so the row must really say 0,
        // meaning it still has to be uploaded.
        for (const Json &row : TestKit::wait(db.chats().getChatMessages(kChat)))
            if (str(row, "content") == QLatin1String("old")) QCOMPARE(row.value("is_synced", 1), 0);
        // No earlier rewrite had succeeded, so the state to go back to is an empty one; "old" must
        // not be left behind as revert content.
        QVERIFY(m_session->previousAssistantContent().isEmpty());
    }

    void undoRollsTheExchangeBack() {
        seed({{"user", "first"}, {"assistant", "a0"}, {"user", "hi"}, {"assistant", "reply"}});
        open();
        // The window holds the four seeded rows in order, so index 2 is the user row "hi" that
        // belongs to the last reply.
        const std::vector<Json> shown = m_model->window();
        const QString replyId = str(shown.back(), "id");
        QVERIFY(!m_session->undoInProgress());
        QVERIFY(TestKit::runTask(m_session->confirmAndUndo(replyId)));
        // The undo stops a request that may still be running, so that it cannot store a reply to
        // an exchange being removed.
        QCOMPARE(m_sink->aborts, 1);
        QCOMPARE(m_sink->rollbacks.size(), 1);
        QCOMPARE(m_sink->rollbacks[0].replyId, replyId);
        QCOMPARE(m_sink->rollbacks[0].userRowId, str(shown[2], "id"));
        // The text is handed over together with the row ids, so the page has the user's message at
        // hand when the row goes away.
        QCOMPARE(m_sink->rollbacks[0].userText, std::optional<QString>(QStringLiteral("hi")));
        // The follow-ups see the undo until the next send starts.
        QVERIFY(m_session->undoInProgress());
        // The undo state outlasts confirmAndUndo() and is cleared by this call, so whatever starts
        // a send has to make it.
        m_session->sendStarted();
        QVERIFY(!m_session->undoInProgress());
    }

    void undoOfTheFirstMessageGivesNoText() {
        seed({{"assistant", "greeting"}});
        open();
        // Calls handleUndo() directly, without the question that confirmAndUndo() puts first.
        QVERIFY(TestKit::runTask(m_session->handleUndo(str(m_model->window().back(), "id"))));
        QCOMPARE(m_sink->rollbacks.size(), 1);
        // With no user row before the reply, the text is unset rather than empty, and the row id
        // is empty. The page can tell this from a user message without text.
        QVERIFY(!m_sink->rollbacks[0].userText);
        QVERIFY(m_sink->rollbacks[0].userRowId.isEmpty());
    }

    void cancelledUndoChangesNothing() {
        seed({{"user", "hi"}, {"assistant", "reply"}});
        open();
        m_sink->confirm = false;
        QVERIFY(TestKit::runTask(m_session->confirmAndUndo(str(m_model->window().back(), "id"))));
        QCOMPARE(live(), (QStringList{"hi", "reply"}));
        QVERIFY(m_sink->rollbacks.isEmpty());
        // A declined question must leave a running request alone, so the abort may not come before
        // the answer.
        QCOMPARE(m_sink->aborts, 0);
        QVERIFY(!m_session->undoInProgress());
    }

    // The notebook snapshot is the session's: the follow-ups set it, the undo reads it.
    void notebookSnapshotIsKept() {
        // Nothing is seeded: the snapshot does not depend on any messages.
        open();
        QVERIFY(!m_session->notebookSnapshot());
        m_session->setNotebookSnapshot(Json{{"Ann", "calm"}});
        QCOMPARE(m_session->notebookSnapshot()->dump(), std::string(R"({"Ann":"calm"})"));
        m_session->setNotebookSnapshot(std::nullopt);
        QVERIFY(!m_session->notebookSnapshot());
    }
};

KOVRA_TEST_MAIN(TestChatRewriteSession)
#include "tst_chat_rewrite_session.moc"
