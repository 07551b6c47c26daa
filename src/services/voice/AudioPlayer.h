#pragma once
// One audio player of the voice services: a source (the player's queue of local files, one
// file, or bytes held in memory), a loop mode, a volume (0..1), a playing flag and a
// processing state, and listeners for their changes. The playing flag is what was asked for
// (play() sets it, stop() clears it; it stays set when the source completes), the processing
// state what the source does. The application's players run on libmpv (AudioPlayerFactory);
// tests script a fake.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ByteStreamAudioSource;

enum class AudioProcessing { Idle, Loading, Buffering, Ready, Completed };
enum class AudioLoop { Off, One, All };

class AudioPlayer {
public:
    struct Listeners {
        // The playing flag changed.
        std::function<void(bool playing)> playing;
        // The playing flag or the processing state changed.
        std::function<void(bool playing, AudioProcessing processing)> state;
        // An item of the source failed while it played (a failed load is thrown instead).
        std::function<void(const QString &message)> error;
        // The position moved; the duration once known.
        std::function<void(qint64 positionMs, std::optional<qint64> durationMs)> position;
    };

    virtual ~AudioPlayer() = default;
    void setListeners(Listeners listeners) { m_listeners = std::move(listeners); }

    // The queue: local files, the source once setQueueSource() is called. While it is the
    // source, a change applies to what plays (an appended item plays after the others).
    virtual void queueAppend(const QString &path) = 0;
    virtual void queueRemoveAt(int index) = 0;
    virtual void queueClear() = 0;
    virtual int queueLength() const = 0;

    // Each replaces the source and ends once the (first) item has loaded, paused; it throws
    // std::runtime_error when the item cannot be loaded or the load is cut short by another.
    virtual QCoro::Task<> setQueueSource() = 0;
    // A local path or a file: URL.
    virtual QCoro::Task<> setFileSource(const QString &path) = 0;
    virtual QCoro::Task<> setBytesSource(std::shared_ptr<const ByteStreamAudioSource> source) = 0;

    // Starts or resumes the source; throws std::runtime_error when the player cannot.
    virtual void play() = 0;
    // Stops and unloads the source (the queue keeps its items); never throws.
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;
    virtual double volume() const = 0;
    virtual void setLoopMode(AudioLoop mode) = 0;
    virtual AudioLoop loopMode() const = 0;
    virtual bool playing() const = 0;
    virtual AudioProcessing processing() const = 0;
    // The queue position of the item that plays (0 for a single source); none when nothing does.
    virtual std::optional<int> currentIndex() const = 0;
    // False once the player can no longer tell its state (its libmpv core has shut down).
    virtual bool canReportState() const = 0;
    // Releases the player; it reports nothing afterwards and is not used again.
    virtual void dispose() = 0;

protected:
    // Each calls a copy of the listener, so a listener may replace the listeners.
    void notifyPlaying(bool playing) const {
        if (auto f = m_listeners.playing) f(playing);
    }
    void notifyState(bool playing, AudioProcessing processing) const {
        if (auto f = m_listeners.state) f(playing, processing);
    }
    void notifyError(const QString &message) const {
        if (auto f = m_listeners.error) f(message);
    }
    void notifyPosition(qint64 positionMs, std::optional<qint64> durationMs) const {
        if (auto f = m_listeners.position) f(positionMs, durationMs);
    }

private:
    Listeners m_listeners;
};
