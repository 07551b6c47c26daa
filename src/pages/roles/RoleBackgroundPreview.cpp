/*
 * Paints a picture cropped to fill a rounded, clickable area, with a plain fill when there is no
 * picture or it cannot be read.
 */
#include "pages/roles/RoleBackgroundPreview.h"

#include "widgets/theme/AppTheme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

RoleBackgroundPreview::RoleBackgroundPreview(QWidget *parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void RoleBackgroundPreview::setPicture(const QString &path) {
    m_image = QImage(path);
    update();
}

void RoleBackgroundPreview::setOnClick(std::function<void()> onClick) { m_onClick = std::move(onClick); }

void RoleBackgroundPreview::setCornerWidget(QWidget *corner) { m_corner = corner; }

void RoleBackgroundPreview::resizeEvent(QResizeEvent *) {
    // A 48 x 48 corner widget in a 400 x 300 preview goes to x = 400 - 48 - 16 = 336, y = 300 - 48
    // - 32 = 220.
    if (m_corner) m_corner->move(width() - m_corner->width() - 16, height() - m_corner->height() - 32);
}

void RoleBackgroundPreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    p.fillRect(rect(), AppTheme::colors().surfaceContainerHigh);
    if (m_image.isNull()) return;
    // A 100 x 100 picture in a 400 x 200 preview becomes 400 x 400 and starts at y = -100, losing
    // 100 at the top and bottom.
    const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
    p.drawImage(target, m_image);
}

void RoleBackgroundPreview::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
}
