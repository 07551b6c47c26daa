// The Silero model on the pinned ONNX Runtime (the real files of the asset folder): espeak-ng
// speech gives one segment that covers it, silence and noise give none; the windows carry
// context and state and start afresh with each listening; runtimes that cannot serve and
// models that cannot be had fail creation with the texts the call tells apart; the copy of the
// binaries checks their hashes.
#include "SpeechClips.h"
#include "TestKit.h"
#include "platform/Assets.h"
#include "services/vad/MicVoiceActivityDetector.h"
#include "services/vad/OnnxRuntime.h"
#include "services/vad/SileroVadModel.h"
#include "services/vad/VadError.h"
#include "services/vad/VadModelRunner.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>

namespace {

// Samples in one captured frame. It holds three model windows of 512, which is 96 ms at 16,000
// samples per second.
constexpr int F = 1536;

// Passes every run to the model and keeps what went in and came out.
class RecordingRunner : public VadModelRunner {
public:
    // Keeps a reference, so the wrapped model must outlive the recorder.
    explicit RecordingRunner(VadModelRunner &inner) : m_inner(inner) {}
    struct Run {
        std::vector<float> input, stateIn, stateOut;
        float probability;
    };
    // Grows in call order across listenings, so one recorder can show what happens at the boundary
    // between two.
    std::vector<Run> runs;
    float run(const float *input, float *state) override {
        // Input and state are copied before the model runs, because it writes the new state over
        // the old one in the same buffer.
        Run r{{input, input + kInput}, {state, state + kState}, {}, 0.0f};
        r.probability = m_inner.run(input, state);
        r.stateOut.assign(state, state + kState);
        runs.push_back(std::move(r));
        return runs.back().probability;
    }

private:
    VadModelRunner &m_inner;
};

struct Heard {
    int starts = 0;
    std::vector<std::vector<float>> segments;
};

// Runs the detector over the samples (a frame per pass), stops, and collects the events.
Heard listen(VadModelRunner &runner, const std::vector<float> &samples) {
    // Stays null until the detector asks for its capture source, hence the null check in the wait
    // below.
    TestKit::SampleFeed *feed = nullptr;
    // Must be set before listening starts, so that the detector reads the samples instead of a
    // real microphone.
    AudioCaptureSource::setMakerForTests([&] {
        auto f = std::make_unique<TestKit::SampleFeed>(samples, F);
        feed = f.get();
        return f;
    });
    // Declared before the detector, whose signals write into it, so that it is destroyed after the
    // detector.
    Heard heard;
    MicVoiceActivityDetector detector(runner);
    QObject::connect(&detector, &VoiceActivityDetector::speechStarted, [&] { ++heard.starts; });
    QObject::connect(&detector, &VoiceActivityDetector::speechEnded,
                     [&](const std::vector<float> &s) { heard.segments.push_back(s); });
    detector.startListening({});
    TestKit::waitFor([&] { return feed && feed->finished(); }, 60000);
    // Delivers what is still queued before the stop. The second flush does the same for events
    // that the stop itself brings about.
    TestKit::flushEvents();
    detector.stopListening();
    TestKit::flushEvents();
    // The maker refers to locals of this function and must not stay installed after it returns.
    AudioCaptureSource::setMakerForTests({});
    return heard;
}

// Calls freshHome() every time, so a test should take the path once and reuse it.
QString tempFile(const QString &name) { return TestKit::freshHome() + QLatin1Char('/') + name; }

} // namespace

// The tests share one loaded model. That works because the recurrent state is passed in by the
// caller, so one detector's listening does not affect the next. Tests of failing creation instead
// point the library or model path elsewhere.
class TestVadModel : public QObject {
    Q_OBJECT

    VadModelRunner &model() { return SileroVadModel::shared(); }

private slots:
    void init() {
        OnnxRuntime::setLibraryPathForTests({});
        SileroVadModel::setModelPathForTests({});
    }
    // Clears the path overrides again, so that a test that fails halfway does not leave the next
    // one with a broken runtime or model.
    void cleanup() { init(); }

    // Speaks a sentence, finds it in the samples by loudness, then checks that the one reported
    // segment lies around it within set margins.
    void sentenceGivesOneSegmentCoveringIt() {
        if (!TestKit::haveSpeechTools()) QSKIP("espeak-ng or ffmpeg is missing");
        const QString wav = tempFile(QStringLiteral("sentence.wav"));
        QVERIFY(TestKit::makeSentence(wav, QStringLiteral("The weather is lovely today, shall we go for a walk?")));
        const std::vector<float> samples = TestKit::wavSamples(wav);
        QVERIFY(samples.size() > 3 * 16000);
        // Where the sentence is: the first and last sample above a whisper.
        size_t first = 0, last = 0;
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::fabs(samples[i]) > 0.01f) {
                // Zero doubles as "not found yet". That is enough here, because the check after
                // the loop demands a long quiet stretch before the speech.
                if (!first) first = i;
                last = i;
            }
        // Needs 15,000 quiet samples, about 0.94 seconds, at both ends, so that the detector can
        // see the speech begin and end inside the clip.
        QVERIFY(first >= 15000 && last + 15000 <= samples.size());

