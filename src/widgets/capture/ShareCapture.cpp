#include "widgets/capture/ShareCapture.h"

#include "platform/Clock.h"
#include "platform/DataRoot.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <stdexcept>

QImage ShareCapture::render(QWidget *region, double pixelRatio) {
    if (!region) return {};
    const QSize size = region->size();
    if (size.isEmpty()) return {};
    const double ratio = std::min(pixelRatio, double(kMaxSide) / double(std::max(size.width(), size.height())));
    const QSize pixels(std::max(1, int(size.width() * ratio)), std::max(1, int(size.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    for (int y = 0; y < size.height(); y += kStripHeight) {
        const int h = std::min(kStripHeight, size.height() - y);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(ratio, ratio);
        p.setClipRect(QRect(0, y, size.width(), h));
        region->render(&p, QPoint(0, y), QRegion(0, y, size.width(), h),
                       QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    return image;
}

QString ShareCapture::screenshotPath() {
    return DataRoot::temporaryRoot() + QStringLiteral("/kovra_screenshot_") +
           QString::number(Clock::instance().epochMicros() / 1000) + QStringLiteral(".png");
}

QCoro::Task<> ShareCapture::writePng(QImage image, QString path) {
    const QByteArray bytes = co_await QtConcurrent::run([image] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return QByteArray();
        return out;
    });
    if (bytes.isEmpty()) throw std::runtime_error("the picture could not be encoded");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
    if (file.write(bytes) != bytes.size() || !file.commit()) throw std::runtime_error(file.errorString().toStdString());
}
