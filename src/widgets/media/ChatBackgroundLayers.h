#pragma once
// The background layers of one chat page, drawn into the page's background host: the
// standing and the talking video (the role's picture as their fallback), the role's picture
// when it has no video, and an active event's picture on top, all at the chat's opacity.
//
// One video layer is shown at a time. Both stay alive: the hidden one is prepared, then waits
// paused at its start with its player kept, so a switch never rebuilds a player or flashes
// the fallback. A repeated setLayers keeps every layer whose source is unchanged.

#include "services/chat/page/ChatPageMedia.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class BackgroundImage;
class BackgroundVideo;

class ChatBackgroundLayers : public QObject, public ChatBackgroundMedia {
    Q_OBJECT
public:
    ChatBackgroundLayers();
    ~ChatBackgroundLayers() override;

    // Registers these layers as the chat pages' background media.
    static void registerFactory();

    void setLayers(const QList<ChatPageLayout::BackgroundLayer> &layers, QWidget *host) override;
    void setTalking(bool talking) override;
    void stopVideos() override;
    void pauseVideos() override;
    void resumeVideos() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeLayers();
    void applyShown();
    BackgroundVideo *shownVideo() const;
    BackgroundVideo *hiddenVideo() const;
    void updateVideo(QPointer<BackgroundVideo> &slot, const ChatPageLayout::BackgroundLayer *layer, const QString &name);
    void updateImage(QPointer<BackgroundImage> &slot, const ChatPageLayout::BackgroundLayer *layer, const QString &name);

    QPointer<QWidget> m_host;
    QPointer<BackgroundVideo> m_standing;
    QPointer<BackgroundVideo> m_talking;
    QPointer<BackgroundImage> m_picture;
    QPointer<BackgroundImage> m_eventPicture;
    bool m_isTalking = false;
    bool m_paused = false;
};
