/*
 * Passes Qt log messages through redaction first, then to the optional capture function, and
 * finally to the previously installed handler or, when there is none, to standard error. The
 * capture function and the previous handler are process-wide state set by the two public
 * functions.
 */
#include "core/LogHandler.h"

#include "core/Redact.h"

#include <QtGlobal>
#include <cstdio>

namespace {

QtMessageHandler g_previous = nullptr;

// A function-local static is built on first use, so a message logged during static initialization
// still finds a constructed slot.
std::function<void(const QString &)> &captureSlot() {
    static std::function<void(const QString &)> capture;
    return capture;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    const QString redacted = redactSecrets(message);
    const QString line = qFormatLogMessage(type, context, redacted);
    // The capture gets the fully formatted line, while an earlier handler below gets the
    // unformatted text and can apply its own pattern.
    if (auto &capture = captureSlot()) capture(line);
    if (g_previous) {
        // A handler installed before ours (the test framework's) gets the redacted text.
        g_previous(type, context, redacted);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    if (type == QtFatalMsg) std::abort();
}

} // namespace

void installLogHandler() {
    const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    // A repeated install gets handleMessage itself back; storing that would make the handler call
    // itself without end.
    if (previous != handleMessage) g_previous = previous;
}

void setLogCapture(std::function<void(const QString &line)> capture) { captureSlot() = std::move(capture); }
