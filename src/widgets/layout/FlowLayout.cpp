/*
 * Places items in wrapping rows, with arrange() doing the work both for measuring and for placing.
 * heightForWidth() runs it without touching the items, and setGeometry() runs the same pass with
 * `apply` set, so the height promised and the rows placed follow the same rules. The layout owns
 * its items, and takeAt() hands that ownership to the caller.
 */
#include "widgets/layout/FlowLayout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_hSpace(horizontalSpacing), m_vSpace(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

void FlowLayout::clear() {
    while (QLayoutItem *item = takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // Deleting the item leaves its widget alive, so the widget goes separately: hidden at
            // once, and deleted later so that one whose own signal led here outlives the call.
            w->deleteLater();
        }
        delete item;
    }
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem *item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    int width = 0;
    for (const QLayoutItem *item : m_items) width += item->sizeHint().width() + m_hSpace;
    width = std::max(0, width - m_hSpace);
    return QSize(width, heightForWidth(std::max(width, 1)));
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        // An item wider than a line gets the line (as far as its minimum allows).
        QSize hint = item->sizeHint();
        hint.setWidth(std::max(std::min(hint.width(), area.width()), item->minimumSize().width()));
        int nextX = x + hint.width() + m_hSpace;
        // The trailing gap does not count towards the fit. In a 100 px area with gaps of 8, items
        // of 40, 40 and 30 px reach 40, 88 and 126, so the third wraps. The lineHeight test keeps
        // an oversized first item from leaving an empty row above it.
        if (nextX - m_hSpace > area.right() + 1 && lineHeight > 0) {
            x = area.x();
            y += lineHeight + m_vSpace;
            nextX = x + hint.width() + m_hSpace;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // The top margin is already in y, which started at area.y(), so only the bottom one is added.
    return y + lineHeight - rect.y() + m.bottom();
}
