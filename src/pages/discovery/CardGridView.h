#pragma once
// One gender tab's grid of hub cards: a list view in icon mode over the tab's filter, two
// columns or more as fit at 240 px, cells three wide for four high. The delegate paints the
// picture (through the shared image loader), the story badge and the name and intro over a
// dark gradient, and fades a cell in while it rises into place the first time it shows.
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>

class QElapsedTimer;
class QTimer;

class CardGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CardGridDelegate(QListView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    void setCellSize(QSize size) { m_cell = size; }
    // Cells whose picture failed (an error icon in their place).
    bool pictureFailed(const QString &url) const { return m_failed.contains(url); }

private:
    QPixmap picture(const QString &url, QSize size) const;
    // 0..1 of a cell's appearance; the first call starts it.
    qreal appearance(const QString &id) const;

    QListView *m_view;
    QSize m_cell{240, 320};
    mutable QHash<QString, QPixmap> m_scaled; // url → picture scaled to the cell
    mutable QSet<QString> m_failed;
    mutable QSet<QString> m_requested;
    mutable QHash<QString, qint64> m_shownAt; // card id → ms of the first paint
    QTimer *m_animation;
};

class CardGridView : public QListView {
    Q_OBJECT
public:
    explicit CardGridView(QWidget *parent = nullptr);
    CardGridDelegate *cardDelegate() const { return m_delegate; }
    static constexpr int kMinCellWidth = 240;
    static constexpr int kSpacing = 8;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayoutCells();
    CardGridDelegate *m_delegate;
};
