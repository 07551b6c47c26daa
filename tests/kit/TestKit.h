#pragma once
// What every test shares: a fresh documents root, an in-memory secure store, the platform
// fakes, marker secrets and a main() that sets them up.

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QString>
#include <QTest>
#include <functional>

namespace TestKit {

// Marker secrets: values that tests put into keys, headers and failing requests. The test
// command fails when one of them reaches any output. Registered for redaction.
QString markerSecret(int n);

// Makes a new empty documents root, points KOVRA_HOME at it and resets the preferences
// and the secure store (in memory). The deployment's allowed cloud domains become
// "sync.example.test" and "127.0.0.1" (the local test server). Returns its path.
QString freshHome();

// Installs the fakes of the platform layer (clock, clipboard, URL launcher, file picker,
// reveal); each test run starts with them.
void installFakes();

// The default limit of the waits below: a wait ends as soon as its condition holds, so the
// limit only says when a test gives up. It is generous because a machine busy with other
// builds and tests (a load of 30 on 8 cores) stretches any wall time twentyfold or more; a
// check that something does NOT happen within a time passes its own short limit instead.
inline constexpr int kPatienceMs = 60000;

// Runs a coroutine to its end on the event loop (with a time-out, failing the test).
bool runTask(QCoro::Task<> task, int timeoutMs = kPatienceMs);

// Processes events until the condition holds or the time runs out.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = kPatienceMs);

// Runs the events posted before the call (a marker posted behind them shows when they have
// run), then the deletions asked for by deleteLater(): for a check that holds once the events
// already pending have run. False when they did not run within the time.
bool flushEvents(int timeoutMs = kPatienceMs);

// Processes events until every task started by fireAndForget has ended (a reply's follow-ups,
// a save after a page closed), then the deletions they asked for. KOVRA_TEST_MAIN calls it
// after the last test, so that LeakSanitizer reports only frames that can never resume; it
// names the tasks still running after the time (their frames then show as leaks).
bool drainBackgroundTasks(int timeoutMs = 20000);

// The folder for screenshots of screen tests (build/test/screenshots).
QString screenshotDir();

// Called by KOVRA_TEST_MAIN before the test object runs.
void setUpProcess();
// Puts the redacting log handler in front of Qt Test's own, so test output never holds a secret.
void installRedactingLog();

} // namespace TestKit

// Like QTEST_MAIN, with the kit's set-up. GUI tests get a QApplication. The _AFTER form runs
// steps that must come before the application object exists (attributes, a reserved context).
#define KOVRA_TEST_MAIN_AFTER(TestObject, beforeApplication)                                                           \
    int main(int argc, char **argv) {                                                                                  \
        beforeApplication;                                                                                             \
        QApplication app(argc, argv);                                                                                  \
        TestKit::setUpProcess();                                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        QTest::qInit(&tc, argc, argv);                                                                                 \
        TestKit::installRedactingLog();                                                                                \
        const int rc = QTest::qRun();                                                                                  \
        TestKit::drainBackgroundTasks();                                                                               \
        QTest::qCleanup();                                                                                             \
        return rc;                                                                                                     \
    }
#define KOVRA_TEST_MAIN(TestObject) KOVRA_TEST_MAIN_AFTER(TestObject, (void)0)
