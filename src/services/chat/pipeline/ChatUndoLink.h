#pragma once
// The rewrite-and-undo feature of a chat page as the pipeline and the reply's follow-ups reach
// it through the pipeline's hooks (ChatPipelineHooks::setUndoLink). The feature keeps the
// state of an undo itself; without it no undo runs, nothing is backed up and no automatic
// rewrite starts.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <optional>

class ChatUndoLink {
public:
    virtual ~ChatUndoLink() = default;

    // A send starts: an undo before it is over.
    virtual void sendStarted() = 0;
    // An undo of the last exchange started since the last send started; the reply's follow-ups
    // stop where they notice it.
    virtual bool undoInProgress() const = 0;
    // The role notebook as it stood before this exchange changed it (key -> value text), or
    // none; taken by the notebook update, emptied as each series of follow-ups starts.
    virtual std::optional<Json> notebookSnapshot() const = 0;
    virtual void setNotebookSnapshot(std::optional<Json> snapshot) = 0;
    // Forgets the state backup of the last exchange (the copies stay on disk).
    virtual void resetBackupState() = 0;
    // Backs up the stores a follow-up is about to write: {"knowledgeBook", "vectorFile"} or
    // {"memories"}.
    virtual QCoro::Task<> createStateBackup(Json targets) = 0;
    // The automatic rewrite of the last reply.
    virtual QCoro::Task<> regenerate() = 0;
};
