/*
 * Every event passes through notify(), which looks for list views at their Polish event, before
 * the guarded delivery, and makes left-button drags on their viewports scroll them.
 */
#include "app/KovraApplication.h"

#include "widgets/error/ErrorHooks.h"

#include <QEvent>
#include <QListView>
#include <QScroller>

KovraApplication::KovraApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void enableDragScrolling(QObject *object) {
    auto *list = qobject_cast<QListView *>(object);
    if (!list || list->dragDropMode() != QAbstractItemView::NoDragDrop) return;
    // A widget can be polished again, for instance after a style change; the property keeps the
    // gesture from being grabbed twice.
    if (list->property("kovraDragScroll").toBool()) return;
    list->setProperty("kovraDragScroll", true);
    QScroller::grabGesture(list->viewport(), QScroller::LeftMouseButtonGesture);
}

bool KovraApplication::notify(QObject *receiver, QEvent *event) {
    if (event->type() == QEvent::Polish) enableDragScrolling(receiver);
    return ErrorHooks::guardEventDelivery([&] { return QApplication::notify(receiver, event); });
}
