// The message model over a real message manager: the shown rows without hidden continue
// requests, a streamed chunk as one dataChanged with a new revision of that row alone, an
// added message as one inserted row, other writes as a reset that keeps the revisions of
// unchanged messages, the page's own edits, and two models of one chat (a page and a room)
// that both hear a streamed change while either can stop listening and release without
// taking the manager from the other.

#include "ChatTestUtil.h"

#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatMessageModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace ChatTest;

namespace {

const QString kChat = QStringLiteral("chat-1");

std::shared_ptr<MessageManager> open() {
    auto mm = MessageManager::instance(kChat);
    wait(mm->refreshMessages());
    return mm;
}

QString idAt(const ChatMessageModel &model, int row) { return toQString(model.message(row)["id"].get<std::string>()); }

} // namespace

class TestChatMessageModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        MessageManager::setGlobalPageSize(100);
        seedChat(kChat);
    }
    void cleanup() { MessageManager::releaseInstance(kChat); }

    void hiddenContinueRequestsAreNoRows() {
        ChatMessageModel model;
        model.setWindow({J(R"({"id":"1","role":"user","content":"hi"})"),
                         J(R"({"id":"2","role":"user","content":"  <Continue the Chat/> "})"),
                         J(R"({"id":"3","role":"assistant","content":"more"})")});
        QCOMPARE(model.window().size(), size_t(3));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(idAt(model, 1), QStringLiteral("3"));
        QCOMPARE(model.data(model.index(1), ChatMessageModel::ContentRole).toString(), QStringLiteral("more"));
        QCOMPARE(str(*model.lastShown(), "id"), QStringLiteral("3"));
    }

    // A streamed chunk: one dataChanged for its row, a new revision for it alone, no reset.
    void streamedChunkChangesOneRow() {
        seedMessages(kChat, 5, 0);
        auto mm = open();
        ChatMessageModel model;
        model.setWindow(mm->messages());
        model.setManager(mm);
        const quint64 before3 = model.revision(3), before4 = model.revision(4);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        wait(mm->updateMessageContentById(idAt(model, 4), QStringLiteral("partial"), true, false));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 4);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(str(model.message(4), "content"), QStringLiteral("partial"));
        QVERIFY(model.revision(4) != before4);
        QCOMPARE(model.revision(3), before3);
    }

    void addedMessageIsOneRowMore() {
        seedMessages(kChat, 3, 0);
        auto mm = open();
        ChatMessageModel model;
        model.setWindow(mm->messages());
        model.setManager(mm);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy window(&model, &ChatMessageModel::windowChanged);
        wait(mm->addMessage(Json{{"role", "user"}, {"content", "new"}, {"timestamp", timeAt(100)}}));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(window.last().at(0).value<ChatMessageModel::Change>(), ChatMessageModel::Change::Appended);
        // A hidden continue request joins the window, not the rows.
        wait(mm->addMessage(Json{{"role", "user"}, {"content", "<Continue the Chat/>"}, {"timestamp", timeAt(101)}}));
        QCOMPARE(model.window().size(), size_t(5));
        QCOMPARE(model.rowCount(), 4);
    }

    // Any other write resets the rows; messages unchanged at their place keep their revision.
    void deleteResetsAndKeepsRevisions() {
        seedMessages(kChat, 4, 0);
        auto mm = open();
        ChatMessageModel model;
        model.setWindow(mm->messages());
        model.setManager(mm);
        const quint64 first = model.revision(0);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        wait(mm->deleteMessage(idAt(model, 3)));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.revision(0), first);
    }

    void pageEditsAheadOfTheStore() {
        ChatMessageModel model;
        model.setWindow({J(R"({"id":"1","role":"user","content":"a"})"), J(R"({"id":"2","role":"user","content":"b"})")});
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(model.setContent(J(R"({"id":"2"})"), QStringLiteral("edited")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(str(model.message(1), "content"), QStringLiteral("edited"));
        // Turning into a hidden continue request takes the row away.
        QVERIFY(model.setContent(J(R"({"id":"2"})"), QStringLiteral("<Continue the Chat/>")));
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(model.remove(J(R"({"id":"1"})")));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.remove(J(R"({"id":"9"})")));
    }

    // A chat page and a room of one chat: both hear a streamed change; the one that closes
    // stops listening and releases, the other keeps the manager and hears the next one.
    void twoScreensOfOneChat() {
        seedMessages(kChat, 3, 0);
        auto mm = open();
        auto page = std::make_unique<ChatMessageModel>();
        ChatMessageModel room;
        for (ChatMessageModel *m : {page.get(), &room}) {
            m->setWindow(mm->messages());
            m->setManager(mm);
        }
        QCOMPARE(mm->listenerCount(), 2);
        const QString newest = idAt(room, 2);
        wait(mm->updateMessageContentById(newest, QStringLiteral("one"), true, false));
        QCOMPARE(str(page->message(2), "content"), QStringLiteral("one"));
        QCOMPARE(str(room.message(2), "content"), QStringLiteral("one"));

        // The page closes.
        page.reset();
        MessageManager::releaseInstance(kChat);
        QCOMPARE(MessageManager::existing(kChat), mm);
        QCOMPARE(mm->listenerCount(), 1);
        wait(mm->updateMessageContentById(newest, QStringLiteral("two"), true, false));
        QCOMPARE(str(room.message(2), "content"), QStringLiteral("two"));

        // The room closes too: now the manager goes.
        room.setManager(nullptr);
        MessageManager::releaseInstance(kChat);
        QVERIFY(!MessageManager::existing(kChat));
    }

    // A listener that removes another during a notice: the removed one hears nothing more.
    void listenerRemovedDuringANotice() {
        seedMessages(kChat, 2, 0);
        auto mm = open();
        int second = 0;
        MessageManager::Listening b;
        MessageManager::Listening a = mm->listen({[&](const std::vector<Json> &) { b.reset(); }, {}, {}});
        b = mm->listen({[&](const std::vector<Json> &) { ++second; }, {}, {}});
        wait(mm->deleteMessage(toQString(mm->messages().back()["id"].get<std::string>())));
        QCOMPARE(second, 0);
        QCOMPARE(mm->listenerCount(), 1);
        a.reset();
        QCOMPARE(mm->listenerCount(), 0);
    }
};

KOVRA_TEST_MAIN(TestChatMessageModel)

#include "tst_chat_message_model.moc"
