#pragma once
// The Story tab's imports with their messages: a picked JSON file, a scanned code, a list of
// addresses handed over by the home page. Each ends in the one save step (StoryImport::save,
// asking with StoryDuplicateDialog), which waits for the list's first load and reloads the
// list afterwards. Messages appear only while the list page exists.
//
// "All stories imported" follows a list of addresses only when every one of them was
// imported or cancelled in the duplicate dialog; after a failure its error stays on screen.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>

class QWidget;
class StoryLibrary;

// `page` is the list page (StoryListPage) and `library` its library, which lives as long as
// the page.
namespace StoryImportFlow {

QCoro::Task<> handleImport(QPointer<QWidget> page, StoryLibrary *library);
QCoro::Task<> handleScan(QPointer<QWidget> page, StoryLibrary *library);
QCoro::Task<> processUrlResources(QPointer<QWidget> page, StoryLibrary *library, QStringList addresses);
// The save step with its messages; true when the story was stored or the user cancelled.
QCoro::Task<bool> saveStoryConfig(QPointer<QWidget> page, StoryLibrary *library, Json document);

} // namespace StoryImportFlow
