#pragma once
// What the browser page reaches of its bookmark and visit lists, through the slots it holds
// (main.cpp fills them): the home face's lists, a finished visit, the web face's Add
// bookmark, and the two managers, which store every change at once and resolve to the tapped
// address ("" when the user went back).

#include "pages/browser_lists/BrowserHomeLists.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace BrowserListsFeature {

QWidget *homeLists(QWidget *parent, BrowserHomeLists::Hooks hooks);
void recordVisit(const QString &url, const QString &title);
// True when added first and stored; false when a bookmark holds the address (or a text is empty).
bool addBookmark(const QString &url, const QString &title);
QCoro::Task<QString> showBookmarkManager(QWidget *context);
QCoro::Task<QString> showHistoryManager(QWidget *context);

} // namespace BrowserListsFeature
