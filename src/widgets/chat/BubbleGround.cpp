#include "widgets/chat/BubbleGround.h"

#include <QPainter>

// Fills a bubble's rounded ground, only the part asked for: the box of a long reply is far
// taller than the view. The rounded ends are filled as a path, clipped to the part (edges out
// of it are pushed further out, so its corners fall outside the clip); the straight middle,
// whose pixels are all fully covered, as plain rectangles in bands of a few rows: Qt hands a
// fill of many rows to its thread pool, and waking the pool costs more than the fill.
namespace {
constexpr int kBoxRadius = BubbleGround::kRadius, kBoxBand = 32;
} // namespace

void BubbleGround::paint(QPainter &p, const QRect &r, const QRect &asked, const QColor &color) {
    const QRect dirty = asked & r;
    if (dirty.isEmpty()) return;
    p.save();
    p.setPen(Qt::NoPen);
    // A box too low for a straight middle is one path.
    const bool straight = r.height() >= 2 * kBoxRadius;
    const int ends = straight ? kBoxRadius : r.height();
    const QRect middle(r.left(), r.top() + ends, r.width(), straight ? r.height() - 2 * ends : 0);
    const QRect fill = middle & dirty;
    for (int y = fill.top(); y <= fill.bottom(); y += kBoxBand)
        p.fillRect(QRect(fill.left(), y, fill.width(), std::min(kBoxBand, fill.bottom() + 1 - y)), color);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    for (const QRect &end : {QRect(r.left(), r.top(), r.width(), ends),
                             QRect(r.left(), r.top() + ends + middle.height(), r.width(), straight ? ends : 0)}) {
        const QRect part = end & dirty;
        if (part.isEmpty()) continue;
        QRectF shape(r);
        if (part.top() - 16 > shape.top()) shape.setTop(part.top() - 16);
        if (part.bottom() + 16 < shape.bottom()) shape.setBottom(part.bottom() + 16);
        p.setClipRect(part);
        p.drawRoundedRect(shape, kBoxRadius, kBoxRadius);
    }
    p.restore();
}
