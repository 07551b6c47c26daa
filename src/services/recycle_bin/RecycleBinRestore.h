#pragma once
// Restoring one recycle-bin entry without loss: the record is read with its file left in the
// bin, stored again, and only then is the file removed. A failing step throws (the reason as
// the exception's text) and leaves the entry in the bin; "cancel" on an id conflict changes
// nothing. The role list is re-read at the moment of writing, so edits made meanwhile stay.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class StorageService;

class RecycleBinRestore {
public:
    enum class Choice { Cancel, Replace, KeepBoth };
    // Asked only when a record with the same id exists.
    using AskConflict = std::function<QCoro::Task<Choice>()>;
    enum class Outcome { Restored, Cancelled };

    // "Replace" moves the existing chat into the bin first (its failure fails the restore, as
    // saving under its id would merge two chats' messages); "Keep Both" gives the restored
    // record the current epoch milliseconds as its id.
    static QCoro::Task<Outcome> restoreConversation(StorageService &storage, QString filePath, AskConflict ask);
    // "Replace" moves the existing role into the bin, then puts the restored one at its
    // position; a free id and "Keep Both" (new id) append it.
    static QCoro::Task<Outcome> restoreRole(StorageService &storage, QString filePath, AskConflict ask);
};
