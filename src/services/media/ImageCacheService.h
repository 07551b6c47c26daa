#pragma once
// Private copies of the pictures attached to chat messages, in documents/image_cache/, each
// named after its content: the SHA-256 of the bytes in lower-case hex plus the source's
// extension in lower case (".jpg" without one). The folder is held under a size limit by
// deleting the least recently modified copies first; a copy that goes is gone for every
// message that refers to it. No state in memory: each call lists the folder and reads the
// preferences afresh.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class ImageCacheService {
public:
    static constexpr qint64 kDefaultMaxCacheSize = 200LL * 1024 * 1024;
    static constexpr int kDefaultExpiryDays = 30;
    // The expiry value that means "never".
    static constexpr int kNeverExpires = 3650;

    // Keeps the size limit on the copies already there, then copies the picture unless an
    // identical copy exists (left untouched). The cache file's full path; none when the
    // source is missing or anything fails (logged). The copy is atomic: a cut write leaves
    // nothing under the content name.
    static QCoro::Task<std::optional<QString>> cacheImage(QString sourcePath);

    // `image_cache_max_size` in bytes; a value of another kind counts as absent.
    static QCoro::Task<qint64> getMaxCacheSize();
    static QCoro::Task<> setMaxCacheSize(qint64 bytes);
    // `image_cache_expiry_days`; 3650 means nothing expires.
    static QCoro::Task<int> getCacheExpiryDays();
    static QCoro::Task<> setCacheExpiryDays(int days);

    // {fileCount, totalSize, totalSizeMB, expiredCount, maxCacheSizeMB}; a fixed empty map
    // with "200" when the folder cannot be read.
    static QCoro::Task<Json> getCacheStats();
    // The number of files deleted.
    static QCoro::Task<int> clearAllCache();
    static QCoro::Task<int> clearExpiredCache();

    // The content name of a source file ("<sha256>.<ext>"); throws when it cannot be read.
    static QString cacheFileName(const QString &sourcePath);
    // The extension rule: from the last "." of the last path segment, lower-cased; ".jpg"
    // when there is none (a segment that begins with its only dot has none).
    static QString extensionOf(const QString &sourcePath);

private:
    static qint64 maxCacheSize();
    static int expiryDays();
};
