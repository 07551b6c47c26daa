/*
 * Lets a test play every partner of a voice call: the session gets objects built here, while the
 * test keeps a pointer or shared handle into each. backends() wires them up. Recognizer,
 * Synthesizer and Chat share one Script, so the test can change their answers and read their
 * requests although the session owns the objects. Detector and Audio instead push signals into the
 * session when the test calls them. A Gate parks a recognition or a chat reply midway, so the test
 * can act while that step is pending.
 */
#pragma once
// Scripted stand-ins for what the voice call talks to: a detector the test makes speak, a
// playback queue whose flags the test sets and whose reports it sends, recognition, synthesis
// and a chat model that can be held, and a vibrator that keeps what it was asked.

#include "core/Wakeup.h"
#include "platform/Clock.h"
#include "platform/Timers.h"
#include "platform/Vibrator.h"
#include "services/vad/VadError.h"
#include "services/voice/VoiceCallBackends.h"

#include <QStringList>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace CallFakes {

class Detector : public VoiceActivityDetector {
public:
    int starts = 0;
    int stops = 0;
    bool disposed = false;
    bool failStart = false;
    bool listening = false;
    // Stopping while this is set submits it as speech (posted, as the real detector does).
    std::vector<float> speechInProgress;

    void startListening(const VadSettings &) override {
        // Throws before anything is counted, so starts holds successful starts and listening stays
        // as it was.
        if (failStart) throw VadError(QStringLiteral("no microphone"));
        ++starts;
        listening = true;
    }
    void stopListening() override {
        ++stops;
        listening = false;
        if (!speechInProgress.empty()) {
            // Emptied before posting, so a second stop does not submit the same speech again. With
            // this as the timer's context, a detector destroyed before the next pass emits
            // nothing.
            std::vector<float> s = std::move(speechInProgress);
            speechInProgress.clear();
            QTimer::singleShot(0, this, [this, s] { emit speechEnded(s); });
        }
    }
    // Only records the call. Speech already posted by stopListening() still goes out.
    void dispose() override { disposed = true; }

    void speak() { emit speechStarted(); }
    // Emits inside the call, unlike the posted speech of stopListening().
    void endSpeech(std::vector<float> samples = std::vector<float>(1600, 0.1f)) { emit speechEnded(samples); }
    void fail(const QString &message) { emit failed(message); }
};

// Made by the factory; the test keeps a pointer while the session owns it.
struct DetectorSlot {
    // Not owning: it dangles once the session destroys the detector, and a second creation
    // overwrites it.
    Detector *made = nullptr;
    QString createError; // non-empty: creation throws this
    VoiceActivityDetector::Factory factory() {
        // Captures the slot itself, so the slot must outlive the factory. createError is read at
        // each creation and can be set after the backends are built.
        return [this]() -> std::unique_ptr<VoiceActivityDetector> {
            if (!createError.isEmpty()) throw VadError(createError);
            auto d = std::make_unique<Detector>();
            made = d.get();
            return d;
        };
    }
};

class Audio : public QObject, public CallAudio {
    Q_OBJECT
public:
    QStringList calls;
    bool playing = false;
    bool queued = false;
    bool failPlay = false;

    QCoro::Task<> playAsset() override {
        calls << QStringLiteral("playAsset");
        co_return;
    }
    QCoro::Task<> play(QString path) override {
        calls << QStringLiteral("play:") + path;
        // The attempt is already in calls when this throws. The exception stays in the task and
        // reaches whoever awaits it.
        if (failPlay) throw std::runtime_error("cannot play");
        co_return;
    }
    QCoro::Task<> enqueue(QString path) override {
        calls << QStringLiteral("enqueue:") + path;
        co_return;
    }
    QCoro::Task<> stop() override {
        calls << QStringLiteral("stop");
        co_return;
    }
    QCoro::Task<> clearQueue() override {
        calls << QStringLiteral("clearQueue");
        co_return;
    }
    // Neither play() nor stop() touches these flags; the test sets them, or uses report() to
    // publish the change as well.
    bool isPlaying() const override { return playing; }
    bool hasQueuedItems() const override { return queued; }
    QList<QMetaObject::Connection> subscribe(QObject *context, std::function<void(bool)> onState,
                                             std::function<void()> onError) override {
        return {connect(this, &Audio::state, context, std::move(onState)),
                connect(this, &Audio::streamFailed, context, std::move(onError))};
    }
    int count(const QString &call) const { return int(calls.count(call)); }
    // Who still follows the playing flag.
    int stateReceivers() const { return receivers(SIGNAL(state(bool))); }
    // What follows the prefix, in call order: after enqueue("/audio/1.mp3"), starting("enqueue:")
    // gives "/audio/1.mp3". Keep the colon, since "play" alone also matches "playAsset".
    QStringList starting(const QString &prefix) const {
        QStringList out;
        for (const QString &c : calls)
            if (c.startsWith(prefix)) out << c.mid(prefix.size());
        return out;
    }
    void report(bool value) {
        // Set before the signal, so a receiver that asks isPlaying() sees the value it was just
        // told.
        playing = value;
        emit state(value);
    }

signals:
    void state(bool playing);
    void streamFailed();
};

