#pragma once
// The detector over a capture source (the microphone unless a test set another) and the
// frame processor: samples gather into frames of the settings' size; each frame runs through
// model and segmenter on the event loop; the events are posted to the next pass. A model
// failure is reported once and stops listening.

#include "services/vad/VoiceActivityDetector.h"

#include <memory>
#include <vector>

class AudioCaptureSource;
class VadFrameProcessor;
class VadModelRunner;

class MicVoiceActivityDetector : public VoiceActivityDetector {
    Q_OBJECT
public:
    // The runner is borrowed (the process's shared model).
    explicit MicVoiceActivityDetector(VadModelRunner &runner, QObject *parent = nullptr);
    ~MicVoiceActivityDetector() override;

    // The detector over the microphone and the Silero model. Throws VadError (see
    // SileroVadModel::shared and OnnxRuntime::instance).
    static std::unique_ptr<VoiceActivityDetector> create();

    void startListening(const VadSettings &settings) override;
    void stopListening() override;
    void dispose() override;

    bool isListening() const { return m_listening; }

private:
    void onSamples(const float *samples, int count);
    void post(std::function<void()> event);
    void stopCapture();

    VadModelRunner &m_runner;
    std::unique_ptr<VadFrameProcessor> m_processor;
    std::unique_ptr<AudioCaptureSource> m_source;
    std::vector<float> m_frame;
    bool m_listening = false;
    bool m_disposed = false;
};
