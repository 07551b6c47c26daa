// The Chat tab and the new-chat dialog as a person sees them, in English and Chinese: the list
// with pinned, group, plain and message-less chats, the search field, the delete dialog, the
// empty state with the recovery button, and the dialog for one role and in group mode.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "app/MainWindow.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/home/MyHomePage.h"
#include "platform/Preferences.h"
#include "services/chat_list/ChatListController.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

using TestKit::wait;

namespace {
// A 1x1 PNG, inline.
const char *kDot =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Stores one chat for each kind of card. The messages date from 09:00 and 08:00 on 2 May and from
// 1 May, which the clock set in init() turns into one hour ago, two hours ago and the day before.
// It has to run before start(), because the list is loaded there.
void seedChats() {
    StorageService s(Preferences::instance());
    const auto save = [&](Json record) { wait(s.chats().saveChatRecord(record)); };
    Json pinned = {{"id", "p"},
                   {"title", "Pinned: Lia"},
                   {"is_pinned", true},
                   {"role", {{"id", "r1"}, {"name", "Lia"}, {"avatar", kDot}}}};
    // The reply begins with a think block and has a line break in its text, two things a one-line
    // preview has to deal with.
    pinned["messages"] = Json::array({{{"role", "assistant"},
                                       {"content", "<think>hm</think>Good morning!\nHow are you?"},
                                       {"timestamp", "2024-05-02T09:00:00.000"}}});
    save(pinned);
    // One member has a picture and the other an empty avatar, so the group card has to draw both.
    // The message is 59 characters long, well past the thirty it speaks of.
    Json group = {{"id", "g"}, {"title", "[Group] Alice & Bob"}, {"is_group_chat", true}};
    group["roles"] = Json::array(
        {{{"id", "a"}, {"name", "Alice"}, {"avatar", kDot}}, {{"id", "b"}, {"name", "Bob"}, {"avatar", ""}}});
    group["messages"] = Json::array({{{"role", "user"},
                                      {"content", "A very long message that surely runs past thirty characters"},
                                      {"timestamp", "2024-05-02T08:00:00.000"}}});
    save(group);
    // This chat has no role at all, and the next one has not even a messages key, so the cards
    // must manage without either.
    Json plain = {{"id", "c"}, {"title", "Plain chat"}};
    plain["messages"] = Json::array({{{"role", "user"}, {"content", "hello"}, {"timestamp", "2024-05-01T08:00:00.000"}}});
    save(plain);
    Json empty = {{"id", "e"}, {"title", "No messages yet"}};
    save(empty);
}
} // namespace

