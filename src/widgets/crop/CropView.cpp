/*
 * Shows a picture under a fixed frame and works out which source pixels the frame covers. The
 * state is a zoom and the source point under the frame's centre; frame and scale are derived from
 * the widget's size whenever they are needed. Zooming, panning and resizing each end in
 * clampCentre(), which keeps the frame filled, and both painting and cutting read the same state,
 * so the cut matches what is seen.
 */
#include "widgets/crop/CropView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

// A ratio that is zero, negative or not finite becomes 1, because frameRect() divides by it. The
// centre is computed from m_image, which therefore has to stay declared before it.
CropView::CropView(QImage image, double ratio, bool circle, QWidget *parent)
    : QWidget(parent), m_image(std::move(image)), m_ratio(ratio > 0 && std::isfinite(ratio) ? ratio : 1.0),
      m_circle(circle), m_centre(m_image.width() / 2.0, m_image.height() / 2.0) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 200);
    setCursor(Qt::OpenHandCursor);
}

// The largest frame of the ratio inside a 24 px margin. A widget of 848 x 648 leaves 800 x 600:
// ratio 2 gives 800 x 400, while ratio 1 would need a height of 800 and is cut down to 600 x 600.
QRectF CropView::frameRect() const {
    const double margin = 24;
    const double w = std::max(1.0, width() - 2 * margin), h = std::max(1.0, height() - 2 * margin);
    double fw = w, fh = w / m_ratio;
    if (fh > h) {
        fh = h;
        fw = h * m_ratio;
    }
    return QRectF((width() - fw) / 2, (height() - fh) / 2, fw, fh);
}

double CropView::scale() const {
    if (m_image.isNull()) return 1.0;
    const QRectF f = frameRect();
    // The larger factor makes the picture cover the frame: 1200 x 800 under 600 x 600 gives 0.75
    // at zoom 1, not 0.5.
    return std::max(f.width() / m_image.width(), f.height() / m_image.height()) * m_zoom;
}

void CropView::clampCentre() {
    if (m_image.isNull()) return;
    const QRectF f = frameRect();
    const double s = scale();
    // In that case half the frame spans 400 source pixels, so x may run from 400 to 800 and y
    // stays at 400. The minimum keeps rounding from putting the lower bound above the upper one,
    // which std::clamp does not allow.
    const double halfW = std::min(f.width() / s / 2, m_image.width() / 2.0);
    const double halfH = std::min(f.height() / s / 2, m_image.height() / 2.0);
    m_centre.setX(std::clamp(m_centre.x(), halfW, m_image.width() - halfW));
    m_centre.setY(std::clamp(m_centre.y(), halfH, m_image.height() - halfH));
}

void CropView::setZoom(double zoom) {
    zoom = std::clamp(zoom, 1.0, kMaxZoom);
    // An unchanged zoom sends no signal. After a real change the centre is clamped again, since
    // zooming out widens the framed part.
    if (qFuzzyCompare(zoom, m_zoom)) return;
    m_zoom = zoom;
    clampCentre();
    update();
    emit zoomChanged(m_zoom);
}

void CropView::panBy(QPointF screenDelta) {
    // Moving the picture right brings a point further left under the frame, hence the minus; 75
    // screen pixels at scale 0.75 are 100 source pixels.
    m_centre -= screenDelta / scale();
    clampCentre();
    update();
}

QRect CropView::cutRect() const {
    if (m_image.isNull()) return {};
    const QRectF f = frameRect();
    const double s = scale();
    const double w = std::min(f.width() / s, double(m_image.width()));
    const double h = std::min(f.height() / s, double(m_image.height()));
    const long left = std::lround(m_centre.x() - w / 2), top = std::lround(m_centre.y() - h / 2);
    QRect r(int(left), int(top), int(std::lround(w)), int(std::lround(h)));
    // Position and size are rounded separately and could together pass the picture's edge by a
    // pixel.
    return r.intersected(m_image.rect());
}

void CropView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_image.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF f = frameRect();
    const double s = scale();
    const QPointF origin = f.center() - m_centre * s;
    p.drawImage(QRectF(origin, QSizeF(m_image.width() * s, m_image.height() * s)), m_image);
    QPainterPath outside;
    outside.addRect(rect());
    QPainterPath frame;
    if (m_circle) frame.addEllipse(f);
    else frame.addRect(f);
    p.fillPath(outside.subtracted(frame), QColor(0, 0, 0, 150));
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
    if (m_circle) {
        p.setPen(QPen(QColor(255, 255, 255, 90), 1, Qt::DashLine));
        p.drawRect(f);
    }
}

void CropView::wheelEvent(QWheelEvent *event) {
    // One usual wheel notch is 120 units; finer devices send less and get a fractional power of
    // 1.1.
    const double steps = event->angleDelta().y() / 120.0;
    setZoom(m_zoom * std::pow(1.1, steps));
    event->accept();
}

void CropView::mousePressEvent(QMouseEvent *event) {
    m_dragFrom = event->position().toPoint();
    setCursor(Qt::ClosedHandCursor);
}

void CropView::mouseMoveEvent(QMouseEvent *event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint now = event->position().toPoint();
    panBy(now - m_dragFrom);
    // Moved along so that the next event pans only by the distance since this one.
    m_dragFrom = now;
}

void CropView::keyPressEvent(QKeyEvent *event) {
    const double step = 10;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: setZoom(m_zoom * 1.1); break;
    case Qt::Key_Minus: setZoom(m_zoom / 1.1); break;
    // Arrows move the frame over the picture, so the picture itself goes the opposite way.
    case Qt::Key_Left: panBy(QPointF(step, 0)); break;
    case Qt::Key_Right: panBy(QPointF(-step, 0)); break;
    case Qt::Key_Up: panBy(QPointF(0, step)); break;
    case Qt::Key_Down: panBy(QPointF(0, -step)); break;
    // Other keys are passed on, which lets Esc reach the dialog.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void CropView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A new size changes the frame and with it the scale, so the old centre may lie too near an
    // edge.
    clampCentre();
}
