/*
 * Stores pictures under content-derived names in one folder and reports on or clears that folder.
 * cacheImage() trims the folder, hashes the source to find its target name, and copies only when
 * that name is not taken. Listing, ageing and deleting are left to MediaCacheFolder; this class
 * adds the limits from the preferences and turns exceptions into logged fallback results.
 * cacheFileName() is the exception and throws to its caller.
 */
#include "services/media/ImageCacheService.h"

#include "platform/Preferences.h"
#include "services/media/MediaCacheFolder.h"
#include "services/storage/StorageFiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace {

const QString kFolder = QStringLiteral("image_cache");
const QString kMaxKey = QStringLiteral("image_cache_max_size");
const QString kExpiryKey = QStringLiteral("image_cache_expiry_days");
const QString kWho = QStringLiteral("ImageCacheService");

} // namespace

qint64 ImageCacheService::maxCacheSize() { return Preferences::instance().getInt(kMaxKey, kDefaultMaxCacheSize); }

int ImageCacheService::expiryDays() { return int(Preferences::instance().getInt(kExpiryKey, kDefaultExpiryDays)); }

// Both slash kinds end a folder name, so a dot in a folder is ignored: "/a.b/photo" gives ".jpg",
// "C:\pics\Photo.PNG" gives ".png", and ".hidden" with its dot at index 0 gives ".jpg".
QString ImageCacheService::extensionOf(const QString &sourcePath) {
    const qsizetype cut = std::max(sourcePath.lastIndexOf(QLatin1Char('/')), sourcePath.lastIndexOf(QLatin1Char('\\')));
    const QString segment = sourcePath.mid(cut + 1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QStringLiteral(".jpg");
    return segment.mid(dot).toLower();
}

// The extension is part of the name, so the same bytes saved as .png and as .jpg make two cache
// files.
QString ImageCacheService::cacheFileName(const QString &sourcePath) {
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot read " + sourcePath + ": " + file.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // In blocks: a large picture is never held whole.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        throw std::runtime_error(("Cannot read " + sourcePath + ": " + file.errorString()).toStdString());
    return QString::fromLatin1(hash.result().toHex()) + extensionOf(sourcePath);
}

QCoro::Task<std::optional<QString>> ImageCacheService::cacheImage(QString sourcePath) {
    try {
        const QString folder = MediaCacheFolder::ensure(kFolder);
        // Must run before the check for an existing copy: trimming afterwards could delete the
        // very file whose path is returned. The new copy is not counted yet, so the folder can
        // exceed the limit until the next call.
        MediaCacheFolder::ensureSize(folder, maxCacheSize(), kWho);
        const QFileInfo source(sourcePath);
        if (!source.isFile()) {
            qDebug().noquote() << kWho << "- no picture at" << sourcePath;
            co_return std::nullopt;
        }
        const QString target = QDir(folder).filePath(cacheFileName(sourcePath));
        // An equal name means equal bytes, so nothing is written. The modification time is not
        // renewed either, so reuse does not protect a copy from eviction.
        if (QFileInfo::exists(target)) co_return target;
        StorageFiles::copyAtomically(sourcePath, target);
        co_return target;
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- caching the picture failed:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<qint64> ImageCacheService::getMaxCacheSize() { co_return maxCacheSize(); }

QCoro::Task<> ImageCacheService::setMaxCacheSize(qint64 bytes) {
    Preferences::instance().setInt(kMaxKey, bytes);
    co_return;
}

QCoro::Task<int> ImageCacheService::getCacheExpiryDays() { co_return expiryDays(); }

QCoro::Task<> ImageCacheService::setCacheExpiryDays(int days) {
    Preferences::instance().setInt(kExpiryKey, days);
    co_return;
}

QCoro::Task<Json> ImageCacheService::getCacheStats() {
    try {
        const QString folder = MediaCacheFolder::ensure(kFolder);
        const int days = expiryDays();
        // The "never" value of 3650 becomes -1, which stats() takes as "count nothing as expired".
        co_return MediaCacheFolder::stats(folder, maxCacheSize(), days == kNeverExpires ? -1 : days);
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- reading the statistics failed:" << e.what();
    }
    // Uses the built-in default and not the stored limit, because reading the preferences may be
    // what failed.
    co_return MediaCacheFolder::emptyStats(kDefaultMaxCacheSize);
}

QCoro::Task<int> ImageCacheService::clearAllCache() {
    try {
        co_return MediaCacheFolder::clear(MediaCacheFolder::ensure(kFolder), -1, kWho);
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- clearing failed:" << e.what();
    }
    co_return 0;
}

QCoro::Task<int> ImageCacheService::clearExpiredCache() {
    try {
        const int days = expiryDays();
        // Must return here rather than pass -1 on as getCacheStats() does: for clear() a negative
        // expiry means "delete everything".
        if (days == kNeverExpires) co_return 0;
        // A negative stored value is raised to 0 for the same reason; files less than one full day
        // old then stay.
        co_return MediaCacheFolder::clear(MediaCacheFolder::ensure(kFolder), std::max(0, days), kWho);
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- clearing failed:" << e.what();
    }
    co_return 0;
}
