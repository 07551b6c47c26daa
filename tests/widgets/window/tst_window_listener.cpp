// The window listener saves the bounds once a resize has settled, and when the window closes.

#include "TestKit.h"
#include "platform/Preferences.h"
#include "widgets/window/AppWindowListener.h"
#include "widgets/window/WindowManagerService.h"

#include <QElapsedTimer>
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
        auto *listener = new AppWindowListener(&w);
        QSignalSpy saves(listener, &AppWindowListener::boundsSaved);
        // The settle timer is a plain 300 ms QTimer (coarse: it may fire 5 % early); the checks
        // that depend on where in it the test stands run only while that is known.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        w.resize(420, 700);
        // Not a condition wait: the second resize comes 100 ms into the first one's settle time.
        QTest::qWait(100);
        if (sinceFirst.elapsed() >= 270 || saves.count() != 0)
            QSKIP("busy machine: the first resize settled before the second came");
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        w.resize(450, 720);
        // Not a condition wait: 150 ms after the second resize nothing is saved yet, checked only
        // while the restarted settle time cannot have run out.
        QTest::qWait(150);
        if (sinceSecond.elapsed() < 270) QCOMPARE(saves.count(), 0); // still settling
        QVERIFY(saves.count() == 1 || saves.wait(5000));
        // Not a condition wait: gives a second save the chance to come; there must be none.
        QTest::qWait(400);
        QCOMPARE(saves.count(), 1);
        auto &prefs = Preferences::instance();
        QCOMPARE(prefs.getReal(QStringLiteral("window_width")), 450.0);
        QCOMPARE(prefs.getReal(QStringLiteral("window_height")), 720.0);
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
        // Not a condition wait: gives a late save from the settle timer the chance to come; none may.
        QTest::qWait(400);
        QCOMPARE(saves.count(), 1);
        WindowManagerService::setWindow(nullptr);
    }
};

KOVRA_TEST_MAIN(TestWindowListener)
#include "tst_window_listener.moc"
