// The window listener saves the bounds once a resize has settled, and when the window closes.

#include "TestKit.h"
#include "platform/Preferences.h"
#include "platform/WindowManagerService.h"
#include "services/app/AppWindowListener.h"

#include <QSignalSpy>
#include <QWidget>

class TestWindowListener : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }

    void twoResizesWithin300msSaveOnce() {
        QWidget w;
        WindowManagerService::setWindow(&w);
        w.resize(400, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Made after the first size is set and shown, so the sizes checked below can come only
        // from the later resizes.
        auto *listener = new AppWindowListener(&w);
        QSignalSpy saves(listener, &AppWindowListener::boundsSaved);
        w.resize(420, 700);
        QTest::qWait(100);
        w.resize(450, 720);
        QTest::qWait(150);
        // 250 ms after the first resize and 150 ms after the second. A delay run separately for
        // each would save at about 300 and 400 ms, twice in all.
        QCOMPARE(saves.count(), 0); // still settling
        QVERIFY(saves.wait(1000));
        // The wait above returns at the first save; this one is long enough to expose a second.
        QTest::qWait(400);
        QCOMPARE(saves.count(), 1);
        auto &prefs = Preferences::instance();
        QCOMPARE(prefs.getReal(QStringLiteral("window_width")), 450.0);
        QCOMPARE(prefs.getReal(QStringLiteral("window_height")), 720.0);
        // The widget lives on the stack, so the service must let go of it before it is destroyed.
        WindowManagerService::setWindow(nullptr);
    }

    void closingSavesAtOnce() {
        QWidget w;
        WindowManagerService::setWindow(&w);
        w.resize(400, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *listener = new AppWindowListener(&w);
        QSignalSpy saves(listener, &AppWindowListener::boundsSaved);
        w.resize(510, 610);
        QVERIFY(w.close());
        // Saved inside the close, not after a delay; the close went through.
        QCOMPARE(saves.count(), 1);
        QVERIFY(!w.isVisible());
        QCOMPARE(Preferences::instance().getReal(QStringLiteral("window_width")), 510.0);
        // The resize before the close also asks for a delayed save; outlasting that delay shows
        // that it adds no second one.
        QTest::qWait(400);
        QCOMPARE(saves.count(), 1);
        WindowManagerService::setWindow(nullptr);
    }
};

KOVRA_TEST_MAIN(TestWindowListener)
#include "tst_window_listener.moc"
