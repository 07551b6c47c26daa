// The voice call's hot path: the detector's model and segmenter over 60 s of espeak-ng speech
// with pauses and noise, frame by frame as the microphone delivers them (time per frame,
// median and 99th percentile, and the real-time factor). The call's recall is bench_call_recall.
// `--seconds N` changes the 60 s.

#include "BenchKit.h"
#include "SpeechClips.h"
#include "services/vad/SileroVadModel.h"
#include "services/vad/VadFrameProcessor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Samples handed to the detector per call: 96 ms at the 16,000 samples a second that callAudio
// counts with.
constexpr int kFrame = 1536;

// Lets the given maker write the numbered file, then reads it back as samples. The index alone
// tells the files of one folder apart, so two clips sharing an index would share a path. A maker
// that returns false ends the run through the exception.
std::vector<float> clip(const QString &folder, int index, const std::function<bool(const QString &)> &make) {
    const QString path = folder + QStringLiteral("/clip%1.wav").arg(index);
    if (!make(path)) throw std::runtime_error("espeak-ng or ffmpeg failed");
    return TestKit::wavSamples(path);
}

// 60 s: sentences with silence around them, white and pink noise between.
std::vector<float> callAudio(const QString &folder, int seconds) {
    const QStringList sentences{
        QStringLiteral("Hello, how are you doing today?"),
        QStringLiteral("I would like to hear a story about the sea and the old lighthouse."),
        QStringLiteral("Could you tell me what the weather will be like tomorrow morning?"),
        QStringLiteral("That sounds wonderful, please go on."),
        QStringLiteral("Wait, I did not catch the last part, say it again."),
        QStringLiteral("Thank you, that was a lovely conversation."),
    };
    std::vector<float> out;
    int index = 0;
    for (const QString &s : sentences) {
        // The maker runs inside clip, before it returns, so capturing the loop's sentence by
        // reference is fine. Speech and noise draw from one counter, which gives the six sentences
        // and their noises clip0.wav to clip11.wav.
        const auto speech = clip(folder, index++, [&](const QString &p) { return TestKit::makeSentence(p, s, 1.0); });
        out.insert(out.end(), speech.begin(), speech.end());
        const bool white = index % 2 == 0;
        const auto noise = clip(folder, index++, [&](const QString &p) {
            return TestKit::makeNoise(p, white ? QStringLiteral("white") : QStringLiteral("pink"), white ? 0.05 : 0.1,
                                      3.0);
        });
        out.insert(out.end(), noise.begin(), noise.end());
    }
    // Length in samples: 60 s make 960,000.
    const size_t want = size_t(seconds) * 16000;
    while (out.size() < want) out.insert(out.end(), out.begin(), out.begin() + std::min(out.size(), want - out.size()));
    // Shortens the result when the clips alone last longer than asked, as with a small --seconds.
    out.resize(want);
    return out;
}

// Plays the same audio through the detector three times and pools the frame times of all rounds,
// which gives the percentiles more samples; the speech events are counted from one round only.
void detector(const QString &folder, int seconds) {
    const std::vector<float> audio = callAudio(folder, seconds);
    SileroVadModel &model = SileroVadModel::shared();
    VadFrameProcessor processor(model, VadSettings{});
    std::vector<double> perFrame;
    int starts = 0, ends = 0;
    for (int round = 0; round < 3; ++round) {
        // Each round starts afresh instead of carrying on from the end of the audio before it.
        processor.reset();
        // Only whole frames are passed, since process gets a bare pointer and no length. 60 s
        // divide evenly into 625 frames; 1 s gives 10 frames and leaves its last 640 samples
        // unused.
        for (size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
            // The timer covers the process call alone, not the bookkeeping after it.
            QElapsedTimer t;
            t.start();
            const auto events = processor.process(audio.data() + at);
            perFrame.push_back(double(t.nsecsElapsed()) / 1e6);
            for (const auto &e : events) {
                // Later rounds repeat the same audio, so counting them too would inflate the
                // starts and ends printed for its length.
                if (round != 0) continue;
                if (e.kind == VadSegmenter::Event::Kind::SpeechStart) ++starts;
                else ++ends;
            }
        }
    }
    double total = 0;
    for (double ms : perFrame) total += ms;
    BenchKit::report(QStringLiteral("detector frame (3 model runs + segmenter)"), perFrame, true);
    // The 3 must follow the number of rounds above. For 60 s this is 180,000 ms of audio, so 1,800
    // ms of processing would give a factor of 0.01; below 1 is faster than real time.
    const double audioMs = 3 * 1000.0 * seconds;
    std::printf("detector: %zu frames, real-time factor %.4f, %d starts / %d ends in %d s\n", perFrame.size(),
                total / audioMs, starts, ends, seconds);
    BenchKit::figure(QStringLiteral("detector real-time factor"), total / audioMs, QStringLiteral("ratio"));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchKit::privateHome();
    BenchKit::requireAsset(QStringLiteral("vad/silero_vad_v5.onnx"));
    try {
        if (!TestKit::haveSpeechTools()) throw std::runtime_error("espeak-ng and ffmpeg are needed");
        const QString folder = QDir::temp().filePath(QStringLiteral("kovra_bench_vad"));
        QDir().mkpath(folder);
        // At least one second, which holds ten frames, so there are frame times to report and the
        // real-time factor never divides by zero.
        detector(folder, std::max(1, BenchKit::intOption("seconds", 60)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_vad_stream failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
