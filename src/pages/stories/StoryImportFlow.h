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

class StoryListPage;

namespace StoryImportFlow {

QCoro::Task<> handleImport(QPointer<StoryListPage> page);
QCoro::Task<> handleScan(QPointer<StoryListPage> page);
QCoro::Task<> processUrlResources(QPointer<StoryListPage> page, QStringList addresses);
// The save step with its messages; true when the story was stored or the user cancelled.
QCoro::Task<bool> saveStoryConfig(QPointer<StoryListPage> page, Json document);

} // namespace StoryImportFlow
