#pragma once
// The audio player over a libmpv core. The queue is the core's playlist while it is the
// source; the volume 0..1 is libmpv's 0..100; loop modes are loop-file and loop-playlist;
// bytes are read through the core's in-memory protocol. Sources load paused, so play() is
// what starts them. Events of entries that are not this player's current source (an old
// file still ending after a replace) are ignored.

#include "core/Wakeup.h"
#include "services/voice/AudioPlayer.h"
#include "services/voice/MpvCore.h"

#include <QList>
#include <QStringList>

class MpvAudioPlayer : public AudioPlayer, public MpvEventReceiver {
public:
    explicit MpvAudioPlayer(std::shared_ptr<MpvCore> core);
    ~MpvAudioPlayer() override;

    void queueAppend(const QString &path) override;
    void queueRemoveAt(int index) override;
    void queueClear() override;
    int queueLength() const override { return int(m_queue.size()); }

    QCoro::Task<> setQueueSource() override;
    QCoro::Task<> setFileSource(const QString &path) override;
    QCoro::Task<> setBytesSource(std::shared_ptr<const ByteStreamAudioSource> source) override;

    void play() override;
    void stop() override;
    void setVolume(double volume) override;
    double volume() const override { return m_volume; }
    void setLoopMode(AudioLoop mode) override;
    AudioLoop loopMode() const override { return m_loop; }
    bool playing() const override { return m_playing; }
    AudioProcessing processing() const override { return m_processing; }
    std::optional<int> currentIndex() const override;
    bool canReportState() const override;
    void dispose() override;

    // Called by the core for each of its events.
    void onEvent(const mpv_event &event) override;

private:
    enum class Source { None, Queue, Single };
    struct Load {
        qint64 entry = -1;
        Wakeup done;
        QString error;
    };

    void ensureUsable() const;
    // Replaces the source; `bytesAddress` is the served address it holds, forgotten with it.
    QCoro::Task<> load(Source kind, QStringList addresses, QString bytesAddress = {});
    qint64 loadFile(const QString &address, const char *mode);
    void command(std::initializer_list<const char *> args);
    void unload();
    void failLoad(const QString &message);
    void applyLoop();
    void setProperty(const char *name, const char *value);
    void setProcessing(AudioProcessing processing);
    int indexOfEntry(qint64 entry) const;
    bool isLastIndex(int index) const;
    static QString failureText(int mpvError);

    std::shared_ptr<MpvCore> m_core;
    QStringList m_queue;
    Source m_source = Source::None;
    QList<qint64> m_entries; // libmpv's ids of the source's items, in queue order
    QString m_bytesAddress;
    std::shared_ptr<Load> m_load;
    bool m_playing = false;
    AudioProcessing m_processing = AudioProcessing::Idle;
    std::optional<int> m_index;
    std::optional<qint64> m_durationMs;
    qint64 m_startedEntry = -1;
    double m_volume = 1.0;
    AudioLoop m_loop = AudioLoop::Off;
    bool m_disposed = false;
};
