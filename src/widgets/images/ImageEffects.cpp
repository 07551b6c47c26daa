/*
 * Blurs a raster by averaging along rows and then columns, three times over, and uses that to turn
 * a drawn disc into a soft shadow. Sliding sums keep the cost per pixel independent of the radius.
 */
#include "widgets/images/ImageEffects.h"

#include <QPainter>
#include <cmath>
#include <vector>

namespace {
// One horizontal or vertical box pass of radius r over every channel of a premultiplied image.
void boxPass(QImage &img, int r, bool horizontal) {
    if (r <= 0) return;
    const int w = img.width(), h = img.height();
    const int lines = horizontal ? h : w;
    const int len = horizontal ? w : h;
    // Holds the original values, which the window still has to subtract after px() has overwritten
    // them.
    std::vector<quint32> line(static_cast<size_t>(len));
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> quint32 & {
            return horizontal ? reinterpret_cast<quint32 *>(img.scanLine(l))[i]
                              : reinterpret_cast<quint32 *>(img.scanLine(i))[l];
        };
        for (int i = 0; i < len; ++i) line[size_t(i)] = px(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Pixels past the edge add nothing while the divisor stays the full window: with r = 1
            // and a row of 90s, the first output is 180 / 3 = 60.
            if (i < 0 || i >= len) return;
            const quint32 v = line[size_t(i)];
            for (int c = 0; c < 4; ++c) sum[c] += sign * int((v >> (8 * c)) & 0xFF);
        };
        for (int i = -r; i <= r; ++i) add(i, 1);
        for (int i = 0; i < len; ++i) {
            quint32 out = 0;
            for (int c = 0; c < 4; ++c) out |= quint32(std::clamp(sum[c] / window, 0, 255)) << (8 * c);
            px(i) = out;
            add(i - r, -1);
            add(i + r + 1, 1);
        }
    }
}
} // namespace

// The radius solves sigma² = r² + r, the variance of three passes: sigma 4 gives 3.53, rounded to
// 4. It is at least 1, so even sigma 0 softens.
QImage ImageEffects::blurred(const QImage &image, qreal sigma) {
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of this radius approximate a Gaussian of the sigma.
    const int r = std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    for (int i = 0; i < 3; ++i) {
        boxPass(img, r, true);
        boxPass(img, r, false);
    }
    return img;
}

QImage ImageEffects::discShadow(int diameter, int pad, const QColor &color, qreal sigma) {
    // The blur reaches 3r pixels, 12 for sigma 4; a smaller pad cuts the shadow off.
    QImage img(diameter + 2 * pad, diameter + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(pad, pad, diameter, diameter));
    }
    return blurred(img, sigma);
}
