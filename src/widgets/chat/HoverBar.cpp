#include "widgets/chat/HoverBar.h"

#include "widgets/icons/AppIcons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

namespace {
// Inside the bubble's corner, off its rounded edge.
constexpr int kCornerInset = 2;
} // namespace

HoverBar::HoverBar(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
}

QToolButton *HoverBar::addButton(const QString &objectName, const QString &icon, const QString &caption,
                                 const QString &tooltip) {
    auto *b = new QToolButton(this);
    b->setObjectName(objectName);
    b->setIcon(AppIcons::material(icon, Qt::white, 16));
    b->setAutoRaise(true);
    if (!caption.isEmpty()) {
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    b->setToolTip(tooltip);
    layout()->addWidget(b);
    return b;
}

QRect HoverBar::place(const QRect &box, const QSize &bar, int rowWidth, bool freeLeft, int gap, const QRect &avoid) {
    const int beside = freeLeft ? box.left() - gap - bar.width() : box.right() + 1 + gap;
    const bool fits = freeLeft ? beside >= 0 : beside + bar.width() <= rowWidth;
    int x = beside, y = box.top() + std::max(0, (box.height() - bar.height()) / 2);
    if (!fits) {
        x = freeLeft ? box.left() + kCornerInset : box.right() + 1 - kCornerInset - bar.width();
        y = box.top() + kCornerInset;
    }
    // A row narrower than bubble and bar together still holds the bar.
    x = std::max(0, std::min(x, rowWidth - bar.width()));
    QRect at(QPoint(x, y), bar);
    if (!fits && at.intersects(avoid)) at.moveTop(avoid.bottom() + 1 + kCornerInset);
    return at;
}

void HoverBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Dark enough that the captions read over the text of the bubble under them.
    p.setBrush(QColor(0, 0, 0, 215));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}