// Each test first writes its data, then calls start(), which builds the whole main window and goes
// to the Chat tab, and then takes its pictures. Before each test init() gives a fresh home and a
// fixed clock, and afterwards cleanup() takes the window down, so no test sees the chats or the
// window of another. The registrations in initTestCase() last for the whole run.
class TestChatTabScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;

    // A failing QVERIFY in a helper returns only from the helper: the test is marked as failed,
    // but its remaining steps still run.
    static void save(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name, 80)); }
    // Looked up afresh at each call and never stored, because the page goes away with its window
    // after each test. It can be null until the Chat tab has been built.
    ChatListPage *page() const { return ChatListPage::live(); }
    // Brings the application up to a loaded chat list. Language and preferences are set first,
    // because the window reads them while it is being built and started.
    void start(const QString &language) {
        QVERIFY(TestKit::switchLanguage(language));
        // Without the stored consent the start could stop short of the home page that is awaited
        // below.
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        m_window = std::make_unique<MainWindow>();
        m_window->resize(480, 860);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        QVERIFY(TestKit::waitFor([] { return MyHomePage::current(); }));
        MyHomePage::current()->onTabTapped(HomeTabs::Chat);
        // The order of the conditions matters: there may be no page yet, and a controller that has
        // not begun is not loading either, so isLoading() alone would end the wait too early.
        QVERIFY(TestKit::waitFor(
            [this] { return page() && page()->controller()->isInitialized() && !page()->controller()->isLoading(); }));
        QVERIFY(TestKit::flushEvents());
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        // The factory has to be registered before the first main window is made, since the Chat
        // tab gets its page from it.
        HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
    }
    void init() {
        TestKit::freshHome();
        // The clock stands at ten in the morning of 2 May 2024, so the times on the cards come out
        // the same whenever the test runs.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 5, 2), QTime(10, 0)));
    }
    // Qt Test calls this after a failed test too. Messages are cleared while their window still
    // exists, and the events are flushed last, to finish what the window left behind.
    void cleanup() {
        ToastUtils::clearSnackBars();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void languages_data() { ScreenShots::bothLanguages(); }

    void chatTab_data() { languages_data(); }
    void chatTab() {
        QFETCH(QString, language);
        seedChats();
        start(language);
        // All four seeded chats must be listed, including the one without messages.
        QCOMPARE(int(page()->visibleChats().size()), 4);
        save(m_window.get(), QStringLiteral("chat_tab_list_%1.png").arg(language));
        page()->showSearch();
        page()->searchField()->setText(QStringLiteral("chat"));
        // The search bar grows by its maximum height, and the limit is lifted to QWIDGETSIZE_MAX
        // at the end, so this value tells that the animation is over.
        QTRY_COMPARE_WITH_TIMEOUT(page()->searchBar()->maximumHeight(), QWIDGETSIZE_MAX, TestKit::kPatienceMs);
        save(m_window.get(), QStringLiteral("chat_tab_search_%1.png").arg(language));
        page()->hideSearch();

        // The task is started but not awaited here: it stays suspended until the dialog is
        // answered, so waiting at this point would never end. The dialog is pictured and rejected
        // first, and only then is the result collected.
        auto task = page()->handleDeleteChat(QStringLiteral("c"));
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            dialog = m_window->findChild<QDialog *>(QStringLiteral("DeleteChatDialog"));
            return dialog && dialog->isVisible();
        }));
        save(dialog, QStringLiteral("chat_tab_delete_dialog_%1.png").arg(language));
        dialog->reject();
        // Rejecting the dialog must make the task return false, meaning that the chat was not
        // deleted.
        QVERIFY(wait(std::move(task)) == false);
    }

    // The cards' entrance and the search field's growth, at their start and at their end.
    void listAnimations() {
        seedChats();
        start(QStringLiteral("en"));
        // Grabbed directly and at once, without the save() helper, to catch the cards while they
        // are still coming in.
        QVERIFY(ScreenShots::save(m_window->grab().toImage(), QStringLiteral("chat_tab_cards_entering_en")));
        // A card carries a graphics effect during its entrance and loses it at the end, so the
        // first card without one marks the finished animation.
        QTRY_VERIFY_WITH_TIMEOUT(!page()->list()->rowWidget(0)->findChild<ChatCard *>()->graphicsEffect(),
                                 TestKit::kPatienceMs);
        save(m_window.get(), QStringLiteral("chat_tab_cards_entered_en.png"));
        page()->showSearch();
        QVERIFY(ScreenShots::save(m_window->grab().toImage(), QStringLiteral("chat_tab_search_opening_en")));
        QTRY_COMPARE_WITH_TIMEOUT(page()->searchBar()->maximumHeight(), QWIDGETSIZE_MAX, TestKit::kPatienceMs);
        save(m_window.get(), QStringLiteral("chat_tab_search_open_en.png"));
    }

    void emptyWithRecovery_data() { languages_data(); }
    void emptyWithRecovery() {
        QFETCH(QString, language);
        // The folder has to be made first, since QFile creates the file but not its directory. The
        // old chat file must be there before start(), so that the page finds it while the list
        // itself is empty.
        QDir().mkpath(QString::fromLocal8Bit(qgetenv("KOVRA_HOME")) + "/chats");
        QFile f(QString::fromLocal8Bit(qgetenv("KOVRA_HOME")) + "/chats/old.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"title\":\"old\"}");
        f.close();
        start(language);
        QVERIFY(page()->recoverButton()->isVisible());
        save(m_window.get(), QStringLiteral("chat_tab_empty_recovery_%1.png").arg(language));
    }

    void newChatDialog_data() { languages_data(); }
    void newChatDialog() {
        QFETCH(QString, language);
        // The roles are written as JSON text straight into the preferences, with the inline
        // picture put in for the placeholder. Only Alice gets an avatar, so the chips show both
        // kinds.
        Preferences::instance().setString(
            "role_configs", QStringLiteral("[{\"id\":\"r1\",\"name\":\"Alice\",\"avatar\":\"%1\"},"
                                           "{\"id\":\"r2\",\"name\":\"Bob\"},{\"id\":\"r3\",\"name\":\"Cy\"}]")
                                .arg(QString::fromLatin1(kDot)));
        Preferences::instance().setString("mask_configs", "[{\"id\":\"m1\",\"name\":\"Sam\"}]");
        // Needed for the second half of the test, where choosing another role has to lead to a
        // group.
        Preferences::instance().setBool("group_chat_enabled", true);
        start(language);
        auto *dialog = ChatRecordDialog::open(nullptr, QStringLiteral("r1"));
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        save(m_window.get(), QStringLiteral("new_chat_dialog_one_role_%1.png").arg(language));
        // Alice was chosen when the dialog was opened, so a click on the second chip makes two
        // roles and turns the dialog to group mode.
        dialog->roleChips()[1]->click();
        save(m_window.get(), QStringLiteral("new_chat_dialog_group_%1.png").arg(language));
        dialog->cancel();
    }
};

KOVRA_TEST_MAIN(TestChatTabScreen)
#include "tst_chat_tab_screen.moc"
