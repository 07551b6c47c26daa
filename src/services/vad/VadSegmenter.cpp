/*
 * Turns a probability per frame into start and end events by switching between waiting and
 * speaking. While waiting, push() keeps only the latest few frames; while speaking, it gathers
 * every frame until endSegment() closes the segment, which flush() can also do early.
 */
#include "services/vad/VadSegmenter.h"

#include <algorithm>

VadSegmenter::VadSegmenter(const VadSettings &settings) : m_settings(settings) {}

void VadSegmenter::reset() {
    m_speaking = false;
    m_redemption = 0;
    m_speechFrames = 0;
    m_segment.clear();
    m_before.clear();
}

std::vector<VadSegmenter::Event> VadSegmenter::push(float probability, const float *frame) {
    std::vector<Event> events;
    const int size = m_settings.frameSamples;
    const bool speech = probability >= m_settings.positiveSpeechThreshold;
    if (!m_speaking) {
        if (!speech) {
            if (m_settings.preSpeechPadFrames > 0) {
                m_before.emplace_back(frame, frame + size);
                while (int(m_before.size()) > m_settings.preSpeechPadFrames) m_before.pop_front();
            }
            return events;
        }
        m_speaking = true;
        m_redemption = 0;
        m_speechFrames = 0;
        m_segment.clear();
        // The kept frames go in oldest first, ahead of the frame that started the segment.
        for (const std::vector<float> &kept : m_before) m_segment.insert(m_segment.end(), kept.begin(), kept.end());
        m_before.clear();
        events.push_back({Event::Kind::SpeechStart, {}});
    }
    m_segment.insert(m_segment.end(), frame, frame + size);
    // With a redemption of 8, seven low frames followed by a speech frame start the count again
    // from 0. A frame between the two thresholds is kept but leaves the count alone.
    if (speech) {
        ++m_speechFrames;
        m_redemption = 0;
    } else if (probability < m_settings.negativeSpeechThreshold && ++m_redemption >= m_settings.redemptionFrames) {
        if (std::optional<Event> end = endSegment()) events.push_back(std::move(*end));
    }
    return events;
}

std::optional<VadSegmenter::Event> VadSegmenter::flush() {
    std::optional<Event> end;
    if (m_speaking && m_settings.submitUserSpeechOnPause) end = endSegment();
    reset();
    return end;
}

std::optional<VadSegmenter::Event> VadSegmenter::endSegment() {
    const bool enough = m_speechFrames >= m_settings.minSpeechFrames;
    std::vector<float> samples = std::move(m_segment);
    m_speaking = false;
    m_redemption = 0;
    m_speechFrames = 0;
    m_segment.clear();
    // With a minimum of 3, two speech frames end here, and the start already reported gets no end
    // event.
    if (!enough) return std::nullopt;
    return Event{Event::Kind::SpeechEnd, std::move(samples)};
}