        const Heard heard = listen(model(), samples);
        QCOMPARE(heard.starts, 1);
        QCOMPARE(int(heard.segments.size()), 1);
        const std::vector<float> &segment = heard.segments.front();
        // Locate the segment in the input: it is whole frames of it.
        qsizetype at = -1;
        // Compares the first frame of the segment with each frame of the input. Exact equality of
        // floats is right here, as the segment should hold untouched samples.
        for (size_t frame = 0; (frame + 1) * F <= samples.size(); ++frame)
            if (std::equal(segment.begin(), segment.begin() + F, samples.begin() + qsizetype(frame * F)))
                at = qsizetype(frame * F);
        QVERIFY(at >= 0);
        const auto end = size_t(at) + segment.size();
        qInfo("speech %zu..%zu, segment %lld..%zu", first, last, static_cast<long long>(at), end);
        // Allows the segment to begin at most 3,200 samples, or 0.2 seconds, after the first loud
        // sample.
        QVERIFY2(size_t(at) <= first + 3200, "the segment starts well after the speech");
        QVERIFY2(end >= last, "the segment ends before the speech");
        // Allows one second plus one frame, 17,536 samples in all, for the silence the detector
        // waits through before it closes a segment.
        QVERIFY2(end <= last + 16000 + F, "the segment runs on long after the speech");
    }

    void silenceAndNoiseGiveNothing_data() {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<double>("amplitude");
        QTest::newRow("digital silence") << "silence" << 0.0;
        QTest::newRow("white noise 0.05") << "white" << 0.05;
        QTest::newRow("pink noise 0.1") << "pink" << 0.1;
    }
    void silenceAndNoiseGiveNothing() {
        if (!TestKit::haveSpeechTools()) QSKIP("espeak-ng or ffmpeg is missing");
        QFETCH(QString, colour);
        QFETCH(double, amplitude);
        const QString wav = tempFile(colour + QStringLiteral(".wav"));
        QVERIFY(TestKit::makeNoise(wav, colour, amplitude, 3.0));
        const std::vector<float> samples = TestKit::wavSamples(wav);
        // Up to one frame may be missing from the three seconds: 48,000 - 1,536 = 46,464 samples.
        QVERIFY(samples.size() >= size_t(3 * 16000 - F));
        const Heard heard = listen(model(), samples);
        QCOMPARE(heard.starts, 0);
        QCOMPARE(int(heard.segments.size()), 0);
    }

    // Each run gets [context 64 | window 512]; context and state carry from run to run, and a
    // new listening starts with zeros.
    void windowsCarryContextAndState() {
        RecordingRunner recorder(model());
        std::vector<float> tone(4 * F);
        // The period of this tone is about 90 samples, which does not divide 512, so neighbouring
        // windows differ and a shifted window would be noticed.
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(double(i) * 0.07));
        listen(recorder, tone);
        listen(recorder, tone);
        // Two listenings of four frames with three windows each make 24 runs.
        QCOMPARE(int(recorder.runs.size()), 2 * 4 * 3);
        for (size_t r = 0; r < recorder.runs.size(); ++r) {
            const RecordingRunner::Run &run = recorder.runs[r];
            QCOMPARE(int(run.input.size()), 576);
            QCOMPARE(int(run.stateIn.size()), 2 * 1 * 128);
            // Each listening makes 12 runs. Run 13, for example, is the second of the second
            // listening, so its window starts at sample 512 of the tone.
            const size_t inListening = r % 12;
            // The window is the next 512 samples of the input.
            QVERIFY(std::equal(run.input.begin() + 64, run.input.end(), tone.begin() + qsizetype(inListening * 512)));
            // Run 12 matters most here: it follows another listening by the same recorder and must
            // still start from zeros.
            if (inListening == 0) {
                QVERIFY(std::all_of(run.input.begin(), run.input.begin() + 64, [](float v) { return v == 0.0f; }));
                QVERIFY(std::all_of(run.stateIn.begin(), run.stateIn.end(), [](float v) { return v == 0.0f; }));
            } else {
                const RecordingRunner::Run &before = recorder.runs[r - 1];
                // The context is the last 64 samples of the previous input, so the model sees
                // across window borders.
                QVERIFY(std::equal(run.input.begin(), run.input.begin() + 64, before.input.end() - 64));
                QVERIFY(run.stateIn == before.stateOut);
            }
        }
        // The state does move.
        QVERIFY(recorder.runs[1].stateIn != recorder.runs[0].stateIn);
    }

    void runtimeThatCannotServe_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/libonnxruntime.so.1");
        QTest::newRow("reports 1.29.0") << QStringLiteral(KOVRA_TEST_ORT_1_29);
    }
    // If creation did not throw, the error text would stay empty and the first check would fail.
    // Both rows must be recognised as a missing runtime, the condition callers can test for.
    void runtimeThatCannotServe() {
        QFETCH(QString, library);
        OnnxRuntime::setLibraryPathForTests(library);
        QString error;
        try {
            MicVoiceActivityDetector::create();
        } catch (const VadError &e) {
            error = e.message();
        }
        QVERIFY2(error.contains(QLatin1String("OrtGetApiBase")), qPrintable(error));
        QVERIFY(VadError::isRuntimeMissing(error));
        // The missing file ends in ".so.1" and skips this check, as there is no version to report.
        // A library that loads must have its version named.
        if (library.endsWith(QLatin1String(".so")))
            QVERIFY2(error.contains(QLatin1String("1.29.0")), qPrintable(error));
    }

    void modelThatCannotBeHad_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a model") << QByteArray("this is no ONNX model");
    }
    // The runtime itself works here, so the error must name the model and must not be taken for a
    // missing runtime.
    void modelThatCannotBeHad() {
        QFETCH(QByteArray, content);
        const QString path = tempFile(QStringLiteral("model.onnx"));
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        SileroVadModel::setModelPathForTests(path);
        QString error;
        try {
            MicVoiceActivityDetector::create();
        } catch (const VadError &e) {
            error = e.message();
        }
        QVERIFY(!error.isEmpty());
        QVERIFY2(!VadError::isRuntimeMissing(error), qPrintable(error));
        QVERIFY(error.startsWith(QLatin1String("Voice-activity model")));
    }

    // The build put the pinned library and model into the asset folder; a changed byte in the
    // source fails the checked copy.
    void assetsAreThePinnedFiles() {
        const QString library = Assets::path(QString::fromLatin1(OnnxRuntime::kLibraryAsset));
        const QString modelFile = Assets::path(QStringLiteral("vad/silero_vad_v5.onnx"));
        QVERIFY(!library.isEmpty() && !modelFile.isEmpty());
        // Feeds the file through the hash from disk instead of loading it whole.
        const auto sha = [](const QString &path) {
            QFile f(path);
            QCryptographicHash h(QCryptographicHash::Sha256);
            return f.open(QIODevice::ReadOnly) && h.addData(&f) ? QString::fromLatin1(h.result().toHex()) : QString();
        };
        QCOMPARE(sha(library), QStringLiteral(KOVRA_ORT_LIBRARY_SHA256));
        QCOMPARE(sha(modelFile), QStringLiteral(KOVRA_VAD_MODEL_SHA256));

        const QString dir = TestKit::freshHome();
        const QString changed = dir + QStringLiteral("/model.onnx");
        QVERIFY(QFile::copy(modelFile, changed));
        {
            // The inner block closes the file, and so writes the change out, before another
            // process reads it.
            QFile f(changed);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(100);
            char c = 0;
            f.getChar(&c);
            // getChar() moved the position on by one, so it goes back to overwrite the same byte.
            f.seek(100);
            // Flipping the lowest bit changes the byte whatever its value and keeps the file size,
            // so only the hash can tell the files apart.
            f.putChar(char(c ^ 1));
        }
        const auto copyChecked = [&](const QString &from, const QString &to) {
            QProcess p;
            // CMake needs the -D definitions before -P, or the script would not see them.
            p.start(QStringLiteral(KOVRA_CMAKE), {QStringLiteral("-DSRC=") + from, QStringLiteral("-DDST=") + to,
                                                  QStringLiteral("-DSHA256=" KOVRA_VAD_MODEL_SHA256),
                                                  QStringLiteral("-P"), QStringLiteral(KOVRA_COPY_CHECKED)});
            // A process that crashes or runs past a minute counts as -1, so 0 always means a
            // finished, successful copy.
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QCOMPARE(copyChecked(modelFile, dir + QStringLiteral("/good.onnx")), 0);
        QVERIFY(QFile::exists(dir + QStringLiteral("/good.onnx")));
        QVERIFY(copyChecked(changed, dir + QStringLiteral("/bad.onnx")) != 0);
        // A refused copy must not leave a file behind that a later step could pick up.
        QVERIFY(!QFile::exists(dir + QStringLiteral("/bad.onnx")));
    }
};

KOVRA_TEST_MAIN(TestVadModel)
#include "tst_vad_model.moc"
