/*
 * Keeps an ordered tile list and rebuilds its two-column grid when the list or the hover state
 * changes. A drag that carries a tile id turns the hover on, and leaving or dropping turns it off.
 * A drop changes no tile here: it goes out as a signal, and the receiver hands back the new order
 * through setTiles().
 */
#include "pages/creator/ShortcutGroup.h"

#include "pages/creator/DashedBorderBox.h"
#include "pages/creator/ShortcutTile.h"
#include "widgets/theme/AppTheme.h"

#include <QDragEnterEvent>
#include <QGridLayout>
#include <QPainter>

ShortcutGroup::ShortcutGroup(const QString &name, QWidget *parent) : QWidget(parent) {
    setObjectName(name);
    setAcceptDrops(true);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(12, 12, 12, 12);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(12);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    m_placeholder = new DashedBorderBox(this);
    m_placeholder->hide();
    // Room for one tile plus the 12 px margins above and below, so an empty group can still be
    // dropped on.
    setMinimumHeight(ShortcutTile::kHeight + 24);
}

void ShortcutGroup::setTiles(const QList<ShortcutTile *> &tiles) {
    m_tiles = tiles;
    relayout();
}

// takeAt() hands over the layout item alone, so the tiles survive the clearing. Three tiles land
// at (0,0), (0,1) and (1,0), and the placeholder takes (1,1).
void ShortcutGroup::relayout() {
    while (m_grid->count() > 0) delete m_grid->takeAt(0);
    int i = 0;
    for (ShortcutTile *tile : std::as_const(m_tiles)) {
        m_grid->addWidget(tile, i / 2, i % 2);
        // Qt hides a widget whose parent changes, as happens to a tile that comes from the other
        // group.
        tile->show();
        ++i;
    }
    if (m_dropHover) {
        m_grid->addWidget(m_placeholder, i / 2, i % 2);
        m_placeholder->show();
    } else {
        m_placeholder->hide();
    }
}

void ShortcutGroup::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::colors().surfaceContainer);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void ShortcutGroup::setDropHover(bool hover) {
    if (m_dropHover == hover) return;
    m_dropHover = hover;
    relayout();
}

void ShortcutGroup::dragEnterEvent(QDragEnterEvent *event) {
    if (ShortcutTile::idOf(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
    setDropHover(true);
}

void ShortcutGroup::dragMoveEvent(QDragMoveEvent *event) {
    if (!ShortcutTile::idOf(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void ShortcutGroup::dragLeaveEvent(QDragLeaveEvent *) { setDropHover(false); }

void ShortcutGroup::dropEvent(QDropEvent *event) {
    const QString dragged = ShortcutTile::idOf(event->mimeData());
    setDropHover(false);
    if (dragged.isEmpty()) return;
    event->acceptProposedAction();
    emit droppedOnGroup(dragged);
}
