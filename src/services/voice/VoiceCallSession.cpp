/*
 * Drives a call through repeated turns. startListening() arms the detector, onSpeechEnd() claims
 * the turn with m_processing and processVoiceSamples() transcribes it, then passes the messages to
 * streamReply() or handleNonStreamingResponse(); playback reports or an empty reply hand the turn
 * back. m_interrupted stops a reply under way and m_active turns false for good in close().
 * Coroutines that touch the session after a wait hold a QPointer and test it again after the
 * co_await, since the object may be gone by then. open() has to run before the call is answered,
 * because it makes the detector.
 */
#include "services/voice/VoiceCallSession.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Timers.h"
#include "platform/Vibrator.h"
#include "services/vad/VadError.h"
#include "services/voice/VoiceCallContext.h"
#include "utils/filters/RoleTalkFilter.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>
#include <QPointer>

namespace {

// Goes to the log and, from processVoiceSamples(), into a toast, so secrets are taken out here for
// both.
QString failureText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

void logFailure(const char *where, const std::exception &e) {
    qWarning().noquote() << "VoiceCallSession." << where << "-" << failureText(e);
}

// Runs a playback step; a failure is logged.
QCoro::Task<> quietly(QCoro::Task<> step, const char *where) {
    try {
        co_await std::move(step);
    } catch (const std::exception &e) {
        logFailure(where, e);
    }
}

} // namespace

// Fixed names that do not follow the interface language, unlike those of statusFor().
QString callStateText(CallState state) {
    switch (state) {
    case CallState::Waiting: return QStringLiteral("CallState.waiting");
    case CallState::Listening: return QStringLiteral("CallState.listening");
    case CallState::Thinking: return QStringLiteral("CallState.thinking");
    case CallState::Answering: return QStringLiteral("CallState.answering");
    case CallState::Ended: return QStringLiteral("CallState.ended");
    }
    return {};
}

QString VoiceCallSession::statusFor(CallState state) {
    switch (state) {
    case CallState::Waiting: return L("请接听...", "Please answer...");
    case CallState::Listening: return L("正在聆听...", "Listening...");
    case CallState::Thinking: return L("正在思考...", "Thinking...");
    case CallState::Answering: return L("正在回答...", "Answering...");
    case CallState::Ended: return L("通话结束", "Call ended");
    }
    return {};
}

QString VoiceCallSession::vadErrorText() {
    return L("语音检测出错，请重试", "Voice detection error, please try again");
}

VoiceCallSession::VoiceCallSession(Json chatRecord, Json apiConfig, VoiceCallBackends backends,
                                   Preferences &preferences, QObject *parent)
    : QObject(parent), m_chatRecord(std::move(chatRecord)), m_apiConfig(std::move(apiConfig)),
      m_backends(std::move(backends)) {
    // Built from the members, not the parameters: the parameters have already been moved from at
    // this point.
    m_context = std::make_shared<VoiceCallContext>(m_chatRecord, m_apiConfig, preferences, m_backends.data,
                                                   m_backends.vectorSearch);
}

// Covers a session destroyed without close(); after an earlier close() the m_closed guard makes
// this a no-op.
VoiceCallSession::~VoiceCallSession() { close(); }

const std::vector<Json> &VoiceCallSession::history() const { return m_context->history(); }

// Changes the state alone. Callers follow with updateStatusText() and then changed(), in that
// order, so that the screen is drawn from a matching pair.
void VoiceCallSession::setState(CallState state) { m_state = state; }

void VoiceCallSession::updateStatusText() { m_statusText = statusFor(m_state); }

// Runs a step once after the delay, on behalf of the session. The timer lives in m_pending, so
// clearing that list in close() drops the steps still waiting, and their captured `this` is never
// used afterwards.
void VoiceCallSession::after(int ms, std::function<void()> step) {
    m_pending.push_back(std::make_unique<OneShotTimer>());
    // A list iterator stays valid while other entries are added or erased, so the callback can
    // find its own timer whatever else is pending.
    const auto entry = std::prev(m_pending.end());
    (*entry)->start(ms, [this, entry, step = std::move(step)] {
        // The timer is spent: drop it, then run the step (once the call is closed, nothing).
        std::unique_ptr<OneShotTimer> spent = std::move(*entry);
        // Erased before the step runs, because the step may add timers or lead to close(), which
        // clears the list. The callback itself stays alive through `spent` until it returns.
        m_pending.erase(entry);
        if (m_active) step();
    });
}

