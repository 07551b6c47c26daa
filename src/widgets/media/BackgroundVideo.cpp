/*
 * Plays one video at a time through a media player whose frames reach onFrame() and are painted by
 * paintEvent(). A new address runs disposePlayer(), refreshView() and the initializeVideo()
 * coroutine, which makes the player; its loaded status starts the preparation, and the first valid
 * frame sets m_ready. The flags m_ready and m_hasError, with the fallback path, decide which view
 * refreshView() lays over the painted area. m_generation grows with each disposal, so a coroutine
 * that resumes late can tell that its address is gone.
 */
#include "widgets/media/BackgroundVideo.h"

#include "core/FireAndForget.h"
#include "services/media/VideoCacheService.h"
#include "utils/files/PathUtils.h"

#include <QDebug>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QUrl>
#include <QVideoSink>
#include <algorithm>

namespace {

bool isWebAddress(const QString &path) {
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

// The download for next time: its outcome is only logged.
QCoro::Task<> cacheForNextTime(QString url) {
    // The address is taken by value, so the coroutine holds its own copy and can finish after the
    // widget is gone.
    const std::optional<QString> path = co_await VideoCacheService::downloadAndCacheVideo(url);
    if (path) qDebug().noquote() << "BackgroundVideo - cached for next time:" << QFileInfo(*path).fileName();
    else qDebug().noquote() << "BackgroundVideo - caching the web video failed; it streams again next time";
}

} // namespace

BackgroundVideo::BackgroundVideo(const QString &videoPath, const QString &fallbackImagePath, double opacity,
                                 ViewFactory placeholder, ViewFactory errorView, QWidget *parent)
    : QWidget(parent), m_fallbackPath(fallbackImagePath), m_opacity(std::clamp(opacity, 0.0, 1.0)),
      m_placeholder(std::move(placeholder)), m_errorView(std::move(errorView)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sink = new QVideoSink(this);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &BackgroundVideo::onFrame);
    // Needed for an empty address: setVideoPath() then returns early, and the fallback or
    // placeholder would not be shown.
    refreshView();
    setVideoPath(videoPath);
}

BackgroundVideo::~BackgroundVideo() {
    ++m_generation;
    // Released at once: a deferred deletion would outlive an application that is quitting.
    if (m_player) {
        // Disconnected first, so that stopping the player cannot call back into a widget that is
        // being destroyed.
        m_player->disconnect(this);
        m_player->stop();
        m_player->setVideoSink(nullptr);
        delete m_player.data();
    }
}

void BackgroundVideo::setVideoPath(const QString &videoPath) {
    if (videoPath == m_videoPath) return;
    // Raises m_generation, so the number handed to initializeVideo() below belongs to the new
    // address alone.
    disposePlayer();
    m_videoPath = videoPath;
    refreshView();
    if (!m_videoPath.isEmpty()) fireAndForget(initializeVideo(m_generation));
}

void BackgroundVideo::setFallbackImagePath(const QString &path) {
    if (path == m_fallbackPath) return;
    m_fallbackPath = path;
    // An existing fallback widget follows the path even while hidden, because refreshView() reuses
    // it without setting the path again.
    if (m_fallback) m_fallback->setImagePath(path);
    refreshView();
}

void BackgroundVideo::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    if (m_fallback) m_fallback->setOpacity(opacity);
    update();
}

QCoro::Task<> BackgroundVideo::initializeVideo(quint64 generation) {
    // The widget may be destroyed while the coroutine waits, so after the co_await members are
    // reached through this guarded pointer. The local branch has no co_await and completes within
    // the call from setVideoPath().
    QPointer<BackgroundVideo> self(this);
    const QString reference = m_videoPath;
    if (!isWebAddress(reference)) {
        const QString path = PathUtils::getAbsolutePath(reference);
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            markFailed(QStringLiteral("no video file at ") + (path.isEmpty() ? reference : path));
            co_return;
        }
        createPlayer(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
        co_return;
    }
    const std::optional<QString> cached = co_await VideoCacheService::getCachedVideoPath(reference);
    // The guarded pointer is tested first, since the number can be read only from a living widget.
    // A different number means that the address changed during the wait, and creating a player now
    // would replace the newer one.
    if (!self || generation != self->m_generation) co_return;
    if (cached) {
        self->createPlayer(QUrl::fromLocalFile(*cached));
        co_return;
    }
    self->createPlayer(QUrl(reference));
    fireAndForget(cacheForNextTime(reference));
}

