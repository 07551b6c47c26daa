#pragma once
// Frames of 16 kHz samples through the model and the segmenter. A frame (1536 samples) is
// three windows of 512; each window is run with the 64 samples before it in front, and the
// model's state and that context carry over windows and frames until reset() (every start of
// listening). A frame's probability is the highest of its windows.

#include "services/vad/VadModelRunner.h"
#include "services/vad/VadSegmenter.h"

#include <array>
#include <optional>
#include <vector>

class VadFrameProcessor {
public:
    // The runner is borrowed; it must outlive the processor.
    VadFrameProcessor(VadModelRunner &runner, const VadSettings &settings);

    void reset();
    // The probability of one frame (the model's state and context move on). Throws VadError.
    float probability(const float *frame);
    // One frame through model and segmenter.
    std::vector<VadSegmenter::Event> process(const float *frame);
    std::optional<VadSegmenter::Event> flush() { return m_segmenter.flush(); }

    const VadSettings &settings() const { return m_settings; }

private:
    VadModelRunner &m_runner;
    VadSettings m_settings;
    VadSegmenter m_segmenter;
    std::array<float, VadModelRunner::kInput> m_input{};
    std::array<float, VadModelRunner::kState> m_state{};
};
