/*
 * Passes a failure to the installed handler, or logs a warning when none is set; the handler lives
 * in a static made on first use.
 */
#include "platform/PlatformErrors.h"

#include <QDebug>

namespace {
PlatformErrors::Handler &handler() {
    static PlatformErrors::Handler h;
    return h;
}
} // namespace

void PlatformErrors::report(const QString &where, const QString &message) {
    if (handler()) {
        handler()(where, message);
        return;
    }
    qWarning().noquote() << "Platform error:" << where + QStringLiteral(": ") + message;
}

void PlatformErrors::setHandler(Handler h) { handler() = std::move(h); }
