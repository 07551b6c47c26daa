/*
 * Turns text into a QR picture with libqrencode: the encoder yields a square matrix of modules,
 * and each dark one is painted as a black rectangle.
 */
#include "widgets/images/QrImage.h"

#include <QPainter>
#include <cerrno>
#include <memory>
#include <qrencode.h>
#include <stdexcept>

namespace QrImage {

QImage render(const QString &payload, int size) {
    const QByteArray bytes = payload.toUtf8();
    // libqrencode reports the cause of a failure through errno, so a leftover ERANGE must not be
    // taken for this call's.
    errno = 0;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        if (errno == ERANGE) throw std::runtime_error("the data is too long for a QR code");
        throw std::runtime_error("the QR code could not be made");
    }
    const int modules = code->width;
    const int quiet = 4;
    const int total = modules + 2 * quiet;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const double scale = double(size) / total;
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!(code->data[y * modules + x] & 1)) continue;
            // Both edges are truncated from grid positions, so neighbours meet without gaps: 29
            // modules with the margin at size 512 give a scale of 17.66, and the first two columns
            // span 70 to 88 and 88 to 105.
            const int x0 = int((x + quiet) * scale), y0 = int((y + quiet) * scale);
            const int x1 = int((x + quiet + 1) * scale), y1 = int((y + quiet + 1) * scale);
            painter.drawRect(x0, y0, x1 - x0, y1 - y0);
        }
    }
    return image;
}

} // namespace QrImage
