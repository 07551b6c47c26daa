/*
 * Conditions recorded speech samples and packs them into a WAV file in memory. analyzeSamples
 * measures the whole recording in two passes and applies at most one correction; float32ToWav
 * writes the header fields at fixed offsets and then the samples. No state is kept between calls.
 */
#include "utils/audio/AudioUtils.h"

#include <QDebug>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr quint32 kSampleRate = 16000;

void putU32(QByteArray &out, int offset, quint32 value) { qToLittleEndian(value, out.data() + offset); }
void putU16(QByteArray &out, int offset, quint16 value) { qToLittleEndian(value, out.data() + offset); }

} // namespace

std::vector<float> AudioUtils::analyzeSamples(const std::vector<float> &samples) {
    if (samples.empty()) return samples;
    double sum = 0;
    float lowest = samples.front();
    float highest = samples.front();
    int nearSilent = 0;
    for (const float s : samples) {
        sum += s;
        lowest = std::min(lowest, s);
        highest = std::max(highest, s);
        // The near-silent count, like the deviation below, goes into the log line and has no
        // effect on the samples returned.
        if (std::fabs(s) < 0.0001f) ++nearSilent;
    }
    const double mean = sum / double(samples.size());
    double squares = 0;
    for (const float s : samples) squares += (s - mean) * (s - mean);
    const double deviation = std::sqrt(squares / double(samples.size()));
    const double peak = std::max(std::fabs(double(lowest)), std::fabs(double(highest)));
    qDebug().noquote() << "AudioUtils.analyzeSamples - samples" << samples.size() << "mean" << mean << "deviation"
                       << deviation << "min" << lowest << "max" << highest << "peak" << peak << "near silent"
                       << nearSilent;

    // The test for peak above 0 keeps pure silence out of the division. A peak of 0.05 gives a
    // gain of 16, which brings it to 0.8.
    if (peak > 0 && peak < 0.1) {
        const double gain = 0.8 / peak;
        std::vector<float> out(samples.size());
        std::transform(samples.begin(), samples.end(), out.begin(), [gain](float s) { return float(s * gain); });
        return out;
    }
    if (std::fabs(mean) > 0.05) {
        std::vector<float> out(samples.size());
        // This may carry a sample beyond 1: 1.0 with a mean of -0.1 becomes 1.1, which
        // float32ToWav clamps.
        std::transform(samples.begin(), samples.end(), out.begin(), [mean](float s) { return float(s - mean); });
        return out;
    }
    return samples;
}

QByteArray AudioUtils::float32ToWav(const std::vector<float> &samples) {
    if (samples.empty()) return {};
    const quint32 dataBytes = quint32(samples.size() * 2);
    QByteArray out(qsizetype(44) + qsizetype(dataBytes), '\0');
    std::memcpy(out.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
    // data.
    putU32(out, 4, 36 + dataBytes);
    std::memcpy(out.data() + 8, "WAVE", 4);
    std::memcpy(out.data() + 12, "fmt ", 4);
    putU32(out, 16, 16);
    putU16(out, 20, 1);
    putU16(out, 22, 1);
    putU32(out, 24, kSampleRate);
    putU32(out, 28, kSampleRate * 2);
    putU16(out, 32, 2);
    putU16(out, 34, 16);
    std::memcpy(out.data() + 36, "data", 4);
    putU32(out, 40, dataBytes);
    qsizetype offset = 44;
    for (const float s : samples) {
        // NaN is replaced before the clamp because std::clamp would hand it through, and
        // converting NaN to an integer is undefined.
        const double clamped = std::isnan(s) ? 1.0 : std::clamp(double(s), -1.0, 1.0);
        // Two factors use the full qint16 range without overflow: 1.0 gives 32767, -1.0 gives
        // -32768, and 0.5 gives 16383 after truncation.
        const auto value = qint16(std::trunc(clamped >= 0 ? clamped * 32767.0 : clamped * 32768.0));
        qToLittleEndian(value, out.data() + offset);
        offset += 2;
    }
    return out;
}
