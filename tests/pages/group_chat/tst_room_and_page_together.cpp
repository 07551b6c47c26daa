// A chat page and a room of one chat open together share the chat's message manager: both
// show a streamed change, and closing either leaves the other listening to the next one.

#include "ChatTestUtil.h"

#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <QPointer>
#include <QTest>

using namespace ChatTest;

namespace {

// The record, the seeded messages and the manager lookup must all use this one id, or the page and
// the room would not meet at the same manager.
const QString kChat = QStringLiteral("shared-chat");

// Gives an empty string for an empty list, so the waits below can poll it at any time.
QString lastContent(const std::vector<Json> &messages) {
    return messages.empty() ? QString() : str(messages.back(), "content");
}

} // namespace

// Opens both views on one stored chat, changes a message through their common manager, and runs
// the closing in both orders.
class TestRoomAndPageTogether : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
    }

    void bothHearAndEitherMayClose_data() {
        QTest::addColumn<bool>("pageClosesFirst");
        QTest::newRow("page closes first") << true;
        QTest::newRow("room closes first") << false;
    }
    void bothHearAndEitherMayClose() {
        QFETCH(bool, pageClosesFirst);
        Json record = Json{{"id", kChat.toStdString()}, {"title", "Shared"}, {"enable_time_prompt", false}};
        {
            StorageService storage(Preferences::instance());
            // The save works on its own copy, so the record given to the page and the room stays
            // as built above.
            Json copy = record;
            wait(storage.chats().saveChatRecord(copy));
        }
        seedMessages(kChat, 3, 0);

        // The guarded pointers turn null when their widget is deleted, which the clean-up at the
        // end relies on.
        QPointer<ChatDetailPage> page = ChatDetailPage::open(record);
        QVERIFY(page);
        page->resize(700, 600);
        page->show();
        QVERIFY(TestKit::waitFor([&] { return page->isSetUp() && page->messages().size() == 3; }));
        auto *room = new ChatRoomPage(record, false);
        QPointer<ChatRoomPage> roomGuard(room);
        room->resize(700, 600);
        room->show();
        QVERIFY(TestKit::waitFor([&] { return room->session() && room->session()->messages().size() == 3; }));

        auto manager = MessageManager::existing(kChat);
        QVERIFY(manager);
        // One listener for the page and one for the room, both on the same manager.
        QCOMPARE(manager->listenerCount(), 2);
        const QString newest = str(manager->messages().back(), "id");
        wait(manager->updateMessageContentById(newest, QStringLiteral("streamed one"), true, false));
        QVERIFY(TestKit::waitFor([&] {
            return lastContent(page->messages()) == QLatin1String("streamed one") &&
                   lastContent(room->session()->messages()) == QLatin1String("streamed one");
        }));

        if (pageClosesFirst) delete page.data();
        else delete roomGuard.data();
        QVERIFY(TestKit::flushEvents());
        // The first close must not take the manager away from the view that is still open: the
        // lookup still finds the same one, now with a single listener.
        QCOMPARE(MessageManager::existing(kChat), manager);
        QCOMPARE(manager->listenerCount(), 1);
        // Changes the same message again, so only a view that is still listening can move on from
        // "streamed one".
        wait(manager->updateMessageContentById(newest, QStringLiteral("streamed two"), true, false));
        if (pageClosesFirst)
            QVERIFY(TestKit::waitFor(
                [&] { return lastContent(roomGuard->session()->messages()) == QLatin1String("streamed two"); }));
        else QVERIFY(TestKit::waitFor([&] { return lastContent(page->messages()) == QLatin1String("streamed two"); }));

        // One of the two is already gone by now; its pointer is null, and deleting null does
        // nothing.
        delete page.data();
        delete roomGuard.data();
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(manager->listenerCount(), 0);
        // With its last listener gone the manager can no longer be looked up, even though this
        // test still holds it.
        QVERIFY(!MessageManager::existing(kChat));
    }
};

KOVRA_TEST_MAIN(TestRoomAndPageTogether)

#include "tst_room_and_page_together.moc"
