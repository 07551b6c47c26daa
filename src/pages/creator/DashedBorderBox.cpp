/*
 * Paints a rounded dashed outline, through a static method that other widgets can call with their
 * own painter.
 */
#include "pages/creator/DashedBorderBox.h"

#include "widgets/theme/AppTheme.h"

#include <QPainter>
#include <QPainterPath>

DashedBorderBox::DashedBorderBox(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ShortcutDropPlaceholder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(80);
}

void DashedBorderBox::paintOutline(QPainter &painter, const QRectF &rect, const QColor &color) {
    constexpr qreal kWidth = 1.5;
    // The pattern works out as 6 / 1.5 = 4 and 4 / 1.5 ≈ 2.67 pen widths.
    QPen pen(color, kWidth);
    // Dash lengths are in units of the pen's width.
    pen.setDashPattern({6 / kWidth, 4 / kWidth});
    pen.setCapStyle(Qt::FlatCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so insetting by 0.75 keeps it inside the rectangle.
    painter.drawRoundedRect(rect.adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2), 12, 12);
    painter.restore();
}

void DashedBorderBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintOutline(p, QRectF(rect()), AppTheme::colors().primary);
}
