// Creator mode over the main navigator: the ball, the pop-up watcher and the panel's
// geometry, routes and header.
#include "CreatorTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "core/FireAndForget.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/creator/CreatorStandInPage.h"
#include "pages/creator/ShortcutPage.h"
#include "pages/livepage/LivePageAiCreatePage.h"
#include "pages/livepage/LivePageFeature.h"
#include "pages/livepage/LivePageListPage.h"
#include "pages/settings/api_list/ApiConfigDeck.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "platform/Preferences.h"
#include "services/chat/page/OpenChats.h"
#include "services/livepage/LivePageManager.h"
#include "services/storage/StorageService.h"
#include "widgets/input/FullScreenTextEditor.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QElapsedTimer>
#include <QGraphicsEffect>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

using namespace CreatorTest;

namespace {
// An open chat as the panel sees it.
class FakeChat : public QObject, public OpenChat {
public:
    // Returned by isRequesting(). confirmRefresh() sets it to true before adding the chat to
    // OpenChats, so that there is a request to ask about.
    bool requesting = false;
    int refreshed = 0;
    bool isMounted() const override { return true; }
    bool isRequesting() const override { return requesting; }
    void refreshFromPanel() override { ++refreshed; }
};
QString pref(const char *key) { return Preferences::instance().getString(QString::fromLatin1(key)); }

// Alpha of the ball's pixel at a point (ring at the top edge, fill at the centre).
int alphaAt(FloatingBallWidget *ball, QPoint at) {
    // A QImage built from a size holds undefined pixels, so it has to be filled with transparent
    // before the alpha read from it means anything.
    QImage image(ball->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // With only DrawChildren set, the window background is left out. Otherwise it would be painted
    // under the ball and hide the alpha being measured.
    ball->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return qAlpha(image.pixel(at));
}

// Lines of bright text over the whole page beneath the panel, as a busy screen shows them.
QLabel *textBeneath(QWidget *page) {
    auto *label = new QLabel(page);
    label->setObjectName(QStringLiteral("TextBeneath"));
    QStringList lines;
    for (int i = 0; i < 40; ++i) lines << QStringLiteral("The text of the screen beneath the panel, line %1").arg(i);
    label->setText(lines.join(QLatin1Char('\n')));
    label->setStyleSheet(QStringLiteral("color: #ff3030; font-size: 16pt; font-weight: bold;"));
    // The geometry is set by hand and not by a layout, so the label covers the page at its present
    // size and does not follow a later resize.
    label->setGeometry(page->rect());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    label->show();
    return label;
}

// How many pixels of the panel's page area change when the text beneath comes and goes: both
// pictures are drawn in the same turn of the event loop, so nothing else moves between them.
int showThrough(QWidget *window, FloatingPanelDialog *panel, QLabel *beneath) {
    // Only the page host is compared, so the panel's header and whatever lies around the panel do
    // not count. grab() takes its rectangle in window coordinates, hence the mapTo().
    QWidget *pages = panel->navigator()->pageHost();
    const QRect area(pages->mapTo(window, QPoint()), pages->size());
    beneath->hide();
    const QImage without = window->grab(area).toImage();
    beneath->show();
    const QImage with = window->grab(area).toImage();
    // Pictures of different sizes cannot be compared pixel by pixel. The -1 fails a caller that
    // expects 0, and the loop below never reads outside the smaller picture.
    if (without.size() != with.size()) return -1;
    int changed = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) changed += with.pixel(x, y) != without.pixel(x, y);
    return changed;
}
} // namespace

