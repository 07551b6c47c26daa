/*
 * Adds click, menu, key and hover behaviour to a row widget through event filters, so the row
 * needs no subclass. Each filter is a child of the row and goes away with it. One turns events
 * into the callbacks that are set and consumes what it handles; the other only watches hover and
 * focus and lets the events through.
 */
#include "widgets/rows/RowGestures.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace {
class Watcher : public QObject {
public:
    Watcher(QWidget *row, QObject *context, RowGestures::Actions actions)
        : QObject(row), m_context(context), m_actions(std::move(actions)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
            if (m_actions.click && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                // Queued, so the handler runs after this event's delivery is over and may delete
                // the row; Qt drops the call if the context is destroyed before then.
                QMetaObject::invokeMethod(m_context, m_actions.click, Qt::QueuedConnection);
                return true;
            }
            break;
        case QEvent::ContextMenu:
            if (m_actions.menu) {
                // The menu and the delete key run within the event, unlike click and activate.
                m_actions.menu(static_cast<QContextMenuEvent *>(event)->globalPos());
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (m_actions.deleteKey && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
                m_actions.deleteKey();
                return true;
            }
            if (m_actions.activate && (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
                                       static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter)) {
                QMetaObject::invokeMethod(m_context, m_actions.activate, Qt::QueuedConnection);
                return true;
            }
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QObject *m_context;
    RowGestures::Actions m_actions;
};

class HoverReveal : public QObject {
public:
    HoverReveal(QWidget *row, const QList<QWidget *> &buttons) : QObject(row), m_row(row) {
        for (QWidget *b : buttons) m_buttons << b;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::FocusIn: show(true); break;
        // Hover and focus each keep the buttons up: a focused row keeps them when the pointer
        // leaves, and a hovered row keeps them when the focus goes.
        case QEvent::HoverLeave: show(m_row->hasFocus()); break;
        case QEvent::FocusOut: show(m_row->underMouse()); break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void show(bool on) {
        for (const QPointer<QWidget> &b : m_buttons)
            if (b) b->setVisible(on);
    }

    QWidget *m_row;
    // Guarded pointers, since a button may be deleted before the row; null ones are skipped.
    QList<QPointer<QWidget>> m_buttons;
};
} // namespace

void RowGestures::install(QWidget *row, QObject *context, Actions actions) {
    row->installEventFilter(new Watcher(row, context, std::move(actions)));
}

void RowGestures::revealOnHover(QWidget *row, const QList<QWidget *> &buttons) {
    // Without this attribute Qt sends the row no hover enter or leave events.
    row->setAttribute(Qt::WA_Hover);
    for (QWidget *b : buttons) b->setVisible(false);
    row->installEventFilter(new HoverReveal(row, buttons));
}
