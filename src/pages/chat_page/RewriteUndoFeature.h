#pragma once
// Rewrite of the last reply and undo of the last exchange on every one-to-one chat page: a
// ChatRewriteSession per page (the `regenerate` command, the `undo` text action of the last
// reply, and the pipeline's rewrite and state-backup operations), with the page's dialogs.

#include "services/chat/rewrite/ChatUndoBackup.h"

#include <QCoro/QCoroTask>
#include <QString>

class ChatDetailPage;
class ChatPipeline;
class QWidget;

class RewriteUndoFeature {
public:
    RewriteUndoFeature() = delete;
    static const QString kName;
    static void registerFeature();
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);

    // "Confirm undo?": true for Undo.
    static QCoro::Task<bool> confirmUndo(QWidget *parent);
    // "Restore undo backup?" with Cancel, Delete undo backup and Restore.
    static QCoro::Task<ChatUndoBackup::Action> askRestore(QWidget *parent);
};
