/*
 * Does the folder work shared by the media caches: creating, listing, ageing, trimming to a size,
 * counting and clearing. ensureSize(), stats() and clear() start from list(), so they agree on
 * which files belong to the cache. Failures are handled in two ways: ensure(), list() and stats()
 * throw, while ensureSize() and clear() log and carry on, so that housekeeping does not stop the
 * caller's work.
 */
#include "services/media/MediaCacheFolder.h"

#include "platform/Clock.h"
#include "utils/files/PathUtils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
constexpr double kMiB = 1024.0 * 1024.0;

} // namespace

QString MediaCacheFolder::ensure(const QString &name) {
    const QString path = QDir(PathUtils::documentsPath()).filePath(name);
    const QFileInfo info(path);
    if (info.isDir()) return path;
    // Something that exists here without being a folder, such as a plain file, is refused and not
    // replaced.
    if (info.exists() || !QDir().mkpath(path))
        throw std::runtime_error(("Cannot create the cache folder " + path).toStdString());
    return path;
}

QList<MediaCacheFolder::Entry> MediaCacheFolder::list(const QString &folder) {
    const QDir dir(folder);
    // Checked first because QDir returns an empty list for a folder it cannot read, which would
    // pass for an empty cache.
    if (!QFileInfo(folder).isDir() || !dir.isReadable())
        throw std::runtime_error(("Cannot list " + folder).toStdString());
    QList<Entry> entries;
    // Hidden and system files are included so that they count towards the size and can be deleted;
    // symbolic links are left out.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    entries.reserve(files.size());
    for (const QFileInfo &f : files) entries.append({f.absoluteFilePath(), f.size(), f.lastModified()});
    return entries;
}

qint64 MediaCacheFolder::ageDays(const QDateTime &modified, qint64 nowMs) {
    const qint64 ms = nowMs - modified.toMSecsSinceEpoch();
    // Integer division drops the started day: 47 hours give 1, 48 hours give 2.
    return ms <= 0 ? 0 : ms / kDayMs;
}

void MediaCacheFolder::ensureSize(const QString &folder, qint64 limit, const QString &who) {
    try {
        QList<Entry> entries = list(folder);
        qint64 total = 0;
        for (const Entry &e : std::as_const(entries)) total += e.size;
        qDebug().noquote() << who << "- cache size" << total << "of" << limit;
        if (total <= limit) return;
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.modified < b.modified; });
        // Goes from oldest to newest and stops as soon as the total fits. With a limit of 100 and
        // sizes 60, 30 and 40, the total of 130 drops to 70 after the first file, and the other
        // two stay.
        for (const Entry &e : std::as_const(entries)) {
            if (total <= limit) break;
            if (QFile::remove(e.path)) {
                total -= e.size;
                qDebug().noquote() << who << "- evicted" << QFileInfo(e.path).fileName();
            } else {
                qWarning().noquote() << who << "- cannot delete" << e.path;
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << who << "- keeping the size limit failed:" << e.what();
    }
}

Json MediaCacheFolder::stats(const QString &folder, qint64 limit, int expiryDays) {
    const QList<Entry> entries = list(folder);
    const qint64 now = Clock::nowMillis();
    qint64 total = 0;
    int expired = 0;
    for (const Entry &e : entries) {
        total += e.size;
        // Compares completed days strictly: with an expiry of 30, a file aged 30 days and 23 hours
        // does not count yet, one aged 31 days does.
        if (expiryDays >= 0 && ageDays(e.modified, now) > expiryDays) ++expired;
    }
    Json map = Json::object();
    map["fileCount"] = entries.size();
    map["totalSize"] = total;
    // Sizes in MB are texts, here with two decimals: 1572864 bytes give "1.50".
    map["totalSizeMB"] = fromQString(QString::number(double(total) / kMiB, 'f', 2));
    map["expiredCount"] = expired;
    map["maxCacheSizeMB"] = fromQString(QString::number(double(limit) / kMiB, 'f', 0));
    return map;
}

// Has the same keys and value kinds as stats(), so a reader needs no special case for a failed
// listing.
Json MediaCacheFolder::emptyStats(qint64 limit) {
    Json map = Json::object();
    map["fileCount"] = 0;
    map["totalSize"] = 0;
    map["totalSizeMB"] = "0.00";
    map["expiredCount"] = 0;
    map["maxCacheSizeMB"] = fromQString(QString::number(double(limit) / kMiB, 'f', 0));
    return map;
}

int MediaCacheFolder::clear(const QString &folder, int expiryDays, const QString &who) {
    QList<Entry> entries;
    try {
        entries = list(folder);
    } catch (const std::exception &e) {
        qWarning().noquote() << who << "- clearing failed:" << e.what();
        return 0;
    }
    const qint64 now = Clock::nowMillis();
    int deleted = 0;
    for (const Entry &e : std::as_const(entries)) {
        // The exact opposite of the test in stats(), so the files deleted are those it counts as
        // expired. A negative expiry skips the test and lets every listed file through.
        if (expiryDays >= 0 && ageDays(e.modified, now) <= expiryDays) continue;
        if (QFile::remove(e.path)) ++deleted;
        else qWarning().noquote() << who << "- cannot delete" << e.path;
    }
    qDebug().noquote() << who << "- deleted" << deleted << "files";
    return deleted;
}
