/*
 * Opens the default audio input and turns whatever it records into mono float samples at the
 * detector's rate. start() chooses a format and connects to the device, readAvailable() converts
 * and resamples each batch before it goes to the listeners, and stop() undoes the connection. The
 * maker that can replace this source in tests lives here too, behind AudioCaptureSource::make().
 */
#include "services/vad/MicCaptureSource.h"

#include "l10n/L.h"
#include "services/vad/VadError.h"
#include "services/vad/VadSettings.h"
#include "utils/audio/PcmResampler.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>
#include <cstring>

namespace {
// A function-local static is built on first use, so the maker can be set or read during static
// initialization of other files without an ordering problem.
AudioCaptureSource::Maker &maker() {
    static AudioCaptureSource::Maker m;
    return m;
}
} // namespace

std::unique_ptr<AudioCaptureSource> AudioCaptureSource::make() {
    if (maker()) return maker()();
    return std::make_unique<MicCaptureSource>();
}

void AudioCaptureSource::setMakerForTests(Maker m) { maker() = std::move(m); }

MicCaptureSource::MicCaptureSource() = default;

MicCaptureSource::~MicCaptureSource() { stop(); }

void MicCaptureSource::start() {
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) throw VadError(L("没有音频输入设备", "No audio input device"));
    QAudioFormat wanted;
    wanted.setSampleRate(VadSettings::kSampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Float);
    // Formats are tried in order: float, then 16-bit integer at the same rate and channel count,
    // then the device's own preference. toMono() evens out sample type and channels, so only a
    // different rate calls for a resampler.
    if (!device.isFormatSupported(wanted)) wanted.setSampleFormat(QAudioFormat::Int16);
    m_format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    if (m_format.sampleRate() != VadSettings::kSampleRate)
        m_resampler = std::make_unique<PcmResampler>(m_format.sampleRate(), VadSettings::kSampleRate);
    else m_resampler.reset();

    m_source = new QAudioSource(device, m_format, this);
    connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State) {
        // An underrun is not treated as a failure, so capture goes on after one.
        if (m_source && m_source->error() != QAudio::NoError && m_source->error() != QAudio::UnderrunError)
            fail(L("音频输入出错", "Audio input failed"));
    });
    m_device = m_source->start();
    if (!m_device || m_source->error() == QAudio::OpenError) {
        stop();
        throw VadError(L("无法打开音频输入设备", "The audio input device cannot be opened"));
    }
    connect(m_device, &QIODevice::readyRead, this, &MicCaptureSource::readAvailable);
}

void MicCaptureSource::stop() {
    if (m_device) disconnect(m_device, nullptr, this, nullptr);
    m_device = nullptr;
    if (m_source) {
        // The member is cleared and the signals are cut before the source is stopped, so the state
        // change caused by stopping is not reported. It also makes a repeated stop() harmless.
        QAudioSource *source = std::exchange(m_source, nullptr);
        disconnect(source, nullptr, this, nullptr);
        source->stop();
        // It may be stopped from inside its own notification.
        source->deleteLater();
    }
}

void MicCaptureSource::readAvailable() {
    if (!m_device) return;
    const QByteArray bytes = m_device->readAll();
    if (bytes.isEmpty()) return;
    std::vector<float> mono = toMono(m_format, bytes.constData(), bytes.size());
    if (m_resampler) mono = m_resampler->push(mono.data(), int(mono.size()));
    // Resampling can leave nothing to pass on; listeners are not called with an empty batch.
    if (!mono.empty()) deliver(mono.data(), int(mono.size()));
}

// Averages the channels of each frame: a 16-bit stereo frame of 16384 and 0 becomes (0.5 + 0) / 2
// = 0.25. Bytes that do not fill a whole frame at the end are dropped, so 10 bytes of that format
// give 2 frames. An unknown sample size returns an empty vector.
std::vector<float> MicCaptureSource::toMono(const QAudioFormat &format, const char *bytes, qsizetype length) {
    const int channels = std::max(format.channelCount(), 1);
    const int sampleBytes = format.bytesPerSample();
    if (sampleBytes <= 0) return {};
    const qsizetype frames = length / (sampleBytes * channels);
    std::vector<float> out(size_t(frames), 0.0f);
    for (qsizetype f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const char *at = bytes + (f * channels + c) * sampleBytes;
            switch (format.sampleFormat()) {
            // Unsigned 8-bit audio is centred on 128, so 128 maps to 0 and 0 maps to -1.
            case QAudioFormat::UInt8: sum += (float(static_cast<unsigned char>(*at)) - 128.0f) / 128.0f; break;
            case QAudioFormat::Int16: {
                qint16 v;
                // Copied rather than cast, because the byte buffer need not be aligned for the
                // sample type.
                std::memcpy(&v, at, sizeof v);
                sum += float(v) / 32768.0f;
                break;
            }
            case QAudioFormat::Int32: {
                qint32 v;
                std::memcpy(&v, at, sizeof v);
                sum += float(double(v) / 2147483648.0);
                break;
            }
            case QAudioFormat::Float: {
                float v;
                std::memcpy(&v, at, sizeof v);
                sum += v;
                break;
            }
            default: break;
            }
        }
        out[size_t(f)] = sum / float(channels);
    }
    return out;
}
