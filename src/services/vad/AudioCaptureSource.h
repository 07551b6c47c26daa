#pragma once
// Where the detector's samples come from: mono float samples at 16 kHz, delivered on the event
// loop in chunks of any size. The application's source is the default microphone
// (MicCaptureSource); tests and benchmarks put in their own (setMakerForTests), such as one
// fed from a WAV file.

#include <QString>
#include <functional>
#include <memory>

class AudioCaptureSource {
public:
    struct Listeners {
        std::function<void(const float *samples, int count)> samples;
        std::function<void(const QString &message)> error; // capture broke off
    };

    virtual ~AudioCaptureSource() = default;
    void setListeners(Listeners listeners) { m_listeners = std::move(listeners); }

    // Starts delivering; throws VadError when no input can be opened.
    virtual void start() = 0;
    // Stops delivering (nothing more is reported); may be called again.
    virtual void stop() = 0;

    // A new source: the maker of the tests, else the microphone.
    static std::unique_ptr<AudioCaptureSource> make();
    using Maker = std::function<std::unique_ptr<AudioCaptureSource>()>;
    // An empty maker restores the microphone.
    static void setMakerForTests(Maker maker);

protected:
    void deliver(const float *samples, int count) const {
        if (auto f = m_listeners.samples) f(samples, count);
    }
    void fail(const QString &message) const {
        if (auto f = m_listeners.error) f(message);
    }

private:
    Listeners m_listeners;
};