void BackgroundVideo::createPlayer(const QUrl &source) {
    auto *player = new QMediaPlayer(this);
    player->setObjectName(QStringLiteral("backgroundPlayer"));
    m_player = player;
    player->setVideoSink(m_sink);
    player->setLoops(QMediaPlayer::Infinite);
    connect(player, &QMediaPlayer::errorOccurred, this, [this, player](QMediaPlayer::Error, const QString &text) {
        // A signal from a player that is no longer the current one must not mark the new video as
        // failed.
        if (player != m_player) return;
        markFailed(text.isEmpty() ? QStringLiteral("the video cannot be played") : text);
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this, player](QMediaPlayer::MediaStatus status) {
        if (player != m_player) return;
        if (status == QMediaPlayer::InvalidMedia) markFailed(QStringLiteral("the video cannot be decoded"));
        // Playing, or prerolling paused at the start, produces the first frame; readiness
        // waits for it.
        else if (status == QMediaPlayer::LoadedMedia && !m_ready && !m_hasError) startPreparing();
        // A backend that ends a looping source anyway starts it again.
        else if (status == QMediaPlayer::EndOfMedia && m_ready) {
            player->setPosition(0);
            player->play();
        }
    });
    // Set last, so the sink and the status and error handlers are in place before loading begins.
    player->setSource(source);
}

void BackgroundVideo::startPreparing() {
    if (!m_player || m_ready || m_hasError) return;
    // Either call makes the player deliver a first frame, and onFrame() turns that frame into
    // readiness.
    if (m_autoPlay) m_player->play();
    else m_player->pause();
}

void BackgroundVideo::setAutoPlay(bool on) {
    if (on == m_autoPlay) return;
    m_autoPlay = on;
    // Still preparing: the player follows at once; a ready one waits for play() or pause().
    if (m_player && !m_ready && !m_hasError && m_player->mediaStatus() != QMediaPlayer::LoadingMedia &&
        m_player->mediaStatus() != QMediaPlayer::NoMedia)
        startPreparing();
}

void BackgroundVideo::disposePlayer() {
    ++m_generation;
    if (m_player) {
        QMediaPlayer *player = m_player;
        // Cleared before the player is stopped, so code that runs during the shutdown finds no
        // current player.
        m_player.clear();
        player->disconnect(this);
        player->stop();
        player->setVideoSink(nullptr);
        // Until the event loop deletes it, the old player would still be found under this name as
        // a child of the widget, next to its successor.
        player->setObjectName(QString());
        player->setParent(nullptr);
        player->deleteLater();
    }
    const bool wasReady = m_ready;
    m_ready = false;
    m_hasError = false;
    m_playFailed = false;
    m_errorMessage.clear();
    m_frame = QVideoFrame();
    m_frameDirty = false;
    m_scaled = QImage();
    // Emitted last, when the flags and the frame are already reset, and only if readiness had been
    // announced.
    if (wasReady) emit readyChanged(false);
}

void BackgroundVideo::markFailed(const QString &message) {
    qWarning().noquote() << "BackgroundVideo - the video failed:" << message;
    m_errorMessage = message;
    // Both flags make onFrame() drop later frames, so a failed video cannot become ready again by
    // itself. They differ when there is no fallback picture: m_hasError leads to the error view,
    // m_playFailed to the placeholder. The second branch keeps a further error after a playing
    // failure from setting m_hasError as well.
    if (m_ready) {
        // A failure while playing: the fallback takes the video's place until a new address.
        m_ready = false;
        m_playFailed = true;
        emit readyChanged(false);
    } else if (!m_playFailed) {
        m_hasError = true;
    }
    // There is no player when a local file was not found, as that failure comes before
    // createPlayer().
    if (m_player) m_player->pause();
    refreshView();
    update();
    emit failed();
}

