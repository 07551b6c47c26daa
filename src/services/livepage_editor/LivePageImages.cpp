/*
 * Turns picture files into data URLs small enough to send to a model. convertAll hands each path
 * to processImage on the thread pool and gathers the results in order; processImage takes its size
 * from targetSize. A picture that fails is skipped, so the result can be shorter than the list of
 * paths.
 */
#include "services/livepage_editor/LivePageImages.h"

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

namespace LivePageImages {

QSize targetSize(QSize size) {
    // Small pictures are not enlarged.
    if (size.width() <= kMaxSide && size.height() <= kMaxSide) return size;
    const double scale = std::min(double(kMaxSide) / size.width(), double(kMaxSide) / size.height());
    // 4000x3000 has scale 0.256 and becomes 1024x768. For 5000x2 the height would round to 0,
    // which is no valid image, so each side is at least 1.
    return QSize(std::max(1, int(std::lround(size.width() * scale))),
                 std::max(1, int(std::lround(size.height() * scale))));
}

std::optional<QString> processImage(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    // A JPEG holds a single frame, so re-encoding would lose an animation.
    if (info.suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(file.readAll().toBase64());
    }
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // The turn is stored beside the pixels; applying it now means that the size below is that of
    // the upright picture.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        qDebug().noquote() << "LivePage picture skipped:" << reader.errorString();
        return std::nullopt;
    }
    const QSize target = targetSize(image.size());
    if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: transparent parts become white, not black.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        // The painter has to let go of the image before it is moved away.
        painter.end();
        image = std::move(flat);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", kJpegQuality)) return std::nullopt;
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

QCoro::Task<QStringList> convertAll(QStringList paths) {
    QStringList out;
    for (const QString &path : paths) {
        // The path is copied into the task for the worker thread. Awaiting inside the loop keeps
        // the order and has one picture decoded at a time.
        std::optional<QString> url = co_await QtConcurrent::run([path] { return processImage(path); });
        if (url) out << std::move(*url);
    }
    co_return out;
}

} // namespace LivePageImages
