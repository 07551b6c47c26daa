#pragma once
// Short video clips made by ffmpeg at test time (a solid colour, 320 x 180, two seconds,
// with a tone): H.264/AAC in MP4 and MOV, VP9/Opus in WebM. Tests skip when ffmpeg is missing.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace TestKit {

inline bool haveFfmpeg() { return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(); }

// Writes the clip (container from the file's extension: mp4, mov or webm); false on failure.
inline bool makeClip(const QString &path, const QString &colour = QStringLiteral("0x2060ff"), double seconds = 2.0,
                     const QString &size = QStringLiteral("320x180")) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString ext = QFileInfo(path).suffix().toLower();
    const QString length = QString::number(seconds);
    QStringList args{QStringLiteral("-y"),
                     QStringLiteral("-loglevel"),
                     QStringLiteral("error"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("color=c=%1:size=%2:rate=25:duration=%3").arg(colour, size, length),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:duration=%1").arg(length)};
    if (ext == QLatin1String("webm"))
        args << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-deadline")
             << QStringLiteral("realtime") << QStringLiteral("-c:a") << QStringLiteral("libopus");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
             << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-movflags")
             << QStringLiteral("+faststart"); // the index first, so the clip also plays while streamed
    args << QStringLiteral("-shortest") << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000)) return false;
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0 && QFileInfo(path).size() > 0;
}

} // namespace TestKit
