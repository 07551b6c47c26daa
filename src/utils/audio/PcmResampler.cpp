/*
 * Converts a stream of mono samples between two rates, chunk by chunk. push appends the chunk to
 * the pending input, emits the outputs whose input is complete, then drops the used samples and
 * keeps the fractional position for the next call.
 */
#include "utils/audio/PcmResampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// Rates below 1 are raised to 1, so the ratio never divides by zero.
PcmResampler::PcmResampler(int fromRate, int toRate)
    : m_from(std::max(fromRate, 1)), m_to(std::max(toRate, 1)), m_ratio(double(m_from) / double(m_to)) {}

void PcmResampler::reset() {
    m_pending.clear();
    m_next = 0.0;
}

std::vector<float> PcmResampler::push(const float *samples, int count) {
    std::vector<float> out;
    if (count <= 0) return out;
    if (m_from == m_to) return std::vector<float>(samples, samples + count);
    m_pending.insert(m_pending.end(), samples, samples + count);
    const double size = double(m_pending.size());
    if (m_ratio > 1.0) {
        // From 44100 to 16000 the ratio is 2.75625: the first output takes samples 0 and 1 whole
        // and 0.75625 of sample 2.
        while (m_next + m_ratio <= size) {
            const double end = m_next + m_ratio;
            // Whole samples in the span, the partial ones at its ends weighted by their share.
            double sum = 0.0;
            double weight = 0.0;
            for (auto i = std::ptrdiff_t(std::floor(m_next)); double(i) < end; ++i) {
                const double from = std::max(double(i), m_next);
                const double to = std::min(double(i + 1), end);
                sum += double(m_pending[size_t(i)]) * (to - from);
                weight += to - from;
            }
            out.push_back(float(weight > 0 ? sum / weight : 0.0));
            m_next = end;
        }
    } else {
        // Interpolation reads sample i + 1, so the last sample stays pending until its successor
        // arrives.
        while (m_next + 1.0 < size) {
            const auto i = size_t(std::floor(m_next));
            const double t = m_next - double(i);
            out.push_back(float(double(m_pending[i]) * (1.0 - t) + double(m_pending[i + 1]) * t));
            m_next += m_ratio;
        }
    }
    const auto used = size_t(std::floor(m_next));
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(used));
    m_next -= double(used);
    return out;
}
