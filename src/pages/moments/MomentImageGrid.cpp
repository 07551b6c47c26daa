/*
 * Turns a list of picture addresses into a block of clickable thumbnails whose height follows its
 * width. cellRects() is the one source of geometry: heightForWidth() and sizeHint() measure with
 * it and place() positions with it, so the two cannot disagree. setImages() keeps existing cells
 * and only adds or drops them at the end.
 */
#include "pages/moments/MomentImageGrid.h"

#include "pages/moments/MomentPicture.h"

#include <algorithm>

MomentImageGrid::MomentImageGrid(QWidget *parent) : QWidget(parent) {
    // Not Fixed: a fixed height would cap the grid at the size hint's height (taken at 300 px).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// With 5 pictures at width 300 there are 3 columns, the side is (300 - 8) / 3 = 97, and the last
// cell starts at (101, 101).
std::vector<QRect> MomentImageGrid::cellRects(int count, int width) {
    std::vector<QRect> out;
    if (count <= 0 || width <= 0) return out;
    if (count == 1) {
        out.emplace_back(0, 0, int(width * 0.6), kSingleHeight);
        return out;
    }
    const int columns = columnsFor(count);
    const int side = std::max(1, (width - (columns - 1) * kGap) / columns);
    const int shown = std::min(count, kMaxCells);
    for (int i = 0; i < shown; ++i) {
        const int row = i / columns;
        const int column = i % columns;
        out.emplace_back(column * (side + kGap), row * (side + kGap), side, side);
    }
    return out;
}

int MomentImageGrid::heightForWidth(int width) const {
    const auto rects = cellRects(int(m_images.size()), width);
    // QRect::bottom() is the last row inside the rectangle, hence + 1: 197 becomes a height of 198
    // in that example.
    return rects.empty() ? 0 : rects.back().bottom() + 1;
}

QSize MomentImageGrid::sizeHint() const { return QSize(300, heightForWidth(300)); }

void MomentImageGrid::setImages(const QStringList &images) {
    // An empty list gets past this check while there are no cells, so the grid is still hidden.
    if (images == m_images && !m_cells.empty()) return;
    m_images = images;
    const size_t shown = size_t(std::min<qsizetype>(images.size(), kMaxCells));
    while (m_cells.size() > shown) {
        delete m_cells.back();
        m_cells.pop_back();
    }
    while (m_cells.size() < shown) {
        auto *cell = new MomentPicture(this);
        cell->setObjectName(QStringLiteral("MomentImageCell"));
        cell->setCursor(Qt::PointingHandCursor);
        // The index stays right for the cell's life because cells come and go only at the end.
        const int index = int(m_cells.size());
        connect(cell, &MomentPicture::clicked, this, [this, index] {
            if (m_onOpen) m_onOpen(index);
        });
        m_cells.push_back(cell);
        // A grid not shown yet shows its cells with it (polished once, then).
        if (isVisible()) cell->show();
    }
    for (size_t i = 0; i < shown; ++i) {
        m_cells[i]->setRadius(images.size() == 1 ? 4 : 2);
        m_cells[i]->setUrl(images[qsizetype(i)]);
    }
    setVisible(!images.isEmpty());
    updateGeometry();
    // Needed here because a new count at an unchanged size brings no resize event.
    place();
}

void MomentImageGrid::resizeEvent(QResizeEvent *) { place(); }

void MomentImageGrid::place() {
    const auto rects = cellRects(int(m_images.size()), width());
    for (size_t i = 0; i < m_cells.size() && i < rects.size(); ++i) m_cells[i]->setGeometry(rects[i]);
}
