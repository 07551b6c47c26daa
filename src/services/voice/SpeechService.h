#pragma once
// Reads chat messages aloud: the spoken part of a message (the role's talk filter) is
// synthesised by a speech endpoint of the OpenAI kind, kept in a file cache under the
// temporary folder (one file per distinct request, named by a SHA-256 of the request's
// inputs), played from memory on this service's own libmpv core, and published as a
// debounced playing state. Old cache files are cleared by age at random moments.
//
// Only the newest speak plays: a synthesis still running when stop() or a newer speak comes
// writes its cache file and plays nothing. Everything runs on the event loop; the waits of the
// state lock go through platform/Timers.h.

#include "core/Json.h"
#include "core/Wakeup.h"
#include "platform/Timers.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class AudioPlayer;
enum class AudioProcessing;
class AudioPlayerFactory;

class SpeechService : public QObject {
    Q_OBJECT
public:
    explicit SpeechService(QObject *parent = nullptr);
    ~SpeechService() override;

    // Stops what plays (then waits 100 ms), filters the text by `filterType`, and, when
    // something is left to say, plays it: from the cache, else synthesised. Ends once playback
    // has started, at once when there is nothing to say, and quietly when a stop() or a newer
    // speak overtook it. Throws VoiceError: "Speech model config incomplete" without a speech
    // model, else "Speech synthesis failed: " + the failure's own text (the prefix once).
    QCoro::Task<> speak(QString text, Json apiConfig, Json roleConfig, QString filterType);
    // Stops and replaces the player; for 800 ms no playing report is published. Never throws.
    QCoro::Task<> stop();
    // True while the published state is true and `text` is the text given to the speak that plays.
    bool isPlaying(const QString &text) const;
    bool playingState() const { return m_state; }
    // Ends when the playback that the latest speak started is over (end, error, stop, a newer
    // playback, dispose); at once when none is under way.
    QCoro::Task<> playbackEnded();
    // Releases the player; no state is published afterwards. The service is not used again.
    void dispose();

    // Deletes the cache files older than getCacheClearDays() (not recursively); the number
    // deleted, 0 when the folder is missing or on any failure. The folder is walked off the
    // event loop.
    static QCoro::Task<int> clearCacheFiles();
    // Deletes every cache file; the number deleted.
    static QCoro::Task<int> clearAllCacheFiles();
    static int getCacheClearDays();
    static void setCacheClearDays(int days);
    static double getCacheClearProbability();
    static void setCacheClearProbability(double probability);

    // The cache file name of a request: the SHA-256 of {text, model, apiUrl, languageParams,
    // speechModelParams} (parameters nested, as texts), keys sorted, compact JSON, + ".mp3".
    // Throws VoiceError when a parameter string cannot be read.
    static QString cacheFileName(const QString &filteredText, const Json &apiConfig, const Json &roleConfig);

signals:
    // The published (debounced) playing state.
    void playingStateChanged(bool playing);

private:
    QCoro::Task<QByteArray> synthesize(QString filteredText, Json apiConfig, Json roleConfig);
    void attachListeners(AudioPlayer &player);
    void replacePlayer();
    void stopNow();
    void emitStateChange(bool value);
    void publish(bool value);
    void endPlayback();
    void releaseLock(int ms);
    void onPlayerState(bool playing, AudioProcessing processing);
    void onPosition(qint64 positionMs, std::optional<qint64> durationMs);

    std::unique_ptr<AudioPlayerFactory> m_factory;
    std::unique_ptr<AudioPlayer> m_player;
    bool m_state = false;
    QString m_playingText;
    bool m_hasPlayingText = false;
    bool m_lock = false;
    OneShotTimer m_lockTimer;
    quint64 m_generation = 0;
    bool m_playbackActive = false;
    std::vector<Wakeup> m_endWaiters;
    bool m_disposed = false;
};
