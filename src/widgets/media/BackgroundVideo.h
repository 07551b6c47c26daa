#pragma once
// A looping, silent video given by a video reference, scaled to cover the widget (centred,
// clipped) at an opacity, with a fallback picture (or the placeholder / error view) while it
// is not ready or has failed. A web address plays the video cache's copy when there is one;
// otherwise it streams and a download for next time starts in the background.
//
// The player has no audio output, so it never opens the audio device. Its frames arrive
// through a video sink and are painted here: a native video window could neither lie under
// the message list nor take an opacity. A frame is converted and scaled once, and only while
// the widget is visible.
//
// Ready means the media is loaded and a first frame arrived; it then plays by itself unless
// auto-play is off (then it prerolls paused at the start). play(), pause() and stop() act only
// when ready. A player error before ready is a failure (fallback, else error view); after
// ready it returns to "not ready" with the fallback until the address changes.

#include "widgets/media/BackgroundImage.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QVideoFrame>
#include <QWidget>

class QMediaPlayer;
class QVideoSink;

class BackgroundVideo : public QWidget {
    Q_OBJECT
public:
    using ViewFactory = BackgroundImage::ViewFactory;

    BackgroundVideo(const QString &videoPath, const QString &fallbackImagePath, double opacity,
                    ViewFactory placeholder = {}, ViewFactory errorView = {}, QWidget *parent = nullptr);
    ~BackgroundVideo() override;

    // A new address releases the player and prepares a new one; the same address keeps it.
    void setVideoPath(const QString &videoPath);
    QString videoPath() const { return m_videoPath; }
    // Fallback and opacity change what is drawn; the running player stays.
    void setFallbackImagePath(const QString &path);
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // Whether it starts playing by itself once ready (default on).
    void setAutoPlay(bool on);

    bool isReady() const { return m_ready; }
    bool hasError() const { return m_hasError; }
    QString errorMessage() const { return m_errorMessage; }

    void play();
    void pause();
    // Pauses and returns to the start.
    void stop();

signals:
    void readyChanged(bool ready);
    void failed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> initializeVideo(quint64 generation);
    void createPlayer(const QUrl &source);
    void startPreparing();
    void disposePlayer();
    void markFailed(const QString &message);
    void onFrame(const QVideoFrame &frame);
    void refreshView();

    QString m_videoPath;
    QString m_fallbackPath;
    double m_opacity = 1.0;
    ViewFactory m_placeholder;
    ViewFactory m_errorView;
    bool m_autoPlay = true;

    QPointer<QMediaPlayer> m_player;
    QVideoSink *m_sink = nullptr;
    bool m_ready = false;
    bool m_hasError = false;
    bool m_playFailed = false;
    QString m_errorMessage;
    quint64 m_generation = 0;

    QVideoFrame m_frame;
    bool m_frameDirty = false;
    QImage m_scaled;

    BackgroundImage *m_fallback = nullptr;
    QWidget *m_view = nullptr;
    enum class ViewKind { None, Fallback, Placeholder, Error };
    ViewKind m_viewKind = ViewKind::None;
};
