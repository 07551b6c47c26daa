// Screenshots of creator mode in English and Chinese: the ball over the Chat tab, the panel
// with the shortcuts page, the common texts in both modes, the creator settings and the
// panel showing the chat settings form.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/creator/CommonTextsPage.h"
#include "pages/creator/CreatorFeature.h"
#include "pages/creator/CreatorSettingsPage.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/FloatingBallWidget.h"
#include "pages/creator/FloatingPanelDialog.h"
#include "pages/creator/ShortcutPage.h"
#include "platform/Preferences.h"
#include "utils/files/PathUtils.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/prompts/ChatConfigDialog.h"

#include <QMouseEvent>
#include <QTest>

namespace {
// Opens creator mode inside a test window and pictures its pages one after another for each
// language. click() sends a left press and release straight to a widget at its centre, with
// matching local and global positions, and serves to open the panel from the ball. init() prepares
// home, preferences and window, screens() then moves the panel's own navigator from page to page,
// and shot() pictures the outer navigator with the panel on it. Pages load asynchronously, so a
// picture is taken only after the page reports that it is ready.
void click(QWidget *w) {
    const QPointF at = w->mapToGlobal(QPointF(w->width() / 2.0, w->height() / 2.0));
    QMouseEvent press(QEvent::MouseButtonPress, w->mapFromGlobal(at), at, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(at), at, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}
} // namespace

class TestCreatorScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Belongs to m_host and is valid only from init() until cleanup() resets the host.
    AppNavigator *m_nav = nullptr;
    QString m_lang;

    // Joins the page name and the language: shot("ball") in an English row saves
    // creator_ball_en.png, given the tag en.
    void shot(const QString &name) {
        QVERIFY(ScreenShots::shoot(m_nav, "creator_" + name + "_" + m_lang + ".png", 250));
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0x6750A4));
        CreatorFeature::registerFeature();
    }
    // Runs before each row. The preferences are written before the feature is installed, so the
    // ball is switched on and the texts exist from the start. The second text has an empty name,
    // which puts an unnamed entry into the pictures.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        Preferences::instance().setBool("floating_ball_enabled", true);
        Preferences::instance().setString(
            "common_texts",
            R"([{"name":"Greeting","text":"Hello there, traveller!"},{"name":"","text":"Describe the room in detail, with smells and sounds."},{"name":"Farewell","text":"Until next time."}])");
        m_host = std::make_unique<WidgetTestHost>(QSize(1000, 800));
        // The ball is installed on a hidden window and shown with it, as the main window does.
        m_host->window->hide();
        m_nav = m_host->nav;
        m_nav->push(new ChatListPage, "/");
        CreatorFeature::install(m_nav);
        m_host->window->show();
        // The navigator gets its final size only after the window is shown, and the pictures need
        // the full 1000 by 800.
        QVERIFY(TestKit::waitFor([this] { return m_nav->size() == QSize(1000, 800); }));
    }
    // The window goes first, then the controller, which is a single shared instance and would
    // otherwise carry its state into the next row.
    void cleanup() {
        m_host.reset();
        FloatingBallController::instance().resetForTests();
        QVERIFY(TestKit::flushEvents());
    }

    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));
        auto *ball = m_nav->findChild<FloatingBallWidget *>();
        // Visible alone is not enough: the ball must also have its storage before it is pictured
        // and clicked.
        QVERIFY(TestKit::waitFor([ball] { return ball->hasStorage() && ball->isVisible(); }));
        shot("ball");

        click(ball);
        auto *panel = m_nav->findChild<FloatingPanelDialog *>();
        QVERIFY(panel);
        // Waits until the panel carries no graphics effect any more, so that the picture shows it
        // as it finally looks.
        QVERIFY(
            TestKit::waitFor([panel] { return panel->isVisible() && !panel->graphicsEffect() && panel->hasStorage(); }));
        auto *shortcuts = qobject_cast<ShortcutPage *>(panel->navigator()->currentPage());
        QVERIFY(shortcuts && TestKit::waitFor([shortcuts] { return shortcuts->isLoaded(); }));
        shot("panel_shortcuts");

        auto *texts = qobject_cast<CommonTextsPage *>(panel->openRoute("/creator/common_texts"));
        QVERIFY(texts && TestKit::waitFor([texts] { return texts->isLoaded(); }));
        shot("common_texts");
        texts->toggleMultiSelectMode();
        // Selects the second entry, so the stored list needs at least two.
        texts->toggleSelect(texts->entries().keyAt(1));
        shot("common_texts_batch");
        // The second toggle leaves the selection mode again before another page is opened.
        texts->toggleMultiSelectMode();

        auto *settings = new CreatorSettingsPage;
        panel->navigator()->push(settings);
        QVERIFY(TestKit::waitFor([settings] { return settings->hasStorage(); }));
        shot("creator_settings");

        panel->goRoot();
        // Asks for the current page again after the return to the root instead of using the
        // earlier pointer.
        shortcuts = qobject_cast<ShortcutPage *>(panel->navigator()->currentPage());
        QVERIFY(shortcuts && TestKit::waitFor([shortcuts] { return shortcuts->isLoaded(); }));
        shortcuts->tap("chat");
        // tap() opens the form with a delay, so the wait ends when the current page is a
        // ChatConfigDialog.
        QVERIFY(TestKit::waitFor([panel] { return qobject_cast<ChatConfigDialog *>(panel->navigator()->currentPage()); }));
        shot("chat_settings");
        panel->goRoot();
    }
};

KOVRA_TEST_MAIN(TestCreatorScreen)
#include "tst_creator_screen.moc"
