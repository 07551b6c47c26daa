/*
 * Paints dark wave-pattern tiles on first request and keeps them while the process runs. tile()
 * wraps the requested number into range, looks it up in its cache and calls draw() on a miss.
 * draw() takes two colours, wave counts and a pattern from the matching palette row and blends the
 * colours pixel by pixel.
 */
#include "pages/chat_tools/ShareTexture.h"

#include <QColor>
#include <QHash>
#include <cmath>

namespace {

struct Palette {
    QColor a, b;
    int fx, fy, mode;
};

// Dark pairs of colours, periods per tile and one of four patterns.
const Palette kPalettes[ShareTexture::kCount] = {
    {QColor(20, 24, 38), QColor(44, 52, 84), 2, 3, 0}, {QColor(30, 18, 32), QColor(74, 40, 70), 3, 2, 1},
    {QColor(16, 30, 28), QColor(36, 72, 64), 4, 4, 2}, {QColor(34, 28, 18), QColor(80, 62, 36), 2, 2, 3},
    {QColor(18, 18, 22), QColor(52, 52, 64), 3, 5, 0}, {QColor(26, 16, 40), QColor(66, 44, 98), 5, 3, 1},
    {QColor(14, 26, 40), QColor(30, 66, 96), 1, 3, 2}, {QColor(38, 20, 20), QColor(92, 44, 44), 3, 3, 3},
    {QColor(20, 32, 20), QColor(48, 78, 48), 2, 4, 0}, {QColor(28, 28, 28), QColor(70, 70, 70), 4, 2, 1},
    {QColor(16, 22, 34), QColor(60, 40, 90), 3, 1, 2}, {QColor(30, 24, 34), QColor(90, 66, 50), 2, 5, 3},
    {QColor(12, 20, 24), QColor(28, 80, 88), 5, 5, 0}, {QColor(32, 18, 28), QColor(40, 50, 96), 1, 2, 1},
};

// The index must already be 1 to 14, as tile() ensures, because it picks the palette row
// unchecked.
QImage draw(int index) {
    const Palette &pal = kPalettes[index - 1];
    const int n = ShareTexture::kTileSize;
    QImage img(n, n, QImage::Format_RGB32);
    const double tau = 6.283185307179586;
    for (int y = 0; y < n; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < n; ++x) {
            // Column n would lie a full turn after column 0, and the whole-number factors fx and
            // fy make the waves equal there, so neighbouring tiles join without a seam.
            const double u = tau * x / n;
            const double v = tau * y / n;
            double t = 0;
            switch (pal.mode) {
            case 0: t = std::sin(pal.fx * u) * std::cos(pal.fy * v); break;
            case 1: t = std::sin(pal.fx * u + pal.fy * v) + 0.5 * std::cos(pal.fy * u - pal.fx * v); break;
            case 2: t = std::cos(pal.fx * u) + std::cos(pal.fy * v) + std::cos(pal.fx * u + pal.fy * v); break;
            default: t = std::sin(pal.fx * u) * std::sin(pal.fy * v) + 0.3 * std::sin(2 * pal.fx * u); break;
            }
            // Pattern 2 reaches t = 3 at x = y = 0, so 0.5 + 0.75 = 1.25 is cut to 1 and the pixel
            // takes colour b exactly.
            const double k = std::clamp(0.5 + 0.25 * t, 0.0, 1.0);
            line[x] = qRgb(int(pal.a.red() + (pal.b.red() - pal.a.red()) * k),
                           int(pal.a.green() + (pal.b.green() - pal.a.green()) * k),
                           int(pal.a.blue() + (pal.b.blue() - pal.a.blue()) * k));
        }
    }
    return img;
}

} // namespace

const QImage &ShareTexture::tile(int index) {
    static QHash<int, QImage> cache;
    // The remainder keeps its sign in C++, hence the added kCount: 0 gives -1, then 13, then tile
    // 14, while 15 gives tile 1.
    const int i = ((index - 1) % kCount + kCount) % kCount + 1;
    auto it = cache.find(i);
    if (it == cache.end()) it = cache.insert(i, draw(i));
    return it.value();
}
