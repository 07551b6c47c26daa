#pragma once
// Downloaded copies of the background videos that roles name by web address, in
// documents/video_cache/, so that a video streams only until a copy exists. A copy is named
// by the MD5 of the whole address plus the extension of the address's path; the folder is
// held under 500 MB (oldest modification first) and a copy older than 7 whole days is no
// longer used. No settings and no state in memory beyond the downloads in flight.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class VideoCacheService {
public:
    static constexpr qint64 kMaxCacheSize = 500LL * 1024 * 1024;
    static constexpr int kExpiryDays = 7;

    // The copy's full path when a usable one exists; none otherwise.
    static QCoro::Task<std::optional<QString>> getCachedVideoPath(QString videoUrl);
    // True for a copy that is neither empty nor older than 7 days; such a copy is deleted.
    static QCoro::Task<bool> isCached(QString videoUrl);
    // Keeps the size limit, deletes any existing copy, then downloads afresh (status 200 and
    // a complete body only; never larger than the limit). The copy's path, or none. A call
    // while a download of the same address runs waits for it and shares its result.
    static QCoro::Task<std::optional<QString>> downloadAndCacheVideo(QString videoUrl);

    // {fileCount, totalSize, totalSizeMB, expiredCount, maxCacheSizeMB "500"}.
    static QCoro::Task<Json> getCacheStats();
    static QCoro::Task<int> clearAllCache();
    static QCoro::Task<int> clearExpiredCache();

    // "<md5 of the address>" + the extension of its path: the last segment's text from its
    // last ".", lower-cased, when that is 1 to 8 of [a-z0-9]; ".mp4" otherwise. Query and
    // fragment never reach the name.
    static QString cacheFileName(const QString &videoUrl);

    // Tests shorten the time-outs and lower the size cap (of a body and of the folder before a
    // download); 0 restores a default.
    static void setLimitsForTests(int headerTimeoutMs, int idleTimeoutMs, qint64 maxBytes);

private:
    static QString cacheFilePath(const QString &videoUrl);
};
