#pragma once
// Streaming conversion of mono float samples from one rate to another, for microphones that do
// not record at 16 kHz: going down, each output sample is the mean of the input samples of its
// span (a box filter that keeps aliasing out of the speech band); going up, the input is
// interpolated linearly. Chunks may be of any size; the position carries over them.

#include <vector>

class PcmResampler {
public:
    PcmResampler(int fromRate, int toRate);

    // The output samples that the chunk completes.
    std::vector<float> push(const float *samples, int count);
    void reset();

    int fromRate() const { return m_from; }
    int toRate() const { return m_to; }

private:
    int m_from;
    int m_to;
    double m_ratio;               // input samples per output sample
    std::vector<float> m_pending; // input not yet used up
    double m_next = 0.0;          // where the next output's span starts in m_pending
};
