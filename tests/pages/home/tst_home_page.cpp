// The home page: consent at the first start, the key check, tab refreshes and imports.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/MainWindow.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/home/MyHomePage.h"
#include "pages/home/PrivacyConsentDialog.h"
#include "pages/settings/privacy/PrivacyPolicyPage.h"
#include "platform/Preferences.h"
#include "services/app/AppExit.h"
#include "widgets/error/ErrorViewWidget.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <memory>
#include <stdexcept>

using WidgetTest::toast;

namespace {

// A tab page that records what the home page asks of it.
class RecordingTab : public QWidget, public RefreshableTab, public RoleImportTarget, public StoryImportTarget {
public:
    // Calls in the order they came, with their arguments, so one comparison checks what was asked,
    // how often and in which order.
    QStringList calls;
    void refreshTab() override { calls << QStringLiteral("refresh"); }
    void importFromUrl(const QString &url) override { calls << QStringLiteral("importFromUrl ") + url; }
    void importFromUrls(const QStringList &urls) override {
        // The addresses are joined with commas: "a" and "b" are noted as "importFromUrls a,b".
        calls << QStringLiteral("importFromUrls ") + urls.join(',');
    }
};

const QString kConsent = QStringLiteral("has_accepted_privacy");

} // namespace

// Drives the home page through its tab buttons, dialog, toasts and import calls, with recording
// tabs in place of the real ones. Tests that are not about consent begin with startWithConsent(),
// the others with start().
class TestHomePage : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    int m_exitRequests = 0;

    MyHomePage *home() const { return MyHomePage::current(); }
    // A dynamic_cast, because RecordingTab has no Q_OBJECT macro of its own and qobject_cast needs
    // one. The result is null for index 3, where the home page shows a placeholder.
    RecordingTab *tab(int i) const { return dynamic_cast<RecordingTab *>(home()->tabPage(i)); }

    void start() {
        m_window = std::make_unique<MainWindow>();
        m_window->resize(400, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        QVERIFY(home());
    }
    void startWithConsent() {
        // Must be written before the window starts, since the home page decides at its start
        // whether to ask.
        Preferences::instance().setBool(kConsent, true);
        start();
    }
    // The result of the wait is not checked here: if no dialog came in time the caller gets null.
    PrivacyConsentDialog *waitForDialog() {
        TestKit::waitFor([this] { return home()->consentDialog() && home()->consentDialog()->isVisible(); });
        return home()->consentDialog();
    }
    void setLanguage(const QString &code) { QVERIFY(TestKit::switchLanguage(code)); }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Counts the requests to quit instead of ending the process, so the test program survives
        // the Disagree button.
        AppExit::setHandler([this](int) { ++m_exitRequests; });
        // Index 3 gets no factory on purpose. The home page then fills it with its placeholder,
        // which the import test relies on.
        for (int i : {0, 1, 2, 4}) HomeTabs::setFactory(i, [] { return new RecordingTab(); });
        PrivacyPolicyPage::registerRoute(); // the consent dialog opens the policy by route
    }
    void init() {
        TestKit::freshHome();
        // A test may have switched to Chinese, so English is set anew before each one.
        setLanguage(QStringLiteral("en"));
        m_exitRequests = 0;
    }
    void cleanup() {
        // Toasts are cleared while the window that shows them still exists. One test also calls
        // this function in its middle to play a restart.
        ToastUtils::clearSnackBars();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void firstStartAsksForConsent_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("disagree");
        QTest::addColumn<QString>("agree");
        QTest::newRow("en") << "en"
                            << "Welcome to Kovra"
                            << "《Kovra Privacy Policy》"
                            << "Disagree"
                            << "Agree";
        QTest::newRow("zh") << "zh"
                            << "欢迎使用Kovra"
                            << "《Kovra 隐私政策》"
                            << "不同意"
                            << "同意";
    }
    void firstStartAsksForConsent() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, link);
        QFETCH(QString, disagree);
        QFETCH(QString, agree);
        // Replaces the English set by init(), and must come before start() so that the dialog is
        // built in the language of the row.
        setLanguage(language);
        start();
        auto *logo = home()->findChild<QLabel *>(QStringLiteral("HomeLogo"));
        QVERIFY(logo && logo->isVisible());
        QCOMPARE(logo->size(), QSize(100, 40));
        QVERIFY(!logo->pixmap().isNull());
        PrivacyConsentDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isModal());
        QStringList texts;
        // The title is looked for among all labels of the dialog, and on a failure the texts found
        // are printed.
        for (auto *label : dialog->findChildren<QLabel *>()) texts << label->text();
        QVERIFY2(texts.contains(title), qPrintable(texts.join('|')));
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("PrivacyPolicyLink"))->text(), link);
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("ConsentDisagree"))->text(), disagree);
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("ConsentAgree"))->text(), agree);
    }

    void clicksOutsideAndEscapeDoNotCloseIt() {
        start();
        PrivacyConsentDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        // Tries the two usual ways of getting rid of a dialog: a click on the screen behind it and
        // the Escape key. Neither may count as an answer, so there is no request to quit and no
        // consent.
        QTest::mouseClick(home()->findChild<QWidget *>(QStringLiteral("ConsentScreen")), Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Not a condition wait: lets the click and the key run out; the dialog must stay.
        QTest::qWait(20);
        QVERIFY(dialog->isVisible());
        QCOMPARE(m_exitRequests, 0);
        QVERIFY(!home()->hasConsent());
    }

    void linkOpensThePolicyOverTheDialog() {
        start();
        PrivacyConsentDialog *dialog = waitForDialog();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("PrivacyPolicyLink")), Qt::LeftButton);
        // The policy opens in a window of its own while the consent question stays up, so reading
        // it neither answers nor closes the question.
        QVERIFY(dialog->policyWindow());
        QVERIFY(dialog->policyWindow()->isVisible());
        QVERIFY(dialog->policyWindow()->findChild<PrivacyPolicyPage *>());
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(dialog->policyWindow()->findChild<QToolButton *>(QStringLiteral("BackButton")), Qt::LeftButton);
        // Going back removes only the policy window; the dialog is checked again afterwards
        // because the user still has to decide.
        QVERIFY(TestKit::waitFor([&] { return !dialog->policyWindow(); }));
        QVERIFY(dialog->isVisible());
    }

    void disagreeQuits() {
        start();
        PrivacyConsentDialog *dialog = waitForDialog();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ConsentDisagree")), Qt::LeftButton);
        QCOMPARE(m_exitRequests, 1);
        // The key must not be written at all, not even as false, so refusing leaves the
        // preferences as on a first start.
        QVERIFY(!Preferences::instance().contains(kConsent));
        QVERIFY(!home()->hasConsent());
    }

    void agreeShowsTheTabsAndIsRemembered() {
        start();
        PrivacyConsentDialog *dialog = waitForDialog();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ConsentAgree")), Qt::LeftButton);
        // Compares with an optional that holds true, so an absent value fails just as a stored
        // false does.
        QCOMPARE(Preferences::instance().readBool(kConsent).value, std::optional<bool>(true));
        QVERIFY(home()->hasConsent());
        QStringList labels;
        for (int i = 0; i < 5; ++i) {
            QVERIFY(home()->tabButton(i)->isVisible());
            labels << home()->tabButton(i)->text();
        }
        QCOMPARE(labels, QStringList({"Discovery", "Roles", "Chat", "Story", "Settings"}));
        QCOMPARE(m_exitRequests, 0);

        // The next start shows the tabs at once.
        cleanup();
        // Drops the preferences object as well, so the consent seen by the second start has to
        // come from what was stored and not from memory.
        Preferences::resetInstance();
        // The second start runs in Chinese, which also shows that the tab labels follow the
        // language in use at that start.
        setLanguage(QStringLiteral("zh"));
        start();
        QTRY_VERIFY_WITH_TIMEOUT(home()->tabButton(0)->isVisible(), TestKit::kPatienceMs);
        QVERIFY(home()->hasConsent());
        // Checks that the dialog was not shown at all in this run, which is more than its not
        // being visible now.
        QVERIFY(!home()->consentDialogShown());
        QVERIFY(home()->tabButton(0)->isVisible());
        labels.clear();
        for (int i = 0; i < 5; ++i) labels << home()->tabButton(i)->text();
        QCOMPARE(labels, QStringList({"发现", "角色", "对话", "故事", "设置"}));
    }

    void keyCheckWarnsWithoutAKey_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("action");
        QTest::newRow("en") << "en"
                            << "Please add API configuration first"
                            << "OK";
        QTest::newRow("zh") << "zh"
                            << "请先到设置页面添加API配置"
                            << "知道了";
    }
    void keyCheckWarnsWithoutAKey() {
        QFETCH(QString, language);
        QFETCH(QString, message);
        QFETCH(QString, action);
        setLanguage(language);
        startWithConsent(); // nothing stored: only the built-in default, with an empty key
        QVERIFY(TestKit::waitFor([] { return !toast().isEmpty(); }));
        QCOMPARE(toast(), message);
        ToastWidget *t = ToastUtils::host()->current();
        QColor expected = AppTheme::colors().onPrimaryContainer;
        // The background is the theme colour at 90 percent opacity. Both sides are QColor values,
        // so the alpha has to be set in the same way for them to be equal.
        expected.setAlphaF(0.9f);
        QCOMPARE(t->options().background, expected);
        QCOMPARE(t->options().textColor, QColor(Qt::black));
        // Moves the fake clock on by one hour (3,600,000 ms). A toast with a time limit would be
        // gone after the next expiry check; this one has to stay until its button is pressed.
        TestKit::clock().advanceMs(3600 * 1000);
        // Not a condition wait: lets the 50 ms expiry check run against the advanced fake clock.
        QTest::qWait(150);
        QCOMPARE(toast(), message);
        auto *button = t->findChild<QPushButton *>(QStringLiteral("ToastAction"));
        QCOMPARE(button->text(), action);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(toast().isEmpty(), TestKit::kPatienceMs);
        // The button does more than close the toast: it leads to the Settings tab, where a
        // configuration can be added.
        QCOMPARE(home()->selectedIndex(), 4);
        // Getting there through the toast does not ask the Settings tab to refresh.
        QVERIFY(tab(4)->calls.isEmpty());
    }

    void keyCheckIsQuietWithAUsableConfiguration_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("baseUrl");
        // A configuration is usable with a key, or without one if its address is on this machine
        // or in a private network, since local servers often need no key.
        QTest::newRow("keyed") << "sk-x"
                               << "https://api.example.com/v1";
        QTest::newRow("local server") << ""
                                      << "http://127.0.0.1:11434/v1";
        QTest::newRow("private network") << ""
                                         << "http://192.168.1.5:1234/v1";
    }
    void keyCheckIsQuietWithAUsableConfiguration() {
        QFETCH(QString, key);
        QFETCH(QString, baseUrl);
        // The first entry has neither key nor address and the usable one comes second, so the
        // check has to look beyond the first configuration.
        const Json configs = Json::array(
            {Json{{"id", "default"}, {"apiKey", ""}, {"apiBaseUrl", ""}},
             Json{{"id", "2"}, {"apiKey", key.toStdString()}, {"apiBaseUrl", baseUrl.toStdString()}}});
        Preferences::instance().setString(QStringLiteral("api_configs"), QString::fromStdString(configs.dump()));
        startWithConsent();
        // Not a condition wait: gives the start-up key check time to run; it must stay quiet.
        QTest::qWait(100);
        QVERIFY(toast().isEmpty());
    }

    void tabRefreshes() {
        startWithConsent();
        // The start without a key can raise the warning toast, which is not part of this test.
        ToastUtils::clearSnackBars();
        QTest::mouseClick(home()->tabButton(2), Qt::LeftButton);
        QVERIFY(TestKit::flushEvents());
        // Coming to Chat may itself have caused a refresh. The list is emptied so that the later
        // check counts only what Ctrl+3 does.
        tab(2)->calls.clear();
        // Chat -> Roles: once, after the click has returned.
        QTest::mouseClick(home()->tabButton(1), Qt::LeftButton);
        // Directly after the click the tab is already selected but not yet refreshed: the refresh
        // waits for the event loop, so the switch itself is not held up.
        QVERIFY(tab(1)->calls.isEmpty());
        QCOMPARE(home()->selectedIndex(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tab(1)->calls, QStringList{QStringLiteral("refresh")}, TestKit::kPatienceMs);
        // Roles -> Roles: nothing.
        QTest::mouseClick(home()->tabButton(1), Qt::LeftButton);
        // Not a condition wait: lets stray events run before checking that nothing else happened.
        QTest::qWait(10);
        // The count is still 1 from the switch before; pressing the tab that is already open adds
        // nothing.
        QCOMPARE(tab(1)->calls.size(), 1);
        // Any tab -> Discovery: nothing.
        QTest::mouseClick(home()->tabButton(0), Qt::LeftButton);
        // Not a condition wait: lets stray events run before checking that nothing else happened.
        QTest::qWait(10);
        // This list was never emptied, so it also shows that Discovery was not refreshed at the
        // start.
        QVERIFY(tab(0)->calls.isEmpty());
        // Ctrl+3 from Roles refreshes Chat.
        QTest::mouseClick(home()->tabButton(1), Qt::LeftButton);
        QVERIFY(TestKit::flushEvents());
        tab(2)->calls.clear();
        m_window->activateWindow();
        // Shortcuts work only in the active window, so the key may be sent only after the window
        // has become active.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The keys count from 1 and the tabs from 0, so Ctrl+3 selects index 2.
        QTest::keyClick(m_window.get(), Qt::Key_3, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(home()->selectedIndex(), 2, TestKit::kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(tab(2)->calls, QStringList{QStringLiteral("refresh")}, TestKit::kPatienceMs);
    }

    void retryOnTheErrorScreenLeavesOnlyTheHomePage() {
        // A page whose construction throws. The navigator is expected to catch the exception and
        // show its text on an error screen.
        AppNavigator::registerRoute(QStringLiteral("/broken"),
                                    [](const Json &) -> QWidget * { throw std::runtime_error("role page failed"); });
        startWithConsent();
        AppNavigator *nav = m_window->navigator();
        nav->pushNamed(QStringLiteral("/role_update_ai")); // not registered here: the error screen
        auto *screen = qobject_cast<ErrorViewWidget *>(nav->pushNamed(QStringLiteral("/broken")));
        QVERIFY(screen);
        QCOMPARE(screen->message(), QStringLiteral("role page failed"));
        // The home page and two error screens: a route that is not registered and a route that
        // throws each take a place on the stack.
        QCOMPARE(nav->depth(), 3);
        // Kept only to compare addresses. The retry replaces this page, so the pointer must not be
        // followed after the click.
        MyHomePage *first = home();
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("ErrorRetry")), Qt::LeftButton);
        // Retry does not reload the failed page. It clears the whole stack, both error screens
        // included, and opens "/" again.
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(nav->routeNames(), QStringList{QStringLiteral("/")});
        QVERIFY(qobject_cast<MyHomePage *>(nav->currentPage()));
        QVERIFY(home() != first); // "/" opened anew
        QCOMPARE(nav->currentPage(), home());
        // The route table is shared by the whole process, so the broken route is taken out again
        // for the tests that follow.
        AppNavigator::unregisterRoute(QStringLiteral("/broken"));
    }

    void imports() {
        startWithConsent();
        QVERIFY(TestKit::flushEvents());
        ToastUtils::clearSnackBars();
        // Starts from Chat, so the role import has to change the tab by itself.
        home()->selectTab(2);
        home()->handleImport(Json{{"type", "role"}, {"data", "https://h/c.png"}});
        QCOMPARE(home()->selectedIndex(), 1);
        // The selection changes at once, while the call to the tab comes later through the event
        // loop, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(tab(1)->calls, QStringList{QStringLiteral("importFromUrl https://h/c.png")},
                                  TestKit::kPatienceMs);

        // The Story tab is still a placeholder: it is selected, nothing else happens.
        home()->handleImport(Json{{"type", "stories"}, {"data", Json::array({"https://h/s1.json"})}});
        QCOMPARE(home()->selectedIndex(), 3);
        QVERIFY(qobject_cast<PlaceholderTabPage *>(home()->tabPage(3)));

        // An import of an unknown type is ignored: the selection stays where the stories import
        // left it.
        home()->handleImport(Json{{"type", "other"}, {"data", "x"}});
        QCOMPARE(home()->selectedIndex(), 3);
        // Not a condition wait: lets stray events run before checking that nothing else happened.
        QTest::qWait(10);
        for (int i : {0, 1, 2, 4}) {
            // Chat to Roles by a click would refresh Roles, but the same change made by an import
            // must not. Index 3 is left out because its placeholder records nothing.
            QVERIFY(!tab(i)->calls.contains(QStringLiteral("refresh")));
        }
    }
};

KOVRA_TEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
