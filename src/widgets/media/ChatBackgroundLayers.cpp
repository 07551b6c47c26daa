/*
 * Keeps up to two videos and two pictures as child widgets of a host and decides which video is
 * seen and whether it runs. setLayers() creates, updates or deletes the widgets, placeLayers()
 * stacks them, and applyShown() picks the video from m_isTalking and m_paused. Changes of talking
 * and resuming end in applyShown() too, so the choice is made in one place. The host owns the
 * widgets as their parent, and the guarded pointers become null if it is destroyed first.
 */
#include "widgets/media/ChatBackgroundLayers.h"

#include "widgets/media/BackgroundImage.h"
#include "widgets/media/BackgroundVideo.h"

#include <QEvent>

using Layer = ChatPageLayout::BackgroundLayer;

namespace {

// Returns the first layer of the kind, or null. The pointer leads into the caller's list and is
// valid only as long as that list is.
const Layer *find(const QList<Layer> &layers, Layer::Kind kind) {
    for (const Layer &l : layers)
        if (l.kind == kind) return &l;
    return nullptr;
}

} // namespace

ChatBackgroundLayers::ChatBackgroundLayers() = default;

ChatBackgroundLayers::~ChatBackgroundLayers() {
    if (m_host) m_host->removeEventFilter(this);
    delete m_eventPicture.data();
    delete m_picture.data();
    delete m_talking.data();
    delete m_standing.data();
}

void ChatBackgroundLayers::registerFactory() {
    ChatPageMedia::registerBackgroundFactory([] { return std::make_unique<ChatBackgroundLayers>(); });
}

void ChatBackgroundLayers::updateVideo(QPointer<BackgroundVideo> &slot, const Layer *layer, const QString &name) {
    if (!layer) {
        delete slot.data();
        slot.clear();
        return;
    }
    if (!slot) {
        slot = new BackgroundVideo(layer->source, layer->fallbackPicture, layer->opacity, {}, {}, m_host);
        slot->setObjectName(name);
        // A new video does not start by itself; applyShown() turns auto-play on for the one that
        // is to run.
        slot->setAutoPlay(false);
        return;
    }
    // Each setter returns early when its value is unchanged, so a repeated update leaves the
    // player running.
    slot->setVideoPath(layer->source);
    slot->setFallbackImagePath(layer->fallbackPicture);
    slot->setOpacity(layer->opacity);
}

void ChatBackgroundLayers::updateImage(QPointer<BackgroundImage> &slot, const Layer *layer, const QString &name) {
    if (!layer) {
        delete slot.data();
        slot.clear();
        return;
    }
    if (!slot) {
        slot = new BackgroundImage(layer->source, layer->opacity, {}, {}, m_host);
        slot->setObjectName(name);
        return;
    }
    slot->setImagePath(layer->source);
    slot->setOpacity(layer->opacity);
}

void ChatBackgroundLayers::setLayers(const QList<Layer> &layers, QWidget *host) {
    if (!host) return;
    if (host != m_host) {
        // The filter must leave the old host, or its resizes would still arrive here.
        if (m_host) m_host->removeEventFilter(this);
        // Layers of another host do not move.
        delete m_eventPicture.data();
        delete m_picture.data();
        delete m_talking.data();
        delete m_standing.data();
        m_host = host;
        m_host->installEventFilter(this);
    }
    updateVideo(m_standing, find(layers, Layer::Kind::StandingVideo), QStringLiteral("standingVideo"));
    updateVideo(m_talking, find(layers, Layer::Kind::TalkingVideo), QStringLiteral("talkingVideo"));
    updateImage(m_picture, find(layers, Layer::Kind::Image), QStringLiteral("backgroundPicture"));
    updateImage(m_eventPicture, find(layers, Layer::Kind::EventImage), QStringLiteral("eventPicture"));
    // Stacking comes first, so a video is in its place before applyShown() makes it visible.
    placeLayers();
    applyShown();
}

void ChatBackgroundLayers::placeLayers() {
    if (!m_host) return;
    const QRect r = m_host->rect();
    // Bottom first: the videos, the role's picture, the event's picture on top.
    for (QWidget *w : {static_cast<QWidget *>(m_standing.data()), static_cast<QWidget *>(m_talking.data()),
                       static_cast<QWidget *>(m_picture.data()), static_cast<QWidget *>(m_eventPicture.data())}) {
        if (!w) continue;
        w->setGeometry(r);
        // Each raise puts a widget above its siblings, so the last one in the list ends on top.
        w->raise();
    }
    if (m_picture) m_picture->show();
    if (m_eventPicture) m_eventPicture->show();
}

BackgroundVideo *ChatBackgroundLayers::shownVideo() const {
    // With both videos present, talking shows the talking one and silence the standing one. With
    // only one present, that one is shown in either case.
    if (m_isTalking && m_talking) return m_talking;
    if (m_standing) return m_standing;
    return m_talking;
}

BackgroundVideo *ChatBackgroundLayers::hiddenVideo() const {
    BackgroundVideo *shown = shownVideo();
    if (m_standing && m_standing != shown) return m_standing;
    if (m_talking && m_talking != shown) return m_talking;
    return nullptr;
}

void ChatBackgroundLayers::applyShown() {
    BackgroundVideo *shown = shownVideo();
    BackgroundVideo *hidden = hiddenVideo();
    if (hidden) {
        hidden->setAutoPlay(false);
        hidden->hide();
    }
    if (shown) {
        // A talking layer shown without a standing one waits at its start while the role is silent.
        const bool playing = !m_paused && (shown == m_standing || m_isTalking);
        shown->setAutoPlay(playing);
        shown->show();
        // play() does nothing before the video is ready, and setAutoPlay() does not start a ready
        // one. Using both covers a video in either state.
        if (playing) shown->play();
    }
}

void ChatBackgroundLayers::setTalking(bool talking) {
    if (talking == m_isTalking) return;
    m_isTalking = talking;
    if (talking && m_talking) {
        // Paused here because turning auto-play off in applyShown() does not halt a ready video.
        // It is not rewound, so it later goes on from the same position.
        if (m_standing) m_standing->pause();
        m_talking->stop(); // from the start
    } else if (!talking && m_talking) {
        // Rewound now, so it waits at its start for the next time.
        m_talking->stop();
    }
    applyShown();
}

void ChatBackgroundLayers::stopVideos() {
    if (m_standing) m_standing->stop();
    if (m_talking) m_talking->stop();
    // stop() is ignored by a video that is not ready, so auto-play is turned off as well to keep
    // it from starting later. m_paused stays as it was: a later applyShown() may start the shown
    // video again.
    if (m_standing) m_standing->setAutoPlay(false);
    if (m_talking) m_talking->setAutoPlay(false);
}

void ChatBackgroundLayers::pauseVideos() {
    // Remembered, so that a setLayers() or setTalking() during the pause changes the shown video
    // without starting it.
    m_paused = true;
    if (m_standing) {
        m_standing->setAutoPlay(false);
        m_standing->pause();
    }
    if (m_talking) {
        m_talking->setAutoPlay(false);
        m_talking->pause();
    }
}

void ChatBackgroundLayers::resumeVideos() {
    m_paused = false;
    applyShown();
}

bool ChatBackgroundLayers::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_host && event->type() == QEvent::Resize) placeLayers();
    // The base class returns false, so the host still receives its event.
    return QObject::eventFilter(watched, event);
}
