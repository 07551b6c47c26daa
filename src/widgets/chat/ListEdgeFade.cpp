/*
 * Covers one edge of a list with a strip that repeats the backdrop, solid at the edge and clear at
 * its inner end, so the rows seem to dissolve into it. The strip's place is set from the list's
 * rectangle. Each paint renders the matching part of the backdrop anew into an image and masks it
 * with a gradient.
 */
#include "widgets/chat/ListEdgeFade.h"

#include <QImage>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

ListEdgeFade::ListEdgeFade(Edge edge, int depth, QWidget *parent) : QWidget(parent), m_edge(edge), m_depth(depth) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ListEdgeFade::setBackdrop(QWidget *backdrop) {
    m_backdrop = backdrop;
    update();
}

void ListEdgeFade::place(const QRect &over) {
    // At most half the list's height, so strips at both ends cannot overlap: a depth of 24 over a
    // height of 30 gives 15.
    const int h = std::max(0, std::min(m_depth, over.height() / 2));
    const int y = m_edge == Edge::Top ? over.top() : over.bottom() + 1 - h;
    setGeometry(over.left(), y, over.width(), h);
    raise();
}

void ListEdgeFade::paintEvent(QPaintEvent *event) {
    const QRect dirty = event->rect();
    if (dirty.isEmpty() || height() <= 0) return;
    const qreal dpr = devicePixelRatioF();
    QImage under(dirty.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    under.setDevicePixelRatio(dpr);
    under.fill(Qt::transparent);
    {
        QPainter u(&under);
        const QRect local(QPoint(0, 0), dirty.size());
        u.fillRect(local, palette().window());
        if (m_backdrop && !m_backdrop->isHidden() && m_backdrop->window() == window()) {
            const QPoint at = m_backdrop->mapFromGlobal(mapToGlobal(dirty.topLeft()));
            m_backdrop->render(&u, QPoint(0, 0), QRegion(QRect(at, dirty.size())), QWidget::DrawChildren);
        }
        // Full at the edge, none at the strip's inner end: the list's own opacity runs the
        // other way, as under a mask.
        const qreal edgeY = (m_edge == Edge::Top ? 0 : height()) - dirty.top();
        // Both ends are relative to the repainted part, so a partial repaint continues the same
        // ramp: a top strip 24 high, repainted from 10 down, has edgeY -10 and innerY 14.
        const qreal innerY = (m_edge == Edge::Top ? height() : 0) - dirty.top();
        QLinearGradient ramp(0, edgeY, 0, innerY);
        ramp.setColorAt(0, Qt::black);
        ramp.setColorAt(1, Qt::transparent);
        u.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        u.fillRect(local, QBrush(ramp));
    }
    QPainter p(this);
    p.drawImage(dirty.topLeft(), under);
}
