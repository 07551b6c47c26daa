// The segmenter's rules over scripted probabilities, and the detector around it: events on a
// later pass, listening stopped inside a segment submits it, a model failure is reported once.
#include "SpeechClips.h"
#include "TestKit.h"
#include "services/vad/MicVoiceActivityDetector.h"
#include "services/vad/VadError.h"
#include "services/vad/VadModelRunner.h"
#include "services/vad/VadSegmenter.h"

#include <QSignalSpy>

using Kind = VadSegmenter::Event::Kind;

namespace {

constexpr int F = 1536;

// Frame f gets probability script[f] (each of its three windows); past the end 0.
class ScriptedRunner : public VadModelRunner {
public:
    QList<float> script;
    int runs = 0;
    int failAtRun = -1;
    float run(const float *, float *) override {
        const int frame = runs / 3;
        if (runs++ == failAtRun) throw VadError(QStringLiteral("model broke"));
        return frame < script.size() ? script[frame] : 0.0f;
    }
};

// Delivers all its samples from inside start().
class ImmediateFeed : public AudioCaptureSource {
public:
    explicit ImmediateFeed(int count) : m_samples(size_t(count), 0.0f) {}
    void start() override { deliver(m_samples.data(), int(m_samples.size())); }
    void stop() override {}

private:
    std::vector<float> m_samples;
};

QList<float> frames(std::initializer_list<std::pair<int, float>> runs) {
    QList<float> out;
    for (const auto &[count, p] : runs)
        for (int i = 0; i < count; ++i) out << p;
    return out;
}

} // namespace

