#pragma once
// The drag handle of a reorderable list row: pressed and released farther than the drag
// distance, it reports where the pointer was let go; `insertionIndex` turns that point into the
// position among the rows (0..n, counted before the move) that the drop stands for.
#include <QList>
#include <QPoint>
#include <functional>

class QToolButton;
class QWidget;

class RowDragHandle {
public:
    static QToolButton *make(QWidget *parent, const QString &name, std::function<void(const QPoint &globalDrop)> onDrop);
    // The first row whose vertical centre lies below the point, else the count.
    static int insertionIndex(const QList<QWidget *> &rows, const QPoint &globalPos);
};
