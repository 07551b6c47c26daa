/*
 * Turns picture files into data URLs, one after another. The list conversion sorts each entry by
 * its form, passes finished data URLs through and sends file paths to the single-picture
 * conversion, which reads the bytes and hands all but GIF files to a worker thread for decoding,
 * shrinking and JPEG encoding. Failures travel as exceptions up to the list loop, which drops that
 * entry and goes on, so the result can be shorter than the input and its indexes need not match.
 */
#include "services/chat/pipeline/ChatImageEncoder.h"

#include "utils/files/PathUtils.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int kMaxSide = 1024;
constexpr int kJpegQuality = 85;

// Runs on a worker thread: pure CPU work on the file's bytes.
QString encodePicture(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file to the pixels, since only pixels are painted into
    // the new image below.
    reader.setAutoTransform(true);
    QSize size = reader.size();
    QImage image;
    // With the size known before decoding, the reader is asked for the reduced picture directly.
    // For 4000 x 3000 the scale is min(0.256, 0.341) = 0.256, which gives 1024 x 768; a side of
    // exactly 1024 is left alone.
    if (size.isValid()) {
        if (size.width() > kMaxSide || size.height() > kMaxSide) {
            const double scale = std::min(double(kMaxSide) / size.width(), double(kMaxSide) / size.height());
            reader.setScaledSize(QSize(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale))));
        }
        image = reader.read();
    } else {
        // Some formats do not tell their size in advance, so the picture is decoded in full and
        // shrunk afterwards by the same rule.
        image = reader.read();
        if (!image.isNull() && (image.width() > kMaxSide || image.height() > kMaxSide)) {
            const double scale = std::min(double(kMaxSide) / image.width(), double(kMaxSide) / image.height());
            image = image.scaled(int(std::lround(image.width() * scale)), int(std::lround(image.height() * scale)),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    if (image.isNull()) throw std::runtime_error("无法解码图片");
    // JPEG has no alpha: transparent parts are laid on white, not on black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!flat.save(&out, "JPEG", kJpegQuality)) throw std::runtime_error("JPEG encoding failed");
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

} // namespace

QCoro::Task<QString> ChatImageEncoder::processImage(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    const QByteArray bytes = file.readAll();
    file.close();
    const QString lower = path.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // The ending alone decides, in either letter case. A GIF leaves here before any decoding,
    // because JPEG would keep only one frame of an animation.
    if (dot >= 0 && lower.mid(dot + 1) == QLatin1String("gif"))
        co_return QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(bytes.toBase64());
    // The result carries the error out of the worker as text.
    auto future = QtConcurrent::run([bytes]() -> std::pair<QString, QString> {
        try {
            return {encodePicture(bytes), QString()};
        } catch (const std::exception &e) {
            return {QString(), QString::fromUtf8(e.what())};
        }
    });
    const std::pair<QString, QString> result = co_await future;
    // An empty second string means success. Throwing again on this side lets callers handle a
    // decoding failure like an unreadable file.
    if (!result.second.isEmpty()) throw std::runtime_error(result.second.toStdString());
    co_return result.first;
}

// The list is taken by value so that the coroutine owns it: `entry` refers into it across each
// co_await.
QCoro::Task<QStringList> ChatImageEncoder::convertImagePathsToBase64(QStringList paths) {
    QStringList urls;
    for (const QString &entry : paths) {
        try {
            if (entry.startsWith(QLatin1String("rel://"))) {
                const QString absolute = PathUtils::getAbsolutePath(entry);
                if (!absolute.isEmpty() && QFileInfo::exists(absolute)) urls << co_await processImage(absolute);
                else qDebug().noquote() << QStringLiteral("图片文件不存在: ") + entry;
            } else if (entry.startsWith(QLatin1String("data:image/"))) {
                urls << entry;
            } else if (QFileInfo::exists(entry)) {
                urls << co_await processImage(entry);
            } else {
                qDebug().noquote() << QStringLiteral("无法处理的图片路径格式: ") + entry;
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("转换图片路径失败: ") + entry + QStringLiteral(", 错误: ") +
                                      QString::fromUtf8(e.what());
        }
    }
    co_return urls;
}
