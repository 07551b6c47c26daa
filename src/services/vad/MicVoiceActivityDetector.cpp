/*
 * Feeds captured audio to the voice model frame by frame and reports speech starts, speech ends
 * and failures as signals. Samples flow from the source through onSamples() into m_frame and, once
 * a frame is full, into the frame processor. The resulting events go out through post(), in a
 * later turn of the event loop. m_listening gates the flow and m_disposed ends it for good.
 */
#include "services/vad/MicVoiceActivityDetector.h"

#include "services/vad/AudioCaptureSource.h"
#include "services/vad/SileroVadModel.h"
#include "services/vad/VadError.h"
#include "services/vad/VadFrameProcessor.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

MicVoiceActivityDetector::MicVoiceActivityDetector(VadModelRunner &runner, QObject *parent)
    : VoiceActivityDetector(parent), m_runner(runner) {}

MicVoiceActivityDetector::~MicVoiceActivityDetector() { dispose(); }

std::unique_ptr<VoiceActivityDetector> MicVoiceActivityDetector::create() {
    return std::make_unique<MicVoiceActivityDetector>(SileroVadModel::shared());
}

// Deferring the signal keeps receivers from running inside the audio callback, where stopping or
// disposing the detector would pull the source from under its own call. Events still queued when
// dispose() runs are dropped; those queued before stopListening() are still emitted.
void MicVoiceActivityDetector::post(std::function<void()> event) {
    QTimer::singleShot(0, this, [self = QPointer<MicVoiceActivityDetector>(this), event = std::move(event)] {
        if (self && !self->m_disposed) event();
    });
}

void MicVoiceActivityDetector::startListening(const VadSettings &settings) {
    if (m_disposed) throw VadError(QStringLiteral("The voice-activity detector was disposed"));
    stopCapture();
    m_processor = std::make_unique<VadFrameProcessor>(m_runner, settings);
    // Together with clearing m_frame, this keeps audio from an earlier session out of the new one.
    m_processor->reset();
    m_frame.clear();
    m_frame.reserve(size_t(settings.frameSamples));
    m_source = AudioCaptureSource::make();
    m_source->setListeners({[this](const float *s, int n) { onSamples(s, n); },
                            [this](const QString &message) {
                                stopCapture();
                                post([this, message] { emit failed(message); });
                            }});
    // A source may deliver from inside start().
    m_listening = true;
    try {
        m_source->start();
    } catch (...) {
        m_listening = false;
        m_source.reset();
        throw;
    }
}

void MicVoiceActivityDetector::stopCapture() {
    m_listening = false;
    if (m_source) {
        // Listeners are removed first, so nothing the source does while stopping comes back into
        // the detector.
        m_source->setListeners({});
        m_source->stop();
        m_source.reset();
    }
}

void MicVoiceActivityDetector::stopListening() {
    // Read before stopCapture() clears it. A second call, or one after a failure, therefore
    // flushes nothing. The processor itself is kept, since flush() may still return the speech
    // segment that was open.
    const bool was = m_listening;
    stopCapture();
    if (!was || !m_processor) return;
    if (std::optional<VadSegmenter::Event> end = m_processor->flush())
        post([this, samples = std::move(end->samples)] { emit speechEnded(samples); });
}

void MicVoiceActivityDetector::dispose() {
    stopCapture();
    m_processor.reset();
    m_disposed = true;
}

// Chunks need not line up with frames. With frameSamples at 512, a chunk of 1000 samples completes
// one frame and leaves 488 in m_frame, and the next 24 samples complete the second.
void MicVoiceActivityDetector::onSamples(const float *samples, int count) {
    if (!m_listening || !m_processor) return;
    const auto frameSize = size_t(m_processor->settings().frameSamples);
    for (int i = 0; i < count && m_listening; ++i) {
        m_frame.push_back(samples[i]);
        if (m_frame.size() < frameSize) continue;
        try {
            for (VadSegmenter::Event &event : m_processor->process(m_frame.data())) {
                if (event.kind == VadSegmenter::Event::Kind::SpeechStart) post([this] { emit speechStarted(); });
                else post([this, s = std::move(event.samples)] { emit speechEnded(s); });
            }
        } catch (const std::exception &e) {
            const QString message = QString::fromUtf8(e.what());
            qWarning().noquote() << "MicVoiceActivityDetector - the model failed:" << message;
            // Clears m_listening, which ends the loop, so the rest of the chunk is skipped and the
            // failure is reported once.
            stopCapture();
            post([this, message] { emit failed(message); });
        }
        m_frame.clear();
    }
}
