/*
 * Runs two separate flows on the last exchange of a chat. A rewrite goes from
 * regenerateAIResponse, which checks the history and asks the dialog, to rewrite, which deletes
 * the exchange, builds the instruction and sends the user's text again; m_undo remembers the
 * replaced reply so that undoReplacement can put it back. An undo goes from confirmAndUndo through
 * handleUndo, which aborts and rolls back, to the offer to restore the state backup. The session
 * can be destroyed during any co_await, so the coroutines hold their own sink pointer and test a
 * QPointer to themselves before touching members again.
 */
#include "services/chat/rewrite/ChatRewriteSession.h"

#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/rewrite/ChatRewriteReference.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QDebug>
#include <QPointer>

namespace {

using ChatText::errorText;

QString role(const Json &message) { return ChatText::field(message, "role"); }

} // namespace

// The backup's id is read through m_sink, not through the parameter, which has been moved from by
// then. This relies on m_sink being declared before m_backup, since members are initialised in
// declaration order. The sink must not be null.
ChatRewriteSession::ChatRewriteSession(Stores stores, std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *shown,
                                       std::shared_ptr<ChatRewriteSink> sink, QObject *owner)
    : QObject(owner), m_stores(std::move(stores)), m_busy(std::move(busy)), m_shown(shown), m_sink(std::move(sink)),
      m_backup(ChatText::field(m_sink->settings().chatRecord, "id")) {
    setObjectName(QStringLiteral("chatRewriteSession"));
}

ChatRewriteSession::~ChatRewriteSession() = default;

// Read from the current settings on each call, whereas m_backup keeps the id it was given at
// construction.
QString ChatRewriteSession::chatId() const { return ChatText::field(m_sink->settings().chatRecord, "id"); }

// Empty when the model is gone (m_shown is a QPointer and turns null) or the page is not shown;
// handleUndo then finds no user message to put back.
std::vector<Json> ChatRewriteSession::shownMessages() const {
    if (!m_shown || !m_sink->pageShown()) return {};
    return m_shown->window();
}

QCoro::Task<> ChatRewriteSession::regenerate() { return regenerateAIResponse(); }

// ---- preferences ----

bool ChatRewriteSession::getAutoRewritePref() const {
    // The chat id is part of the key, so chat "42" uses "chat_42_auto_rewrite". The setter has to
    // build the same key.
    return Preferences::instance().getBool(QStringLiteral("chat_") + chatId() + QStringLiteral("_auto_rewrite"), false);
}

void ChatRewriteSession::setAutoRewritePref(bool value) const {
    Preferences::instance().setBool(QStringLiteral("chat_") + chatId() + QStringLiteral("_auto_rewrite"), value);
}

bool ChatRewriteSession::getRewriteMemoryRefPref() const {
    return Preferences::instance().getBool(
        QStringLiteral("chat_") + chatId() + QStringLiteral("_rewrite_memory_reference"), false);
}

void ChatRewriteSession::setRewriteMemoryRefPref(bool value) const {
    Preferences::instance().setBool(QStringLiteral("chat_") + chatId() + QStringLiteral("_rewrite_memory_reference"),
                                    value);
}

// ---- rewrite ----

