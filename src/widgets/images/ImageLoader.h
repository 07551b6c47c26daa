#pragma once
// The one loader of network pictures (avatars, picture chips, message images, background
// pictures): http and https only, a time-out, a size cap, one request per address in flight
// however many views wait for it, and decoded pictures kept in the shared image cache. Its
// requests go through an access manager of its own with a disk cache (100 MB under the
// private temporary root, read with PreferCache), so a picture fetched once paints from disk
// later, and no provider request of the shared HTTP layer ever touches that disk cache.
// Pictures are decoded on a worker thread, never on the event loop.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class ImageLoader : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage &image)>;               // null image: failed
    using Progress = std::function<void(qint64 received, qint64 total)>; // total -1: unknown

    static ImageLoader &instance();

    static constexpr qint64 kMaxBytes = 20LL * 1024 * 1024;
    static constexpr int kTimeoutMs = 30000;
    static constexpr qint64 kDiskCacheBytes = 100LL * 1024 * 1024;

    // The disk cache's folder: <temporary root>/image_web_cache; empty before the paths are known.
    static QString diskCachePath();

    // True for the addresses that are fetched at all.
    static bool isFetchable(const QString &url);
    // The decoded picture when it is already loaded.
    QImage cached(const QString &url) const;
    // Loads the picture and calls `done` (on a later event-loop pass, also for a cached picture
    // or a refused address) unless `context` is gone by then.
    void load(const QString &url, QObject *context, Done done, Progress progress = {});
    bool isPending(const QString &url) const { return m_pending.count(url) > 0; }

    // Tests shorten the limits; 0 restores the default.
    void setLimitsForTests(int timeoutMs, qint64 maxBytes);
    // Drops the access manager and its disk cache object (a restart: the next request builds
    // them again over the same folder).
    void resetNetworkForTests();

private:
    struct Waiter {
        QPointer<QObject> context;
        Done done;
        Progress progress;
    };
    struct Pending {
        QNetworkReply *reply = nullptr;
        QTimer *timer = nullptr;
        QByteArray body;
        std::vector<Waiter> waiters;
    };
    ImageLoader() = default;
    void finish(const QString &url, const QImage &image);
    static QCoro::Task<> decodeLater(QPointer<ImageLoader> self, QString url, QByteArray body, int status);
    void start(const QString &url);
    QNetworkAccessManager *manager();

    std::map<QString, Pending> m_pending;
    int m_timeoutMs = kTimeoutMs;
    qint64 m_maxBytes = kMaxBytes;
    QNetworkAccessManager *m_manager = nullptr;
};
