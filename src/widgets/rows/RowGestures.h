#pragma once
// The mouse and key habits of a list row, watched on the row itself: a left click (handled
// a turn later on the page's `context`, so the row may be rebuilt), the context menu at the
// pointer, and Delete and Enter while the row has focus. Each habit without its action passes
// the event on. Also the row's buttons that show only while the pointer is over the row or
// the row has the focus.

#include <QList>
#include <QPoint>
#include <functional>

class QObject;
class QWidget;

class RowGestures {
public:
    struct Actions {
        std::function<void()> click;
        std::function<void(const QPoint &globalPos)> menu;
        std::function<void()> deleteKey;
        // Enter or Return while the row has focus (handled a turn later, like the click).
        std::function<void()> activate = {};
    };
    // Watches `row` for its lifetime.
    static void install(QWidget *row, QObject *context, Actions actions);
    // Hides `buttons` (children of `row`) and shows them while the pointer is over `row` or
    // `row` has the focus, for the row's lifetime.
    static void revealOnHover(QWidget *row, const QList<QWidget *> &buttons);
};