// ---------------------------------------------------------------- opening and ringing

void VoiceCallSession::open() {
    QPointer<VoiceCallSession> self(this);
    std::shared_ptr<VoiceCallContext> context = m_context;
    // The lambda takes its values as parameters, which are copied into the coroutine's frame;
    // captures would be lost with the temporary lambda at the first suspension. A failed load is
    // only logged, and the knowledge settings are still read after it.
    fireAndForget([](QPointer<VoiceCallSession> self, std::shared_ptr<VoiceCallContext> context) -> QCoro::Task<> {
        try {
            co_await context->loadChatConfigs();
        } catch (const std::exception &e) {
            logFailure("loadChatConfigs", e);
        }
        if (!self || !self->m_active) co_return;
        context->initializeKnowledgeSettings();
    }(self, context));
    initializeVad();
    // The connections are kept because the audio object is held in shared ownership and may
    // outlive the session's interest in it; close() disconnects them.
    m_playbackSubscription = m_backends.audio->subscribe(
        this, [this](bool playing) { onPlaybackState(playing); }, [this] { onPlaybackError(); });
}

void VoiceCallSession::initializeVad() {
    try {
        // A missing factory takes the same path as one that throws: no detector, an error as
        // status text, and a call that can still be answered.
        if (!m_backends.detector) throw VadError(QStringLiteral("No voice-activity detector"));
        m_vad = m_backends.detector();
        setupVadHandler();
        // Set last, so it is true only when the detector exists and its signals are connected.
        m_vadInitialized = true;
    } catch (const std::exception &e) {
        // The raw text is needed to tell a missing runtime from other failures; only the logged
        // copy is redacted.
        const QString text = QString::fromUtf8(e.what());
        qWarning().noquote() << "VoiceCallSession - the voice-activity detector cannot be made:" << redactSecrets(text);
        m_vad.reset();
        m_statusText = VadError::isRuntimeMissing(text)
                           ? L("VAD语音检测在当前环境不可用，可能是App Store版本限制",
                               "VAD voice detection is not available in the current environment, possibly due to App "
                               "Store version restrictions")
                           : L("VAD语音检测初始化失败", "VAD voice detection initialization failed");
        emit changed();
    }
}

void VoiceCallSession::setupVadHandler() {
    m_subscriptions << connect(m_vad.get(), &VoiceActivityDetector::speechStarted, this, [this] { onSpeechStart(); });
    m_subscriptions << connect(m_vad.get(), &VoiceActivityDetector::speechEnded, this,
                               [this](const std::vector<float> &samples) { onSpeechEnd(samples); });
    m_subscriptions << connect(m_vad.get(), &VoiceActivityDetector::failed, this,
                               [this](const QString &message) { onVadError(message); });
}

void VoiceCallSession::startRinging() {
    if (!m_active) return;
    fireAndForget(quietly(m_backends.audio->playAsset(), "playRingtone"));
}

// ---------------------------------------------------------------- detector

void VoiceCallSession::onSpeechStart() {
    if (!m_active) return;
    // Set directly rather than through updateStatusText(): the state may still be Answering, and
    // its own text would be shown instead.
    m_statusText = statusFor(CallState::Listening);
    // The user's voice cuts the reply off.
    if (m_state == CallState::Answering) fireAndForget(quietly(m_backends.audio->stop(), "speechStart"));
    emit changed();
}

void VoiceCallSession::onSpeechEnd(const std::vector<float> &samples) {
    if (!m_active) return;
    // Only a turn of a call under way counts (stopping the detector at hang-up submits speech).
    if (m_state != CallState::Listening && m_state != CallState::Answering) return;
    stopListening();
    setState(CallState::Thinking);
    // Holds the turn until processVoiceSamples() reaches Answering or handleProcessingError()
    // gives up. Meanwhile the buttons answer() and interrupt(), startListening() and the playback
    // handlers' state changes are held off.
    m_processing = true;
    updateStatusText();
    emit changed();
    if (samples.empty()) {
        // Nothing to transcribe: listen again rather than stay thinking.
        handleProcessingError();
        return;
    }
    fireAndForget(processVoiceSamples(samples));
}