QCoro::Task<> ChatRewriteSession::regenerateAIResponse() {
    QPointer<ChatRewriteSession> self(this);
    const std::shared_ptr<ChatRewriteSink> sink = m_sink;
    // m_running covers the time the dialog is open, when the busy state does not yet show a send;
    // a second call in that time returns at once.
    if (!m_stores.messages || m_running || m_busy->processing()) co_return;
    m_running = true;
    // Clears m_running on every way out, exceptions included. It goes through a QPointer because
    // the coroutine may end after the session was destroyed.
    struct Done {
        QPointer<ChatRewriteSession> s;
        ~Done() {
            if (s) s->m_running = false;
        }
    } done{self};

    std::shared_ptr<MessageManager> manager = m_stores.messages;
    // Works on a refreshed list, not on the page's window. The pointer and the index found below
    // refer to this local copy, which stays unchanged while the dialog is open.
    const std::vector<Json> messages = co_await manager->refreshMessages();
    if (!self || !sink->pageShown()) co_return;
    if (messages.empty()) {
        sink->showWarning(L("对话为空，无法重新生成", "Chat history is empty, cannot regenerate"));
        co_return;
    }
    // System notes after the reply (event notices) do not count as the last message; they go
    // with the exchange.
    const Json *last = &messages.back();
    // For user, assistant, system this picks the assistant row. If all rows are system notes, last
    // stays on the final one and the role check below refuses it.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (role(*it) != QLatin1String("system")) {
            last = &*it;
            break;
        }
    if (role(*last) != QLatin1String("assistant")) {
        sink->showWarning(L("无法重新生成，最后一条消息不是AI回复", "Cannot regenerate, last message is not AI response"));
        co_return;
    }
    std::optional<size_t> userIndex;
    // The test i-- > 0 lets an unsigned index run down to 0 without wrapping. The last user
    // message found here marks where the exchange to be replaced begins.
    for (size_t i = messages.size(); i-- > 0;)
        if (role(messages[i]) == QLatin1String("user")) {
            userIndex = i;
            break;
        }
    if (!userIndex) {
        sink->showWarning(L("未找到用户消息，无法重新生成回复", "No user message found, cannot regenerate response"));
        co_return;
    }

    RewriteOffer offer;
    offer.memoryAsReference = getRewriteMemoryRefPref();
    const bool autoRewrite = getAutoRewritePref();
    offer.canUndo = m_undo && !m_undo->previousContent.isEmpty();
    const std::optional<RewriteChoice> choice = co_await sink->askRewrite(offer);
    // Cancelling leaves the preferences as they were; they are written only once a rewrite is
    // chosen.
    if (!self || !choice) co_return;
    if (choice->undo) {
        co_await undoReplacement();
        co_return;
    }
    // The auto-rewrite choice has no control: it is written back as it was read.
    setAutoRewritePref(autoRewrite);
    setRewriteMemoryRefPref(choice->memoryAsReference);
    // Asked again because another send may have started while the dialog was open.
    if (m_busy->processing()) co_return;
    co_await rewrite(messages, *userIndex, *choice);
}

// Writes the replaced text into the row of the new reply, so that row keeps its id and place. It
// needs the id of the new reply, which is known only after the send has stored it.
QCoro::Task<> ChatRewriteSession::undoReplacement() {
    QPointer<ChatRewriteSession> self(this);
    if (!m_undo || m_undo->previousContent.isEmpty() || m_undo->currentId.isEmpty()) co_return;
    // Copied because m_undo may change or vanish with the session while the update is awaited.
    const UndoRecord record = *m_undo;
    const std::shared_ptr<ChatRewriteSink> sink = m_sink;
    std::shared_ptr<MessageManager> manager = m_stores.messages;
    try {
        co_await manager->updateMessageContentById(record.currentId, record.previousContent);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Rewrite - reverting the replacement failed:" << errorText(e);
        if (self && sink->pageShown()) sink->showError(errorText(e));
        co_return;
    }
    if (!self) co_return;
    // Dropped only after the update succeeded: a failed revert can be tried again, a finished one
    // cannot be repeated.
    m_undo.reset();
    if (sink->pageShown()) sink->showInfo(L("已恢复为之前的内容", "Reverted to previous content"));
}