class TestVadSegmenter : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { AudioCaptureSource::setMakerForTests({}); }

    // Each row: the probabilities, whether listening stops after them, and the events:
    // the 1-based frame of the start (0: none) and the segment's length in frames (0: no end).
    void segments_data() {
        QTest::addColumn<QList<float>>("script");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("startFrame");
        QTest::addColumn<int>("endFrames");
        QTest::newRow("pad, 3 speech, 8 silent") << frames({{1, 0.1f}, {3, 0.9f}, {8, 0.1f}}) << false << 2 << 12;
        QTest::newRow("from the first frame") << frames({{3, 0.9f}, {8, 0.1f}}) << false << 1 << 11;
        QTest::newRow("two speech frames: misfire") << frames({{1, 0.1f}, {2, 0.9f}, {8, 0.1f}}) << false << 2 << 0;
        QTest::newRow("speech again at 7")
            << frames({{1, 0.1f}, {3, 0.9f}, {7, 0.1f}, {1, 0.9f}, {8, 0.1f}}) << false << 2 << 20;
        QTest::newRow("0.8 is speech, 0.79 not") << frames({{1, 0.1f}, {3, 0.8f}, {8, 0.79f}}) << false << 2 << 12;
        QTest::newRow("stop inside a segment") << frames({{1, 0.1f}, {4, 0.9f}}) << true << 2 << 5;
        QTest::newRow("stop inside a short one") << frames({{1, 0.1f}, {2, 0.9f}}) << true << 2 << 0;
        QTest::newRow("silence only") << frames({{20, 0.1f}}) << true << 0 << 0;
    }
    void segments() {
        QFETCH(QList<float>, script);
        QFETCH(bool, stop);
        QFETCH(int, startFrame);
        QFETCH(int, endFrames);
        VadSegmenter segmenter;
        int starts = 0;
        int startedAt = 0;
        QList<int> ends;
        std::vector<float> frame(F);
        for (int i = 0; i < script.size(); ++i) {
            // Each frame's samples name it, so the segment shows which frames it carries.
            std::fill(frame.begin(), frame.end(), float(i));
            for (const VadSegmenter::Event &e : segmenter.push(script[i], frame.data())) {
                if (e.kind == Kind::SpeechStart) {
                    ++starts;
                    startedAt = i + 1;
                } else {
                    ends << int(e.samples.size());
                    // Contiguous frames ending at this one.
                    QCOMPARE(e.samples.back(), float(i));
                    QCOMPARE(e.samples.front(), float(i + 1 - int(e.samples.size()) / F));
                }
            }
        }
        if (stop)
            if (std::optional<VadSegmenter::Event> e = segmenter.flush()) ends << int(e->samples.size());
        QCOMPARE(starts, startFrame > 0 ? 1 : 0);
        QCOMPARE(startedAt, startFrame);
        QCOMPARE(ends, endFrames > 0 ? QList<int>{endFrames * F} : QList<int>{});
        QVERIFY(!segmenter.inSegment());
    }

    // The detector: frames gather from chunks of any size, events arrive on a later pass,
    // stopping inside a segment submits it, and starting again forgets what came before.
    void detectorPostsEventsAndSubmitsOnStop() {
        ScriptedRunner runner;
        runner.script = frames({{1, 0.1f}, {4, 0.9f}});
        TestKit::SampleFeed *feed = nullptr;
        AudioCaptureSource::setMakerForTests([&] {
            auto f = std::make_unique<TestKit::SampleFeed>(std::vector<float>(5 * F, 0.25f), 1000);
            feed = f.get();
            return f;
        });
        MicVoiceActivityDetector detector(runner);
        QSignalSpy started(&detector, &VoiceActivityDetector::speechStarted);
        QSignalSpy ended(&detector, &VoiceActivityDetector::speechEnded);
        std::vector<float> segment;
        connect(&detector, &VoiceActivityDetector::speechEnded, this, [&](const std::vector<float> &s) { segment = s; });
        detector.startListening({});
        QVERIFY(TestKit::waitFor([&] { return feed->finished() && runner.runs == 15; }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(started.count(), 1);
        QCOMPARE(ended.count(), 0);
        detector.stopListening();
        QCOMPARE(ended.count(), 0); // posted, not emitted from inside the call
        QVERIFY(TestKit::waitFor([&] { return ended.count() == 1; }));
        QCOMPARE(int(segment.size()), 5 * F);
        QVERIFY(!detector.isListening());

        // A new run starts clean: the old frames are not carried into a new segment.
        runner.runs = 0;
        runner.script = frames({{3, 0.9f}, {8, 0.1f}});
        feed = nullptr;
        detector.startListening({});
        QVERIFY(TestKit::waitFor([&] { return feed && feed->finished() && runner.runs == 15; }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(started.count(), 2);
        detector.stopListening();
        QCOMPARE(ended.count(), 1);
        // 3 speech and 2 silent frames at the stop: submitted.
        QVERIFY(TestKit::waitFor([&] { return ended.count() == 2; }));
        QCOMPARE(int(segment.size()), 5 * F);
    }

    void modelFailureIsReportedOnceAndStops() {
        ScriptedRunner runner;
        runner.failAtRun = 4;
        AudioCaptureSource::setMakerForTests(
            [] { return std::make_unique<TestKit::SampleFeed>(std::vector<float>(10 * F, 0.0f), F); });
        MicVoiceActivityDetector detector(runner);
        QSignalSpy failed(&detector, &VoiceActivityDetector::failed);
        detector.startListening({});
        QVERIFY(TestKit::waitFor([&] { return failed.count() == 1; }));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("model broke"));
        QVERIFY(!detector.isListening());
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(runner.runs, 5);
        QCOMPARE(failed.count(), 1);
    }

    void disposedDetectorReportsNothing() {
        ScriptedRunner runner;
        runner.script = frames({{4, 0.9f}});
        AudioCaptureSource::setMakerForTests([] { return std::make_unique<ImmediateFeed>(4 * F); });
        MicVoiceActivityDetector detector(runner);
        QSignalSpy started(&detector, &VoiceActivityDetector::speechStarted);
        QSignalSpy ended(&detector, &VoiceActivityDetector::speechEnded);
        detector.startListening({});
        QCOMPARE(runner.runs, 12); // the start is posted, not yet emitted
        detector.dispose();
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(started.count(), 0);
        QCOMPARE(ended.count(), 0);
        QVERIFY_THROWS_EXCEPTION(VadError, detector.startListening({}));
    }
};

KOVRA_TEST_MAIN(TestVadSegmenter)
#include "tst_vad_segmenter.moc"
