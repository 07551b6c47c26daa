// The microphone's resampling to 16 kHz: lengths follow the rates, a tone keeps its pitch and
// level, chunks of any size give what the whole gives, a rate of 16 kHz passes untouched.
#include "TestKit.h"
#include "utils/audio/PcmResampler.h"

#include <cmath>

namespace {
std::vector<float> tone(int rate, double seconds, double hz, double level = 0.5) {
    std::vector<float> out(size_t(rate * seconds));
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(level * std::sin(2 * M_PI * hz * double(i) / rate));
    return out;
}
int crossings(const std::vector<float> &s) {
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
    return n;
}
double peak(const std::vector<float> &s, size_t from) {
    double p = 0;
    for (size_t i = from; i < s.size(); ++i) p = std::max(p, double(std::fabs(s[i])));
    return p;
}
} // namespace

class TestPcmResampler : public QObject {
    Q_OBJECT
private slots:
    void rates_data() {
        QTest::addColumn<int>("from");
        QTest::newRow("48 kHz") << 48000;
        QTest::newRow("44.1 kHz") << 44100;
        QTest::newRow("22.05 kHz") << 22050;
        QTest::newRow("8 kHz") << 8000;
    }
    void rates() {
        QFETCH(int, from);
        const std::vector<float> in = tone(from, 1.0, 300);
        PcmResampler whole(from, 16000);
        const std::vector<float> out = whole.push(in.data(), int(in.size()));
        QVERIFY2(std::abs(int(out.size()) - 16000) <= 2, qPrintable(QString::number(out.size())));
        // 300 Hz: 600 sign changes a second, as before.
        QVERIFY(std::abs(crossings(out) - crossings(in)) <= 2);
        QVERIFY(std::fabs(peak(out, 100) - 0.5) < 0.02);

        PcmResampler chunked(from, 16000);
        std::vector<float> pieces;
        const int sizes[] = {1, 7, 480, 1023, 33};
        for (size_t at = 0, k = 0; at < in.size(); ++k) {
            const size_t take = std::min(size_t(sizes[k % 5]), in.size() - at);
            const std::vector<float> part = chunked.push(in.data() + at, int(take));
            pieces.insert(pieces.end(), part.begin(), part.end());
            at += take;
        }
        // The last output may still wait for input, by the rounding of the position.
        QVERIFY(out.size() - pieces.size() <= 1);
        for (size_t i = 0; i < pieces.size(); ++i) QVERIFY(std::fabs(pieces[i] - out[i]) < 1e-5f);
    }
    void sameRatePasses() {
        const std::vector<float> in = tone(16000, 0.1, 440);
        PcmResampler r(16000, 16000);
        QVERIFY(r.push(in.data(), int(in.size())) == in);
    }
};

KOVRA_TEST_MAIN(TestPcmResampler)
#include "tst_pcm_resampler.moc"
