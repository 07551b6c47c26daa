#pragma once
// The default microphone through Qt Multimedia: recorded at 16 kHz mono when the device takes
// that format, else in its preferred format, mixed down to mono and resampled to 16 kHz.

#include "services/vad/AudioCaptureSource.h"

#include <QAudioFormat>
#include <QObject>
#include <QPointer>
#include <memory>

class PcmResampler;
class QAudioSource;
class QIODevice;

class MicCaptureSource : public QObject, public AudioCaptureSource {
    Q_OBJECT
public:
    MicCaptureSource();
    ~MicCaptureSource() override;

    // Throws VadError "No audio input device" without a default input, or when it cannot start.
    void start() override;
    void stop() override;

    // The samples of `bytes` in `format` as mono floats in -1..1.
    static std::vector<float> toMono(const QAudioFormat &format, const char *bytes, qsizetype length);

private:
    void readAvailable();

    QAudioSource *m_source = nullptr;
    QPointer<QIODevice> m_device;
    QAudioFormat m_format;
    std::unique_ptr<PcmResampler> m_resampler;
};
