// What a new user meets at the window's first size (400 × 800), in English and Chinese: the
// creator panel's LivePage pages over the Settings tab (the empty list, AI Create, Manual
// Create), the recycle bin's roles with a long description, and Advanced Settings closed and
// open in the Settings tab, the API configuration editor and the role editor.

#include "ArrowIcon.h"
#include "Fakes.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "WidgetTestHost.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "pages/creator/CreatorFeature.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/FloatingBallWidget.h"
#include "pages/creator/FloatingPanelDialog.h"
#include "pages/livepage/LivePageAiCreatePage.h"
#include "pages/livepage/LivePageFeature.h"
#include "pages/livepage/LivePageListPage.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/settings/SettingsPages.h"
#include "pages/settings/recycle_bin/RecycleBinPage.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "pages/settings/tab/ShellSettingsEntries.h"
#include "platform/Preferences.h"
#include "services/storage/RecycleBinService.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTabBar>
#include <QToolButton>

using namespace WidgetTest;

namespace {

// Used for the host window in each test and for the API configuration editor, so the pictures
// share one size.
const QSize kFirstSize(400, 800);

void clickAt(QWidget *w) {
    // The global point is fixed before the press, and the release works out its local position
    // from it again. If the widget moves on the press, the pointer still stays where it was, as a
    // real one would.
    const QPointF at = w->mapToGlobal(QPointF(w->width() / 2.0, w->height() / 2.0));
    QMouseEvent press(QEvent::MouseButtonPress, w->mapFromGlobal(at), at, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    // The button that caused the event is the left one, but the set of buttons still held is
    // empty: Qt reports the state after the release.
    QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(at), at, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

// Puts a deleted role into the bin as a file, without going through a deletion. The deletion time,
// 15:40, is twenty minutes before the 16:00 that init() sets on the test clock.
void writeRole(const QString &name, const QString &desp) {
    const QString dir = RecycleBinService::instance().folder();
    // The folder does not have to exist in a fresh home, and opening the file would fail without
    // it.
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/role_r1_1.json"));
    if (f.open(QIODevice::WriteOnly))
        f.write(dumpJson(Json{{"id", "r1"},
                              {"name", fromQString(name)},
                              {"desp", fromQString(desp)},
                              {"deleted_at", "2025-03-05T15:40:00.000"},
                              {"type", "role"}})
                    .toUtf8());
}

// The shown button of that name (a page that builds its rows again hides the old ones first).
QToolButton *shownButton(QWidget *root, const QString &name) {
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false for a
    // button whose parent is not shown yet. The result is null when no such button exists.
    for (auto *b : root->findChildren<QToolButton *>(name))
        if (!b->isHidden()) return b;
    return nullptr;
}

} // namespace

// Each test puts real pages into a host window of the first size and takes pictures of them, with
// a few checks on what the pictures show. Storage is renewed and the clock set before each row, so
// the pages start from the same data and time. Preferences and files a page reads are written
// before that page is created.
class TestFirstSizePagesScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Each test sets this from its row before its first picture; shot() adds it to the file name.
    QString m_language;

    // With the name "recycle_bin_roles_long" and the language "zh" the picture is called
    // first_size_recycle_bin_roles_long_zh.
    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, QStringLiteral("first_size_%1_%2").arg(name, m_language), 250));
    }
    // Shoots a fold closed and open, checking its arrow each time.
    void shootFold(QWidget *window, QScrollArea *scroll, const std::function<QToolButton *()> &fold, const QString &name) {
        // The button comes from a function and not as a pointer, because a page may build its rows
        // again and leave an old pointer to a button no longer shown.
        QToolButton *toggle = fold();
        QVERIFY(toggle);
        // Scrolls the toggle into view, so the picture shows the fold. A null scroll area skips
        // this.
        if (scroll) scroll->ensureWidgetVisible(toggle, 0, 40);
        QCOMPARE(TestKit::arrowDirection(toggle->icon()), QStringLiteral("down"));
        shot(window, name + QStringLiteral("_closed"));
        // The picture's wait lets a page build its rows again: the button shown now.
        toggle = fold();
        QVERIFY(toggle);
        toggle->click();
        // Asks for the button again on each poll: after a rebuild it is the new button that has to
        // be checked.
        QVERIFY(TestKit::waitFor([&] { return fold() && fold()->isChecked(); }));
        QVERIFY(TestKit::flushEvents());
        toggle = fold();
        if (scroll) scroll->ensureWidgetVisible(toggle, 0, 40);
        // The arrow has to turn with the fold: down while closed, up once open.
        QCOMPARE(TestKit::arrowDirection(toggle->icon()), QStringLiteral("up"));
        shot(window, name + QStringLiteral("_open"));
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0x6750A4));
        SettingsEntries::registerShellEntries();
        SettingsPages::registerFeatures();
        CreatorFeature::registerFeature();
        LivePageFeature::registerFeature();
    }
    void init() {
        // The fresh home comes first, so the paths set up next belong to it. The fixed clock keeps
        // times shown on a page the same on each run.
        TestKit::freshHome();
        PathUtils::init();
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 5), QTime(16, 0)));
    }
    void cleanup() {
        // The controller is a single instance that outlives the host, so it is reset by hand once
        // the window and its ball are gone.
        m_host.reset();
        FloatingBallController::instance().resetForTests();
        QVERIFY(TestKit::flushEvents());
    }

    void creatorPanelPages_data() { ScreenShots::bothLanguages(); }
    void creatorPanelPages() {
        QFETCH(QString, language);
        m_language = language;
        QVERIFY(TestKit::switchLanguage(language));
        // Set before the feature is installed below, so the ball is already enabled at that point.
        Preferences::instance().setBool(QStringLiteral("floating_ball_enabled"), true);
        m_host = std::make_unique<WidgetTestHost>(kFirstSize);
        // The ball is installed on a hidden window and shown with it, as the main window does.
        m_host->window->hide();
        AppNavigator *nav = m_host->nav;
        auto *beneath = new ApiSettingsPage;
        nav->push(beneath, QStringLiteral("/"));
        CreatorFeature::install(nav);
        m_host->window->show();
        // The navigator gets its size from the layout after the window is shown; the ball and
        // panel should meet the full 400 × 800.
        QVERIFY(TestKit::waitFor([nav] { return nav->size() == kFirstSize; }));
        TestKit::wait(beneath->waitInitialized());
        auto *ball = nav->findChild<FloatingBallWidget *>();
        QVERIFY(ball && TestKit::waitFor([ball] { return ball->hasStorage() && ball->isVisible(); }));
        // The click is delivered at once, so the panel must exist when it returns and only its
        // showing needs a wait.
        clickAt(ball);
        auto *panel = nav->findChild<FloatingPanelDialog *>();
        QVERIFY(panel);
        // An effect still set on the panel would change how it is drawn, so the pictures wait
        // until it is removed.
        QVERIFY(
            TestKit::waitFor([panel] { return panel->isVisible() && !panel->graphicsEffect() && panel->hasStorage(); }));
        QWidget *window = m_host->window.get();

        // The cast gives null when the route leads to another kind of page, and the check below
        // stops there.
        auto *list = qobject_cast<LivePageListPage *>(panel->openRoute(QStringLiteral("/creator/livepage")));
        QVERIFY(list && TestKit::waitFor([list] { return list->isLoaded(); }));
        QVERIFY(list->pages().isEmpty());
        shot(window, QStringLiteral("panel_livepage_empty"));

        // No existing page is passed, so the editor starts on a new one, with tab 0, AI Create, in
        // front; tab 1 is Manual Create.
        auto *editor = new LivePageAiCreatePage(std::nullopt, {});
        panel->navigator()->push(editor);
        QVERIFY(TestKit::waitFor([editor] { return editor->isStarted(); }));
        QCOMPARE(editor->currentTab(), 0);
        shot(window, QStringLiteral("panel_livepage_ai_create"));
        editor->findChild<QTabBar *>(QStringLiteral("LivePageEditorTabs"))->setCurrentIndex(1);
        shot(window, QStringLiteral("panel_livepage_manual_create"));
    }

    void recycleBinRoles_data() { ScreenShots::bothLanguages(); }
    void recycleBinRoles() {
        QFETCH(QString, language);
        m_language = language;
        QVERIFY(TestKit::switchLanguage(language));
        // Far longer than two lines at this width, and it mixes English and Chinese, which break
        // into lines by different rules.
        writeRole(QStringLiteral("Seraphina, guardian of the Eldoria forest"),
                  QStringLiteral("Seraphina is the guardian of the enchanted forest of Eldoria, a gentle healer with "
                                 "soft pink hair and amber eyes. She watches over every traveller who strays beneath "
                                 "the old trees, mends their wounds with her magic and speaks in a calm, warm voice. "
                                 "她温柔而坚定，守护着森林里的每一个生灵。"));
        m_host = std::make_unique<WidgetTestHost>(kFirstSize);
        auto *bin = new RecycleBinPage;
        m_host->nav->push(bin, QStringLiteral("/settings/recycle_bin"));
        // Loading has to be over before the tab is changed and the role's card is looked for.
        QVERIFY(TestKit::waitFor([bin] { return !bin->isLoading(); }));
        bin->findChild<QTabBar *>(QStringLiteral("RecycleBinTabs"))->setCurrentIndex(1);
        auto *roles = bin->findChild<QWidget *>(QStringLiteral("RecycleBinRoleList"));
        ClampedLabel *text = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            text = roles->findChild<ClampedLabel *>(QStringLiteral("RecycleBinCardSubtitle"));
            return text && text->isVisible();
        }));
        QVERIFY(TestKit::flushEvents());
        // Three checks together: two lines are shown, text was really cut off, and the height is
        // exactly two lines, so no part of a third one shows. A line spacing of 16 gives a height
        // of 32.
        QCOMPARE(text->shownLines().size(), 2);
        QVERIFY(text->isClamped());
        QCOMPARE(text->height(), 2 * text->fontMetrics().lineSpacing());
        shot(m_host->window.get(), QStringLiteral("recycle_bin_roles_long"));
    }

    void advancedSettings_data() { ScreenShots::bothLanguages(); }
    void advancedSettings() {
        QFETCH(QString, language);
        m_language = language;
        QVERIFY(TestKit::switchLanguage(language));
        m_host = std::make_unique<WidgetTestHost>(kFirstSize);
        QWidget *window = m_host->window.get();

        // The Settings tab.
        auto *tab = new ApiSettingsPage;
        m_host->nav->push(tab, QStringLiteral("/"));
        TestKit::wait(tab->waitInitialized());
        // This page may build its rows again, so its toggle is looked up among the buttons not
        // hidden.
        shootFold(
            window, tab->findChild<QScrollArea *>(),
            [tab] { return shownButton(tab, QStringLiteral("AdvancedSettingsToggle")); },
            QStringLiteral("settings_tab_advanced"));
        // A failed check in shootFold() returns from that function only, so the test has to ask
        // and stop by itself.
        if (QTest::currentTestFailed()) return;

        // The API configuration editor of a new record.
        auto *api = new ApiConfigDialog(Json(), {}, {}, window);
        api->resize(kFirstSize);
        api->show();
        QVERIFY(TestKit::waitFor([api] { return api->isVisible(); }));
        shootFold(
            api, api->findChild<QScrollArea *>(),
            [api] { return api->findChild<QToolButton *>(QStringLiteral("AdvancedToggle")); },
            QStringLiteral("api_config_advanced"));
        if (QTest::currentTestFailed()) return;
        // Removed before the role editor opens, so that it does not lie over the next pictures.
        // The lambda above holds this pointer and must not be called afterwards.
        delete api;

        // The role editor of a new role.
        RoleConfigDialog *role = RoleConfigDialog::open(window, std::nullopt, [](const Json &) {});
        QVERIFY(role && TestKit::waitFor([role] { return role->isVisible(); }));
        // The picture is of the editor's window, which need not be the editor widget itself.
        shootFold(
            role->window(), role->findChild<QScrollArea *>(QStringLiteral("roleEditorScroll")),
            [role] { return role->findChild<QToolButton *>(QStringLiteral("roleEditorAdvanced")); },
            QStringLiteral("role_editor_advanced"));
    }
};

KOVRA_TEST_MAIN(TestFirstSizePagesScreen)
#include "tst_first_size_pages_screen.moc"
