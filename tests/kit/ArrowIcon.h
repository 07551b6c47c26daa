#pragma once
// Which way an arrow icon points, read from its picture: a chevron's tip is the one middle of
// its ink's bounding box that ink touches ("down" for ⌄, "up" for ^, "left", "right").
// Anything else (no ink, several such middles) reads as "unclear: ...".
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace TestKit {

inline QString arrowDirection(const QIcon &icon) {
    // The picture for a dense screen: a chevron of a few pixels reads badly.
    const QList<QSize> sizes = icon.availableSizes();
    const QSize size = sizes.isEmpty() ? QSize(24, 24) : sizes.first();
    const QImage image = icon.pixmap(size, 4.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const auto ink = [&image](int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() && qAlpha(image.pixel(x, y)) > 128;
    };
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ink(x, y)) box |= QRect(x, y, 1, 1);
    if (box.isEmpty()) return QStringLiteral("unclear: no ink");
    // A pixel of slack per 24 of the picture's size.
    const int slack = std::max(1, image.width() / 24);
    const auto inkNear = [&](int cx, int cy) {
        for (int dy = -slack; dy <= slack; ++dy)
            for (int dx = -slack; dx <= slack; ++dx)
                if (box.contains(cx + dx, cy + dy) && ink(cx + dx, cy + dy)) return true;
        return false;
    };
    const QPoint c = box.center();
    QStringList tips;
    if (inkNear(c.x(), box.top())) tips << QStringLiteral("up");
    if (inkNear(c.x(), box.bottom())) tips << QStringLiteral("down");
    if (inkNear(box.left(), c.y())) tips << QStringLiteral("left");
    if (inkNear(box.right(), c.y())) tips << QStringLiteral("right");
    return tips.size() == 1 ? tips.first() : QStringLiteral("unclear: ") + tips.join(QLatin1Char('+'));
}

} // namespace TestKit