void VoiceCallSession::onVadError(const QString &message) {
    if (!m_active) return;
    qWarning().noquote() << "VoiceCallSession - voice detection failed:" << redactSecrets(message);
    m_statusText = vadErrorText();
    emit changed();
    emit errorToast(vadErrorText());
}

// Asks for the detector to start 50 ms later. The state must already be Listening and m_processing
// cleared, otherwise the request is dropped silently; callers therefore set both first.
void VoiceCallSession::startListening() {
    if (m_listening || m_state != CallState::Listening || m_processing) return;
    after(50, [this] {
        // A call that ended meanwhile, or a start that came first, keeps the microphone as it is.
        if (ended() || m_listening) return;
        // Without a usable detector the call stays in Listening and shows the error text, so
        // hang-up still works.
        if (m_vadInitialized && m_vad) {
            try {
                m_vad->startListening(m_vadSettings);
                m_listening = true;
                updateStatusText();
            } catch (const std::exception &e) {
                logFailure("startListening", e);
                m_listening = false;
                m_statusText = vadErrorText();
            }
        } else {
            m_statusText = vadErrorText();
        }
        emit changed();
    });
}

void VoiceCallSession::stopListening() {
    if (!m_listening) return;
    if (m_vadInitialized && m_vad) {
        try {
            m_vad->stopListening();
        } catch (const std::exception &e) {
            logFailure("stopListening", e);
        }
    }
    // Cleared even when the detector threw, so that a later startListening() is not refused. The
    // status text also goes back to that of the current state, replacing any error shown.
    m_listening = false;
    updateStatusText();
    emit changed();
}

// ---------------------------------------------------------------- buttons

void VoiceCallSession::answer() {
    if (m_state != CallState::Waiting || m_processing) return;
    fireAndForget(handleAnswer());
}

// The state stays Waiting during the whole connection, which makes processPlaybackStateChange()
// ignore the reports of the ringtone ending. m_processing meanwhile makes a second press of the
// button do nothing.
QCoro::Task<> VoiceCallSession::handleAnswer() {
    QPointer<VoiceCallSession> self(this);
    m_processing = true;
    m_statusText = L("正在接通...", "Connecting...");
    emit changed();
    co_await quietly(m_backends.audio->stop(), "stopRingtone");
    if (!self) co_return;
    co_await Timers::sleep(500);
    if (!self || !m_active) co_return;
    setState(CallState::Listening);
    // Must be cleared before startListening(), which refuses to start while a turn is being
    // processed.
    m_processing = false;
    updateStatusText();
    emit changed();
    startListening();
}

void VoiceCallSession::interrupt() {
    if (m_state != CallState::Answering || m_processing) return;
    fireAndForget(handleInterrupt());
}

QCoro::Task<> VoiceCallSession::handleInterrupt() {
    QPointer<VoiceCallSession> self(this);
    m_processing = true;
    emit changed();
    // Set before the first wait, so a reply running in parallel sees it at its next check and
    // queues nothing more. It stays set until the next reply clears it.
    m_interrupted = true;
    // A local owner: both playback steps finish even if the session is destroyed during the first,
    // and the session is tested only after them.
    std::shared_ptr<CallAudio> audio = m_backends.audio;
    co_await quietly(audio->stop(), "interrupt");
    co_await quietly(audio->clearQueue(), "interrupt");
    if (!self) co_return;
    co_await Timers::sleep(500);
    if (!self || !m_active) co_return;
    setState(CallState::Listening);
    m_processing = false;
    m_currentSentence.clear();
    updateStatusText();
    emit changed();
    startListening();
}

