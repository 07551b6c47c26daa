/*
 * Fetches pictures over the network and hands each to everybody waiting for it, with one pending
 * entry per address. load() answers from the memory cache or joins an entry, start() opens the
 * reply and wires its signals, and finish() removes the entry and answers its waiters. A good body
 * first passes through decodeLater() on the thread pool. The handlers find their entry by address
 * again, since an earlier signal may have ended it.
 */
#include "widgets/images/ImageLoader.h"

#include "core/FireAndForget.h"
#include "services/http/HttpClient.h"
#include "utils/files/PathUtils.h"
#include "widgets/images/ImageCache.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

// Never deleted, so no network object is torn down during static destruction.
ImageLoader &ImageLoader::instance() {
    static ImageLoader *loader = new ImageLoader();
    return *loader;
}

bool ImageLoader::isFetchable(const QString &url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && Http::isAllowedUrl(parsed);
}

QImage ImageLoader::cached(const QString &url) const { return ImageCache::find(ImageCache::urlKey(url)); }

void ImageLoader::setLimitsForTests(int timeoutMs, qint64 maxBytes) {
    // Zero or a negative value restores the default.
    m_timeoutMs = timeoutMs > 0 ? timeoutMs : kTimeoutMs;
    m_maxBytes = maxBytes > 0 ? maxBytes : kMaxBytes;
}

QString ImageLoader::diskCachePath() {
    try {
        return PathUtils::cachePath() + QStringLiteral("/image_web_cache");
    } catch (const std::exception &) {
        return QString();
    }
}

QNetworkAccessManager *ImageLoader::manager() {
    if (m_manager) return m_manager;
    m_manager = new QNetworkAccessManager(this);
    const QString folder = diskCachePath();
    if (folder.isEmpty()) {
        qWarning().noquote() << "ImageLoader - the temporary folder is unknown; pictures are not kept on disk";
        return m_manager;
    }
    auto *cache = new QNetworkDiskCache(m_manager);
    cache->setCacheDirectory(folder);
    cache->setMaximumCacheSize(kDiskCacheBytes);
    m_manager->setCache(cache);
    return m_manager;
}

void ImageLoader::resetNetworkForTests() {
    std::vector<QString> urls;
    // The addresses are copied first because finish() erases from the map being walked.
    for (const auto &entry : m_pending) urls.push_back(entry.first);
    for (const QString &url : urls) finish(url, QImage());
    delete m_manager;
    m_manager = nullptr;
}

void ImageLoader::load(const QString &url, QObject *context, Done done, Progress progress) {
    const QImage hit = cached(url);
    if (!hit.isNull() || !isFetchable(url)) {
        QPointer<QObject> guard(context);
        // Cached and refused addresses are answered on a later event loop turn, so done never runs
        // inside load(). A null or destroyed context gets no answer.
        QTimer::singleShot(0, this, [guard, done = std::move(done), hit] {
            if (guard) done(hit);
        });
        return;
    }
    auto it = m_pending.find(url);
    if (it == m_pending.end()) {
        // The waiter is stored before start(), which adds the reply and timer to this same entry.
        m_pending[url].waiters.push_back({context, std::move(done), std::move(progress)});
        start(url);
        return;
    }
    it->second.waiters.push_back({context, std::move(done), std::move(progress)});
}

void ImageLoader::start(const QString &url) {
    QNetworkRequest request{QUrl(url)};
    // With this policy the reply holds at each redirect until redirectAllowed is emitted, so every
    // hop passes the address check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply *reply = manager()->get(request);
    Pending &pending = m_pending[url];
    pending.reply = reply;
    // Limits the whole download, whereas the transfer timeout only ends one where no bytes move.
    // As a child of the reply it is deleted with it.
    pending.timer = new QTimer(reply);
    pending.timer->setSingleShot(true);
    connect(pending.timer, &QTimer::timeout, this, [this, url] {
        qWarning().noquote() << "Image load timed out:" << url;
        finish(url, QImage());
    });
    pending.timer->start(m_timeoutMs);

    connect(reply, &QNetworkReply::redirected, this, [this, url](const QUrl &to) {
        if (!Http::isAllowedUrl(to)) {
            finish(url, QImage());
            return;
        }
        if (auto it = m_pending.find(url); it != m_pending.end() && it->second.reply)
            emit it->second.reply->redirectAllowed();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, url] {
        auto it = m_pending.find(url);
        if (it == m_pending.end() || !it->second.reply) return;
        Pending &p = it->second;
        p.body += p.reply->readAll();
        // Checked per chunk, since a server may declare no length. finish() erases the entry, so
        // neither p nor it may be used afterwards.
        if (p.body.size() > m_maxBytes) {
            qWarning().noquote() << "Image larger than the limit:" << url;
            finish(url, QImage());
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, url](qint64 received, qint64 total) {
        auto it = m_pending.find(url);
        if (it == m_pending.end()) return;
        // A declared length over the limit ends the load early; an unknown one is -1 and passes.
        // Waiters are told -1 for unknown.
        if (total > m_maxBytes) {
            finish(url, QImage());
            return;
        }
        for (const Waiter &w : it->second.waiters) {
            if (w.context && w.progress) w.progress(received, total > 0 ? total : -1);
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, url] {
        auto it = m_pending.find(url);
        if (it == m_pending.end() || !it->second.reply) return;
        Pending &p = it->second;
        const int status = p.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (p.reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299) {
            p.body += p.reply->readAll();
            if (!p.body.isEmpty() && p.body.size() <= m_maxBytes) {
                // Decoded off the event loop: a large picture costs the window no frame. Views
                // asking meanwhile wait with the others.
                p.timer->stop();
                // The entry stays in the map with its body moved out, and the stopped timer cannot
                // end the load during decoding.
                fireAndForget(decodeLater(this, url, std::exchange(p.body, {}), status));
                return;
            }
        }
        qDebug().noquote() << "Image load failed:" << url << "status" << status;
        finish(url, QImage());
    });
}

QCoro::Task<> ImageLoader::decodeLater(QPointer<ImageLoader> self, QString url, QByteArray body, int status) {
    const QImage image = co_await QtConcurrent::run([body] { return ImageCache::decode(body); });
    // The loader may be gone after the wait. The picture is cached before finish(), so a waiter
    // that asks again from its callback gets a hit.
    if (!self) co_return;
    if (image.isNull()) qDebug().noquote() << "Image load failed:" << url << "status" << status;
    else ImageCache::insert(ImageCache::urlKey(url), image);
    self->finish(url, image);
}

void ImageLoader::finish(const QString &url, const QImage &image) {
    auto it = m_pending.find(url);
    if (it == m_pending.end()) return;
    // The entry leaves the map before callbacks run, so a waiter may call load() for the same
    // address and start afresh.
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    if (pending.reply) {
        // Disconnected first because abort() emits finished, which would come back into the
        // handlers. deleteLater() is needed as this may run inside one of the reply's own signals.
        pending.reply->disconnect(this);
        if (!pending.reply->isFinished()) pending.reply->abort();
        pending.reply->deleteLater();
    }
    for (Waiter &w : pending.waiters) {
        // A null image tells the waiter that the load failed.
        if (w.context) w.done(image);
    }
}
