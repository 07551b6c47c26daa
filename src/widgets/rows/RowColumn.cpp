/*
 * Builds a resizable scroll area around a column of rows, empties that column, and switches
 * between the states of the screen around it.
 */
#include "widgets/rows/RowColumn.h"

#include <QScrollArea>
#include <QVBoxLayout>

QScrollArea *RowColumn::make(QWidget *parent, QVBoxLayout *&list, const QMargins &margins, int spacing, Bar bar) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    if (bar == Bar::VerticalShown) scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    else if (bar == Bar::NoHorizontal) scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *host = new QWidget(scroll);
    list = new QVBoxLayout(host);
    list->setContentsMargins(margins);
    if (spacing >= 0) list->setSpacing(spacing);
    // The scroll area now owns the host and with it the layout, so `list` is valid only while the
    // area lives.
    scroll->setWidget(host);
    return scroll;
}

void RowColumn::clear(QVBoxLayout *list) {
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
}

void RowColumn::clearAboveStretch(QVBoxLayout *list) {
    while (list->count() > 1) {
        QLayoutItem *item = list->takeAt(0);
        if (QWidget *w = item->widget()) {
            // Out of the layout the row is still a child of the host and would stay painted at its
            // old place until the deferred deletion.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void RowColumn::showState(QWidget *loading, QWidget *empty, QWidget *list, bool isLoading, bool isEmpty) {
    // Only `loading` may be null.
    if (loading) loading->setVisible(isLoading);
    empty->setVisible(!isLoading && isEmpty);
    list->setVisible(!isLoading && !isEmpty);
}