void VoiceCallSession::hangup() {
    // The reply under way ends with the call: nothing more of it is synthesised or queued.
    m_interrupted = true;
    stopListening();
    fireAndForget(quietly(m_backends.audio->stop(), "hangup"));
    fireAndForget(quietly(m_backends.audio->clearQueue(), "hangup"));
    setState(CallState::Ended);
    m_statusText = statusFor(CallState::Ended);
    m_currentSentence.clear();
    emit changed();
    // Goes through after(), so a close() within the 500 ms cancels the request along with the
    // other steps.
    after(500, [this] { emit closeRequested(); });
}

void VoiceCallSession::close() {
    if (m_closed) return;
    m_closed = true;
    // Each part of the clean-up runs in its own guard, so one that throws does not keep the
    // following ones from running.
    const auto step = [](const char *where, const std::function<void()> &body) {
        try {
            body();
        } catch (const std::exception &e) {
            logFailure(where, e);
        }
    };
    step("close", [this] {
        if (m_backends.recognizer) m_backends.recognizer->dispose();
    });
    // From here the event handlers and resumed coroutines that test m_active return early.
    m_active = false;
    m_interrupted = true;
    step("close", [this] {
        // Disconnected before the playback and the detector are stopped below, so that what they
        // report while stopping no longer reaches the session.
        for (const QMetaObject::Connection &c : std::as_const(m_subscriptions)) disconnect(c);
        m_subscriptions.clear();
        for (const QMetaObject::Connection &c : std::as_const(m_playbackSubscription)) disconnect(c);
        m_playbackSubscription.clear();
        m_pending.clear();
        m_stream.cancel();
    });
    // quietly() catches failures only once it has a task; an exception thrown by the stop() call
    // itself is caught by the step around it.
    step("close", [this] { fireAndForget(quietly(m_backends.audio->stop(), "close")); });
    step("close", [this] {
        if (m_listening && m_vad) m_vad->stopListening();
        m_listening = false;
    });
    step("close", [this] {
        if (m_vad) m_vad->dispose();
    });
}

// ---------------------------------------------------------------- playback and the turn

void VoiceCallSession::onPlaybackState(bool playing) {
    if (!m_active) return;
    const qint64 now = Clock::nowMillis();
    if (!m_lastStateChangeMs || now - *m_lastStateChangeMs >= 800) {
        m_lastStateChangeMs = now;
        processPlaybackStateChange(playing);
        return;
    }
    after(800, [this] { processPlaybackStateChange(m_backends.audio->isPlaying()); });
}

void VoiceCallSession::onPlaybackError() {
    if (!m_active || m_state != CallState::Answering || m_processing) return;
    after(500, [this] { returnToListening(); });
}

void VoiceCallSession::processPlaybackStateChange(bool playing) {
    // While the call rings, what plays is the ringtone, which must not move the state to
    // Answering.
    if (!m_active || m_state == CallState::Waiting) return;
    if (playing) {
        if (m_state != CallState::Answering && !m_processing && !ended()) {
            setState(CallState::Answering);
            updateStatusText();
            emit changed();
        }
        if (m_listening) stopListening();
        return;
    }
    if (m_state != CallState::Answering || m_processing) return;
    // Silence may be just the gap between two sentences. After a second the turn is kept if
    // something is queued or playing, or if the state has moved on.
    after(1000, [this] {
        if (m_backends.audio->hasQueuedItems()) return;
        if (m_state != CallState::Answering || m_processing || m_backends.audio->isPlaying()) return;
        const qint64 now = Clock::nowMillis();
        if (m_lastStateChangeMs && now - *m_lastStateChangeMs < 1500) return;
        m_lastStateChangeMs = now;
        setState(CallState::Listening);
        m_currentSentence.clear();
        updateStatusText();
        emit changed();
        startListening();
    });
}

// Does not clear m_processing; with the flag set the state changes but the detector is not
// started. handleProcessingError() is the variant that clears it first.
void VoiceCallSession::returnToListening() {
    if (!m_active || ended()) return;
    setState(CallState::Listening);
    updateStatusText();
    emit changed();
    startListening();
}

void VoiceCallSession::handleProcessingError() {
    if (!m_active || ended()) return;
    m_processing = false;
    returnToListening();
}

void VoiceCallSession::handleTtsError() {
    if (m_active && m_state == CallState::Answering) returnToListening();
}

