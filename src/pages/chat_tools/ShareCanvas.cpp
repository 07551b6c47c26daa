/*
 * Paints a tiled image, or a dark fill while none is set, behind the widget's children and signals
 * left-button releases.
 */
#include "pages/chat_tools/ShareCanvas.h"

#include <QMouseEvent>
#include <QPainter>

ShareCanvas::ShareCanvas(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("shareCanvas")); }

void ShareCanvas::setTexture(const QImage &tile) {
    m_tile = tile;
    update();
}

void ShareCanvas::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    // The brush tiles from the widget's corner, not the exposed rectangle's, so partial repaints
    // line up.
    if (m_tile.isNull()) p.fillRect(event->rect(), QColor(18, 18, 18));
    else p.fillRect(event->rect(), QBrush(m_tile));
}

void ShareCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QWidget::mouseReleaseEvent(event);
}
