/*
 * Streams one web video into a QSaveFile and reports the outcome through a single finished()
 * signal. start() checks the address, opens the file and sends the request; the reply's signals
 * then drive the header check, the chunk writes and the final commit. One timer serves both
 * time-outs, first for the headers and then for gaps between data. Each outcome after start() ends
 * in finish(), failures by way of fail(), and m_finished makes whatever comes later a no-op.
 * Destroying the object early drops the transfer without a signal.
 */
#include "services/media/VideoDownload.h"

#include "services/http/HttpClient.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

VideoDownload::VideoDownload(QString url, QString target, Limits limits, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_target(std::move(target)), m_limits(limits) {
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // A valid status attribute means the headers have arrived, so the same timer then stands for a
    // stalled body rather than a missing answer.
    connect(m_timer, &QTimer::timeout, this, [this] {
        fail(m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                 ? QStringLiteral("no data for %1 ms").arg(m_limits.idleTimeoutMs)
                 : QStringLiteral("no answer within %1 ms").arg(m_limits.headerTimeoutMs));
    });
}

// The reply is disconnected before abort(), because abort() emits finished() at once and would
// call back into a half-destroyed object.
VideoDownload::~VideoDownload() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (m_file) m_file->cancelWriting();
}

void VideoDownload::start() {
    const QUrl url(m_url, QUrl::StrictMode);
    if (!url.isValid() || !Http::isAllowedUrl(url)) {
        // The failure is posted to the event loop, so finished() comes after start() has returned
        // and a caller may connect in between. With this as context, the call is dropped if the
        // object dies first.
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("not an http or https address")); });
        return;
    }
    m_file = std::make_unique<QSaveFile>(m_target);
    // Unbuffered, so a full disk shows up in the write() that hits it and not later at commit.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QString error = m_file->errorString();
        QTimer::singleShot(0, this, [this, error] { fail(QStringLiteral("cannot write: ") + error); });
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Kovra/1.0");
    // The request carries no key, so redirects may leave the origin, never down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // Keeps a network disk cache, if the manager has one, from storing a second copy of the video.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_reply = Http::manager()->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &VideoDownload::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &VideoDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &VideoDownload::onReplyFinished);
    m_timer->start(m_limits.headerTimeoutMs);
}

// Returns on a redirect before touching the timer, so the header time-out covers the whole chain
// of redirects and not each hop.
void VideoDownload::onMetaData() {
    if (!m_reply || m_finished) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    const int code = status.toInt();
    if (code >= 300 && code < 400) return; // followed by the access manager
    m_timer->start(m_limits.idleTimeoutMs);
    if (code != 200) {
        fail(QStringLiteral("HTTP status %1").arg(code));
        return;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        m_expected = length.toLongLong();
        // Refuses an oversized body before any of it is stored. A reply without a length keeps
        // m_expected at -1 and is held to the limit by the running count in onReadyRead().
        if (m_expected > m_limits.maxBytes)
            fail(QStringLiteral("larger than the cache limit (%1 bytes)").arg(m_expected));
    }
}

// Also called by onReplyFinished() to drain what is still buffered, so it must cope with having
// nothing to read.
void VideoDownload::onReadyRead() {
    if (!m_reply || m_finished) return;
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code != 200) return; // a redirect's body, or a refused status about to fail
    m_timer->start(m_limits.idleTimeoutMs);
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(256 * 1024);
        if (chunk.isEmpty()) break;
        m_received += chunk.size();
        if (m_received > m_limits.maxBytes) {
            fail(QStringLiteral("larger than the cache limit"));
            return;
        }
        const char *data = chunk.constData();
        qint64 left = chunk.size();
        // write() may take only part of the chunk, so the rest is offered again until none is
        // left.
        while (left > 0) {
            const qint64 n = m_file->write(data, left);
            if (n <= 0) {
                fail(QStringLiteral("cannot write: ") + m_file->errorString());
                return;
            }
            data += n;
            left -= n;
        }
    }
    if (m_expected > 0) {
        const int permille = int(m_received * 1000 / m_expected);
        // Logs once per tenth: 1234 of 10000 bytes gives permille 123, which logs "12.3%", and the
        // next line comes at 200 or more. The initial -1 divides to 0, so nothing is logged below
        // 10%.
        if (permille / 100 != m_lastPermille / 100) {
            m_lastPermille = permille;
            qDebug().noquote() << "VideoCacheService - download" << QString::number(permille / 10.0, 'f', 1) + "%";
        }
    }
}

void VideoDownload::onReplyFinished() {
    if (!m_reply || m_finished) return;
    // Bytes may still wait in the reply when it finishes; they must be written before the length
    // is compared. This call can itself fail, hence the second m_finished check.
    onReadyRead();
    if (m_finished) return;
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(m_reply->errorString());
        return;
    }
    if (code != 200) {
        fail(QStringLiteral("HTTP status %1").arg(code));
        return;
    }
    // Catches a body that is cut short although the reply reports no error. Without a declared
    // length this check is skipped.
    if (m_expected >= 0 && m_received != m_expected) {
        fail(QStringLiteral("the body ended after %1 of %2 bytes").arg(m_received).arg(m_expected));
        return;
    }
    if (!m_file->commit()) {
        const QString error = m_file->errorString();
        // The error text is copied first because reset() destroys its owner.
        m_file.reset();
        fail(QStringLiteral("cannot write: ") + error);
        return;
    }
    // Dropped before finish(), which cancels any file it still finds.
    m_file.reset();
    finish(m_target);
}

void VideoDownload::fail(const QString &why) {
    if (m_finished) return;
    qWarning().noquote() << "VideoCacheService - download failed:" << why;
    finish(std::nullopt);
}

// The flag is set first so that nothing triggered by the clean-up can enter again. The reply goes
// through deleteLater() because this often runs inside one of its own signals. The result is
// stored before the signal, so a slot can read it at once.
void VideoDownload::finish(std::optional<QString> result) {
    if (m_finished) return;
    m_finished = true;
    m_timer->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        if (!m_reply->isFinished()) m_reply->abort();
        m_reply->deleteLater();
        m_reply.clear();
    }
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    m_result = std::move(result);
    emit finished();
}