void VoiceCallSession::handlePlaybackError() {
    if (m_active && m_state == CallState::Answering)
        after(500, [this] {
            if (m_state == CallState::Answering) returnToListening();
        });
}

// ---------------------------------------------------------------- replies

QCoro::Task<> VoiceCallSession::processVoiceSamples(std::vector<float> samples) {
    QPointer<VoiceCallSession> self(this);
    std::shared_ptr<VoiceCallContext> context = m_context;
    Json messages;
    try {
        const QString text = co_await m_backends.recognizer->recognize(std::move(samples), m_apiConfig);
        if (!self || !m_active) co_return;
        m_currentSentence.clear();
        // Added before messages() is called, so the request is built from a history that already
        // holds this utterance.
        context->appendUser(text);
        messages = co_await context->messages();
        if (!self || !m_active) co_return;
        // Only a turn still in Thinking moves on; a hang-up during recognition has set Ended,
        // which is left alone.
        if (m_state == CallState::Thinking) {
            m_processing = false;
            setState(CallState::Answering);
            updateStatusText();
            emit changed();
        }
        stopListening();
    } catch (const std::exception &e) {
        logFailure("processVoiceSamples", e);
        if (!self || !m_active) co_return;
        emit errorToast(L("语音识别出错，", "Speech recognition error, ") + failureText(e));
        handleProcessingError();
        co_return;
    }
    // Streaming is the default: only a boolean false turns it off. An absent key, null or the text
    // "false" still streams.
    const bool streamed = !(m_chatRecord.contains("stream_enabled") && m_chatRecord["stream_enabled"].is_boolean() &&
                            !m_chatRecord["stream_enabled"].get<bool>());
    if (streamed) co_await streamReply(std::move(messages));
    else fireAndForget(handleNonStreamingResponse(std::move(messages)));
}

// For "Hi<pat/> there<pat />" it vibrates twice and returns "Hi there"; the match ignores case and
// accepts <pat> too. The caller waits for the vibrations before it gets the text. If the tag
// search fails, the text comes back unchanged.
QCoro::Task<QString> VoiceCallSession::checkForPatTagAndVibrate(QString text) {
    static const EcmaRegex pat = EcmaRegex::compile(QStringLiteral("<pat\\s*/?>"), QStringLiteral("gi"));
    qsizetype count = 0;
    QString rest = text;
    try {
        count = pat.matchAll(text).size();
        rest = pat.replaceAll(text, QString());
    } catch (const std::exception &e) {
        logFailure("checkForPatTagAndVibrate", e);
    }
    if (count > 0) {
        try {
            Vibrator &vibrator = Vibrator::instance();
            if (vibrator.hasVibrator()) {
                for (qsizetype i = 0; i < count; ++i) {
                    co_await vibrator.vibrate(200);
                    // The pause goes between vibrations only, so the last one does not delay the
                    // speech further.
                    if (i + 1 < count) co_await Timers::sleep(300);
                }
            }
        } catch (const std::exception &e) {
            logFailure("vibrate", e);
        }
    }
    co_return rest;
}

