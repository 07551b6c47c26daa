// The WAV form of recorded speech (header, sample coding, clamping) and the conditioning of
// quiet or offset recordings; an espeak-ng sentence written by float32ToWav reads back in
// ffprobe as 16 kHz mono 16-bit with every sample.

#include "TestKit.h"
#include "utils/audio/AudioUtils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Holds AudioUtils to exact bytes and values, then checks the same writer with tools from outside.
// The first slots build WAV data from a sample or two and read it back with u32 and u16, which
// take little-endian numbers at byte offsets; samples begin at byte 44. The conditioning rows go
// through analyzeSamples alone. The last slot chains three programs through run: speech becomes a
// file, ffmpeg turns it into raw floats, float32ToWav writes them to disk, and ffprobe must count
// as many samples as went in.
quint32 u32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// Blocks for up to 60 seconds. A program that cannot start gives false as well, because
// waitForFinished then fails; `out` is filled only on success.
bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    if (out) *out = p.readAllStandardOutput();
    return true;
}

} // namespace

class TestAudioUtils : public QObject {
    Q_OBJECT
private slots:
    void oneSample() {
        const QByteArray wav = AudioUtils::float32ToWav({1.0f});
        // 44 header bytes and one 2-byte sample. Checked first, since the reads below do no bounds
        // check of their own.
        QCOMPARE(wav.size(), 46);
        QCOMPARE(wav.left(4), QByteArrayLiteral("RIFF"));
        // The RIFF size leaves out its own 8-byte prefix: 46 - 8 = 38.
        QCOMPARE(u32(wav, 4), 38u);
        QCOMPARE(wav.mid(8, 8), QByteArrayLiteral("WAVEfmt "));
        QCOMPARE(u32(wav, 16), 16u);
        QCOMPARE(u16(wav, 20), 1);
        QCOMPARE(u16(wav, 22), 1);
        QCOMPARE(u32(wav, 24), 16000u);
        // Bytes per second: 16000 samples x 1 channel x 2 bytes.
        QCOMPARE(u32(wav, 28), 32000u);
        QCOMPARE(u16(wav, 32), 2);
        QCOMPARE(u16(wav, 34), 16);
        QCOMPARE(wav.mid(36, 4), QByteArrayLiteral("data"));
        QCOMPARE(u32(wav, 40), 2u);
        QCOMPARE(wav.mid(44), QByteArray("\xFF\x7F", 2));
        // No samples give no bytes at all, not a 44-byte header with an empty data part.
        QVERIFY(AudioUtils::float32ToWav({}).isEmpty());
    }

    void sampleCoding_data() {
        QTest::addColumn<float>("sample");
        QTest::addColumn<QByteArray>("bytes");
        // The range is lopsided: -1.0 reaches -32768 (0x8000), while 1.0 stops at 32767 (0x7FFF).
        QTest::newRow("-1.0") << -1.0f << QByteArray("\x00\x80", 2);
        // 0.5 x 32767 = 16383.5, stored as 16383 (0x3FFF), so the fraction is dropped and not
        // rounded up.
        QTest::newRow("0.5") << 0.5f << QByteArray("\xFF\x3F", 2);
        QTest::newRow("-0.5") << -0.5f << QByteArray("\x00\xC0", 2);
        QTest::newRow("1.5 clamped") << 1.5f << QByteArray("\xFF\x7F", 2);
        QTest::newRow("-3 clamped") << -3.0f << QByteArray("\x00\x80", 2);
        // NaN compares false with everything, so a clamp written another way could let it through;
        // this row pins it to full scale.
        QTest::newRow("NaN counts as 1") << std::numeric_limits<float>::quiet_NaN() << QByteArray("\xFF\x7F", 2);
        QTest::newRow("0") << 0.0f << QByteArray("\x00\x00", 2);
    }
    void sampleCoding() {
        QFETCH(float, sample);
        QFETCH(QByteArray, bytes);
        QCOMPARE(AudioUtils::float32ToWav({sample}).mid(44), bytes);
    }

