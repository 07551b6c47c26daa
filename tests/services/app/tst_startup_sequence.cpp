// The order of start-up, and which failures end it, with recording steps.

#include "TestKit.h"
#include "core/LogHandler.h"
#include "services/app/StartupSequence.h"

#include <QStringList>
#include <stdexcept>

namespace {

// Stands in for the real start-up work: each step only notes its number. The step lambdas capture
// this recorder by pointer, so it must stay alive until the last task made from steps() is done,
// including the pre-initialisation that runs after the body.
struct Recorder {
    QStringList log;
    int failAt = 0; // the step that throws (0: none)

    void step(int n) {
        // Noted before the throw, so a failing step is still in the log, as its last entry when
        // nothing runs after it; failures() relies on that.
        log << QString::number(n);
        if (n == failAt) throw std::runtime_error("step " + std::to_string(n) + " broke");
    }

    StartupSteps steps() {
        StartupSteps s;
        s.initializeBinding = [this] { step(1); };
        // A throw inside a coroutine step is kept in its task and comes out at the co_await, while
        // a plain step such as the first throws straight from the call. The rows of failures()
        // cover both kinds.
        s.registerHeadlessTask = [this]() -> QCoro::Task<> {
            step(2);
            co_return;
        };
        s.initializeAudio = [this] { step(3); };
        s.restoreWindow = [this]() -> QCoro::Task<> {
            step(4);
            co_return;
        };
        s.registerWindowListener = [this] { step(5); };
        s.openPreferences = [this] { step(6); };
        s.readAndPublishThemeColor = [this] {
            step(7);
            return QColor(0xFF, 0x12, 0x34);
        };
        s.initializePaths = [this] { step(8); };
        s.initializeLocale = [this] { step(9); };
        s.initializeLocalization = [this]() -> QCoro::Task<> {
            step(10);
            co_return;
        };
        s.initializeFonts = [this]() -> QCoro::Task<> {
            step(11);
            co_return;
        };
        s.preInitialize = [this]() -> QCoro::Task<> {
            // Logged as a word and not through step(), so no 12 appears in any expected list and a
            // failAt of 12 would make nothing throw.
            log << QStringLiteral("pre");
            co_return;
        };
        s.installErrorHooks = [this] { step(13); };
        s.startRoot = [this](QColor seed) -> QCoro::Task<> {
            step(14);
            // Kept to show that the colour step 7 returned is the one handed to the root.
            rootSeed = seed;
            co_return;
        };
        return s;
    }
    QColor rootSeed;
};

QStringList sequence(std::initializer_list<const char *> items) {
    QStringList list;
    for (const char *item : items) list << QString::fromLatin1(item);
    return list;
}

} // namespace

class TestStartupSequence : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so no row sees what an
    // earlier one stored.
    void init() { TestKit::freshHome(); }

    void stepsRunInOrderAndPreInitialisationAfterTheRoot() {
        Recorder r;
        bool finished = false;
        auto body = [&]() -> QCoro::Task<> {
            co_await StartupSequence::run(r.steps());
            finished = true;
            // Not awaited: the body has finished before the pre-initialisation runs.
            r.log << QStringLiteral("body done");
        };
        QVERIFY(TestKit::runTask(body()));
        QVERIFY(finished);
        // Must be checked before anything turns the event loop again; the wait on the next line is
        // what lets the pre-initialisation run.
        QVERIFY(!r.log.contains(QStringLiteral("pre")));
        QVERIFY(TestKit::waitFor([&] { return r.log.contains(QStringLiteral("pre")); }));
        QCOMPARE(r.log,
                 sequence({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "13", "14", "body done", "pre"}));
        QCOMPARE(r.rootSeed, QColor(0xFF, 0x12, 0x34));
    }

    // The second column tells whether start-up goes on to the root after the failure, which
    // failures() reads from "14" being in the log.
    void failures_data() {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<bool>("rootStarted");
        QTest::newRow("preferences (6) end start-up") << 6 << false;
        QTest::newRow("theme (7) ends start-up") << 7 << false;
        QTest::newRow("language (9) ends start-up") << 9 << false;
        QTest::newRow("headless task (2) is logged") << 2 << true;
        QTest::newRow("audio (3) is logged") << 3 << true;
        QTest::newRow("window (4) is logged") << 4 << true;
        QTest::newRow("paths (8) are logged") << 8 << true;
        QTest::newRow("fonts (11) are logged") << 11 << true;
    }
    void failures() {
        QFETCH(int, failAt);
        QFETCH(bool, rootStarted);
        QStringList lines;
        setLogCapture([&](const QString &line) { lines << line; });
        Recorder r;
        r.failAt = failAt;
        bool ended = false;
        QVERIFY(TestKit::runTask(StartupSequence::runGuarded(r.steps(), [&] { ended = true; })));
        const QString broke = QStringLiteral("step %1 broke").arg(failAt);
        // The prefix tells who logged the error. For step 9 the line holds "Uncaught asynchronous
        // error: step 9 broke"; for step 3 only "step 3 broke" is asked for.
        const QString logLine = rootStarted ? broke : QStringLiteral("Uncaught asynchronous error: ") + broke;
        // A row that ends start-up waits for both the log line and the callback, as either may
        // come first; the others wait for the line alone.
        QVERIFY(
            TestKit::waitFor([&] { return lines.join(QLatin1Char('\n')).contains(logLine) && (rootStarted || ended); }));
        // Not a condition wait: lets stray events run before checking the end was not called.
        if (rootStarted) QTest::qWait(20);
        // The capture refers to the local list, so it is taken off before the function returns.
        setLogCapture({});
        QCOMPARE(r.log.contains(QStringLiteral("14")), rootStarted);
        if (rootStarted) {
            // Caught and logged where it happened; every later step still ran.
            QVERIFY(!ended);
            QVERIFY2(lines.join(QLatin1Char('\n')).contains(broke), qPrintable(lines.join(QLatin1Char('\n'))));
            // Steps 1 to 11, 13 and 14 make 13 entries. The cut leaves out "pre", which may or may
            // not have followed by now.
            QCOMPARE(r.log.mid(0, 13), sequence({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "13", "14"}));
        } else {
            // It escapes to the guarded scope, which logs it; nothing after it ran.
            QVERIFY(ended);
            QVERIFY2(lines.join(QLatin1Char('\n')).contains(QStringLiteral("Uncaught asynchronous error: ") + broke),
                     qPrintable(lines.join(QLatin1Char('\n'))));
            QCOMPARE(r.log.last(), QString::number(failAt));
            QVERIFY(!r.log.contains(QStringLiteral("pre")));
        }
    }
};

KOVRA_TEST_MAIN(TestStartupSequence)
#include "tst_startup_sequence.moc"