// The order matters: the exchange is deleted first, then the revert record is set, the instruction
// built and the text sent, and the ways out after a failed delete or send put the deleted rows
// back.
QCoro::Task<> ChatRewriteSession::rewrite(std::vector<Json> messages, size_t userIndex, RewriteChoice choice) {
    QPointer<ChatRewriteSession> self(this);
    const std::shared_ptr<ChatRewriteSink> sink = m_sink;
    const Stores stores = m_stores;
    std::shared_ptr<MessageManager> manager = stores.messages;
    if (!manager) co_return;
    const QString suggestion = ChatText::trimmed(choice.rewriteSuggestion);

    // Runs from the user message to the end, so system notes behind the reply go too: with 5
    // messages and userIndex 2, rows 2, 3 and 4 are removed.
    const std::vector<Json> removed(messages.begin() + qsizetype(userIndex), messages.end());
    if (removed.empty()) {
        if (sink->pageShown()) sink->showWarning(L("没有可以重新生成的消息", "No messages to regenerate"));
        co_return;
    }
    QStringList removedIds;
    std::optional<QString> removeFailure;
    try {
        for (const Json &message : removed) {
            const QString id = ChatText::field(message, "id");
            if (id.isEmpty()) continue;
            co_await manager->deleteMessage(id);
            // Noted only after its delete succeeded, so a restore covers just the rows that really
            // went.
            removedIds << id;
        }
    } catch (const std::exception &e) {
        // C++ does not allow co_await inside a catch handler, so the error text is carried out and
        // the restore runs below.
        removeFailure = errorText(e);
    }
    if (removeFailure) {
        // Nothing is sent over a half-removed exchange: what went is put back.
        qDebug().noquote() << "Rewrite - removing the last exchange failed:" << *removeFailure;
        try {
            co_await manager->restoreMessages(removedIds);
        } catch (const std::exception &again) {
            qDebug().noquote() << "Rewrite - restoring the exchange failed:" << errorText(again);
        }
        if (self && sink->pageShown()) sink->showError(*removeFailure);
        co_return;
    }
    if (!self) co_return;

    const QString userText = ChatText::field(removed.front(), "content");
    QString previous;
    // Searched from the back, so the latest reply is taken if the exchange holds several.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        if (role(*it) == QLatin1String("assistant")) {
            previous = ChatText::field(*it, "content");
            break;
        }
    const std::optional<UndoRecord> recordBefore = m_undo;
    // The empty id marks a rewrite still under way and keeps undoReplacement from acting. Without
    // an old reply the earlier record stays in place.
    if (!previous.isEmpty()) m_undo = UndoRecord{previous, QString()};

    ThinkingLog::log(suggestion.isEmpty() ? QStringLiteral("[Rewrite] 重写意见为空")
                                          : QStringLiteral("[Rewrite] 重写意见已提供"));
    ChatRewriteReference::Result reference;
    // The reference is searched with the old reply, so without one it stays empty even when the
    // memory option is on.
    if (choice.memoryAsReference && !previous.isEmpty()) {
        const ChatPageSettings &settings = sink->settings();
        ChatRewriteReference::Query query;
        query.previousContent = previous;
        query.chatRecord = settings.chatRecord;
        query.enabledBooks = settings.enabledKnowledgeBooks;
        query.maxRecallCount = settings.maxRecallCount;
        query.similarityThreshold = settings.similarityThreshold;
        // The event matters only for its knowledge book, which cannot be looked up without the
        // data source.
        if (stores.data) query.activeEvent = sink->activeEvent();
        query.customPrompts = sink->customPrompts();
        reference = co_await ChatRewriteReference::build({stores.data, stores.memory, settings.vectorSearch},
                                                         std::move(query));
        if (!self) co_return;
    }

    QString instruction;
    // The memory option alone is enough for an instruction, even with no suggestion and an empty
    // reference. With neither, the text is sent again without an extra row.
    if (!suggestion.isEmpty() || choice.memoryAsReference) {
        const QString templ = PromptOverrides::resolvePlain(sink->customPrompts(), QStringLiteral("chatRewritePrompt"),
                                                            PromptTemplates::chatRewritePrompt());
        Json values = Json::object();
        values["rewrite_suggestion"] = fromQString(suggestion);
        values["previous_content"] = fromQString(previous);
        values["memory_reference"] = fromQString(reference.referenceText);
        instruction = PromptTemplates::evalWithConditionsAndTime(templ, values);
        // Appended outside the template, so a custom template that leaves out memory_reference
        // still carries the reference.
        if (!reference.extraContext.isEmpty()) instruction += QStringLiteral("\n\n") + reference.extraContext;
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写提示词已生成（含记忆参考），是否含重写意见: ") +
                         (suggestion.isEmpty() ? QStringLiteral("否") : QStringLiteral("是")));
    } else {
        ThinkingLog::log(QStringLiteral("[Rewrite] 未添加重写提示词：无重写意见且未启用记忆参考"));
    }
    ThinkingLog::log(QStringLiteral("[Rewrite] 准备开始重写生成，附加参考长度: ") + QString::number(instruction.size()));

    // Built before the call: a conditional inside a coroutine call's arguments is released twice
    // by GCC 12.
    std::optional<QString> extra;
    if (!instruction.isEmpty()) extra = instruction;
    const QString replyId = co_await sink->sendRewrite(userText, std::move(extra));
    if (replyId.isEmpty()) {
        // No reply was stored: the old exchange is live again, the revert record as before.
        try {
            // Uses the local manager and id list, so the rows come back even if the session has
            // gone; only the record below needs it.
            co_await manager->restoreMessages(removedIds);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Rewrite - restoring the exchange failed:" << errorText(e);
        }
        if (self) m_undo = recordBefore;
        co_return;
    }
    // From here on the revert can find its row. The check on previous protects an older record,
    // whose id belongs to another reply.
    if (self && m_undo && !previous.isEmpty()) m_undo->currentId = replyId;
}

