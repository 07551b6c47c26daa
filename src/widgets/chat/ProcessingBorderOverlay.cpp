/*
 * Animates a ring on a see-through widget that lets mouse events pass. While the widget is shown,
 * a 16 ms timer turns elapsed time into a progress, stores it in the painter and invalidates a
 * strip along the edges; the paint event then draws glow, base ring and comet for that progress.
 * Hiding stops the timer and keeps the progress, so the next show goes on from there. The glow
 * cache and the shrink factor are static and have no lock, so painting has to stay on one thread.
 */
#include "widgets/chat/ProcessingBorderOverlay.h"

#include "widgets/images/ImageEffects.h"
#include "widgets/theme/AppTheme.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace {
QPainterPath ringPath(const QSizeF &size, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    return path;
}

constexpr int kGlowShrink = 4;
int &glowShrink() {
    static int shrink = kGlowShrink;
    return shrink;
}
} // namespace

// Zero and negative values both give the default, so the divisor in glow() is at least 1.
void ProcessingBorderPainter::setGlowShrink(int shrink) { glowShrink() = shrink > 0 ? shrink : kGlowShrink; }

// The glow: the ring stroked 3 px in white and blurred, made once per size and blur level. The
// blur runs on a copy shrunk 4 times (1/16 of the pixels) that is scaled up once: the glow is
// soft enough that this stays within a few levels of a full-size blur (about 1 ms, not 5-11).
const QImage &ProcessingBorderPainter::glow(const QSize &size, qreal radius, int level) {
    static QHash<QString, QImage> cache;
    const int k = glowShrink();
    // Everything that shapes the image is in the key; a further parameter has to join it, or
    // glow() would answer an image made for other values.
    const QString key =
        QStringLiteral("%1x%2|%3|%4|%5").arg(size.width()).arg(size.height()).arg(radius).arg(level).arg(k);
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    const QSize full(size.width() + 2 * kGlowPad, size.height() + 2 * kGlowPad);
    // Rounded up so that the enlarged image covers the full size: a ring 301 px wide needs 365 px,
    // shrinks to 92 and grows back to 368, from which copy() cuts 365.
    QImage img((full.width() + k - 1) / k, (full.height() + k - 1) / k, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The translation acts on the points first: the ring's origin moves to (32, 32) and then
        // shrinks to (8, 8) at k = 4. Drawing thus stays in full-size units.
        p.scale(1.0 / k, 1.0 / k);
        p.translate(kGlowPad, kGlowPad);
        p.setPen(QPen(Qt::white, 3.0));
        p.drawPath(ringPath(size, radius));
    }
    const qreal sigma = 6 + level * 2; // levels 0..4: sigma 6..14 (10 ± 4)
    // Clearing comes before the insert, so the new entry survives. References from earlier calls
    // do not, so a caller has to finish with one before asking for the next.
    if (cache.size() > 40) cache.clear();
    // Sigma is given in shrunk pixels: level 2 means 10 at full size, hence 2.5 at k = 4.
    QImage blurred = ImageEffects::blurred(img, sigma / k);
    if (k > 1)
        blurred = blurred.scaled(img.size() * k, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .copy(QRect(QPoint(0, 0), full));
    return *cache.insert(key, blurred);
}

// Only the fraction of progress counts, so 1.25 acts as 0.25. On a contour of 1000 px, progress
// 0.5 gives head 500 and tail 464; at 0.01 the head is at 10 and the tail is held at 0, so the
// comet grows out of the start instead of wrapping round it.
std::pair<qreal, qreal> ProcessingBorderPainter::tailAndHead(qreal progress, qreal length) {
    const qreal t = progress - std::floor(progress);
    const qreal head = t * length;
    const qreal tail = std::clamp(head - kCometLength, 0.0, length);
    return {tail, head};
}

void ProcessingBorderPainter::paint(QPainter &p, const QSizeF &size) const {
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = ringPath(size, radius);
    // Glow first, under the rings.
    const qreal s = std::sin(2 * M_PI * progress);
    // The sine runs from -1 to 1 and picks both level and opacity: progress 0.25 gives level 4 at
    // 0.20, progress 0.75 gives level 0 at 0.04.
    const int level = std::clamp(int(std::lround((s + 1) * 2)), 0, 4);
    const QImage &g = glow(size.toSize(), radius, level);
    p.save();
    p.setOpacity(std::clamp(0.12 + 0.08 * s, 0.0, 1.0));
    p.drawImage(QPointF(-kGlowPad, -kGlowPad), g);
    p.restore();
    // Base ring.
    p.setPen(QPen(QColor(255, 255, 255, int(0.2 * 255)), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // Comet.
    const qreal length = path.length();
    // An empty contour has no points to place a comet on.
    if (length <= 0) return;
    const auto [tail, head] = tailAndHead(progress, length);
    const qreal headPct = path.percentAtLength(head);
    const qreal tailPct = path.percentAtLength(tail);
    const QPointF headPoint = path.pointAtPercent(headPct);
    const QPointF tailPoint = path.pointAtPercent(tailPct);
    QPainterPath comet;
    const int steps = 12;
    // Thirteen points, 3 px apart for a full comet, let the line follow the rounded corners.
    // Lengths go through percentAtLength because a path's percentage is not proportional to length
    // on curves.
    for (int i = 0; i <= steps; ++i) {
        const QPointF pt = path.pointAtPercent(path.percentAtLength(tail + (head - tail) * i / steps));
        if (i == 0) comet.moveTo(pt);
        else comet.lineTo(pt);
    }
    QLinearGradient gradient(tailPoint, headPoint);
    QColor transparentWhite(255, 255, 255, 0);
    gradient.setColorAt(0, transparentWhite);
    QColor full = color;
    full.setAlpha(255);
    gradient.setColorAt(1, full);
    p.setPen(QPen(QBrush(gradient), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(comet);
}

ProcessingBorderOverlay::ProcessingBorderOverlay(qreal radius, QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    m_painter.radius = radius;
    m_painter.color = AppTheme::colors().primary;
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &ProcessingBorderOverlay::tick);
}

void ProcessingBorderOverlay::setProgress(qreal progress) {
    ProcessingBorderPainter next = m_painter;
    next.progress = progress;
    const bool repaint = next.shouldRepaint(m_painter);
    m_painter = next;
    // The ring alone: the strip along the edges where the stroke (2.2 px, round caps) runs; at a
    // corner it stays within radius·(1 − 1/√2) + 1.1 px of both edges.
    const int strip = int(std::ceil(m_painter.radius * (1 - M_SQRT1_2) + 2));
    // A radius of 8 gives a strip of 5 px. The test looks at progress alone, so a new colour shows
    // with the next change of progress.
    if (repaint) update(QRegion(rect()).subtracted(QRegion(rect().adjusted(strip, strip, -strip, -strip))));
}

void ProcessingBorderOverlay::tick() {
    // Hidden at 0.9 and shown again for 1200 ms, the sum is 1.1 and wraps to 0.1.
    const qreal progress = std::fmod(m_offset + m_clock.elapsed() / qreal(kPeriodMs), 1.0);
    // Read at each tick so that a theme change is picked up; it comes before setProgress(), which
    // copies the painter.
    m_painter.color = AppTheme::colors().primary;
    setProgress(progress);
}

void ProcessingBorderOverlay::showEvent(QShowEvent *) {
    // The clock restarts from zero; what ran before the last hide is carried by m_offset.
    m_clock.start();
    m_timer.start();
}

void ProcessingBorderOverlay::hideEvent(QHideEvent *) {
    m_offset = m_painter.progress;
    m_timer.stop();
}

void ProcessingBorderOverlay::paintEvent(QPaintEvent *) {
    ++m_repaints;
    QPainter p(this);
    m_painter.paint(p, QSizeF(size()));
}
