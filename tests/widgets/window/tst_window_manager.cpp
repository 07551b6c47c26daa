/*
 * Checks how the window service picks a window's starting size and place, toggles staying on top,
 * and, together with the listener, stores the bounds. Tests that need stored bounds write the
 * window_* preferences first, because initialize reads them. They then hand a local widget to
 * setWindow, run the service's coroutine to its end through TestKit::runTask, and compare the
 * widget or the preferences with the expected values. The position check is also tested alone, as
 * a plain function of numbers.
 */
#include "TestKit.h"
#include "platform/Preferences.h"
#include "widgets/window/AppWindowListener.h"
#include "widgets/window/WindowManagerService.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

class TestWindowManager : public QObject {
    Q_OBJECT

    // True when the window's frame is centred on the screen (within the frame margins).
    static bool isCentred(const QWidget &w) {
        // The frame is compared, not the client area, and against the available area, which leaves
        // out task bars and docks. The 4 pixels of tolerance also absorb the rounding of integer
        // centres.
        const QPoint delta = w.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
        return std::abs(delta.x()) <= 4 && std::abs(delta.y()) <= 4;
    }

private slots:
    // Each test and data row starts without the preferences written by the one before.
    void init() { TestKit::freshHome(); }

    void positionTest_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("passes");
        QTest::newRow("x -450 fails") << -450.0 << 0.0 << false;
        // The lower limits are inclusive and equal the negated window size passed in the test, 400
        // by 800. At x = -400 the window ends just where the screen begins, so passing does not
        // prove that any of it is visible.
        QTest::newRow("x -400 passes") << -400.0 << 0.0 << true;
        QTest::newRow("x 5000 passes") << 5000.0 << 0.0 << true;
        QTest::newRow("x 5001 fails") << 5001.0 << 0.0 << false;
        QTest::newRow("y -801 fails") << 0.0 << -801.0 << false;
        QTest::newRow("y -800 passes") << 0.0 << -800.0 << true;
        QTest::newRow("y 5000 passes") << 0.0 << 5000.0 << true;
        QTest::newRow("y 5001 fails") << 0.0 << 5001.0 << false;
        // Any ordered comparison with NaN is false, so a check written as "reject if below or
        // above" would let it through.
        QTest::newRow("nan fails") << qQNaN() << 0.0 << false;
    }
    void positionTest() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(bool, passes);
        QCOMPARE(WindowManagerService::isPositionOnScreen(x, y, 400, 800), passes);
    }

    void firstStartIsCentred400By800() {
        QWidget w;
        WindowManagerService::setWindow(&w);
        QVERIFY(TestKit::runTask(WindowManagerService::initialize()));
        QCOMPARE(w.size(), QSize(400, 800));
        QVERIFY(isCentred(w));
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The test never calls show, so initialize has to do it.
        QVERIFY(w.isVisible());
    }

    // A stored size that would leave no visible window falls back to the default size.
    void outOfRangeSizeFallsBack_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<QSize>("size");
        QTest::newRow("zero") << 0.0 << 0.0 << QSize(400, 800);
        QTest::newRow("negative") << -5.0 << 600.0 << QSize(400, 800);
        // 1e308 is a finite double but far beyond int, so the range must be checked before the
        // value is converted to pixels.
        QTest::newRow("huge") << 1e308 << 1e308 << QSize(400, 800);
        // One bad side discards both: the usable width 500 is dropped too, giving 400 by 800 and
        // not 500 by 800.
        QTest::newRow("huge height") << 500.0 << 1e308 << QSize(400, 800);
        QTest::newRow("in range") << 300.0 << 500.0 << QSize(300, 500);
    }
    void outOfRangeSizeFallsBack() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(QSize, size);
        auto &p = Preferences::instance();
        p.setReal(QStringLiteral("window_width"), width);
        p.setReal(QStringLiteral("window_height"), height);
        // The stored position is a usable one, so only the size differs between rows.
        p.setReal(QStringLiteral("window_x"), 20);
        p.setReal(QStringLiteral("window_y"), 30);
        QWidget w;
        WindowManagerService::setWindow(&w);
        QVERIFY(TestKit::runTask(WindowManagerService::initialize()));
        QCOMPARE(w.size(), size);
        QVERIFY(w.isVisible());
        QVERIFY(!w.frameGeometry().intersected(QGuiApplication::primaryScreen()->geometry()).isEmpty());
    }

    void storedPosition_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("placed");
        QTest::newRow("on screen") << 20.0 << true;
        QTest::newRow("fails the test") << -450.0 << false;
        // 4900 is within the limit of 5000, but a window 300 wide placed there lies beyond the
        // test screen, so a second check against the real screens has to centre it.
        QTest::newRow("passes but meets no screen") << 4900.0 << false;
    }
    void storedPosition() {
        QFETCH(double, x);
        QFETCH(bool, placed);
        auto &p = Preferences::instance();
        p.setReal(QStringLiteral("window_width"), 300);
        p.setReal(QStringLiteral("window_height"), 500);
        p.setReal(QStringLiteral("window_x"), x);
        p.setReal(QStringLiteral("window_y"), 30);
        QWidget w;
        WindowManagerService::setWindow(&w);
        QVERIFY(TestKit::runTask(WindowManagerService::initialize()));
        QCOMPARE(w.size(), QSize(300, 500));
        if (placed) QCOMPARE(w.pos(), QPoint(int(x), 30));
        else QVERIFY(isCentred(w));
    }

    void alwaysOnTopToggles() {
        QWidget w;
        WindowManagerService::setWindow(&w);
        // Starts as true so that a read that never assigned it would fail the check below.
        bool before = true;
        // The coroutine reaches before through the lambda object, so the lambda is kept in a named
        // variable that outlives the run.
        auto read = [&]() -> QCoro::Task<> { before = co_await WindowManagerService::isAlwaysOnTop(); };
        QVERIFY(TestKit::runTask(read()));
        QVERIFY(!before);
        QVERIFY(TestKit::runTask(WindowManagerService::toggleAlwaysOnTop()));
        QVERIFY(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(Preferences::instance().getBool(QStringLiteral("window_always_on_top")), true);
        QVERIFY(TestKit::runTask(WindowManagerService::toggleAlwaysOnTop()));
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(Preferences::instance().getBool(QStringLiteral("window_always_on_top")), false);
    }

    void savesBoundsAfterResizeSettles() {
        QWidget w;
        WindowManagerService::setWindow(&w);
        QVERIFY(TestKit::runTask(WindowManagerService::initialize()));
        new AppWindowListener(&w);
        w.resize(420, 640);
        w.move(10, 20);
        auto &p = Preferences::instance();
        // The save comes some time after the resize, so the test waits for the new width. The
        // other values are read at once after that, which relies on one save writing all four.
        QVERIFY(TestKit::waitFor([&] { return p.getReal(QStringLiteral("window_width")) == 420.0; }));
        QCOMPARE(p.getReal(QStringLiteral("window_height")), 640.0);
        QCOMPARE(p.kind(QStringLiteral("window_x")), PrefKind::Real);
        // Compared with the widget's actual position and not with 10 and 20, since the window
        // system may place it elsewhere.
        QCOMPARE(p.getReal(QStringLiteral("window_x")), double(w.x()));
        QCOMPARE(p.getReal(QStringLiteral("window_y")), double(w.y()));
        QCOMPARE(p.keys().mid(0, 4), (QStringList{QStringLiteral("window_width"), QStringLiteral("window_height"),
                                                  QStringLiteral("window_x"), QStringLiteral("window_y")}));
    }
};

KOVRA_TEST_MAIN(TestWindowManager)
#include "tst_window_manager.moc"
