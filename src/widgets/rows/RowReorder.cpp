/*
 * Turns drags of a handle and Alt+arrow presses into one queued call of m_move. handle() and
 * watchKeys() write a position on a widget as a dynamic property and make this object its event
 * filter, and eventFilter() reads that position back. setRows() therefore needs the rows in the
 * same order as those positions. After a key move, focusRow() looks the row up by the same
 * property.
 */
#include "widgets/rows/RowReorder.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <utility>

RowReorder::RowReorder(QWidget *host, Move move) : QObject(host), m_host(host), m_move(std::move(move)) {}

void RowReorder::setRows(QList<QWidget *> rows) {
    m_rows.clear();
    for (QWidget *row : rows) m_rows << row;
    // Forgets a drag begun on the old rows, whose position may not fit the new list; its release
    // then finds -1 and reports nothing.
    m_dragFrom = -1;
}

QToolButton *RowReorder::handle(int position, const QString &name) {
    auto *handle = new QToolButton;
    handle->setObjectName(name);
    handle->setIcon(AppIcons::material(QStringLiteral("drag_handle"), AppTheme::colors().onSurfaceVariant));
    handle->setAutoRaise(true);
    handle->setCursor(Qt::OpenHandCursor);
    handle->setToolTip(L("拖动排序", "Drag to reorder"));
    handle->setProperty("reorderHandle", position);
    handle->installEventFilter(this);
    return handle;
}

void RowReorder::watchKeys(QWidget *row, int position) {
    row->setProperty("reorderRow", position);
    row->installEventFilter(this);
}

int RowReorder::placeAt(const QPoint &globalPos) const {
    if (!m_host) return -1;
    const int y = m_host->mapFromGlobal(globalPos).y();
    // Counts the row centres above the pointer. With centres at 20, 60 and 100, a drop at y 70
    // gives 2, and one below them all gives 3, the place after the end.
    int place = 0;
    for (const auto &row : m_rows) {
        if (!row) continue;
        if (y < row->geometry().center().y()) return place;
        ++place;
    }
    return place;
}

void RowReorder::report(int from, int to, bool keepFocus) {
    QPointer<RowReorder> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, from, to, keepFocus] {
            if (!self || !self->m_move) return;
            self->m_move(from, to);
            if (!keepFocus) return;
            // A turn later again: rows the move built are shown by their layout first.
            const int landed = from < to ? to - 1 : to;
            QMetaObject::invokeMethod(
                self,
                [self, landed] {
                    if (self && self->m_host) self->focusRow(landed);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RowReorder::focusRow(int position) {
    // The rows may have been built again by the move: the shown row now at that place.
    for (QWidget *w : m_host->findChildren<QWidget *>()) {
        const QVariant at = w->property("reorderRow");
        // Rows already replaced may still be children of the host with the same position;
        // isVisibleTo() passes over the hidden ones.
        if (at.isValid() && at.toInt() == position && w->isVisibleTo(m_host)) {
            w->setFocus();
            return;
        }
    }
}

bool RowReorder::eventFilter(QObject *watched, QEvent *event) {
    auto *w = qobject_cast<QWidget *>(watched);
    if (w && w->property("reorderHandle").isValid()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton) {
                m_dragFrom = w->property("reorderHandle").toInt();
                m_dragStart = me->globalPosition().toPoint();
                w->setCursor(Qt::ClosedHandCursor);
                // Qt keeps sending mouse events to the pressed widget, so the release reaches this
                // filter even when the pointer is far from the handle.
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto *me = static_cast<QMouseEvent *>(event);
            w->setCursor(Qt::OpenHandCursor);
            // Takes the start position and ends the drag in one step, so that a release without a
            // press of its own reports nothing.
            const int from = std::exchange(m_dragFrom, -1);
            if (from < 0) return true;
            const QPoint at = me->globalPosition().toPoint();
            if ((at - m_dragStart).manhattanLength() >= QApplication::startDragDistance()) {
                const int to = placeAt(at);
                if (to >= 0) report(from, to);
            }
            return true;
        }
    } else if (w && event->type() == QEvent::KeyPress && w->property("reorderRow").isValid()) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (ke->modifiers() == Qt::AltModifier && (ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down)) {
            const int row = w->property("reorderRow").toInt();
            const int count = int(m_rows.size());
            // Down passes row + 2 because the place is counted with the row still in the list: row
            // 1 goes to place 3 and lands at 2. At either end of the list the key is swallowed
            // without a report.
            if (ke->key() == Qt::Key_Up && row > 0) report(row, row - 1, true);
            else if (ke->key() == Qt::Key_Down && row + 1 < count) report(row, row + 2, true);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
