// The group chat room's entry points inside the main window: a group card's click in the
// Chat tab opens the room; the card's settings swipe and its "Settings" menu entry open the
// room with its settings page on top, once; a group chat made from the Roles tab opens the
// room.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/MainWindow.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "pages/group_chat/GroupChatSettingsPage.h"
#include "pages/home/MyHomePage.h"
#include "pages/roles/RoleFeatures.h"
#include "pages/roles/RoleListPage.h"
#include "platform/Preferences.h"
#include "services/chat_list/ChatListController.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>

namespace {

// The smallest group chat the tests need: two roles, no messages, and a title built from the id,
// so "g1" becomes "Group g1".
Json groupRecord(const char *id) {
    Json r = Json::object();
    r["id"] = id;
    r["title"] = std::string("Group ") + id;
    r["is_group_chat"] = true;
    r["created_at"] = "2024-05-01T10:00:00.000";
    r["updated_at"] = "2024-05-01T10:00:00.000";
    r["roles"] = Json::array({Json::object({{"id", "r1"}, {"name", "Alice"}, {"desp", "d1"}}),
                              Json::object({{"id", "r2"}, {"name", "Bob"}, {"desp", "d2"}})});
    r["messages"] = Json::array();
    return r;
}

// Turns a point inside a widget into coordinates of its top-level window, because clickAt sends
// its events there.
QPoint inWindow(QWidget *w, QPoint local) { return w->mapTo(w->window(), local); }
void clickAt(QWidget *w, Qt::MouseButton button = Qt::LeftButton) {
    // The click goes to the native window, so Qt finds the widget under the point itself and a
    // cover lying over the card would take the click. The window must already be shown, since
    // before that it may have no native handle.
    QTest::mouseClick(w->window()->windowHandle(), button, {}, inWindow(w, w->rect().center()));
}

using WidgetTest::onNextMenu;

// Drags a widget toward the start side (to the left) past the swipe threshold.
void dragTowardStart(QWidget *target) {
    const QPoint start(target->width() / 2, target->height() / 2);
    // Where the widget stood before the drag. The widget may move under the pointer, and mouse
    // positions are given relative to it, so its own shift has to be taken off each later
    // position.
    const int origin = target->x();
    const int dx = -int(target->width() * 0.6);
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 6; ++i) {
        // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
        QTest::qWait(20);
        // For a width of 400, dx is -240. At i = 3 the pointer should have travelled -120; if the
        // widget has already slid by -80, the local offset sent is -120 + 80 = -40, which is the
        // same spot on the screen.
        QTest::mouseMove(target, start + QPoint(dx * i / 6 - (target->x() - origin), 0));
    }
    // Not a condition wait: held still before letting go.
    QTest::qWait(120);
    QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(dx - (target->x() - origin), 0));
}

} // namespace

// Runs the real main window with the real Chat and Roles tabs. Each test prepares its stored data
// first, then calls start(), then acts on a card or a role and reads the result from the
// navigator's route names and current page.
class TestGroupChatEntries : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;

    ChatListPage *page() const { return ChatListPage::live(); }
    // Gives null while the row has no widget yet or holds something other than a chat card, so
    // start() can poll it until the first card is there.
    ChatCard *card(int row) const {
        auto *swipe = qobject_cast<SwipeRow *>(page()->list()->rowWidget(row));
        return swipe ? qobject_cast<ChatCard *>(swipe->content()) : nullptr;
    }
    AppNavigator *nav() const { return m_window->navigator(); }
    // Finds the room anywhere in the window, also when the settings page covers it, where the
    // navigator's current page would not be the room.
    ChatRoomPage *room() const { return m_window->findChild<ChatRoomPage *>(); }
    void start(int tab) {
        // Consent is stored before the window exists; otherwise the home page would ask for it and
        // the tabs could not be used.
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        m_window = std::make_unique<MainWindow>();
        m_window->resize(480, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        QVERIFY(TestKit::waitFor([] { return MyHomePage::current(); }));
        MyHomePage::current()->onTabTapped(tab);
        if (tab == HomeTabs::Chat) {
            // The Chat tab loads its records asynchronously. Waiting for the controller first and
            // for the first card afterwards makes sure that a test clicks a row that is really
            // built.
            QVERIFY(TestKit::waitFor([this] {
                return page() && page()->controller()->isInitialized() && !page()->controller()->isLoading();
            }));
            QVERIFY(TestKit::waitFor([this] { return card(0) != nullptr; }));
        }
        QVERIFY(TestKit::flushEvents());
    }
    // Call this before start(), so that the first load of the list already finds the record.
    void seed(Json record) {
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.chats().saveChatRecord(record));
    }
    // The routes above the home page.
    QStringList routesAboveHome() const {
        QStringList routes = nav()->routeNames();
        // The first route is the home page. The check for an empty list is needed because
        // removeFirst() requires at least one element.
        if (!routes.isEmpty()) routes.removeFirst();
        return routes;
    }

