#pragma once
// Cuts a stream of frames into speech segments by their speech probabilities (no model here).
// A frame at or above the positive threshold starts a segment (speech start) and resets the
// count of non-speech frames; inside a segment a frame below the negative threshold counts
// one, and the redemption count of them ends it. A segment with at least the minimum of speech
// frames ends with speech end, carrying the frames kept from before its start and every frame
// through the last counted one; a shorter one is a misfire and ends without an event.

#include "services/vad/VadSettings.h"

#include <deque>
#include <optional>
#include <vector>

class VadSegmenter {
public:
    struct Event {
        enum class Kind { SpeechStart, SpeechEnd };
        Kind kind;
        std::vector<float> samples; // the segment's samples (speech end only)
    };

    explicit VadSegmenter(const VadSettings &settings = {});

    // Forgets the segment under way and the frames kept from before.
    void reset();
    // One frame (settings' frame size) and its probability; the events it causes, in order.
    std::vector<Event> push(float probability, const float *frame);
    // Listening stops: a segment under way ends by the same rule (when the settings submit
    // speech on pause), then everything is forgotten.
    std::optional<Event> flush();

    bool inSegment() const { return m_speaking; }

private:
    std::optional<Event> endSegment();

    VadSettings m_settings;
    bool m_speaking = false;
    int m_redemption = 0;
    int m_speechFrames = 0;
    std::vector<float> m_segment;
    std::deque<std::vector<float>> m_before;
};
