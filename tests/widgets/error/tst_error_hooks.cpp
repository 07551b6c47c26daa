// The three error hooks and the toast's own filter: what is logged, what is toasted.

#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "core/LogHandler.h"
#include "core/Redact.h"
#include "platform/PlatformErrors.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/toast/ToastUtils.h"

#include <QWidget>
#include <memory>
#include <stdexcept>

namespace {
// A coroutine, so the exception is kept in the task and comes out where the task is awaited, not
// at the call. The text is taken by value to live in the coroutine's frame; a null text ends
// without an error.
QCoro::Task<> failing(QString text) {
    if (!text.isNull()) throw std::runtime_error(text.toStdString());
    co_return;
}
} // namespace

// Sends failures in through each hook and compares two outlets: the log lines captured in m_lines
// and the toast shown in the host window. The hooks are installed once, while the capture and the
// window are renewed for each test.
class TestErrorHooks : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    QStringList m_lines;

    // Joined into one text, so that a message and its stack trace are found even when they are
    // logged as separate lines.
    QString logged() const { return m_lines.join(QLatin1Char('\n')); }
    // Empty both when no host is mounted and when no toast is showing, so callers need not tell
    // the two apart.
    QString toastText() const {
        auto *host = ToastUtils::host();
        return host && host->current() ? host->current()->message() : QString();
    }

private slots:
    void initTestCase() {
        ErrorHooks::installAsyncHook();
        ErrorHooks::installFrameworkHook();
        ErrorHooks::installPlatformHook();
    }
    void init() {
        m_lines.clear();
        setLogCapture([this](const QString &line) { m_lines << line; });
        m_host = std::make_unique<WidgetTestHost>(QSize(400, 800), WidgetTestHost::Navigator::Without);
    }
    // The capture writes into this object, so it is taken off before the window is torn down.
    void cleanup() {
        setLogCapture({});
        m_host.reset();
    }

    // Runs three texts through four ways in, twelve rows. A text is dropped only if it holds both
    // LateInitializationError and _server; either word alone passes. Then async logs and toasts,
    // framework and platform only log, and showError only toasts.
    void hooks_data() {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isLogged");
        QTest::addColumn<bool>("toasted");
        const QString both = QStringLiteral("LateInitializationError: Field '_server' has not been initialized.");
        const QString serverOnly = QStringLiteral("bad _server handle");
        const QString lateOnly = QStringLiteral("LateInitializationError: field 'x'");
        for (const char *hook : {"async", "framework", "platform", "showError"}) {
            const QString h = QString::fromLatin1(hook);
            const bool async = h == QLatin1String("async");
            const bool toastHook = h == QLatin1String("showError");
            QTest::addRow("%s: both words are dropped", hook) << h << both << false << false;
            QTest::addRow("%s: _server alone", hook) << h << serverOnly << !toastHook << (async || toastHook);
            QTest::addRow("%s: LateInitializationError alone", hook)
                << h << lateOnly << !toastHook << (async || toastHook);
        }
    }
    // Sends the text in through the hook of the row, waits for what is expected to appear, then
    // checks that nothing else did.
    void hooks() {
        QFETCH(QString, hook);
        QFETCH(QString, text);
        QFETCH(bool, isLogged);
        QFETCH(bool, toasted);
        if (hook == QLatin1String("async")) {
            fireAndForget(failing(text));
        } else if (hook == QLatin1String("framework")) {
            // The guard catches what the event handler throws and returns false in its place, so
            // the exception does not leave this call.
            const bool handled = ErrorHooks::guardEventDelivery(
                [&]() -> bool { throw std::runtime_error(text.toStdString()); });
            QVERIFY(!handled); // the event counts as unhandled
        } else if (hook == QLatin1String("platform")) {
            ErrorHooks::reportPlatformError(QString(), std::make_exception_ptr(std::runtime_error(text.toStdString())));
        } else {
            ToastUtils::showError(text);
        }
        // Only the async hook puts words before the text; showError shows it unchanged.
        const QString toast = toasted
                                  ? (hook == QLatin1String("async") ? QStringLiteral("Application error: ") + text : text)
                                  : QString();
        // "#0" marks the first frame of a stack trace, so a row counts as logged only with both
        // the message and a trace.
        auto isLoggedNow = [&] { return logged().contains(text) && logged().contains(QStringLiteral("#0")); };
        QVERIFY(TestKit::waitFor([&] { return (!isLogged || isLoggedNow()) && (!toasted || toastText() == toast); }));
        // Not a condition wait: lets the report run out before checking what it must not have done.
        if (!isLogged || !toasted) QTest::qWait(30);
        QCOMPARE(isLoggedNow(), isLogged);
        QCOMPARE(toastText(), toast);
    }

    // Failures the desktop reports on its own: one redacted log line and an error toast.
    void platformFailuresAreLoggedOnceAndShown() {
        const QString secret = TestKit::markerSecret(12);
        // Registered before the report, since redaction can replace only what it knows by then. It
        // is forgotten at the end so that later tests log unaffected.
        registerSecret(secret);
        PlatformErrors::report(QStringLiteral("SecureStore.set"), QStringLiteral("cannot write x: denied ") + secret);
        QVERIFY(TestKit::waitFor([&] { return !toastText().isEmpty(); }));
        QCOMPARE(toastText(), QStringLiteral("System operation failed: cannot write x: denied [redacted]"));
        // Counts the lines with this prefix, so a failure logged by two routes would fail here.
        QCOMPARE(m_lines.filter(QStringLiteral("Platform error:")).size(), 1);
        QVERIFY(logged().contains(QStringLiteral("SecureStore.set: cannot write x: denied [redacted]")));
        QVERIFY(!logged().contains(secret));
        forgetSecret(secret);
    }

    // True tells the caller that the error is dealt with. The hook logs it but shows no toast,
    // unlike PlatformErrors::report() in the test before.
    void platformHookReportsHandled() {
        QVERIFY(ErrorHooks::platformHook(QStringLiteral("keyring job failed"), QStringLiteral("(no stack trace)")));
        QVERIFY(logged().contains(QStringLiteral("keyring job failed")));
        QVERIFY(toastText().isEmpty());
    }

    void asyncErrorBeforeTheWindowIsShownIsOnlyLogged() {
        // Takes the host away, which is the state before a window exists: the error has nowhere to
        // be shown and must still reach the log.
        ToastUtils::mount(nullptr);
        fireAndForget(failing(QStringLiteral("too early")));
        QTRY_VERIFY_WITH_TIMEOUT(logged().contains(QStringLiteral("too early")), TestKit::kPatienceMs);
        QVERIFY(!ToastUtils::host());
        QCOMPARE(ToastUtils::host(), nullptr);
    }

    void stackTraceIsDemangled() {
        const QString trace = ErrorHooks::captureStackTrace();
        QVERIFY(trace.startsWith(QStringLiteral("#0 ")));
        // Any one of the three names is enough, since inlining can change which frames appear in
        // the trace.
        QVERIFY2(trace.contains(QStringLiteral("TestErrorHooks::stackTraceIsDemangled")) ||
                     trace.contains(QStringLiteral("qInvoke")) || trace.contains(QStringLiteral("QTest")),
                 qPrintable(trace.left(400)));
    }
};

KOVRA_TEST_MAIN(TestErrorHooks)
#include "tst_error_hooks.moc"
