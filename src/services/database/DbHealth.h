#pragma once
// The start's look at the database file before anything opens it (database/kovra_chat.db):
// whether SQLite can read it and its quick check finds it whole, on a read-only connection of
// its own that writes nothing into the file or its WAL; and keeping a damaged file aside, so
// that the application can start with an empty one (from which a backup can be restored).

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace DbHealth {

// How far a check reads: the file's first pages and its schema (a file of random bytes, one cut
// short), or every page besides (PRAGMA quick_check, about 0.2 s for 100 MB read from the
// cache, seconds from a cold disk).
enum class Depth { Readable, Whole };

// The largest file whose whole check the start waits for; a larger one is checked whole after
// the root is up (AppStartup).
inline constexpr qint64 kWholeAtStartBytes = 16LL * 1024 * 1024;
// For tests: another bound; a negative one restores kWholeAtStartBytes.
void setWholeAtStartBytesForTests(qint64 bytes);
qint64 wholeAtStartBytes();

struct Finding {
    // SQLite cannot read the file as a database, its quick check found damage, or it lacks a
    // table that opening it does not make again (missingTables).
    bool damaged = false;
    // Those tables (DbSchema::tablesNotMadeOnOpen for the file's version) that the file lacks.
    QStringList missingTables;
    // SQLite's words (or the check's first findings), for the log only.
    QString detail;
};

// Checks the file at `path`; a missing file is whole (a new one is made), and so is a file
// whose only missing tables are made again by its open (an empty file, an older version's). At
// both depths the schema is read for the tables. A failure that says
// nothing about the file itself (it cannot be opened at all, it is busy) is not damage: the
// regular open reports it. With `removeOwnSideFiles` the -wal and -shm files that the check
// itself made are removed again, so that a file found damaged is left exactly as it was: only
// while nothing else has the file open (at start, before the database is used). Never throws;
// runs on any thread.
Finding check(const QString &path, Depth depth = Depth::Whole, bool removeOwnSideFiles = true);

// Renames the file and its -wal and -shm (those present) beside it to
// "<name>.damaged-<yyyyMMdd-HHmmss>" (plus "-wal", "-shm"), with "-2", "-3", ... after the time
// when that name is taken; nothing is deleted or copied. Returns the file's new path. Throws
// std::runtime_error when a rename fails, after putting back the files renamed before it.
QString keepAside(const QString &path, const QDateTime &when);

} // namespace DbHealth
