// The Chat tab opens the conversation settings of a card from its menu and by a swipe
// towards the start, and the tab's plain update stores what Save hands back.
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/MainWindow.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "pages/home/MyHomePage.h"
#include "platform/Preferences.h"
#include "services/chat_list/ChatListController.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWindow>

using TestKit::wait;

namespace {
// The tests send mouse events to the QWindow, which takes window coordinates, so a point inside a
// card is mapped first.
QPoint inWindow(QWidget *w, QPoint local) { return w->mapTo(w->window(), local); }

using WidgetTest::onNextMenu;
} // namespace

// A test seeds the chat, starts the window, opens the settings by its own gesture and ends in
// saveTitle(), which proves that the edit reached storage.
class TestChatSettingsEntry : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> m_window;

    ChatListPage *page() const { return ChatListPage::live(); }
    // Null when the row is not a SwipeRow or holds no ChatCard. The tests use card(0) right after
    // start(), which has waited for the list to load.
    ChatCard *card(int row) const {
        auto *swipe = qobject_cast<SwipeRow *>(page()->list()->rowWidget(row));
        return swipe ? qobject_cast<ChatCard *>(swipe->content()) : nullptr;
    }
    // Call seed() first: start() waits for the list's load, and the tests then expect the seeded
    // chat in row 0.
    void start() {
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        m_window = std::make_unique<MainWindow>();
        m_window->resize(480, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        QVERIFY(TestKit::waitFor([] { return MyHomePage::current(); }));
        MyHomePage::current()->onTabTapped(HomeTabs::Chat);
        // The tab is ready when its controller is both initialized and idle; the flush afterwards
        // lets pending events run before a test asks for a row.
        QVERIFY(TestKit::waitFor(
            [this] { return page() && page()->controller()->isInitialized() && !page()->controller()->isLoading(); }));
        QVERIFY(TestKit::flushEvents());
    }
    // Null while another page is on top, so the tests can poll it to learn when the settings have
    // opened.
    static ChatManagementPage *settingsPage() {
        AppNavigator *nav = AppNavigator::root();
        return nav ? qobject_cast<ChatManagementPage *>(nav->currentPage()) : nullptr;
    }
    void seed() {
        Json record = Json::object();
        record["id"] = "c1";
        record["title"] = "Before";
        record["created_at"] = "2024-05-01T10:00:00.000";
        record["updated_at"] = "2024-05-01T10:00:00.000";
        DbService db;
        wait(db.chats().saveChatMetaDataFromRecord(record));
    }
    // Edits the title and saves; the stored record follows.
    void saveTitle(ChatManagementPage *settings, const QString &title) {
        QVERIFY(TestKit::waitFor([settings] { return settings->isLoaded(); }));
        auto *field = settings->findChild<QLineEdit *>(QStringLiteral("ChatTitleField"));
        // The old title is cleared first, otherwise the typed keys would be added to "Before".
        field->setText(QString());
        QTest::keyClicks(field, title);
        settings->findChild<QPushButton *>(QStringLiteral("SaveButton"))->click();
        StorageService s(Preferences::instance());
        // Polls the stored record and not the page, since the click may return before the write is
        // done.
        QVERIFY(TestKit::waitFor([&] { return str(wait(s.chats().getChatRecord("c1")), "title") == title; }));
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        // Both registrations come before a window exists: the factory supplies the Chat tab's
        // page, the second call its way into the settings.
        HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
        ChatManagementPage::registerChatTabEntry();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void cleanup() {
        // The window goes before the flush, so events left by its destruction are handled before
        // the next test starts.
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void theCardMenuOpensTheSettings() {
        seed();
        start();
        bool chosen = false;
        // The handler is installed before the right click that brings up the menu. It accepts an
        // enabled "Settings" action alone, so a greyed entry leaves chosen false and the wait
        // below fails.
        onNextMenu([&](QMenu *menu) {
            for (QAction *a : menu->actions())
                if (a->text() == QLatin1String("Settings") && a->isEnabled()) {
                    menu->setActiveAction(a);
                    chosen = true;
                }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        ChatCard *c = card(0);
        QTest::mouseClick(c->window()->windowHandle(), Qt::RightButton, {}, inWindow(c, c->rect().center()));
        QVERIFY(TestKit::waitFor([&] { return chosen; }));
        QVERIFY(TestKit::waitFor([] { return settingsPage(); }));
        saveTitle(settingsPage(), QStringLiteral("From the menu"));
    }

    void aSwipeTowardsTheStartOpensTheSettings() {
        seed();
        start();
        ChatCard *c = card(0);
        QWindow *handle = c->window()->windowHandle();
        const QPoint from = inWindow(c, c->rect().center());
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // Six moves to the left, a tenth of the card's width apart: on a 400 px card they lie 40,
        // 80 and so on up to 240 px from the press.
        for (int i = 1; i <= 6; ++i) {
            // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
            QTest::qWait(20);
            QTest::mouseMove(handle, from - QPoint(c->width() * 6 * i / 60, 0));
        }
        // Released where the last move ended, 240 px in the same example, so the release adds no
        // jump of its own.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from - QPoint(c->width() * 6 / 10, 0));
        QVERIFY(TestKit::waitFor([] { return settingsPage(); }));
        saveTitle(settingsPage(), QStringLiteral("From the swipe"));
    }
};

KOVRA_TEST_MAIN(TestChatSettingsEntry)
#include "tst_chat_settings_entry.moc"
