/*
 * Downloads videos into one cache folder under names derived from their address, and answers
 * whether a usable copy exists. getCachedVideoPath() looks up a copy by way of isCached(), which
 * also drops stale ones; downloadAndCacheVideo() fetches anew each time unless the same address is
 * already being fetched. Downloads under way sit in a process-wide map, so callers asking for one
 * address share a single VideoDownload and its result. The map has no lock, so these calls belong
 * on one thread.
 */
#include "services/media/VideoCacheService.h"

#include "platform/Clock.h"
#include "services/media/MediaCacheFolder.h"
#include "services/media/VideoDownload.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <map>

namespace {

const QString kFolder = QStringLiteral("video_cache");
const QString kWho = QStringLiteral("VideoCacheService");
constexpr int kHeaderTimeoutMs = 30000;
constexpr int kIdleTimeoutMs = 300000;

// Process-wide settings reached through limits(); a download gets its own copy of them when it is
// created, so later changes do not affect it.
struct Limits {
    int headerTimeoutMs = kHeaderTimeoutMs;
    int idleTimeoutMs = kIdleTimeoutMs;
    qint64 maxBytes = VideoCacheService::kMaxCacheSize;
};
Limits &limits() {
    static Limits l;
    return l;
}

// The downloads in flight, by address.
std::map<QString, QPointer<VideoDownload>> &inFlight() {
    static std::map<QString, QPointer<VideoDownload>> m;
    return m;
}

// Gives nullopt when the download object is destroyed before its result is read; the QPointer
// turns null then, hence the second check after the suspension. isFinished() is asked first
// because a signal already sent would not come again.
QCoro::Task<std::optional<QString>> waitFor(QPointer<VideoDownload> download) {
    if (download && !download->isFinished()) co_await qCoro(download.data(), &VideoDownload::finished);
    if (!download) co_return std::nullopt;
    co_return download->result();
}

} // namespace

void VideoCacheService::setLimitsForTests(int headerTimeoutMs, int idleTimeoutMs, qint64 maxBytes) {
    // Each value falls back by itself: zero or less restores that default and leaves the other two
    // as given.
    limits().headerTimeoutMs = headerTimeoutMs > 0 ? headerTimeoutMs : kHeaderTimeoutMs;
    limits().idleTimeoutMs = idleTimeoutMs > 0 ? idleTimeoutMs : kIdleTimeoutMs;
    limits().maxBytes = maxBytes > 0 ? maxBytes : kMaxCacheSize;
}

// The digest covers the whole address with its query, while the extension comes from the path
// alone. "/a/Clip.WEBM?x=1" and the same with "x=2" make two files, both ending in ".webm".
QString VideoCacheService::cacheFileName(const QString &videoUrl) {
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(videoUrl.toUtf8(), QCryptographicHash::Md5).toHex());
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,8}$"));
    const QString path = QUrl(videoUrl).path();
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? segment.mid(dot + 1).toLower() : QString();
    // Only one to eight letters or digits pass as an extension, which keeps odd characters out of
    // the file name; "clip.a-b" or a path without a dot ends in ".mp4".
    return digest + QLatin1Char('.') + (plain.match(ext).hasMatch() ? ext : QStringLiteral("mp4"));
}

// Creates the cache folder when it is missing and throws when that fails, so callers wrap it in a
// try block.
QString VideoCacheService::cacheFilePath(const QString &videoUrl) {
    return QDir(MediaCacheFolder::ensure(kFolder)).filePath(cacheFileName(videoUrl));
}

// Not a mere query: an empty or expired copy is deleted on the way. The answer is false even when
// that deletion fails.
QCoro::Task<bool> VideoCacheService::isCached(QString videoUrl) {
    try {
        const QString path = cacheFilePath(videoUrl);
        const QFileInfo info(path);
        if (!info.isFile()) co_return false;
        if (info.size() == 0 || MediaCacheFolder::ageDays(info.lastModified(), Clock::nowMillis()) > kExpiryDays) {
            if (!QFile::remove(path)) qWarning().noquote() << kWho << "- cannot delete" << path;
            else qDebug().noquote() << kWho << "- dropped an empty or old copy" << info.fileName();
            co_return false;
        }
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- checking the cache failed:" << e.what();
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> VideoCacheService::getCachedVideoPath(QString videoUrl) {
    if (!co_await isCached(videoUrl)) co_return std::nullopt;
    try {
        co_return cacheFilePath(videoUrl);
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- checking the cache failed:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> VideoCacheService::downloadAndCacheVideo(QString videoUrl) {
    // No suspension may come between this lookup and the insertion below; otherwise two callers
    // could both find nothing and write to the same target path. A finished entry is passed over
    // and a new download started.
    if (auto it = inFlight().find(videoUrl); it != inFlight().end() && it->second && !it->second->isFinished())
        co_return co_await waitFor(it->second);
    QPointer<VideoDownload> download;
    try {
        const QString folder = MediaCacheFolder::ensure(kFolder);
        MediaCacheFolder::ensureSize(folder, limits().maxBytes, kWho);
        const QString path = QDir(folder).filePath(cacheFileName(videoUrl));
        // An earlier copy is removed even if still usable, so callers wanting to reuse one ask
        // getCachedVideoPath() first. It goes only after ensureSize(), which may already have
        // evicted it.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            qWarning().noquote() << kWho << "- cannot delete the earlier copy" << path;
            co_return std::nullopt;
        }
        VideoDownload::Limits l{limits().maxBytes, limits().headerTimeoutMs, limits().idleTimeoutMs};
        download = new VideoDownload(videoUrl, path, l);
        inFlight()[videoUrl] = download;
        download->start();
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- download failed:" << e.what();
        co_return std::nullopt;
    }
    const std::optional<QString> result = co_await waitFor(download);
    // Once this download has finished, another call may have put a newer one under the same
    // address before this line runs. The comparison keeps that newer entry in the map.
    if (auto it = inFlight().find(videoUrl); it != inFlight().end() && it->second == download) inFlight().erase(it);
    // Deferred deletion, because this may run inside the download's own finished signal and other
    // waiters may still have to read result().
    if (download) download->deleteLater();
    if (result) qDebug().noquote() << kWho << "- cached" << QFileInfo(*result).fileName();
    co_return result;
}

QCoro::Task<Json> VideoCacheService::getCacheStats() {
    try {
        // Reports against the fixed limit, so values set through setLimitsForTests() do not show
        // here.
        co_return MediaCacheFolder::stats(MediaCacheFolder::ensure(kFolder), kMaxCacheSize, kExpiryDays);
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- reading the statistics failed:" << e.what();
    }
    co_return MediaCacheFolder::emptyStats(kMaxCacheSize);
}

QCoro::Task<int> VideoCacheService::clearAllCache() {
    try {
        // The -1 switches off the age test, so fresh copies are deleted too.
        co_return MediaCacheFolder::clear(MediaCacheFolder::ensure(kFolder), -1, kWho);
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- clearing failed:" << e.what();
    }
    co_return 0;
}

QCoro::Task<int> VideoCacheService::clearExpiredCache() {
    try {
        // Uses the same age limit as isCached(), so an old copy goes whichever of the two meets it
        // first. Empty files within that age stay until isCached() is asked about them.
        co_return MediaCacheFolder::clear(MediaCacheFolder::ensure(kFolder), kExpiryDays, kWho);
    } catch (const std::exception &e) {
        qWarning().noquote() << kWho << "- clearing failed:" << e.what();
    }
    co_return 0;
}
