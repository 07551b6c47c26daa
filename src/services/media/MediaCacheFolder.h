#pragma once
// One file cache folder directly under the documents folder ("image_cache", "video_cache"):
// only its plain files belong to it (sub-folders and what they hold are never counted,
// expired or deleted). Ages are whole days from a file's modification time to the clock's
// now; a time in the future is age 0. Nothing is kept in memory: every call lists afresh.

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>

class MediaCacheFolder {
public:
    struct Entry {
        QString path;
        qint64 size = 0;
        QDateTime modified;
    };

    // documents/<name>, created with its parents when missing. Throws std::runtime_error
    // when the documents folder is unknown or the folder cannot be made (a plain file there).
    static QString ensure(const QString &name);
    // The plain files directly inside; throws when the folder cannot be listed.
    static QList<Entry> list(const QString &folder);
    // Completed days between the modification time and now (milliseconds since the epoch).
    static qint64 ageDays(const QDateTime &modified, qint64 nowMs);

    // Deletes the least recently modified files until the total is at most the limit. A file
    // that cannot be deleted keeps its length in the total; any other failure ends the step.
    // Everything is logged under `who`, nothing thrown.
    static void ensureSize(const QString &folder, qint64 limit, const QString &who);
    // {fileCount, totalSize, totalSizeMB, expiredCount, maxCacheSizeMB}. Expiry in days; a
    // negative expiry counts nothing as expired. Throws when the folder cannot be listed.
    static Json stats(const QString &folder, qint64 limit, int expiryDays);
    // The map of a cache that cannot be read.
    static Json emptyStats(qint64 limit);
    // Deletes every plain file older than `expiryDays` (all of them for a negative value);
    // the number deleted. Failed deletions are logged and skipped.
    static int clear(const QString &folder, int expiryDays, const QString &who);
};
