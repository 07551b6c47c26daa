/*
 * Each command adds a short text to calls before any scripted failure can throw, so a test can
 * check the order even of commands that failed. The three source setters end in load(), which may
 * wait, throw or turn the player Ready. FakeAudioPlayers hooks the factory so that the services
 * receive these players, while the test scripts and drives the same objects through latest().
 */
#pragma once
// A scripted audio player for the voice services' tests: it records what it was asked, fails
// or holds loads on request, and reports states only when the test drives it (or, with
// autoReport, the playing flag at play() and stop(), as the libmpv player does).

#include "core/Wakeup.h"
#include "services/voice/AudioPlayer.h"
#include "services/voice/AudioPlayerFactory.h"
#include "services/voice/ByteStreamAudioSource.h"

#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TestKit {

class FakeAudioPlayer : public AudioPlayer {
public:
    // Script.
    bool autoReport = false;
    // Counted down by each load that fails: with 2, two loads throw and the third succeeds.
    int failLoads = 0;      // the next this many loads throw
    bool holdLoads = false; // loads wait for releaseLoads()
    bool failPlay = false;
    bool failStop = false;
    bool failIndex = false;   // currentIndex() throws
    bool reportable = true;   // canReportState()
    // Independent of the queue: removing or clearing entries does not change it.
    std::optional<int> index; // what currentIndex() answers

    // Record.
    QStringList calls;
    QByteArray lastBytes;
    QString lastFile;
    bool disposed = false;

    void queueAppend(const QString &path) override {
        calls << QStringLiteral("append:") + path;
        m_queue << path;
    }
    void queueRemoveAt(int i) override {
        calls << QStringLiteral("remove:%1").arg(i);
        if (i >= 0 && i < m_queue.size()) m_queue.removeAt(i);
    }
    void queueClear() override {
        calls << QStringLiteral("clear");
        m_queue.clear();
    }
    int queueLength() const override { return int(m_queue.size()); }
    QStringList queue() const { return m_queue; }

    QCoro::Task<> setQueueSource() override {
        calls << QStringLiteral("source:queue");
        co_await load();
    }
    QCoro::Task<> setFileSource(const QString &path) override {
        calls << QStringLiteral("source:file:") + path;
        lastFile = path;
        co_await load();
    }
    QCoro::Task<> setBytesSource(std::shared_ptr<const ByteStreamAudioSource> source) override {
        calls << QStringLiteral("source:bytes");
        // A null source is recorded as empty bytes, so lastBytes alone cannot tell it from an
        // empty one.
        lastBytes = source ? source->bytes() : QByteArray();
        co_await load();
    }
    void play() override {
        calls << QStringLiteral("play");
        // Throws before m_playing changes, so a failed play leaves playing() as it was.
        if (failPlay) throw std::runtime_error("fake play failed");
        m_playing = true;
        if (autoReport) {
            notifyPlaying(true);
            notifyState(true, m_processing);
        }
    }
    void stop() override {
        calls << QStringLiteral("stop");
        if (failStop) throw std::runtime_error("fake stop failed");
        // Taken before the reset, so stopping a player that was not playing reports nothing even
        // with autoReport.
        const bool was = m_playing;
        m_playing = false;
        m_processing = AudioProcessing::Idle;
        if (autoReport && was) {
            notifyPlaying(false);
            notifyState(false, AudioProcessing::Idle);
        }
    }
    void setVolume(double v) override {
        // The number is in its shortest form: 0.5 gives "volume:0.5" and 1.0 gives "volume:1".
        calls << QStringLiteral("volume:%1").arg(v);
        m_volume = v;
    }
    double volume() const override { return m_volume; }
    void setLoopMode(AudioLoop mode) override {
        calls << QStringLiteral("loop:%1").arg(int(mode));
        m_loop = mode;
    }
    AudioLoop loopMode() const override { return m_loop; }
    bool playing() const override { return m_playing; }
    AudioProcessing processing() const override { return m_processing; }
    std::optional<int> currentIndex() const override {
        if (failIndex) throw std::runtime_error("fake index failed");
        return index;
    }
    bool canReportState() const override { return reportable; }
    void dispose() override {
        calls << QStringLiteral("dispose");
        disposed = true;
    }

    // Drive.
    void releaseLoads() {
        // Cleared before the waiting loads are let go, so a load they lead to is not held in turn.
        // The opened Wakeup is then replaced, so that a later hold starts with a new one.
        holdLoads = false;
        m_release.open();
        m_release = Wakeup();
    }
    void reportPlaying(bool playing) {
        m_playing = playing;
        notifyPlaying(playing);
        notifyState(playing, m_processing);
    }
    // Unlike reportPlaying(), this sends no notifyPlaying().
    void reportState(bool playing, AudioProcessing processing) {
        m_playing = playing;
        m_processing = processing;
        notifyState(playing, processing);
    }
    void reportError(const QString &message) { notifyError(message); }
    void reportPosition(qint64 positionMs, std::optional<qint64> durationMs) { notifyPosition(positionMs, durationMs); }
    // Matches whole entries: "volume" does not count "volume:0.5".
    int count(const QString &call) const { return int(calls.count(call)); }

private:
    QCoro::Task<> load() {
        if (holdLoads) {
            // The waiting load keeps its own copy because releaseLoads() assigns a new Wakeup to
            // the member.
            const Wakeup release = m_release;
            co_await release.wait();
        }
        // Checked after the wait, so failLoads can still be set while a load is held.
        if (failLoads > 0) {
            --failLoads;
            throw std::runtime_error("fake load failed");
        }
        // Set without a notification; a failed load never gets here and keeps the earlier
        // processing state.
        m_processing = AudioProcessing::Ready;
    }

    QStringList m_queue;
    bool m_playing = false;
    AudioProcessing m_processing = AudioProcessing::Idle;
    double m_volume = 1.0;
    AudioLoop m_loop = AudioLoop::Off;
    Wakeup m_release;
};

// Makes FakeAudioPlayers for every AudioPlayerFactory from now on and keeps them, newest last.
class FakeAudioPlayers {
public:
    FakeAudioPlayers() {
        AudioPlayerFactory::setMakerForTests([this] {
            auto player = std::make_unique<FakeAudioPlayer>();
            // Copied once at creation: changing the flag later affects only players made
            // afterwards.
            player->autoReport = autoReport;
            m_made.push_back(player.get());
            return player;
        });
    }
    // The maker's lambda holds this object's address, so it must be taken out before the object
    // goes.
    ~FakeAudioPlayers() { AudioPlayerFactory::setMakerForTests({}); }
    FakeAudioPlayers(const FakeAudioPlayers &) = delete;
    FakeAudioPlayers &operator=(const FakeAudioPlayers &) = delete;

    // The players made so far (they belong to the services; a released one may be gone).
    int count() const { return int(m_made.size()); }
    FakeAudioPlayer *latest() const { return m_made.empty() ? nullptr : m_made.back(); }
    bool autoReport = false;

private:
    std::vector<FakeAudioPlayer *> m_made;
};

} // namespace TestKit
