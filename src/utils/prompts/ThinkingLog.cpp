/*
 * Keeps text lines in one list, created on first use, which the methods reach through lines() and
 * log() fills with redacted text.
 */
#include "ThinkingLog.h"

#include "core/Redact.h"

namespace {
QStringList &lines() {
    static QStringList list;
    return list;
}
} // namespace

void ThinkingLog::log(const QString &line) {
    if (line.isEmpty()) return;
    lines().append(redactSecrets(line));
}

void ThinkingLog::clear() { lines().clear(); }

QStringList ThinkingLog::logs() { return lines(); }

QString ThinkingLog::getLogsAsString() { return lines().join(QLatin1Char('\n')); }
