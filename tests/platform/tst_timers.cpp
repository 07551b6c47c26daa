// The service timers: one pending call per timer (a restart replaces it, destruction cancels
// it), the sleep of a coroutine, and a swapped-in time source that never fires the timers of
// the one before it.

#include "DrivenTimers.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Timers.h"

class TestTimers : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { TestKit::restoreTimers(); }

    void restartReplacesThePendingCall() {
        int first = 0, second = 0;
        OneShotTimer timer;
        timer.start(10, [&] { ++first; });
        timer.start(20, [&] { ++second; });
        QVERIFY(timer.isActive());
        QVERIFY(TestKit::waitFor([&] { return second == 1; }));
        QCOMPARE(first, 0);
        QVERIFY(!timer.isActive());
    }

    void destructionCancels() {
        int fired = 0;
        {
            OneShotTimer timer;
            timer.start(5, [&] { ++fired; });
        }
        // Not a condition wait: ten times the timer's 5 ms; a destroyed timer must not fire.
        QTest::qWait(50);
        QCOMPARE(fired, 0);
    }

    void sleepEnds() {
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await Timers::sleep(20);
            done = true;
        };
        TestKit::wait(run());
        QVERIFY(done);
    }

    void drivenTimeFiresInOrder() {
        auto &timers = TestKit::driveTimers();
        QStringList order;
        OneShotTimer late, early, chained;
        late.start(300, [&] { order << "late"; });
        early.start(100, [&] {
            order << "early";
            chained.start(100, [&] { order << "chained"; });
        });
        timers.advance(199);
        QCOMPARE(order, QStringList{"early"});
        timers.advance(1);
        QCOMPARE(order, (QStringList{"early", "chained"}));
        timers.advance(100);
        QCOMPARE(order, (QStringList{"early", "chained", "late"}));
    }

    void aNewTimeSourceKeepsItsOwnTimers() {
        auto &first = TestKit::driveTimers();
        int stale = 0, fresh = 0;
        OneShotTimer old;
        old.start(100, [&] { ++stale; });
        (void)first;
        auto &second = TestKit::driveTimers();
        OneShotTimer current;
        current.start(100, [&] { ++fresh; });
        old.stop(); // an id of the old source: must not cancel the new one's timer
        second.advance(100);
        QCOMPARE(fresh, 1);
        QCOMPARE(stale, 0);
    }
};

KOVRA_TEST_MAIN(TestTimers)
#include "tst_timers.moc"
