#pragma once
// One group of the shortcuts page: a rounded panel whose tiles flow two per row. Its free
// space is a drop target: while a dragged tile is over it, a dashed placeholder follows the
// last tile.

#include <QList>
#include <QWidget>

class DashedBorderBox;
class QGridLayout;
class ShortcutTile;

class ShortcutGroup : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutGroup(const QString &name, QWidget *parent = nullptr);

    // Lays out the tiles in order (the group takes them over).
    void setTiles(const QList<ShortcutTile *> &tiles);
    QList<ShortcutTile *> tiles() const { return m_tiles; }
    bool isDropHovered() const { return m_dropHover; }

signals:
    void droppedOnGroup(const QString &draggedId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void relayout();
    void setDropHover(bool hover);

    QGridLayout *m_grid = nullptr;
    QList<ShortcutTile *> m_tiles;
    DashedBorderBox *m_placeholder = nullptr;
    bool m_dropHover = false;
};
