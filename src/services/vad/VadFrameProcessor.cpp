/*
 * Cuts a frame into windows, runs them through the model in order and gives the highest
 * probability, with the whole frame, to the segmenter.
 */
#include "services/vad/VadFrameProcessor.h"

#include <algorithm>

VadFrameProcessor::VadFrameProcessor(VadModelRunner &runner, const VadSettings &settings)
    : m_runner(runner), m_settings(settings), m_segmenter(settings) {}

void VadFrameProcessor::reset() {
    // The first window after a reset therefore has 64 zeros as its context.
    m_input.fill(0.0f);
    m_state.fill(0.0f);
    m_segmenter.reset();
}

float VadFrameProcessor::probability(const float *frame) {
    constexpr int window = VadModelRunner::kWindow;
    constexpr int context = VadModelRunner::kContext;
    float best = 0.0f;
    // With 1536 samples, at takes 0, 512 and 1024; a remainder shorter than a window is not run.
    for (int at = 0; at + window <= m_settings.frameSamples; at += window) {
        // The last 64 samples of the previous window move to the front, the new window follows.
        std::copy(m_input.end() - context, m_input.end(), m_input.begin());
        std::copy(frame + at, frame + at + window, m_input.begin() + context);
        best = std::max(best, m_runner.run(m_input.data(), m_state.data()));
    }
    return best;
}

std::vector<VadSegmenter::Event> VadFrameProcessor::process(const float *frame) {
    return m_segmenter.push(probability(frame), frame);
}
