/*
 * Makes a tool button report where a drag that began on it ended, and maps such a point to a
 * position among rows. An event filter owned by the button remembers the press point, compares it
 * with the release point and hands the drop to the callback through the event loop.
 */
#include "widgets/rows/RowDragHandle.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QToolButton>

namespace {

class DragWatch : public QObject {
public:
    DragWatch(QToolButton *handle, std::function<void(const QPoint &)> onDrop)
        : QObject(handle), m_handle(handle), m_onDrop(std::move(onDrop)) {
        handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton) return false;
            m_pressed = true;
            m_start = me->globalPosition().toPoint();
            m_handle->setCursor(Qt::ClosedHandCursor);
            // Consuming the press and its release keeps them from the button itself, so it neither
            // looks pressed nor emits clicked.
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && m_pressed) {
            auto *me = static_cast<QMouseEvent *>(event);
            m_pressed = false;
            m_handle->setCursor(Qt::OpenHandCursor);
            const QPoint end = me->globalPosition().toPoint();
            // The distance is |dx| + |dy|: with a start distance of 10, a move of (4, 7) counts 11
            // and drops, while (4, 5) counts 9 and does nothing.
            if ((end - m_start).manhattanLength() >= QApplication::startDragDistance() && m_onDrop) {
                // A turn later: the drop rebuilds the rows, this handle's included.
                auto drop = m_onDrop;
                // With the handle as context, the call is cancelled if the handle is destroyed
                // first.
                QMetaObject::invokeMethod(
                    m_handle, [drop, end] { drop(end); }, Qt::QueuedConnection);
            }
            return true;
        }
        return false;
    }

private:
    QToolButton *m_handle;
    std::function<void(const QPoint &)> m_onDrop;
    bool m_pressed = false;
    QPoint m_start;
};

} // namespace

QToolButton *RowDragHandle::make(QWidget *parent, const QString &name, std::function<void(const QPoint &)> onDrop) {
    auto *handle = new QToolButton(parent);
    handle->setObjectName(name);
    handle->setIcon(AppIcons::material(QStringLiteral("drag_handle"), AppTheme::colors().onSurfaceVariant));
    handle->setAutoRaise(true);
    handle->setCursor(Qt::OpenHandCursor);
    handle->setToolTip(L("拖动排序", "Drag to reorder"));
    new DragWatch(handle, std::move(onDrop));
    return handle;
}

int RowDragHandle::insertionIndex(const QList<QWidget *> &rows, const QPoint &globalPos) {
    // The rows must come in top-to-bottom order. With centres at 20, 60 and 100, a drop at 60 or
    // 70 gives 2 and one at 120 gives 3.
    for (int i = 0; i < rows.size(); ++i) {
        const QWidget *row = rows[i];
        const int centre = row->mapToGlobal(QPoint(0, row->height() / 2)).y();
        if (globalPos.y() < centre) return i;
    }
    return int(rows.size());
}
