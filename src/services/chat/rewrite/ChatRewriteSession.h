#pragma once
// Rewrite and undo of the last exchange on one chat page (a QObject child of the page):
// the rewrite of the last reply with an optional suggestion and memory reference and its
// one-step revert, the undo of the last reply with the offer to roll back what its follow-ups
// stored (ChatUndoBackup), and the per-chat preferences of the rewrite.
//
// A rewrite soft-deletes the old exchange before its send; when the send stores no reply
// (failure, abort, empty) the old rows become live again and the revert record stays as it
// was. The session keeps the state of an undo itself and is the pipeline's undo link
// (ChatUndoLink): the pipeline tells it when a send starts, the reply's follow-ups ask it.
//
// It is built with the stores it reads and writes (the chat's message manager, the sources of
// the memory reference), the page's busy state and message model, and asks and tells its sink
// (ChatRewriteSink): the page's dialogs, its send, abort and rollback, and the toasts.

#include "core/Json.h"
#include "services/chat/pipeline/ChatPageSink.h"
#include "services/chat/pipeline/ChatUndoLink.h"
#include "services/chat/rewrite/ChatUndoBackup.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class ChatBusyState;
class ChatDataSource;
class ChatMessageModel;
class ChatMessageStore;
class MessageManager;

// What the rewrite dialog offers.
struct ChatRewriteOffer {
    bool memoryAsReference = false;
    // The revert button is offered.
    bool canUndo = false;
};

// What the rewrite dialog answers.
struct ChatRewriteChoice {
    bool undo = false;
    QString rewriteSuggestion;
    bool memoryAsReference = false;
};

// What rewrite and undo ask of the page and tell it.
class ChatRewriteSink : public ChatPageSink {
public:
    // ---- the page's dialogs ----
    // The rewrite dialog; none: cancelled.
    virtual QCoro::Task<std::optional<ChatRewriteChoice>> askRewrite(ChatRewriteOffer offer) = 0;
    // "Confirm undo?": true for Undo.
    virtual QCoro::Task<bool> confirmUndo() = 0;
    // "Restore undo backup?"
    virtual QCoro::Task<ChatUndoBackup::Action> askRestore() = 0;

    // ---- the page's send ----
    // Sends `userText` again as the rewrite of the last exchange, with `instruction` as an extra
    // system row; the id of the reply it stored, "" when it stored none (failed, aborted, empty
    // or refused).
    virtual QCoro::Task<QString> sendRewrite(QString userText, std::optional<QString> instruction) = 0;
    // Stops the running request (only while one runs).
    virtual QCoro::Task<> abortRequest() = 0;
    // Ends the request and removes a reply and the user message that asked for it; the user's
    // text, when given, goes back into the input above what was typed since.
    virtual void rollBack(const QString &replyId, const std::optional<QString> &userText, const QString &userRowId) = 0;
    // The event in force (its knowledge book joins the memory reference).
    virtual std::optional<Json> activeEvent() const = 0;
};

class ChatRewriteSession : public QObject, public ChatUndoLink {
    Q_OBJECT
public:
    using RewriteOffer = ChatRewriteOffer;
    using RewriteChoice = ChatRewriteChoice;

    struct Stores {
        // The chat's messages: refreshed, deleted, restored and edited.
        std::shared_ptr<MessageManager> messages;
        // The knowledge books of the memory reference; may be null.
        std::shared_ptr<ChatDataSource> data;
        // The persistent memory of the memory reference; may be null.
        std::shared_ptr<ChatMessageStore> memory;
    };

    // `shown`: the page's message model (its window, hidden continue requests included, is read
    // while the page is shown).
    ChatRewriteSession(Stores stores, std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *shown,
                       std::shared_ptr<ChatRewriteSink> sink, QObject *owner);
    ~ChatRewriteSession() override;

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

    // ---- ChatUndoLink ----
    void sendStarted() override { m_undoInProgress = false; }
    bool undoInProgress() const override { return m_undoInProgress; }
    std::optional<Json> notebookSnapshot() const override { return m_notebookSnapshot; }
    void setNotebookSnapshot(std::optional<Json> snapshot) override { m_notebookSnapshot = std::move(snapshot); }
    void resetBackupState() override { m_backup.resetUndoBackupState(); }
    QCoro::Task<> createStateBackup(Json targets) override;
    QCoro::Task<> regenerate() override;

private:
    struct UndoRecord {
        QString previousContent;
        QString currentId;
    };
    QCoro::Task<> rewrite(std::vector<Json> messages, size_t userIndex, RewriteChoice choice);
    QCoro::Task<> undoReplacement();
    QCoro::Task<> promptRestoreStateBackupIfNeeded();
    QString chatId() const;
    std::vector<Json> shownMessages() const;

    Stores m_stores;
    std::shared_ptr<ChatBusyState> m_busy;
    QPointer<const ChatMessageModel> m_shown;
    std::shared_ptr<ChatRewriteSink> m_sink;
    ChatUndoBackup m_backup;
    std::optional<UndoRecord> m_undo;
    bool m_running = false;
    bool m_undoInProgress = false;
    std::optional<Json> m_notebookSnapshot;
};
