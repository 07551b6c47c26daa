/*
 * Receives errors that escaped elsewhere, drops those the toast filter recognises and logs the
 * rest with a stack trace; asynchronous and desktop-service errors are also shown as a toast once
 * the toast host is mounted. guardEventDelivery and reportPlatformError turn exceptions into text
 * for the framework and platform hooks, while the async hook and the desktop errors are fed by
 * handlers registered at installation. Two process-wide flags record the installation, and only
 * the framework one changes behaviour here, by deciding whether guardEventDelivery catches.
 */
#include "widgets/error/ErrorHooks.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/PlatformErrors.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QStringList>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>

namespace ErrorHooks {

namespace {
bool g_framework = false;
bool g_platform = false;
constexpr int kMaxFrames = 64;

// "binary(symbol+0x1f) [0x...]" with the symbol demangled.
QString demangleFrame(const char *frame) {
    QString line = QString::fromLocal8Bit(frame);
    const int open = line.indexOf(QLatin1Char('('));
    const int plus = line.indexOf(QLatin1Char('+'), open + 1);
    // A frame such as "app(+0x1f)" has no symbol, and one without a parenthesis or plus has
    // nothing to cut out; both stay as they are.
    if (open < 0 || plus <= open + 1) return line;
    // For "app(_Z3foov+0x1f)", open is 3 and plus is 11, so "_Z3foov" is cut out and becomes
    // "foo()".
    const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        line = line.left(open + 1) + QString::fromLocal8Bit(demangled) + line.mid(plus);
    }
    // The demangler allocates its result with malloc, so it must be freed here; a null from a
    // failed demangling is harmless.
    std::free(demangled);
    return line;
}

void logError(const char *hook, const QString &message, const QString &stackTrace) {
    qWarning().noquote() << hook << message << "\n" << stackTrace;
}

// Drops the filtered error after a debug line; true when dropped.
bool dropFiltered(const char *hook, const QString &message) {
    if (!ToastUtils::isFilteredError(message)) return false;
    qDebug().noquote() << hook << "dropped a filtered error:" << message;
    return true;
}
} // namespace

QString captureStackTrace() {
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    if (count <= 1) return QStringLiteral("(no stack trace)");
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols) return QStringLiteral("(no stack trace)");
    QStringList lines;
    // Frame 0 is this function itself, so the loop starts at 1 and numbers the callers from #0; 64
    // captured frames give 63 lines.
    for (int i = 1; i < count; ++i) lines << QStringLiteral("#%1 %2").arg(i - 1).arg(demangleFrame(symbols[i]));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void asyncHook(const QString &message, const QString &stackTrace) {
    if (dropFiltered("Uncaught asynchronous error:", message)) return;
    logError("Uncaught asynchronous error:", message, stackTrace);
    if (ToastUtils::isMounted()) ToastUtils::showError(QStringLiteral("Application error: ") + message);
}

void frameworkHook(const QString &message, const QString &stackTrace) {
    if (dropFiltered("Framework error:", message)) return;
    logError("Framework error:", message, stackTrace);
}

bool platformHook(const QString &message, const QString &stackTrace) {
    if (dropFiltered("Platform error:", message)) return true;
    logError("Platform error:", message, stackTrace);
    return true;
}

void installAsyncHook() {
    setUncaughtErrorHandler([](const QString &message) { asyncHook(message, captureStackTrace()); });
}

void installFrameworkHook() { g_framework = true; }
void installPlatformHook() {
    g_platform = true;
    // What the desktop reports on its own (a reveal, the keyring, the camera) is something
    // the user asked for and would otherwise never see fail: logged once and shown.
    PlatformErrors::setHandler([](const QString &where, const QString &message) {
        const QString text = where.isEmpty() ? message : where + QStringLiteral(": ") + message;
        // Filtered text goes to the hook without a trace, which spares the capture; the return
        // also keeps it from the toast.
        if (ToastUtils::isFilteredError(text)) {
            platformHook(text, QString());
            return;
        }
        platformHook(text, captureStackTrace());
        if (ToastUtils::isMounted())
            ToastUtils::showError(L("系统操作失败：", "System operation failed: ") + redactSecrets(message));
    });
}
bool frameworkHookInstalled() { return g_framework; }
bool platformHookInstalled() { return g_platform; }

bool guardEventDelivery(const std::function<bool()> &deliver) {
    if (!g_framework) return deliver();
    try {
        return deliver();
    } catch (...) {
        // The trace is that of the catch, as unwinding has already left the throwing frames.
        frameworkHook(describeException(std::current_exception()), captureStackTrace());
        return false;
    }
}

void reportPlatformError(const QString &where, std::exception_ptr error) {
    const QString message = describeException(error);
    const QString text = where.isEmpty() ? message : where + QStringLiteral(": ") + message;
    // Before the hook is installed the failure is still logged, never lost.
    platformHook(text, captureStackTrace());
}

} // namespace ErrorHooks
