#pragma once
// The state backup of one chat for undoing the last exchange: byte copies of the stores that
// the follow-ups of a reply may change (the chat's long-term memory file, the memory knowledge
// book and its vector side file), taken just before they write, under
// <temporary root>/kovra_undo/<chat id>/. The role notebook's snapshot is kept by the rewrite
// session (the notebook update hands it over through the undo link) and handed in.
//
// Chat id and book name must be single safe file names: a value that is not is neither backed
// up nor restored (logged), so nothing outside the chat's folders is read or written. Nothing
// here raises to the caller; failures are written to the debug console and degrade as each
// operation says.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class ChatUndoBackup {
public:
    struct RestoreResult {
        bool memoryRestored = false;
        bool knowledgeRestored = false;
        bool notebookRestored = false;
    };
    // The answer of the restore dialog.
    enum class Action { Restore, DeleteBackup, Cancel };

    explicit ChatUndoBackup(QString chatId);

    // Takes the selected copies, in the order memory, book text, vector side file; a failure
    // stops where it happened, what was done before stays recorded.
    QCoro::Task<> createStateBackup(Json chatRecord, bool knowledgeBook, bool vectorFile, bool memory);
    // True when restoring would change something.
    QCoro::Task<bool> hasRestorableStateBackup(Json chatRecord, std::optional<Json> notebookSnapshot);
    // Puts the backed-up state back; all false on a failure.
    QCoro::Task<RestoreResult> restoreStateBackup(Json chatRecord, std::optional<Json> notebookSnapshot);
    // Deletes the copies and the chat's backup folder, then forgets the state.
    QCoro::Task<> deleteUndoStateBackup();
    // Forgets the state; the copies stay on disk.
    void resetUndoBackupState();

    // The chat's backup folder, created when missing; throws when the chat id is unsafe.
    QString getUndoBackupDir() const;
    // MD5 of the whole file as lower-case hex, none when it is missing or unreadable. Hashed
    // off the event loop (large books).
    static QCoro::Task<std::optional<QString>> digestFileIfExists(QString path);

    bool hasAnyBackup() const { return m_memoryBackupPath || m_kbBackupPath || m_kbVectorBackupPath; }

    // The live files of the chat's stores; none for an unsafe name.
    static std::optional<QString> memoryFilePath(const QString &chatId);
    static std::optional<QString> bookFilePath(const QString &bookName);

private:
    struct FilePlan;
    // The files of the parts with a backup path (restore and check) or of the selected parts
    // (backup); unsafe names are left out (logged).
    FilePlan planFiles(const Json &chatRecord, bool knowledgeBook, bool vectorFile, bool memory) const;
    FilePlan planKept(const Json &chatRecord) const;
    static QCoro::Task<Json> currentNotebook(QString chatId);
    static bool sameNotebook(const Json &snapshot, const Json &current);

    QString m_chatId;
    std::optional<QString> m_memoryBackupPath;
    bool m_memoryExisted = false;
    std::optional<QString> m_kbBackupPath;
    bool m_kbExisted = false;
    std::optional<QString> m_kbVectorBackupPath;
    bool m_kbVectorExisted = false;
};
