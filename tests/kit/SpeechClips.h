#pragma once
// Sound for the voice-activity tests and benchmarks, made at run time: an espeak-ng sentence
// and noises by ffmpeg, all as 16 kHz mono 16-bit WAV; the samples of such a file; and a
// capture source that feeds samples to the detector in chunks of one frame per event-loop pass.

#include "services/vad/AudioCaptureSource.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstring>
#include <memory>
#include <vector>

namespace TestKit {

inline bool haveSpeechTools() {
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

inline bool runTool(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QStringList ffmpegHead() { return {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")}; }
inline QStringList ffmpegTail(const QString &out) {
    return {QStringLiteral("-ar"),
            QStringLiteral("16000"),
            QStringLiteral("-ac"),
            QStringLiteral("1"),
            QStringLiteral("-c:a"),
            QStringLiteral("pcm_s16le"),
            out};
}

// The sentence spoken by espeak-ng, resampled to 16 kHz, with `padSeconds` of digital silence
// before and after it.
inline bool makeSentence(const QString &out, const QString &text, double padSeconds = 1.0) {
    QDir().mkpath(QFileInfo(out).absolutePath());
    const QString spoken = out + QStringLiteral(".espeak.wav");
    if (!runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), spoken, text})) return false;
    const int padMs = int(padSeconds * 1000);
    QStringList args = ffmpegHead();
    args << QStringLiteral("-i") << spoken << QStringLiteral("-af")
         << QStringLiteral("aresample=16000,adelay=%1:all=1,apad=pad_dur=%2").arg(padMs).arg(padSeconds);
    args << ffmpegTail(out);
    const bool ok = runTool(QStringLiteral("ffmpeg"), args);
    QFile::remove(spoken);
    return ok;
}

// `seconds` of an ffmpeg source: "anullsrc" (digital silence) or a noise colour ("white",
// "pink") at the given amplitude.
inline bool makeNoise(const QString &out, const QString &colour, double amplitude, double seconds) {
    QDir().mkpath(QFileInfo(out).absolutePath());
    const QString source =
        colour == QLatin1String("silence")
            ? QStringLiteral("anullsrc=r=16000:cl=mono:d=%1").arg(seconds)
            : QStringLiteral("anoisesrc=r=16000:c=%1:a=%2:d=%3:seed=7").arg(colour).arg(amplitude).arg(seconds);
    QStringList args = ffmpegHead();
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << source;
    if (colour == QLatin1String("silence")) args << QStringLiteral("-t") << QString::number(seconds);
    args << ffmpegTail(out);
    return runTool(QStringLiteral("ffmpeg"), args);
}

// The samples of a 16-bit PCM WAV file (mono), scaled to -1..1; empty when it cannot be read.
inline std::vector<float> wavSamples(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    // Walk the chunks to "data" (ffmpeg may write a LIST chunk first).
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        quint32 size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (bytes.mid(at, 4) == "data") {
            std::vector<float> out;
            const qsizetype end = std::min<qsizetype>(bytes.size(), at + 8 + qsizetype(size));
            for (qsizetype i = at + 8; i + 1 < end; i += 2) {
                qint16 v;
                std::memcpy(&v, bytes.constData() + i, 2);
                out.push_back(float(v) / 32768.0f);
            }
            return out;
        }
        at += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

// Feeds fixed samples, one chunk per event-loop pass; `delivered` counts what went out.
class SampleFeed : public AudioCaptureSource {
public:
    SampleFeed(std::vector<float> samples, int chunk) : m_samples(std::move(samples)), m_chunk(chunk) {}
    ~SampleFeed() override { stop(); }
    void start() override {
        m_running = true;
        m_timer = std::make_unique<QTimer>();
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] {
            if (!m_running || m_at >= m_samples.size()) {
                m_timer->stop();
                return;
            }
            const size_t n = std::min(size_t(m_chunk), m_samples.size() - m_at);
            const size_t from = m_at;
            m_at += n;
            deliver(m_samples.data() + from, int(n));
        });
        m_timer->start(0);
    }
    void stop() override {
        m_running = false;
        if (m_timer) m_timer->stop();
    }
    size_t delivered() const { return m_at; }
    bool finished() const { return m_at >= m_samples.size(); }

private:
    std::vector<float> m_samples;
    int m_chunk;
    size_t m_at = 0;
    bool m_running = false;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace TestKit
