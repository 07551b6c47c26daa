#pragma once
// The playback of the voice call: the sentence files of a reply one after another from a
// queue, a single file, and the looping ringtone, on the shell's libmpv core; it publishes
// whether audio is (about to be) playing, so the call can hand the turn back once a reply has
// been spoken. One object for the process, made at first use and released at exit
// (release(), before AudioBackend::shutdown()).
//
// After the ringtone (volume 0.7), queued sentences play at 0.7 until a play() sets 1.0 again.

#include "platform/Timers.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

class AudioPlayer;
class AudioPlayerFactory;
enum class AudioProcessing;

class AudioService : public QObject {
    Q_OBJECT
public:
    static AudioService &instance();
    // Releases the object (the player with it); instance() makes a new one.
    static void release();

    // The player's playing flag.
    bool isPlaying() const;
    bool hasQueuedItems() const;

    // Replaces the queue by this file and plays it; ends once playback has started. Throws
    // VoiceError: "Audio file not found", "Audio file size zero" (nothing queued), "Audio file
    // not playable all failed", "Audio playback not available".
    QCoro::Task<> play(QString path);
    // Appends the file; the first item of an empty queue starts playback. Throws on failure.
    QCoro::Task<> enqueue(QString path);
    // Loops "ringtone.wav" of the assets at volume 0.7 until stop(). Throws on failure.
    QCoro::Task<> playAsset();
    // Stops and empties the queue; never throws.
    QCoro::Task<> stop();
    QCoro::Task<> clearQueue();

signals:
    // True when audio is (about to be) playing, false when it stopped, completed or failed;
    // the same value may come several times in a row.
    void playingStateChanged(bool playing);

private:
    AudioService();
    ~AudioService() override;

    void setupAudioPlayer();
    void rebuildAudioPlayer();
    AudioPlayer &player();
    void stopNow();
    void publish(bool playing);
    QCoro::Task<> handlePlaybackCompletion();

    std::unique_ptr<AudioPlayerFactory> m_factory;
    std::unique_ptr<AudioPlayer> m_player;
    bool m_starting = false;
    OneShotTimer m_startCheck;
};
