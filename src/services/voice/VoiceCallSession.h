#pragma once
// The voice call with the role of a one-to-one chat, without its window: the call's states
// (ringing, listening, thinking, answering, ended), the ringtone, the detector, the turn that
// goes back to the user once a reply has been played, interruption and hang-up, and the reply
// of each utterance (transcribed, answered by the chat's model sentence by sentence as it
// streams, or at once, synthesised and queued for playback). The call keeps its conversation
// in memory; nothing is written into the chat.
//
// Flows that overlap (the reply, playback reports, detector events, delayed steps) are kept
// apart by flags: once close() has run nothing of the call acts any more, its delayed steps are
// cancelled and its subscriptions are gone. Everything runs on the event loop; the fixed waits
// go through platform/Timers.h.

#include "core/Json.h"
#include "services/ai/AIStream.h"
#include "services/vad/VadSettings.h"
#include "services/voice/VoiceCallBackends.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <list>
#include <memory>
#include <optional>

class OneShotTimer;
class Preferences;
class VoiceCallContext;

enum class CallState { Waiting, Listening, Thinking, Answering, Ended };
// "CallState.waiting" and so on (diagnostics).
QString callStateText(CallState state);

class VoiceCallSession : public QObject {
    Q_OBJECT
public:
    VoiceCallSession(Json chatRecord, Json apiConfig, VoiceCallBackends backends, Preferences &preferences,
                     QObject *parent = nullptr);
    ~VoiceCallSession() override;

    // Opening: the request and knowledge settings are read, the detector is made and
    // subscribed, the playback state is followed. The status stays empty while ringing unless
    // the detector could not be made.
    void open();
    // After the first frame: the ringtone (a failure is logged).
    void startRinging();

    // The buttons.
    void answer();
    void interrupt();
    void hangup();
    // Leaving the page, by hang-up or any other way: the full clean-up (each step's failure
    // logged, the next still run). Safe to call twice.
    void close();

    CallState state() const { return m_state; }
    QString statusText() const { return m_statusText; }
    QString currentSentence() const { return m_currentSentence; }
    bool isProcessing() const { return m_processing; }
    bool isListening() const { return m_listening; }
    bool isActive() const { return m_active; }
    bool isVadInitialized() const { return m_vadInitialized; }
    bool isInterrupted() const { return m_interrupted; }
    // The call's conversation so far.
    const std::vector<Json> &history() const;
    std::shared_ptr<VoiceCallContext> context() const { return m_context; }

    // The status texts of the states.
    static QString statusFor(CallState state);
    static QString vadErrorText();

    // The reply to one utterance (the detector's end of speech starts it).
    QCoro::Task<> processVoiceSamples(std::vector<float> samples);
    // The text without its <pat/> tags, after one vibration per tag (when there is a vibrator).
    static QCoro::Task<QString> checkForPatTagAndVibrate(QString text);

signals:
    // The screen should be drawn again from the state.
    void changed();
    // The page should close (500 ms after hang-up).
    void closeRequested();
    void errorToast(const QString &message);
    void infoToast(const QString &message);

private:
    void setState(CallState state);
    void updateStatusText();
    void after(int ms, std::function<void()> step);
    void initializeVad();
    void setupVadHandler();
    QCoro::Task<> handleAnswer();
    void startListening();
    void stopListening();
    void onSpeechStart();
    void onSpeechEnd(const std::vector<float> &samples);
    void onVadError(const QString &message);
    void onPlaybackState(bool playing);
    void onPlaybackError();
    void processPlaybackStateChange(bool playing);
    QCoro::Task<> handleInterrupt();
    void handleProcessingError();
    void handleTtsError();
    void handlePlaybackError();
    void returnToListening();
    QCoro::Task<> streamReply(Json messages);
    QCoro::Task<> handleStreamingFailure(Json messages);
    QCoro::Task<> handleNonStreamingResponse(Json messages);
    bool ended() const { return m_state == CallState::Ended; }

    Json m_chatRecord;
    Json m_apiConfig;
    VoiceCallBackends m_backends;
    std::shared_ptr<VoiceCallContext> m_context;
    VadSettings m_vadSettings;

    CallState m_state = CallState::Waiting;
    QString m_statusText;
    bool m_processing = false;
    bool m_listening = false;
    bool m_active = true;
    bool m_vadInitialized = false;
    bool m_interrupted = false;
    QString m_currentSentence;
    std::optional<qint64> m_lastStateChangeMs;
    std::unique_ptr<VoiceActivityDetector> m_vad;
    QList<QMetaObject::Connection> m_subscriptions;
    QList<QMetaObject::Connection> m_playbackSubscription;
    std::list<std::unique_ptr<OneShotTimer>> m_pending;
    AIStream m_stream;
    bool m_closed = false;
};
