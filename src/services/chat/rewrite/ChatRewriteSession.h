#pragma once
// Rewrite and undo of the last exchange on one chat page (a QObject child of the page):
// the rewrite of the last reply with an optional suggestion and memory reference and its
// one-step revert, the undo of the last reply with the offer to roll back what its follow-ups
// stored (ChatUndoBackup), and the per-chat preferences of the rewrite.
//
// The dialogs are the page's (Prompts); this class holds the logic. A rewrite soft-deletes the
// old exchange before its send; when the send stores no reply (failure, abort, empty) the old
// rows become live again and the revert record stays as it was.

#include "core/Json.h"
#include "services/chat/rewrite/ChatUndoBackup.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ChatPipeline;
class MessageManager;

class ChatRewriteSession : public QObject {
    Q_OBJECT
public:
    struct RewriteOffer {
        bool memoryAsReference = false;
        // The revert button is offered.
        bool canUndo = false;
    };
    struct RewriteChoice {
        bool undo = false;
        QString rewriteSuggestion;
        bool memoryAsReference = false;
    };
    struct Prompts {
        // None: cancelled.
        std::function<QCoro::Task<std::optional<RewriteChoice>>(RewriteOffer)> rewrite;
        std::function<QCoro::Task<bool>()> confirmUndo;
        std::function<QCoro::Task<ChatUndoBackup::Action>()> restoreBackup;
    };

    ChatRewriteSession(std::shared_ptr<ChatPipeline> pipeline, std::shared_ptr<MessageManager> manager, Prompts prompts,
                       QObject *owner);
    ~ChatRewriteSession() override;

    // Fills the pipeline's rewrite and backup operations with this session's.
    void install();

    QCoro::Task<> regenerateAIResponse();
    QCoro::Task<> confirmAndUndo(QString messageId);
    QCoro::Task<> handleUndo(QString messageId);

    bool getAutoRewritePref() const;
    void setAutoRewritePref(bool value) const;
    bool getRewriteMemoryRefPref() const;
    void setRewriteMemoryRefPref(bool value) const;

    // The revert record: the reply the last rewrite replaced and the id of the one that
    // replaced it ("" until its send stored it).
    QString previousAssistantContent() const { return m_undo ? m_undo->previousContent : QString(); }
    QString currentAssistantId() const { return m_undo ? m_undo->currentId : QString(); }

    ChatUndoBackup &backup() { return m_backup; }

private:
    struct UndoRecord {
        QString previousContent;
        QString currentId;
    };
    QCoro::Task<> rewrite(std::vector<Json> messages, size_t userIndex, RewriteChoice choice);
    QCoro::Task<> undoReplacement();
    QCoro::Task<> promptRestoreStateBackupIfNeeded();
    QCoro::Task<> createStateBackup(Json targets);
    QString chatId() const;
    bool mounted() const;

    std::weak_ptr<ChatPipeline> m_pipeline;
    std::shared_ptr<MessageManager> m_manager;
    Prompts m_prompts;
    ChatUndoBackup m_backup;
    std::optional<UndoRecord> m_undo;
    bool m_running = false;
};
