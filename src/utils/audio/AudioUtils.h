#pragma once
// The recorded speech of a call on its way to the transcription endpoint: conditioning of
// the samples and their 16-bit PCM WAV form (mono, 16 000 samples per second).

#include <QByteArray>
#include <vector>

class AudioUtils {
public:
    // A quiet recording (peak above 0 and below 0.1) is scaled so that its peak becomes 0.8;
    // otherwise a mean beyond ±0.05 (a direct-current offset) is subtracted; otherwise, and for
    // an empty list, the samples come back unchanged. Only one of the two corrections applies.
    static std::vector<float> analyzeSamples(const std::vector<float> &samples);
    // The bytes of a WAV file: a 44-byte header, then each sample clamped to -1..1 (NaN counts
    // as 1), times 32767 at or above 0 and 32768 below, truncated, as signed 16-bit
    // little-endian. No samples give no bytes at all.
    static QByteArray float32ToWav(const std::vector<float> &samples);
};
