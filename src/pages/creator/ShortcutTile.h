#pragma once
// One tile of the shortcuts page: icon and label on a rounded card. A click taps it; a
// 500 ms hold or a press-and-move picks it up and drags it (its place dims to 40 %, the
// pointer carries a chip of icon and label). Tiles are drop targets for dragged tiles. A
// label too long for one line of the tile breaks between its words onto a second, and is
// drawn smaller (down to kMinLabelPt) where even that is not room enough: it is never cut.

#include <QTimer>
#include <QWidget>

class QLabel;
class QMimeData;

class ShortcutTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 80;
    static constexpr int kHoldMs = 500;
    static constexpr double kLabelPt = 12.0;
    static constexpr double kMinLabelPt = 8.0;
    static constexpr int kIcon = 22;
    static constexpr int kSideMargin = 6;
    static constexpr int kEndMargin = 8;
    static constexpr int kSpacing = 2;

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
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void startDrag();
    void fitLabel();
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
