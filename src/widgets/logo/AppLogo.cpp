/*
 * Draws the logo in two forms from one compiled-in picture: scaled as a whole, or cropped to its
 * letter for icons of six sizes. A picture that fails to load gives a null pixmap in the first
 * case and plain gold squares in the second.
 */
#include "widgets/logo/AppLogo.h"

#include <QPainter>
#include <QPainterPath>

namespace AppLogo {
QPixmap pixmap(int width, int height) {
    const QPixmap source(kPath);
    if (source.isNull()) return QPixmap();
    // A 500 x 200 source asked to fit 100 x 100 comes out as 100 x 40.
    return source.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QIcon windowIcon() {
    const QPixmap source(kPath);
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        QPixmap square(size, size);
        square.fill(Qt::transparent);
        QPainter p(&square);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath round;
        round.addRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        p.fillPath(round, QColor(0xD4, 0xAF, 0x37));
        // The "K" of the 500 x 200 word mark sits in its first 120 x 120 square from (20, 40).
        if (!source.isNull()) {
            // Scaled to the real size of the picture: a 1000 x 400 source is cut at (40, 80), 240
            // x 240.
            const QRectF from(20.0 * source.width() / 500, 40.0 * source.height() / 200, 120.0 * source.width() / 500,
                              120.0 * source.height() / 200);
            p.drawPixmap(QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8), source, from);
        }
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(square);
    }
    return icon;
}

} // namespace AppLogo