// Each test builds its own Shell. Tests of stored ball state write the preferences before
// constructing it, because the state is read while the shell starts up; shell.ready() is then
// checked before the result. Tests that hold CreatorPrefsStep skip ready() and act on the
// controller as it is before the store arrives.
class TestFloatingBall : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test. The registrations are therefore shared by all tests, while
    // init() renews the home directory and the language for each one.
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        CreatorFeature::registerFeature();
        ApiSettingsPage::registerTab();
    }
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees preferences stored by the row before it. English is set because several tests compare
    // literal texts such as "Refresh Chat?".
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        CreatorPrefsStep::setHeldForTests(false);
    }
    void cleanup() {
        // A failed QVERIFY returns from its test at once, possibly with the step still held.
        // Releasing it here lets the waiting start-up steps finish during the pause below.
        CreatorPrefsStep::setHeldForTests(false);
        // Lets the start-up steps of pages already gone run out.
        QVERIFY(TestKit::waitFor([] { return false; }, 50) || true);
    }

    // ------------------------------------------------------------ ball

    void emptyPreferencesShowNoBall() {
        Shell shell;
        QVERIFY(shell.ready());
        QVERIFY(!shell.ball()->isVisible());
    }

    void enabledBallAtHome() {
        Shell shell(true);
        QVERIFY(shell.ready());
        // The ball appears only after the start-up has read the preferences, so this waits instead
        // of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(shell.ball()->isVisible(), TestKit::kPatienceMs);
        // With no stored position the ball stands at (300, 300), and its square measures 54 by 54.
        // The sample points used below follow from that: 27 is the middle, and y = 2 lies on the
        // ring at the top.
        QCOMPARE(shell.ball()->geometry(), QRect(300, 300, 54, 54));
        QCOMPARE(shell.ball()->alpha(), 0.3);
        // 0.3 of 255 is 76.5, so about 77; 0.2 of 255 is 51. The tolerance of 3 absorbs rounding
        // and smoothed edges.
        QVERIFY(qAbs(alphaAt(shell.ball(), {27, 2}) - 77) <= 3);  // ring 0.3
        QVERIFY(qAbs(alphaAt(shell.ball(), {27, 27}) - 51) <= 3); // fill 0.2
    }

    void longPressCyclesAlpha_data() {
        QTest::addColumn<bool>("rightClick");
        QTest::newRow("long press") << false;
        QTest::newRow("right-click") << true;
    }
    void longPressCyclesAlpha() {
        QFETCH(bool, rightClick);
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingBallWidget *ball = shell.ball();
        const QPointF at = ball->mapToGlobal(QPointF(27, 27));
        // The starting alpha of 0.3 is not one of the steps, and the first press goes to 1.0.
        // After that each press takes off 0.2 down to 0.2, and the sixth wraps round to 1.0.
        for (double expected : {1.0, 0.8, 0.6, 0.4, 0.2, 1.0}) {
            if (rightClick) {
                // A right-click changes the alpha at once, so no waiting is needed between press
                // and release.
                mouse(ball, QEvent::MouseButtonPress, at, Qt::RightButton);
                mouse(ball, QEvent::MouseButtonRelease, at, Qt::RightButton);
            } else {
                mouse(ball, QEvent::MouseButtonPress, at);
                // The alpha changes while the button is still down, once the press has lasted long
                // enough. Releasing before that would end the press too early, so the release has
                // to come after this wait.
                QTRY_COMPARE_WITH_TIMEOUT(ball->alpha(), expected, TestKit::kPatienceMs);
                mouse(ball, QEvent::MouseButtonRelease, at);
            }
            // Checked again after the release, which must not add a second step.
            QCOMPARE(ball->alpha(), expected);
            QCOMPARE(Preferences::instance().getReal(QStringLiteral("floating_ball_alpha")), expected);
        }
        // A long press is no tap: the panel stays closed.
        QVERIFY(!shell.panel());
    }

    void fillFollowsRing_data() {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<int>("ring");
        QTest::addColumn<int>("fill");
        // The fill is fainter than the ring but has a floor: ring 1.0 gives fill 0.8 (204 of 255),
        // while ring 0.2 keeps fill 0.2 (51). Together with the 0.3 and 0.2 of
        // enabledBallAtHome(), the pairs fit "ring minus 0.2, but at least 0.2".
        QTest::newRow("1.0") << 1.0 << 255 << 204;
        QTest::newRow("0.2") << 0.2 << 51 << 51;
    }
    void fillFollowsRing() {
        QFETCH(double, alpha);
        // Stored before the Shell exists, so the value comes in through the start-up and not
        // through a press on the ball.
        Preferences::instance().setReal(QStringLiteral("floating_ball_alpha"), alpha);
        Shell shell(true);
        QVERIFY(shell.ready());
        QTRY_COMPARE_WITH_TIMEOUT(shell.ball()->alpha(), alpha, TestKit::kPatienceMs);
        QFETCH(int, ring);
        QFETCH(int, fill);
        QVERIFY(qAbs(alphaAt(shell.ball(), {27, 2}) - ring) <= 3);
        QVERIFY(qAbs(alphaAt(shell.ball(), {27, 27}) - fill) <= 3);
    }

    void dragStoresPositionWithoutBounds() {
        Shell shell(true);
        QVERIFY(shell.ready());
        // From (300, 300) this leads to (300 - 340, 300 + 4700) = (-40, 5000), far outside the
        // window. Unlike the panel, the ball is not held within any bounds.
        drag(shell.ball(), QPointF(-340, 4700));
        QCOMPARE(shell.ball()->pos(), QPoint(-40, 5000));
        // The stored text is compared exactly, so whole numbers must keep their ".0" and x must
        // come before y.
        QCOMPARE(pref("floating_ball_position"), QStringLiteral(R"({"x":-40.0,"y":5000.0})"));
        QVERIFY(!shell.panel());
    }

    void garbagePositionStaysHome() {
        Preferences::instance().setString(QStringLiteral("floating_ball_position"), QStringLiteral("garbage"));
        Shell shell(true);
        QVERIFY(shell.ready());
        // Text that does not parse as a position counts as no position, and the ball takes its
        // default place.
        QCOMPARE(shell.ball()->pos(), QPoint(300, 300));
    }

    void inputBeforeTheStoreMovesButStoresNothing() {
        // The step that reads the preferences is held back, so ready() is not waited for here. The
        // ball is enabled through the controller instead.
        CreatorPrefsStep::setHeldForTests(true);
        Shell shell;
        FloatingBallController::instance().setEnabled(true);
        QVERIFY(shell.ball()->isVisible());
        drag(shell.ball(), QPointF(10, 20));
        QCOMPARE(shell.ball()->pos(), QPoint(310, 320));
        const QPointF at = shell.ball()->mapToGlobal(QPointF(27, 27));
        mouse(shell.ball(), QEvent::MouseButtonPress, at, Qt::RightButton);
        // The press alone moves the alpha on to 1.0 in memory; no release is sent.
        QCOMPARE(shell.ball()->alpha(), 1.0);
        // Checking by prefix covers the enabled flag, position and alpha together. Writing any of
        // them now could overwrite stored values that have not been read yet.
        for (const QString &key : Preferences::instance().keys())
            QVERIFY2(!key.startsWith("floating_ball"), qPrintable(key));
    }

    void cornerOfTheSquareReachesThePageBeneath() {
        Shell shell(true);
        QVERIFY(shell.ready());
        QTRY_VERIFY_WITH_TIMEOUT(shell.ball()->isVisible(), TestKit::kPatienceMs);
        QSignalSpy pressed(shell.beneath, &QPushButton::clicked);
        // The click goes to the native window, so Qt itself picks the widget under the point. Sent
        // straight to the ball it would skip that choice, and the test would prove nothing about
        // the corners.
        QWindow *window = shell.window->windowHandle();
        // The ball's centre is at (327, 327) and its radius is 27. The point (302, 302) is about
        // 35 away from the centre, inside the square but outside the circle; (316, 316) is about
        // 16 away, inside both.
        const QPoint corner = shell.nav->mapTo(shell.window.get(), QPoint(302, 302));
        QTest::mouseClick(window, Qt::LeftButton, {}, corner);
        QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 1, TestKit::kPatienceMs);
        QVERIFY(!shell.panel());
        // Inside the circle the ball takes the click.
        QTest::mouseClick(window, Qt::LeftButton, {}, shell.nav->mapTo(shell.window.get(), QPoint(316, 316)));
        QTRY_VERIFY_WITH_TIMEOUT(shell.panel() && shell.panel()->isVisible(), TestKit::kPatienceMs);
        // Still 1, so the click that opened the panel did not also reach the button beneath.
        QCOMPARE(pressed.count(), 1);
    }

    void resetWhileDisabledShowsAtHome() {
        Preferences::instance().setString(QStringLiteral("floating_ball_position"),
                                          QStringLiteral(R"({"x":5.0,"y":6.0})"));
        Shell shell;
        QVERIFY(shell.ready());
        // The stored position is applied even while the ball is disabled and hidden.
        QCOMPARE(shell.ball()->pos(), QPoint(5, 6));
        // Resetting moves the ball without enabling it, which the next check shows. It becomes
        // visible only through setEnabled(true), and then at the default place.
        FloatingBallController::instance().resetPosition();
        QVERIFY(!shell.ball()->isVisible());
        FloatingBallController::instance().setEnabled(true);
        QVERIFY(shell.ball()->isVisible());
        QCOMPARE(shell.ball()->pos(), QPoint(300, 300));
    }

    // ------------------------------------------------------------ pop-up watching

    void modalDialogHidesThePanel() {
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        QVERIFY(!shell.ball()->isVisible());
        auto *dialog = new QDialog(shell.window.get());
        // open() returns at once, unlike exec(), so the test can look at the panel while the
        // dialog is up. Hiding the panel and bringing back the ball must have happened by then;
        // only the return of the panel is waited for.
        dialog->open();
        QVERIFY(!panel->isVisible());
        QVERIFY(shell.ball()->isVisible());
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), TestKit::kPatienceMs);
        QVERIFY(!shell.ball()->isVisible());
        delete dialog;
    }

    void nestedDialogsAndTheNavigatorsPopups() {
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        auto *outer = new QDialog(shell.window.get());
        // The outer dialog is opened through the navigator and the inner one directly, so both
        // ways of opening a dialog are covered.
        shell.nav->openPopup(outer);
        auto *inner = new QDialog(outer);
        inner->open();
        QVERIFY(!panel->isVisible());
        inner->reject();
        // The outer dialog is still open. The panel may come back only when the last dialog has
        // closed, not after the first one.
        QVERIFY(!panel->isVisible());
        outer->reject();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), TestKit::kPatienceMs);
        delete inner;
    }

    void dialogWhileClosedLeavesItClosed() {
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        // The panel exists but has been closed by the user's side of the controller, so the end of
        // a dialog must not bring it back. Only a panel that the dialog itself hid is restored.
        FloatingBallController::instance().setPanelOpen(false);
        QDialog dialog(shell.window.get());
        dialog.open();
        dialog.reject();
        // The panel is restored with a delay, so pending events have to run before its absence
        // means anything.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!panel->isVisible());
        QVERIFY(shell.ball()->isVisible());
    }

    void contextMenuHidesNothing() {
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        // A menu is a pop-up window but not a dialog, and the panel stays visible both while it is
        // open and after it closes.
        QMenu menu(shell.window.get());
        menu.addAction(QStringLiteral("x"));
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), TestKit::kPatienceMs);
        QVERIFY(panel->isVisible());
        menu.close();
        QVERIFY(panel->isVisible());
    }

    void fullScreenEditorHidesAndRestores() {
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        auto *area = new TextareaWithFullScreen({});
        // The text area lives inside the panel, so the editor is opened from the very panel it has
        // to hide. The panel must survive being hidden and come back with the area still in it.
        panel->navigator()->push(area, QStringLiteral("/test/area"));
        area->showFullscreenDialog();
        QVERIFY(area->editor());
        QVERIFY(!panel->isVisible());
        area->editor()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), TestKit::kPatienceMs);
    }

    // ------------------------------------------------------------ geometry

    void geometryOfMovingAndResizing() {
        Shell shell(true);
        QVERIFY(shell.ready());
        // The panel is looked at straight after the click, while its opening animation is still
        // running. Any waiting in between would make the two checks below fail.
        click(shell.ball());
        FloatingPanelDialog *panel = shell.panel();
        QVERIFY(panel);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(panel->graphicsEffect()); // fading in
        QVERIFY(panel->width() < 800);    // growing
        // The opacity effect is removed when the animation ends, so its absence marks the final
        // state. The clock started just after the click and shows that this took at least 150 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->graphicsEffect(), TestKit::kPatienceMs);
        QVERIFY(clock.elapsed() >= 150);
        // The area is 1000 by 800. The panel takes 800 by 480 of it and is centred: (1000 - 800) /
        // 2 = 100 and (800 - 480) / 2 = 160.
        QCOMPARE(panel->geometry(), QRect(100, 160, 800, 480));

        // Minimised and shown again: at once, in place, with the same pages.
        panel->openRoute(QStringLiteral("/creator/common_texts"));
        QWidget *top = panel->navigator()->currentPage();
        FloatingBallController::instance().setPanelOpen(false);
        click(shell.ball());
        QVERIFY(panel->isVisible());
        QVERIFY(!panel->graphicsEffect());
        QCOMPARE(panel->geometry(), QRect(100, 160, 800, 480));
        QCOMPARE(panel->navigator()->currentPage(), top);

        QWidget *header = panel->findChild<QWidget *>(QStringLiteral("PanelHeader"));
        QWidget *handle = panel->findChild<QWidget *>(QStringLiteral("PanelResizeHandle"));
        QVERIFY(handle->isVisible());
        // The handle is 18 wide and high and keeps 6 from the right and bottom edges, hence 800 -
        // 24 and 480 - 24.
        QCOMPARE(handle->geometry(), QRect(800 - 24, 480 - 24, 18, 18));
        drag(header, QPointF(-5000, -5000));
        QCOMPARE(panel->geometry().topLeft(), QPoint(0, 0));
        drag(header, QPointF(5000, 5000));
        // Moving stops where the panel would leave the area: 1000 - 800 = 200 and 800 - 480 = 320.
        QCOMPARE(panel->geometry().topLeft(), QPoint(200, 320));
        drag(handle, QPointF(5000, 5000));
        // The size stops at 800 by 640, four fifths of the area each way. With its top at 320 the
        // taller panel would end at 960, so it is moved up to 800 - 640 = 160.
        QCOMPARE(panel->geometry(), QRect(200, 160, 800, 640));

        shell.window->resize(600, 500);
        // When the window shrinks, the corner stays at (200, 160) and the size is cut to what is
        // left: 600 - 200 = 400 and 500 - 160 = 340.
        QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), QRect(200, 160, 400, 340), TestKit::kPatienceMs);
        shell.window->resize(1000, 800);
        // The navigator takes its new size through events. The drag below has to wait for that,
        // because the size limits depend on it.
        QTRY_COMPARE_WITH_TIMEOUT(shell.nav->size(), QSize(1000, 800), TestKit::kPatienceMs);
        drag(handle, QPointF(-5000, -5000));
        // The smallest size here is 500 by 400, half of the area each way.
        QCOMPARE(panel->geometry(), QRect(200, 160, 500, 400));
    }

    // ------------------------------------------------------------ routes and header

    void routesAndHome() {
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        QTRY_VERIFY_WITH_TIMEOUT(panel->hasStorage(), TestKit::kPatienceMs);
        AppNavigator *nav = panel->navigator();
        QCOMPARE(nav->routeNames(), QStringList{"/creator/shortcut"});
        // An unknown route is not ignored: it pushes another shortcut page. That is why the depth
        // below is 4: the first page, this one, common_texts and livepage.
        panel->openRoute(QStringLiteral("/creator/nothing"));
        QVERIFY(qobject_cast<ShortcutPage *>(nav->currentPage()));
        panel->openRoute(QStringLiteral("/creator/common_texts"));
        panel->openRoute(QStringLiteral("/creator/livepage"));
        QCOMPARE(nav->depth(), 4);
        auto *standIn = qobject_cast<CreatorStandInPage *>(nav->currentPage());
        QVERIFY(standIn);
        QCOMPARE(standIn->findChild<QLabel *>(QStringLiteral("PageTitle"))->text(), QStringLiteral("🧪 LivePage"));
        panel->findChild<QAbstractButton *>(QStringLiteral("PanelHomeButton"))->click();
        QCOMPARE(nav->routeNames(), QStringList{"/creator/shortcut"});
        // Popping the last page does nothing, so the panel is never left without one.
        nav->pop();
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(pref("floating_ball_last_route"), QStringLiteral("/creator/shortcut"));
        QCOMPARE(panel->findChild<QAbstractButton *>(QStringLiteral("PanelHomeButton"))->toolTip(),
                 QStringLiteral("Shortcut"));
        QCOMPARE(panel->findChild<QAbstractButton *>(QStringLiteral("PanelMinimizeButton"))->toolTip(),
                 QStringLiteral("Minimize"));
    }

    void registeredToolPageOpensInsideThePanel() {
        // The registration is static and outlives the Shell, so the test removes the route again
        // at its end. Otherwise later tests would get this label for the same route.
        AppNavigator::registerRoute(QStringLiteral("/creator/masks"), [](const Json &) {
            auto *page = new QLabel(QStringLiteral("masks"));
            page->setObjectName(QStringLiteral("TestMasksPage"));
            return page;
        });
        Shell shell(true);
        QVERIFY(shell.ready());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        panel->openRoute(QStringLiteral("/creator/masks"));
        QCOMPARE(panel->navigator()->currentPage()->objectName(), QStringLiteral("TestMasksPage"));
        QVERIFY(panel->isAncestorOf(panel->navigator()->currentPage()));
        AppNavigator::unregisterRoute(QStringLiteral("/creator/masks"));
    }

    void injectedPromptsBeforeTheStoreShowProgress() {
        CreatorPrefsStep::setHeldForTests(true);
        Shell shell;
        FloatingBallController::instance().setEnabled(true);
        click(shell.ball());
        FloatingPanelDialog *panel = shell.panel();
        QVERIFY(panel);
        panel->openRoute(QStringLiteral("/creator/injected_prompts"));
        QWidget *page = panel->navigator()->currentPage();
        // A page that needs the storage shows progress as long as the storage is missing, instead
        // of failing or refusing to open.
        QCOMPARE(page->objectName(), QStringLiteral("CreatorProgressPage"));
        CreatorPrefsStep::setHeldForTests(false);
        QTRY_VERIFY_WITH_TIMEOUT(panel->hasStorage(), TestKit::kPatienceMs);
        // The page on the navigator is still the same object after the storage arrives, so
        // pointers to it and its place in the stack stay valid.
        QCOMPARE(panel->navigator()->currentPage(), page);
    }

    // ------------------------------------------------------------ page surfaces

    void pagesHideTheScreenBeneath_data() {
        QTest::addColumn<QString>("page");
        for (const char *page : {"shortcuts", "stand-in", "bare page", "page bar", "livepage list, empty",
                                 "livepage list, one page", "livepage ai create", "livepage manual create"})
            QTest::newRow(page) << QString::fromLatin1(page);
    }
    void pagesHideTheScreenBeneath() {
        QFETCH(QString, page);
        LivePageFeature::registerFeature();
        const auto unregister = qScopeGuard([] { AppNavigator::unregisterRoute(QStringLiteral("/creator/livepage")); });
        if (page == QLatin1String("livepage list, one page")) {
            // The page is stored before the Shell is built, so the list finds it on its first
            // load.
            LivePageManager manager(Preferences::instance());
            QVERIFY(TestKit::wait(manager.createLivePage(QStringLiteral("Status"), QStringLiteral("status"),
                                                         QStringLiteral("<p>HP</p>"), std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, true)));
        }
        Shell shell(true);
        QVERIFY(shell.ready());
        QLabel *beneath = textBeneath(shell.nav->currentPage());
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        QTRY_VERIFY_WITH_TIMEOUT(panel->hasStorage(), TestKit::kPatienceMs);
        AppNavigator *nav = panel->navigator();
        if (page == QLatin1String("shortcuts")) {
            auto *shortcuts = qobject_cast<ShortcutPage *>(nav->currentPage());
            // Each kind of page is waited for until it has loaded. Otherwise the comparison might
            // see a passing loading state and not the page meant by the row.
            QVERIFY(shortcuts && TestKit::waitFor([shortcuts] { return shortcuts->isLoaded(); }));
        } else if (page == QLatin1String("stand-in")) {
            QVERIFY(qobject_cast<CreatorStandInPage *>(panel->openRoute(QStringLiteral("/creator/cloud"))));
        } else if (page == QLatin1String("bare page") || page == QLatin1String("page bar")) {
            // A page that paints nothing of its own: a centred line, under a page bar or alone.
            auto *bare = new QWidget;
            auto *column = new QVBoxLayout(bare);
            if (page == QLatin1String("page bar")) {
                auto *bar = new PageBar(bare);
                bar->setTitle(QStringLiteral("Title"));
                column->addWidget(bar);
            }
            column->addWidget(new QLabel(QStringLiteral("Nothing here yet")), 1, Qt::AlignCenter);
            nav->push(bare);
        } else if (page.startsWith(QLatin1String("livepage list"))) {
            auto *list = qobject_cast<LivePageListPage *>(panel->openRoute(QStringLiteral("/creator/livepage")));
            QVERIFY(list && TestKit::waitFor([list] { return list->isLoaded(); }));
            QCOMPARE(list->pages().size(), page.endsWith(QLatin1String("empty")) ? 0 : 1);
        } else {
            // One editor page serves both rows; they differ only in the selected tab, 0 for AI and
            // 1 for manual.
            auto *editor = new LivePageAiCreatePage(std::nullopt, {});
            nav->push(editor);
            QVERIFY(TestKit::waitFor([editor] { return editor->isStarted(); }));
            auto *tabs = editor->findChild<QTabBar *>(QStringLiteral("LivePageEditorTabs"));
            QVERIFY(tabs);
            tabs->setCurrentIndex(page.endsWith(QLatin1String("manual create")) ? 1 : 0);
            QCOMPARE(editor->currentTab(), tabs->currentIndex());
        }
        // Layout and painting that are still pending must finish before the two pictures are
        // taken.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(showThrough(shell.window.get(), panel, beneath), 0);
    }

    void minimiseOffersRefreshWhileRequesting_data() {
        QTest::addColumn<bool>("requesting");
        QTest::addColumn<QString>("answer");
        QTest::newRow("confirm") << true << "refreshChatDialogYes";
        QTest::newRow("cancel") << true << "refreshChatDialogNo";
        QTest::newRow("no request") << false << "";
    }
    void minimiseOffersRefreshWhileRequesting() {
        QFETCH(bool, requesting);
        QFETCH(QString, answer);
        Shell shell(true);
        QVERIFY(shell.ready());
        const QString chatId = uuidV4();
        Json record = {{"id", chatId.toStdString()}, {"title", "Chat"}};
        {
            StorageService storage(Preferences::instance());
            // The save works on a copy, so the record given to ChatDetailPage::open() below stays
            // exactly as built.
            Json copy = record;
            TestKit::wait(storage.chats().saveChatRecord(copy));
        }
        // The navigator receives the page as well, so a QPointer is used: it turns null if the
        // page is destroyed elsewhere, and deleting null at the end does nothing.
        QPointer<ChatDetailPage> chat = ChatDetailPage::open(record);
        QVERIFY(chat);
        shell.nav->push(chat);
        QTRY_VERIFY_WITH_TIMEOUT(chat->isMounted(), TestKit::kPatienceMs);
        // Declared outside the if so that the busy state lasts until end() is called below. In the
        // row without a request it stays empty.
        ChatBusyScope busy;
        if (requesting) busy = chat->pipeline()->beginBusy(Busy::Requesting);
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        panel->findChild<QAbstractButton *>(QStringLiteral("PanelMinimizeButton"))->click();
        QVERIFY(!panel->isVisible());
        QVERIFY(shell.ball()->isVisible());
        if (requesting) {
            QDialog *question = dialog(QStringLiteral("refreshChatDialog"));
            QVERIFY(question);
            // The panel is already hidden at this point, so the question has to belong to the main
            // window to be seen.
            QCOMPARE(question->parentWidget()->window(), shell.window.get());
            QCOMPARE(question->findChild<QLabel *>(QStringLiteral("refreshChatDialogTitle"))->text(),
                     QStringLiteral("Refresh Chat?"));
            question->findChild<QAbstractButton *>(answer)->click();
            QTRY_VERIFY_WITH_TIMEOUT(!question->isVisible(), TestKit::kPatienceMs);
        } else {
            // Gives a question that should not appear the chance to do so before the top-level
            // widgets are searched.
            QVERIFY(TestKit::flushEvents());
            for (QWidget *w : QApplication::topLevelWidgets())
                QVERIFY(!(w->objectName() == QLatin1String("refreshChatDialog") && w->isVisible()));
        }
        // The minimised panel stays closed after the question.
        QVERIFY(!panel->isVisible());
        // The busy state is ended while the chat and its pipeline still exist, and the chat is
        // deleted before the Shell goes.
        busy.end();
        delete chat.data();
        TestKit::flushEvents();
    }

    void confirmRefresh_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("cancel") << "refreshChatDialogNo" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("confirm") << "refreshChatDialogYes" << true;
    }
    void confirmRefresh() {
        QFETCH(QString, answer);
        QFETCH(bool, result);
        QWidget parent;
        parent.resize(400, 300);
        parent.show();
        FakeChat chat;
        chat.requesting = true;
        // The same object is passed twice, once as the QObject and once as the OpenChat. It lives
        // on the stack, so it is removed from the list before the test returns.
        OpenChats::add(QStringLiteral("fake"), &chat, &chat);
        // Empty until the coroutine finishes, which keeps "not answered yet" apart from the answer
        // false.
        std::optional<bool> got;
        // The pointers are parameters and not captures, because the lambda object is gone after
        // this statement while the coroutine is still waiting for the answer. Parameters are kept
        // in the coroutine's own frame. Both targets have to outlive the wait.
        fireAndForget([](std::optional<bool> *out, QWidget *parentWidget) -> QCoro::Task<> {
            *out = co_await FloatingPanelDialog::confirmRefreshIfRequesting(parentWidget);
        }(&got, &parent));
        QDialog *question = dialog(QStringLiteral("refreshChatDialog"));
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel *>("refreshChatDialogTitle")->text(), QStringLiteral("Refresh Chat?"));
        QCOMPARE(question->findChild<QLabel *>("refreshChatDialogText")->text(),
                 QStringLiteral("Chat is currently requesting. Refresh the page now?"));
        if (answer == QLatin1String("escape")) {
            // Closing the question with Escape counts as a refusal, the same as the No button.
            QTest::keyClick(question, Qt::Key_Escape);
        } else {
            question->findChild<QPushButton *>(answer)->click();
        }
        QVERIFY(TestKit::waitFor([&] { return got.has_value(); }));
        QCOMPARE(*got, result);
        OpenChats::remove(QStringLiteral("fake"));
    }
    void confirmRefreshWithoutRequest() {
        // Without a requesting chat the answer is false straight away; no question is shown, so no
        // parent is needed.
        QCOMPARE(TestKit::wait(FloatingPanelDialog::confirmRefreshIfRequesting(nullptr)), false);
    }

    void settingsCopyIsNotTheLiveTab() {
        Shell shell(true);
        QVERIFY(shell.ready());
        std::unique_ptr<QWidget> tab(HomeTabs::create(HomeTabs::Settings));
        // A settings page created as a home tab becomes the current one. The page opened in the
        // panel has the same class but must not take that place.
        QCOMPARE(ApiSettingsPage::current(), qobject_cast<ApiSettingsPage *>(tab.get()));
        FloatingPanelDialog *panel = shell.openPanel();
        QVERIFY(panel);
        auto *copy = qobject_cast<ApiSettingsPage *>(panel->openRoute(QStringLiteral("/creator/settings")));
        QVERIFY(copy);
        QCOMPARE(ApiSettingsPage::current(), qobject_cast<ApiSettingsPage *>(tab.get()));
        // The copy reloads its configurations each time the panel is shown again.
        QTRY_VERIFY_WITH_TIMEOUT(copy->isInitialized(), TestKit::kPatienceMs);
        Json configs = copy->deck()->apiConfigs();
        const size_t before = configs.size();
        configs.push_back(Json{{"id", "added"}, {"name", "Added"}, {"isActive", "false"}});
        {
            StorageService storage(Preferences::instance());
            TestKit::wait(storage.apiConfigs().saveApiConfigs(configs));
        }
        // Writing to the store alone changes nothing in a page that is already loaded; only
        // showing the panel again makes it read the list anew.
        QCOMPARE(copy->deck()->apiConfigs().size(), before);
        FloatingBallController::instance().setPanelOpen(false);
        click(shell.ball());
        QTRY_COMPARE_WITH_TIMEOUT(copy->deck()->apiConfigs().size(), before + 1, TestKit::kPatienceMs);
        // The entry is opened with the copy as its context, so the new page must land in the
        // panel's navigator and not in the main one.
        for (const auto &entry : SettingsEntries::entries())
            if (entry.slot == SettingsEntries::PrivacyPolicy) entry.open(copy);
        QCOMPARE(panel->navigator()->currentPage()->objectName(), QStringLiteral("PrivacyPolicyPage"));
        panel->navigator()->pop();
        // The first pop removes the policy page, the second the settings copy. Its removal must
        // not clear or replace the current tab.
        panel->navigator()->pop();
        QCOMPARE(ApiSettingsPage::current(), qobject_cast<ApiSettingsPage *>(tab.get()));
    }
};

KOVRA_TEST_MAIN(TestFloatingBall)
#include "tst_floating_ball.moc"
