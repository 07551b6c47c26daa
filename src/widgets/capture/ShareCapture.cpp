#include "widgets/capture/ShareCapture.h"

#include "platform/Clock.h"
#include "platform/DataRoot.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

ShareCapture::Strips::Strips(QWidget *region, double pixelRatio) {
    if (!region) return;
    m_size = region->size();
    if (m_size.isEmpty()) return;
    m_ratio = std::min(pixelRatio, double(kMaxSide) / double(std::max(m_size.width(), m_size.height())));
    const QSize pixels(std::max(1, int(m_size.width() * m_ratio)), std::max(1, int(m_size.height() * m_ratio)));
    // Not filled here: each band clears its own rows, so a tall picture costs no long pause.
    m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
}

double ShareCapture::Strips::progress() const {
    return m_image.isNull() ? 1.0 : double(std::min(m_next, m_image.height())) / double(m_image.height());
}

void ShareCapture::Strips::drawNext(QWidget *region, int rows) {
    if (isNull() || done() || !region) return;
    const int top = m_next;
    const int bottom = std::min(m_image.height(), top + std::max(1, rows));
    // The region's lines that reach into the band, drawn into a band-sized picture and copied
    // in: the band's own edge cuts off the rest (a painter's clip would be rounded to whole
    // lines of the region and could miss or double a row of the picture).
    const int from = std::max(0, int(std::floor(double(top) / m_ratio)) - 1);
    const int to = std::min(m_size.height(), int(std::ceil(double(bottom) / m_ratio)) + 1);
    QImage band(m_image.width(), bottom - top, QImage::Format_ARGB32_Premultiplied);
    band.fill(Qt::transparent);
    {
        QPainter p(&band);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(0, -top);
        p.scale(m_ratio, m_ratio);
        region->render(&p, QPoint(0, from), QRegion(0, from, m_size.width(), to - from),
                       QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    const size_t lineBytes = size_t(m_image.bytesPerLine());
    for (int y = top; y < bottom; ++y) std::memcpy(m_image.scanLine(y), band.constScanLine(y - top), lineBytes);
    m_next = bottom;
}

QImage ShareCapture::render(QWidget *region, double pixelRatio) {
    Strips strips(region, pixelRatio);
    if (strips.isNull()) return {};
    const int rows = int(std::ceil(kStripHeight * std::min(pixelRatio, kPixelRatio)));
    while (!strips.done()) strips.drawNext(region, rows);
    return strips.image();
}

QCoro::Task<QImage> ShareCapture::renderServed(QPointer<QWidget> region, Served options) {
    if (!region) co_return QImage();
    Strips strips(region, options.pixelRatio);
    if (strips.isNull()) co_return QImage();
    const QSize size = region->size();
    int rows = std::max(16, options.firstRows);
    while (!strips.done()) {
        QElapsedTimer clock;
        clock.start();
        strips.drawNext(region, rows);
        const qint64 spent = clock.elapsed();
        // Grown slowly (a band's cost varies with what it holds), shrunk at once.
        if (spent * 2 < kBandBudgetMs) rows = std::min(rows + rows / 4, 8192);
        else if (spent > kBandBudgetMs) rows = std::max(16, int(double(rows) * kBandBudgetMs / double(spent)));
        if (options.progress) options.progress(strips.progress());
        if (strips.done()) break;
        // The window's turn: input, painting, timers.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!region || region->size() != size) co_return QImage();
        if (options.cancelled && options.cancelled()) co_return QImage();
    }
    co_return strips.image();
}

QString ShareCapture::screenshotPath() {
    return DataRoot::temporaryRoot() + QStringLiteral("/kovra_screenshot_") +
           QString::number(Clock::instance().epochMicros() / 1000) + QStringLiteral(".png");
}

QCoro::Task<> ShareCapture::writePng(QImage image, QString path) {
    // Encoded and written (with its flush to disk) on the thread pool: only the outcome returns.
    const QString failure = co_await QtConcurrent::run([image, path]() -> QString {
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG")) return QStringLiteral("the picture could not be encoded");
        }
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return file.errorString();
        if (file.write(bytes) != bytes.size() || !file.commit()) return file.errorString();
        return QString();
    });
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
}
