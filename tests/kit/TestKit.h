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

// Runs a coroutine to its end on the event loop (with a time-out, failing the test).
bool runTask(QCoro::Task<> task, int timeoutMs = 10000);

// Processes events until the condition holds or the time runs out.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

// Runs the events posted before the call (a marker posted behind them shows when they have
// run), then the deletions asked for by deleteLater(): for a check that holds once the events
// already pending have run. False when they did not run within the time.
bool flushEvents(int timeoutMs = 5000);

// The folder for screenshots of screen tests (build/test/screenshots).
QString screenshotDir();

// Called by KOVRA_TEST_MAIN before the test object runs.
void setUpProcess();
// Puts the redacting log handler in front of Qt Test's own, so test output never holds a secret.
void installRedactingLog();

} // namespace TestKit

// Like QTEST_MAIN, with the kit's set-up. GUI tests get a QApplication.
#define KOVRA_TEST_MAIN(TestObject)                                                                                    \
    int main(int argc, char **argv) {                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        TestKit::setUpProcess();                                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        QTest::qInit(&tc, argc, argv);                                                                                 \
        TestKit::installRedactingLog();                                                                                \
        const int rc = QTest::qRun();                                                                                  \
        QTest::qCleanup();                                                                                             \
        return rc;                                                                                                     \
    }
