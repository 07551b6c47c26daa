#pragma once
// One run of the voice-activity model over one window of 16 kHz samples. The window of 512
// new samples comes with the 64 samples before it in front (576 in all); the model's recurrent
// state (2 × 1 × 128 values) goes in and is replaced by the state it gives back.

class VadModelRunner {
public:
    static constexpr int kWindow = 512;
    static constexpr int kContext = 64;
    static constexpr int kInput = kWindow + kContext;
    static constexpr int kState = 2 * 1 * 128;

    virtual ~VadModelRunner() = default;
    // The speech probability of the window (0..1). `input` holds kInput samples, `state`
    // kState values (read, then overwritten). Throws VadError.
    virtual float run(const float *input, float *state) = 0;
};
