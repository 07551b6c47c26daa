/*
 * Runs coroutines that nobody awaits and checks two effects: an exception escaping one reaches the
 * installed handler as its message text, and the count of running tasks rises and falls with them.
 * The handler is shared state, so each test installs its own and finishes by clearing it, since
 * two of them capture a local list by reference.
 */
#include "TestKit.h"
#include "core/BackgroundTasks.h"
#include "core/FireAndForget.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <stdexcept>

namespace {
QCoro::Task<> failLater() {
    // The wait suspends the coroutine, so the throw comes from the event loop after fireAndForget
    // has returned, when no caller is left to catch it.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    throw std::runtime_error("late failure");
}
QCoro::Task<> succeed(bool &ran) {
    ran = true;
    co_return;
}
} // namespace

class TestFireAndForget : public QObject {
    Q_OBJECT
private slots:
    void escapedExceptionReachesHook() {
        QStringList reported;
        setUncaughtErrorHandler([&](const QString &m) { reported << m; });
        fireAndForget(failLater());
        QVERIFY(TestKit::waitFor([&] { return !reported.isEmpty(); }));
        QCOMPARE(reported, QStringList{QStringLiteral("late failure")});
        setUncaughtErrorHandler({});
    }
    // A task counts from its start to its end, whether it ends by returning or by throwing.
    void runningTasksAreCounted() {
        setUncaughtErrorHandler([](const QString &) {});
        const int before = backgroundTasksRunning();
        bool ran = false;
        fireAndForget(succeed(ran));
        // Nothing suspends in succeed, so it has already ended here, with no event loop run, and
        // the count is back.
        QVERIFY(ran);
        QCOMPARE(backgroundTasksRunning(), before);
        fireAndForget(failLater());
        fireAndForget(failLater());
        // Both tasks still wait on their 10 ms timers, as no events ran since they started.
        QCOMPARE(backgroundTasksRunning(), before + 2);
        QVERIFY(TestKit::drainBackgroundTasks(5000));
        QCOMPARE(backgroundTasksRunning(), before);
        setUncaughtErrorHandler({});
    }
    void successReportsNothing() {
        QStringList reported;
        setUncaughtErrorHandler([&](const QString &m) { reported << m; });
        bool ran = false;
        fireAndForget(succeed(ran));
        QVERIFY(TestKit::waitFor([&] { return ran; }));
        // Not a condition wait: gives a stray report the chance to come; there must be none.
        QTest::qWait(20);
        QVERIFY(reported.isEmpty());
        setUncaughtErrorHandler({});
    }
};

KOVRA_TEST_MAIN(TestFireAndForget)
#include "tst_fire_and_forget.moc"
