#pragma once
// What other services add to a finished selective restore, registered at start-up: the
// persistent memory indexes the chats the restore imported (its messages are not indexed by
// the database merge). Unset, the restore logs that the imported chats were not indexed.
#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>

namespace BackupRestoreHooks {

// Called with the ids of the chats the database merge imported, in import order; it must not
// throw (a failure is its own to log).
using ImportedChats = std::function<QCoro::Task<>(QStringList chatIds)>;
void setImportedChats(ImportedChats hook);
const ImportedChats &importedChats();

} // namespace BackupRestoreHooks