void BackgroundVideo::onFrame(const QVideoFrame &frame) {
    if (!m_player || m_hasError || m_playFailed || !frame.isValid()) return;
    // The frame is stored even while the widget is hidden, but converted only in paintEvent().
    // Several frames arriving between two paints therefore cost one conversion, that of the
    // latest.
    m_frame = frame;
    m_frameDirty = true;
    if (!m_ready) {
        m_ready = true;
        // With auto-play off, a player that is still running at its first frame is halted here.
        if (!m_autoPlay && m_player->playbackState() == QMediaPlayer::PlayingState) m_player->pause();
        refreshView();
        emit readyChanged(true);
    }
    if (isVisible()) update();
}

void BackgroundVideo::play() {
    if (!m_player || !m_ready) return;
    m_player->setLoops(QMediaPlayer::Infinite);
    m_player->play();
}

void BackgroundVideo::pause() {
    if (!m_player || !m_ready) return;
    m_player->pause();
}

void BackgroundVideo::stop() {
    if (!m_player || !m_ready) return;
    m_player->pause();
    // Pausing can run signal handlers, and one of them may have released the player or cleared
    // m_ready, so both are tested again.
    if (!m_player || !m_ready) return;
    m_player->setPosition(0);
}

void BackgroundVideo::refreshView() {
    ViewKind wanted = ViewKind::None;
    // Once ready, no view is wanted, because a child widget would cover the frames painted by this
    // one. Otherwise a fallback path wins over the error view, even when m_hasError is set.
    if (!m_ready) {
        if (!m_fallbackPath.isEmpty()) wanted = ViewKind::Fallback;
        else wanted = m_hasError ? ViewKind::Error : ViewKind::Placeholder;
    }
    // Calls that do not change the kind of view keep the existing widget, so repeated refreshes do
    // not rebuild it.
    if (wanted == m_viewKind) return;
    m_viewKind = wanted;
    if (m_view) {
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    // The fallback is only hidden, so its loaded picture is there at once when it is needed again;
    // the other views are built anew each time.
    if (m_fallback) m_fallback->hide();
    switch (wanted) {
    case ViewKind::None: break;
    case ViewKind::Fallback:
        if (!m_fallback) {
            // The picture gets both factories as well, so it shows the placeholder or error view
            // itself while it loads or if it fails.
            m_fallback = new BackgroundImage(m_fallbackPath, m_opacity, m_placeholder, m_errorView, this);
            m_fallback->setObjectName(QStringLiteral("videoFallback"));
        }
        m_fallback->setGeometry(rect());
        m_fallback->show();
        break;
    case ViewKind::Placeholder:
        if (m_placeholder) m_view = m_placeholder(this);
        break;
    case ViewKind::Error:
        if (m_errorView) m_view = m_errorView(this);
        break;
    }
    if (m_view) {
        m_view->setGeometry(rect());
        m_view->show();
    }
}

void BackgroundVideo::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_fallback) m_fallback->setGeometry(rect());
    if (m_view) m_view->setGeometry(rect());
    // The last frame must be scaled again for the new size; a paused video would bring no new
    // frame to do it.
    m_frameDirty = m_frame.isValid();
}

void BackgroundVideo::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_frameDirty = m_frame.isValid();
}

void BackgroundVideo::paintEvent(QPaintEvent *) {
    // After a failure m_scaled may still hold an old frame, which must not be drawn under the
    // fallback.
    if (!m_ready) return;
    const QSize target = size() * devicePixelRatioF();
    if (target.isEmpty()) return;
    if (m_frameDirty) {
        m_frameDirty = false;
        QImage image = m_frame.toImage();
        // A frame without a size has nothing to draw; the layout's 1 x 1 stand-in covers the area.
        if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
            m_scaled = QImage();
        } else {
            // A 1600 x 900 frame on a 900 x 900 target stays 1600 x 900, and the crop starts at x
            // = 350.
            const QImage cover = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            m_scaled = cover.copy((cover.width() - target.width()) / 2, (cover.height() - target.height()) / 2,
                                  target.width(), target.height());
            m_scaled.setDevicePixelRatio(devicePixelRatioF());
        }
    }
    if (m_scaled.isNull()) return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawImage(0, 0, m_scaled);
}
