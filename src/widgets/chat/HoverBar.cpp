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

QRect HoverBar::place(const QRect &box, const QSize &bar, int rowWidth, bool freeLeft, int gap, const QRect &avoid,
                      const QRect &text) {
    const int beside = freeLeft ? box.left() - gap - bar.width() : box.right() + 1 + gap;
    const bool fits = freeLeft ? beside >= 0 : beside + bar.width() <= rowWidth;
    int x = beside, y = box.top() + std::max(0, (box.height() - bar.height()) / 2);
    if (!fits) {
        x = freeLeft ? box.left() + kCornerInset : box.right() + 1 - kCornerInset - bar.width();
        y = box.top() + kCornerInset;
    }
    const auto inRow = [&](int left) { return std::max(0, std::min(left, rowWidth - bar.width())); };
    if (!fits && avoid.isValid()) {
        // On the name tag's line at the bubble's other edge, clear of the tag and of the text
        // (into the bubble's edge no further than its text's top, or than the tag reaches).
        const int lowest = text.isValid() ? text.top() - 1 : std::max(avoid.bottom(), box.top() - 1);
        const QRect onTag(
            QPoint(inRow(freeLeft ? box.left() : box.right() + 1 - bar.width()),
                   std::max(0, std::min(avoid.top() + (avoid.height() - bar.height()) / 2, lowest + 1 - bar.height()))),
            bar);
        if (onTag.bottom() <= lowest && !onTag.intersects(avoid.adjusted(-gap, 0, gap, 0))) return onTag;
    }
    // A row narrower than bubble and bar together still holds the bar.
    x = inRow(x);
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