QCoro::Task<> VoiceCallSession::streamReply(Json messages) {
    QPointer<VoiceCallSession> self(this);
    std::shared_ptr<CallAudio> audio = m_backends.audio;
    std::shared_ptr<VoiceCallContext> context = m_context;
    // Drops what an earlier reply left in the queue before the first sentence of this one is
    // added.
    co_await quietly(audio->clearQueue(), "streamReply");
    if (!self || !m_active) co_return;
    m_interrupted = false;
    const Json role = context->role();
    const QString filter = context->speechFilter();
    AIStream stream = m_backends.chat->stream(m_apiConfig, messages, context->temperature());
    // Kept as a member so that close() can cancel it; the loop uses the local copy, which remains
    // valid if the session goes away.
    m_stream = stream;
    QString reply;
    bool failed = false;
    try {
        while (std::optional<AIStreamChatResponse> item = co_await stream.next()) {
            if (!self || !m_active || m_interrupted) {
                stream.cancel();
                break;
            }
            const QString piece = item->content;
            // Collects the unfiltered piece, so the history also receives the parts that the
            // speech filter leaves out.
            reply += piece;
            try {
                const QString spoken = RoleTalkFilter::filterByType(piece, filter);
                if (spoken.trimmed().isEmpty()) continue;
                const QString said = co_await checkForPatTagAndVibrate(spoken);
                if (!self) co_return;
                const QString path = co_await m_backends.synthesizer->generate(said, m_apiConfig, role);
                if (!self) co_return;
                // Synthesis takes time, so the flags are tested again: a sentence finished after
                // an interruption is neither shown nor queued.
                if (m_interrupted || !m_active) {
                    stream.cancel();
                    break;
                }
                m_currentSentence = said;
                emit changed();
                co_await audio->enqueue(path);
                if (!self) co_return;
            } catch (const std::exception &e) {
                // A sentence that cannot be synthesised or queued is skipped, and the loop goes on
                // with the next one.
                logFailure("streamReply sentence", e);
            }
        }
    } catch (const std::exception &e) {
        logFailure("streamReply", e);
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        // Returns before the history is touched, so the partial reply is not stored and the
        // fallback adds the only answer to this utterance.
        if (m_active && !m_interrupted) co_await handleStreamingFailure(std::move(messages));
        co_return;
    }
    // An interrupted or empty streamed reply leaves no entry in the history; the user's utterance
    // stays there without an answer.
    if (!m_interrupted && !reply.isEmpty()) {
        context->appendAssistant(ThinkTagFilter::filter(reply));
    } else if (m_interrupted && m_active) {
        m_currentSentence.clear();
        emit changed();
    }
    // A reply whose pieces were all filtered out queues no audio, so no playback report would end
    // the turn; it is handed back from here.
    if (!m_interrupted && !audio->hasQueuedItems() && m_active && m_state == CallState::Answering)
        after(500, [this] {
            setState(CallState::Listening);
            m_currentSentence.clear();
            updateStatusText();
            emit changed();
            startListening();
        });
}

QCoro::Task<> VoiceCallSession::handleStreamingFailure(Json messages) {
    emit infoToast(L("流式API失败，尝试使用普通API", "Streaming API failed, trying to use non-streaming API"));
    co_await handleNonStreamingResponse(std::move(messages));
}

QCoro::Task<> VoiceCallSession::handleNonStreamingResponse(Json messages) {
    QPointer<VoiceCallSession> self(this);
    std::shared_ptr<CallAudio> audio = m_backends.audio;
    std::shared_ptr<VoiceCallContext> context = m_context;
    // An interruption counts for the reply asked for after it, not for an older one.
    m_interrupted = false;
    QString reply;
    try {
        reply = co_await m_backends.chat->send(m_apiConfig, messages, context->temperature());
    } catch (const std::exception &e) {
        logFailure("handleNonStreamingResponse", e);
        // No reply means nothing will be played, so the call goes back to listening at once.
        if (self) handleProcessingError();
        co_return;
    }
    if (!self || !m_active) co_return;
    context->appendAssistant(ThinkTagFilter::filter(reply));
    // Interrupted while the reply was on its way: remembered, not spoken.
    if (m_interrupted) co_return;
    QString path;
    try {
        const QString spoken = RoleTalkFilter::filter(reply, context->role());
        if (spoken.trimmed().isEmpty()) {
            // With nothing to say no playback will start or end, so the turn is returned here. The
            // reply is already in the history.
            returnToListening();
            co_return;
        }
        const QString said = co_await checkForPatTagAndVibrate(spoken);
        if (!self) co_return;
        path = co_await m_backends.synthesizer->generate(said, m_apiConfig, context->role());
    } catch (const std::exception &e) {
        logFailure("handleNonStreamingResponse speech", e);
        if (self) handleTtsError();
        co_return;
    }
    // Checked once more after synthesis, so a call that was interrupted or closed meanwhile does
    // not start speaking.
    if (!self || !m_active || m_interrupted) co_return;
    try {
        // Played directly instead of queued, as there is a single file; the end of playback is
        // then noticed through onPlaybackState().
        co_await audio->play(path);
    } catch (const std::exception &e) {
        logFailure("handleNonStreamingResponse play", e);
        if (self) handlePlaybackError();
    }
}