// ---- undo of the last exchange ----

QCoro::Task<> ChatRewriteSession::confirmAndUndo(QString messageId) {
    QPointer<ChatRewriteSession> self(this);
    const std::shared_ptr<ChatRewriteSink> sink = m_sink;
    const bool yes = co_await sink->confirmUndo();
    if (!self || !yes) co_return;
    co_await handleUndo(messageId);
}

// The rows are looked up first, then the request is aborted, the page rolled back and the backup
// offered. Without a matching user row the rollback gets no text and an empty id.
QCoro::Task<> ChatRewriteSession::handleUndo(QString messageId) {
    QPointer<ChatRewriteSession> self(this);
    const std::shared_ptr<ChatRewriteSink> sink = m_sink;
    // Set before the abort, so follow-ups of the stopped reply that ask undoInProgress already see
    // it; it stays set until the next sendStarted.
    m_undoInProgress = true;
    // Taken before the abort, which may change what the page shows.
    const std::vector<Json> shown = shownMessages();
    QString userId;
    std::optional<QString> userText;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (ChatText::field(shown[i], "id") != messageId) continue;
        // Walks back from the reply to the nearest user message: for user A, reply, user B, reply,
        // undoing the last reply picks B.
        for (size_t k = i; k-- > 0;)
            if (role(shown[k]) == QLatin1String("user")) {
                userId = ChatText::field(shown[k], "id");
                userText = ChatText::field(shown[k], "content");
                break;
            }
        break;
    }
    co_await sink->abortRequest();
    if (!self) co_return;
    sink->rollBack(messageId, userId.isEmpty() ? std::nullopt : userText, userId);
    co_await promptRestoreStateBackupIfNeeded();
}

QCoro::Task<> ChatRewriteSession::promptRestoreStateBackupIfNeeded() {
    QPointer<ChatRewriteSession> self(this);
    const std::shared_ptr<ChatRewriteSink> sink = m_sink;
    try {
        const Json record = sink->settings().chatRecord;
        const std::optional<Json> snapshot = m_notebookSnapshot;
        const bool restorable = co_await m_backup.hasRestorableStateBackup(record, snapshot);
        if (!self || !restorable || !sink->pageShown()) co_return;
        const ChatUndoBackup::Action action = co_await sink->askRestore();
        if (!self) co_return;
        switch (action) {
        case ChatUndoBackup::Action::Restore: {
            // Reads the settings and the snapshot afresh, since both may have changed while the
            // dialog was open.
            const ChatUndoBackup::RestoreResult result = co_await m_backup.restoreStateBackup(
                sink->settings().chatRecord, m_notebookSnapshot);
            if (!self) co_return;
            if (sink->pageShown()) {
                if (result.memoryRestored)
                    sink->showInfo(L("已撤销：长期记忆已回滚", "Undo: long-term memory restored"));
                if (result.knowledgeRestored)
                    sink->showInfo(L("已撤销：知识库已回滚", "Undo: knowledge base restored"));
                if (result.notebookRestored)
                    sink->showInfo(L("已撤销：角色记事本已回滚", "Undo: role notebook restored"));
            }
            // A backup is used once: snapshot and stored state both go after a restore, whether or
            // not the page was there to show the messages.
            m_notebookSnapshot.reset();
            co_await m_backup.deleteUndoStateBackup();
            break;
        }
        case ChatUndoBackup::Action::DeleteBackup:
            m_notebookSnapshot.reset();
            co_await m_backup.deleteUndoStateBackup();
            break;
        // Keeps the snapshot and the backup.
        case ChatUndoBackup::Action::Cancel: break;
        }
    } catch (const std::exception &e) {
        // By now the rollback is done, so a failure here is logged and does not reach the caller
        // of the undo.
        qDebug().noquote() << QStringLiteral("Error in restore state backup prompt: ") + errorText(e);
    }
}

// The presence of a key selects the book and the memories, whatever its value; the vectors need
// vectorFile to be true and a book as well. So vectorFile alone selects nothing, and a target that
// is not an object makes no backup.
QCoro::Task<> ChatRewriteSession::createStateBackup(Json targets) {
    if (!targets.is_object()) co_return;
    const bool book = targets.contains("knowledgeBook");
    const bool vectors = book && targets.value("vectorFile", false) == true;
    const bool memory = targets.contains("memories");
    co_await m_backup.createStateBackup(m_sink->settings().chatRecord, book, vectors, memory);
}