private slots:
    void initTestCase() {
        // Factories and entry points are registered once for the whole run, before the first main
        // window is made, because the home page takes its tabs from them.
        GlobalLocalizationService::instance().initialize();
        // The two tabs as the application registers them, and the room's entry points.
        HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
        registerRoleFeatures();
        ChatRoomPage::registerEntryPoints();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        Preferences::instance().setBool(QStringLiteral("has_shown_swipe_help1"), true);
    }
    void cleanup() {
        // The window goes first, so nothing in it can still start a chat when the launcher is
        // taken away.
        m_window.reset();
        // The launcher set by the Roles test holds a reference to a local list of that test, so it
        // must not outlive it.
        ChatLaunchers::setNewChat({});
        QVERIFY(TestKit::flushEvents());
    }

    void cardClickOpensTheRoom() {
        seed(groupRecord("g1"));
        start(HomeTabs::Chat);
        clickAt(card(0));
        QVERIFY(TestKit::waitFor([this] { return qobject_cast<ChatRoomPage *>(nav()->currentPage()); }));
        auto *opened = qobject_cast<ChatRoomPage *>(nav()->currentPage());
        QCOMPARE(str(opened->session()->chatRecord(), "id"), QStringLiteral("g1"));
        QVERIFY(TestKit::flushEvents());
        // Comparing the whole list after the pending events have run also catches a room that was
        // opened twice.
        QCOMPARE(routesAboveHome(), QStringList{"/group_chat"});
    }

    void settingsEntriesOpenTheRoomWithItsSettings_data() {
        QTest::addColumn<bool>("swipe");
        QTest::newRow("settings swipe") << true;
        QTest::newRow("Settings menu entry") << false;
    }
    void settingsEntriesOpenTheRoomWithItsSettings() {
        QFETCH(bool, swipe);
        seed(groupRecord("g2"));
        start(HomeTabs::Chat);
        if (swipe) {
            dragTowardStart(card(0));
        } else {
            bool enabled = false;
            // The handler is set up before the right click that opens the menu. It triggers the
            // entry only if it is enabled and closes the menu in either case, so the menu cannot
            // stay open and hold up the test.
            onNextMenu([&](QMenu *menu) {
                for (QAction *a : menu->actions())
                    if (a->text() == QLatin1String("Settings")) {
                        enabled = a->isEnabled();
                        if (enabled) a->trigger();
                    }
                menu->close();
            });
            clickAt(card(0), Qt::RightButton);
            // The flag stays false if the entry is absent or disabled, so the test stops here
            // instead of waiting for a settings page that cannot come.
            QVERIFY(TestKit::waitFor([&] { return enabled; }));
        }
        QVERIFY(TestKit::waitFor([this] { return qobject_cast<GroupChatSettingsPage *>(nav()->currentPage()); }));
        QVERIFY(TestKit::flushEvents());
        // The order matters: the room lies below its settings page, and each appears exactly once.
        QCOMPARE(routesAboveHome(), (QStringList{"/group_chat", "/group_chat/settings"}));
        ChatRoomPage *below = room();
        QVERIFY(below);
        QCOMPARE(str(below->session()->chatRecord(), "id"), QStringLiteral("g2"));
        // Once: back from the settings page leaves the room showing.
        nav()->pop();
        QVERIFY(TestKit::waitFor([this] { return qobject_cast<ChatRoomPage *>(nav()->currentPage()); }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(routesAboveHome(), QStringList{"/group_chat"});
    }

    void rolesTabGroupChatOpensTheRoom() {
        // The role is stored before start(), so the Roles tab has it when its loading ends.
        Preferences::instance().setString(QStringLiteral("role_configs"),
                                          QStringLiteral("[{\"id\":\"r1\",\"name\":\"Alice\"}]"));
        start(HomeTabs::Roles);
        RoleListPage *roles = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            roles = m_window->findChild<RoleListPage *>();
            return roles && roles->isLoaded();
        }));
        QStringList asked;
        // Takes the place of the new chat flow: it notes which role was asked for and hands back a
        // group record at once, without any dialog. The record's is_group_chat flag is what should
        // lead to the room.
        ChatLaunchers::setNewChat([&asked](QWidget *, QString roleId) -> QCoro::Task<std::optional<Json>> {
            asked << roleId;
            co_return groupRecord("g3");
        });
        TestKit::wait(roles->enterChatWithRole(roles->roles()[0]));
        // Exactly one request, carrying the id of the stored role.
        QCOMPARE(asked, QStringList{"r1"});
        QVERIFY(TestKit::waitFor([this] { return qobject_cast<ChatRoomPage *>(nav()->currentPage()); }));
        auto *opened = qobject_cast<ChatRoomPage *>(nav()->currentPage());
        QCOMPARE(str(opened->session()->chatRecord(), "id"), QStringLiteral("g3"));
        QCOMPARE(routesAboveHome(), QStringList{"/group_chat"});
    }
};

KOVRA_TEST_MAIN(TestGroupChatEntries)
#include "tst_group_chat_entries.moc"
