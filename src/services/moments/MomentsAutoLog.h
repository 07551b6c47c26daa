#pragma once
// The log of the scheduled moments generation: time-stamped lines ("yyyy-MM-dd HH:mm:ss",
// two spaces, the message), kept in memory, at most 500, and mirrored to
// <documents>/logs/moments_auto_log.json (a JSON array of the lines, oldest first), rewritten
// whole and atomically after every change. The file is loaded once per process, at the first
// use that knows the documents folder (lines logged before it are kept after the file's).
// Nothing here reports a failure: an unreadable file counts as empty, a failed write
// leaves the previous file, and without the documents folder (the path utility not
// initialised) the lines stay in memory. Messages are redacted of every secret.

#include <QString>
#include <QStringList>

class MomentsAutoLog {
public:
    MomentsAutoLog() = delete;
    static constexpr int kMaxLines = 500;
    static constexpr int kShownLines = 100;

    // Appends a line (an empty message is ignored) and saves.
    static void log(const QString &message);
    // The newest 100 lines (all when fewer), oldest first.
    static QStringList latest();
    // Empties the log and saves the empty file.
    static void clear();

    // <documents>/logs/moments_auto_log.json; throws when the path utility is not initialised.
    static QString logFilePath();
    // Forgets the lines and the loaded flag, as in a new process.
    static void resetForTests();
};
