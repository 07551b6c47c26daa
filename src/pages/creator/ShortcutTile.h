#pragma once
// One tile of the shortcuts page: icon and label on a rounded card. A click taps it; a
// 500 ms hold or a press-and-move picks it up and drags it (its place dims to 40 %, the
// pointer carries a chip of icon and label). Tiles are drop targets for dragged tiles.

#include <QTimer>
#include <QWidget>

class QLabel;
class QMimeData;

class ShortcutTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 80;
    static constexpr int kHoldMs = 500;

    ShortcutTile(const QString &id, const QString &label, const QString &icon, QWidget *parent = nullptr);

    QString id() const { return m_id; }
    bool isDropHovered() const { return m_dropHover; }

    // The drag payload of a tile id, and the id a payload carries ("" when none).
    static QMimeData *mimeFor(const QString &id);
    static QString idOf(const QMimeData *mime);

signals:
    void tapped(const QString &id);
    // A dragged tile was dropped on this one.
    void droppedOn(const QString &draggedId, const QString &targetId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void startDrag();
    QPixmap chip() const;

    QString m_id;
    QString m_iconName;
    QLabel *m_label = nullptr;
    QTimer m_hold;
    bool m_pressed = false;
    bool m_dragStarted = false;
    QPoint m_pressPos;
    bool m_dropHover = false;
};
