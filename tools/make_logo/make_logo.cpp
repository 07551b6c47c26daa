// Draws the white word mark "KOVRA" (our own geometric letters, no font needed) into a
// transparent PNG at build time: make_logo <output.png>.

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

// Returns 2 for a wrong argument count, 1 when the image can't be saved and 0 on success. All
// letters go into one path that is stroked once; a new letter needs its own x offset within the
// 500 pixel width.
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    constexpr int kWidth = 500;
    constexpr int kHeight = 200;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    const double top = 55, bottom = 145, mid = (top + bottom) / 2, h = bottom - top;
    QPainterPath path;
    // K
    double x = 40;
    path.moveTo(x, top);
    path.lineTo(x, bottom);
    path.moveTo(x + 58, top);
    path.lineTo(x + 6, mid);
    path.lineTo(x + 60, bottom);
    // O
    x = 130;
    path.addEllipse(QRectF(x, top, h, h));
    // V
    x = 240;
    path.moveTo(x, top);
    path.lineTo(x + 35, bottom);
    path.lineTo(x + 70, top);
    // R
    x = 335;
    path.moveTo(x, bottom);
    path.lineTo(x, top);
    path.lineTo(x + 35, top);
    // The bowl starts at the top centre of its box, x + 35, where the line before ended, and
    // sweeps clockwise by 180 degrees to y = 55 + 49 = 104.
    path.arcTo(QRectF(x + 10, top, 50, h / 2 + 4), 90, -180);
    path.lineTo(x, mid + 2);
    path.moveTo(x + 28, mid + 2);
    path.lineTo(x + 58, bottom);
    // A
    x = 405;
    path.moveTo(x, bottom);
    path.lineTo(x + 30, top);
    path.lineTo(x + 60, bottom);
    path.moveTo(x + 14, bottom - 30);
    path.lineTo(x + 46, bottom - 30);
    painter.drawPath(path);
    // Painting must end before the image is saved.
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
