#pragma once
// The reasoning log: plain lines that request building writes for the context views.
// Process-wide, unbounded, cleared at the start of each send. Lines are redacted of
// every configured secret before they are kept.

#include <QString>
#include <QStringList>

class ThinkingLog {
public:
    ThinkingLog() = delete;
    // Appends the line; an empty line is ignored.
    static void log(const QString &line);
    static void clear();
    // A copy of the lines, oldest first; later calls do not change it.
    static QStringList logs();
    // The lines joined with "\n".
    static QString getLogsAsString();
};