// A step the test may hold until it lets go.
struct Gate {
    bool hold = false;
    Wakeup wakeup;
    void release() {
        // Lowered before opening, so a resumed step that passes again is not held. The fresh
        // Wakeup lets the gate be held once more; the opened one would no longer block.
        hold = false;
        wakeup.open();
        wakeup = Wakeup();
    }
    QCoro::Task<> pass() {
        if (hold) {
            // A copy, because release() replaces the member while this step is still waiting on
            // the old one.
            const Wakeup w = wakeup;
            co_await w.wait();
        }
    }
};

struct Script {
    // Recognition.
    QString text = QStringLiteral("Hello");
    QString recognizeError;
    Gate recognizeGate;
    // Counts recognitions that got past the gate, including those that then throw.
    int recognized = 0;
    bool recognizerDisposed = false;
    // Synthesis.
    QStringList synthesized;
    bool failSynthesis = false;
    // Chat.
    QList<Json> streamRequests;
    QList<Json> sendRequests;
    // Belongs to the latest stream; the next stream() call replaces it.
    std::shared_ptr<AIStreamSink> sink;
    // Nothing here lowers it again; a test with several streams resets it itself.
    bool streamCancelled = false;
    QString reply = QStringLiteral("A whole reply.");
    QString sendError;
    Gate sendGate;
};

class Recognizer : public CallRecognizer {
public:
    explicit Recognizer(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    QCoro::Task<QString> recognize(std::vector<float>, Json) override {
        // The coroutine may still be held at the gate when the recognizer is destroyed, so after
        // the wait it uses this copy and not the member.
        auto s = m_s;
        co_await s->recognizeGate.pass();
        ++s->recognized;
        // Read after the gate, so a test can hold the step, set the error and then release it.
        if (!s->recognizeError.isEmpty()) throw std::runtime_error(s->recognizeError.toStdString());
        QString text = s->text; // QCoro moves what co_return is given: hand it a copy
        co_return text;
    }
    void dispose() override { m_s->recognizerDisposed = true; }

private:
    std::shared_ptr<Script> m_s;
};

class Synthesizer : public CallSynthesizer {
public:
    explicit Synthesizer(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    QCoro::Task<QString> generate(QString text, Json, Json) override {
        auto s = m_s;
        // Empty text fails too, and a failed text is not added to synthesized.
        if (s->failSynthesis || text.isEmpty()) throw std::runtime_error("synthesis failed");
        s->synthesized << text;
        // Numbered after the append: the first text gives /audio/1.mp3, the second /audio/2.mp3.
        // No file is written.
        co_return QStringLiteral("/audio/%1.mp3").arg(s->synthesized.size());
    }

private:
    std::shared_ptr<Script> m_s;
};

class Chat : public CallChat {
public:
    explicit Chat(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    AIStream stream(Json, Json messages, std::optional<double>) override {
        m_s->streamRequests << messages;
        AIStream stream = AIStream::create(m_s->sink);
        auto s = m_s;
        m_s->sink->setOnCancel([s] { s->streamCancelled = true; });
        return stream;
    }
    QCoro::Task<QString> send(Json, Json messages, std::optional<double>) override {
        auto s = m_s;
        // Recorded before the gate, so the request is visible while the reply is held back.
        s->sendRequests << messages;
        co_await s->sendGate.pass();
        if (!s->sendError.isEmpty()) throw std::runtime_error(s->sendError.toStdString());
        QString reply = s->reply;
        co_return reply;
    }

private:
    std::shared_ptr<Script> m_s;
};

class FakeVibrator : public Vibrator {
public:
    struct Buzz {
        qint64 atMs;
        int ms;
    };
    // Shared, so a test can keep the list after handing the vibrator over.
    std::shared_ptr<std::vector<Buzz>> buzzes = std::make_shared<std::vector<Buzz>>();
    bool hasVibrator() const override { return true; }
    QCoro::Task<> vibrate(int ms) override {
        // Noted at the start of the buzz; the sleep then lasts as long as the buzz, so the gaps
        // between entries show the caller's real pattern.
        buzzes->push_back({Clock::nowMillis(), ms});
        co_await Timers::sleep(ms);
    }
};

// The call's backends over these fakes: one detector slot, one audio, one script for
// recognition, synthesis and the chat.
inline VoiceCallBackends backends(DetectorSlot &detector, std::shared_ptr<Audio> audio,
                                  const std::shared_ptr<Script> &script) {
    VoiceCallBackends b;
    b.detector = detector.factory();
    // The caller keeps its own shared_ptr to go on driving the audio.
    b.audio = std::move(audio);
    b.recognizer = std::make_unique<Recognizer>(script);
    b.synthesizer = std::make_unique<Synthesizer>(script);
    b.chat = std::make_unique<Chat>(script);
    return b;
}

} // namespace CallFakes
