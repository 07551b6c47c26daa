#pragma once
// Reordering the rows of a list screen by hand: each row's drag handle (pressed, dragged and
// let go over the place it should go) and Alt+Up / Alt+Down on a focused row, after which the
// moved row keeps the focus. Both report one
// move as (from, to): the row's position and the place it goes to, both counted before the
// move, so a row moved down lands at to - 1 (moveItem). The report comes a turn later, so the
// list may rebuild its rows, the moved one included.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

class QToolButton;
class QWidget;

class RowReorder : public QObject {
    Q_OBJECT
public:
    using Move = std::function<void(int from, int to)>;
    // `host` is the widget the rows lie in (their geometry is read in its coordinates).
    RowReorder(QWidget *host, Move move);

    // The rows in display order, after each rebuild.
    void setRows(QList<QWidget *> rows);
    // The drag handle of the row at `position`, named `name`, with the tooltip "Drag to reorder".
    QToolButton *handle(int position, const QString &name);
    // Alt+Up / Alt+Down while `row` (at `position`) or a child of it has focus.
    void watchKeys(QWidget *row, int position);

    // Where a list's item goes by the (from, to) of a move: removed at from, put at to, less one
    // when from < to; false when nothing moves.
    template <class List>
    static bool moveItem(List &list, int from, int to) {
        const int n = int(list.size());
        if (from < 0 || from >= n || to < 0 || to > n) return false;
        const int at = from < to ? to - 1 : to;
        if (at == from) return false;
        auto item = list[from];
        list.erase(list.begin() + from);
        list.insert(list.begin() + at, item);
        return true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int placeAt(const QPoint &globalPos) const;
    // A key move keeps the focus on the moved row.
    void report(int from, int to, bool keepFocus = false);
    void focusRow(int position);

    QPointer<QWidget> m_host;
    Move m_move;
    QList<QPointer<QWidget>> m_rows;
    int m_dragFrom = -1;
    QPoint m_dragStart;
};