    void conditioning_data() {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<QList<float>>("expected");
        // Gain is 0.8 / 0.05 = 16, so -0.02 becomes -0.32 and 0.01 becomes 0.16.
        QTest::newRow("quiet: peak to 0.8") << QList<float>{0.05f, -0.02f, 0.01f} << QList<float>{0.8f, -0.32f, 0.16f};
        // A peak of 0 has no finite gain, so silence must skip the scaling.
        QTest::newRow("silence unchanged") << QList<float>{0, 0, 0} << QList<float>{0, 0, 0};
        // The mean is 0.4 / 4 = 0.1 and is taken from each sample; the peak is not raised
        // afterwards.
        QTest::newRow("offset removed") << QList<float>{0.5f, 0.0f, -0.2f, 0.1f}
                                        << QList<float>{0.4f, -0.1f, -0.3f, 0.0f};
        // Gain is 0.8 / 0.08 = 10. The mean of 0.06 stays in, so amplifying excludes the offset
        // step.
        QTest::newRow("quiet and offset: only amplified")
            << QList<float>{0.08f, 0.04f, 0.06f} << QList<float>{0.8f, 0.4f, 0.6f};
        // The mean here is about 0.007, small enough to be left alone.
        QTest::newRow("normal unchanged") << QList<float>{0.5f, -0.5f, 0.02f} << QList<float>{0.5f, -0.5f, 0.02f};
        QTest::newRow("empty") << QList<float>{} << QList<float>{};
    }
    void conditioning() {
        QFETCH(QList<float>, samples);
        QFETCH(QList<float>, expected);
        const std::vector<float> out = AudioUtils::analyzeSamples(std::vector<float>(samples.begin(), samples.end()));
        // The loop indexes `expected` by the size of `out`, so the sizes must agree first.
        QCOMPARE(int(out.size()), int(expected.size()));
        for (size_t i = 0; i < out.size(); ++i)
            QVERIFY2(std::fabs(out[i] - expected[int(i)]) < 1e-5f, qPrintable(QString::number(out[i])));
    }

    void espeakSentenceReadsInFfprobe() {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            QSKIP("espeak-ng, ffmpeg or ffprobe is missing");
        const QString dir = TestKit::freshHome();
        const QString spoken = dir + QStringLiteral("/spoken.wav");
        QVERIFY(run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), spoken, QStringLiteral("Testing one two three")}));
        QByteArray raw;
        // The final "-" sends headerless 32-bit floats to standard output, already mono at 16 kHz
        // as the writer expects.
        QVERIFY(run(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), spoken,
                     QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                     QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")},
                    &raw));
        const qsizetype count = raw.size() / 4;
        // More than half a second at 16 kHz, so a nearly empty recording cannot pass.
        QVERIFY(count > 8000);
        std::vector<float> samples(static_cast<size_t>(count));
        std::memcpy(samples.data(), raw.constData(), size_t(count) * 4);
        const QString written = dir + QStringLiteral("/written.wav");
        QFile out(written);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(AudioUtils::float32ToWav(samples));
        // Closing flushes the buffered bytes; ffprobe opens the file by name and must see them
        // all.
        out.close();
        QByteArray probe;
        QVERIFY(run(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                     QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                     QStringLiteral("stream=sample_rate,channels,bits_per_sample,duration_ts"), QStringLiteral("-of"),
                     QStringLiteral("json"), written},
                    &probe));
        const QJsonObject stream =
            QJsonDocument::fromJson(probe).object()[QStringLiteral("streams")].toArray().at(0).toObject();
        // ffprobe prints sample_rate as a JSON string but the other three as numbers, hence
        // toString here and toInt below.
        QCOMPARE(stream[QStringLiteral("sample_rate")].toString(), QStringLiteral("16000"));
        QCOMPARE(stream[QStringLiteral("channels")].toInt(), 1);
        QCOMPARE(stream[QStringLiteral("bits_per_sample")].toInt(), 16);
        // For WAV the time base is one sample, so duration_ts is the sample count.
        QCOMPARE(qsizetype(stream[QStringLiteral("duration_ts")].toInteger()), count);
    }
};

KOVRA_TEST_MAIN(TestAudioUtils)
#include "tst_audio_utils.moc"
