// The chat page's message window (notices of the message manager, first load, paging, the
// loading cover), greetings, edits, deletes, reset, read-aloud and the app bar's commands.

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatGreetingPanel.h"
#include "pages/chat_page/EditMessageDialog.h"
#include "platform/Preferences.h"
#include "services/chat/ChatConversationEdits.h"
#include "services/chat/ChatGreetings.h"
#include "services/chat/ChatMetaManager.h"
#include "services/chat/ChatPageMedia.h"
#include "services/chat/ChatScrollRules.h"
#include "services/chat/MessageManager.h"
#include "services/storage/StorageService.h"
#include "utils/filters/StatusBarExtractor.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/chat/ChatStatusBar.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QLayout>
#include <QTimer>

// ---------------------------------------------------------------- message window

namespace {
// The status bar shows the fields of the last shown message alone.
Json statusBarFieldsOf(const Json &lastShown) {
    // The extractor takes an array of messages, so the single message is wrapped in one.
    Json tail = Json::array();
    tail.push_back(lastShown);
    return StatusBarExtractor::extractFromMessages(tail);
}
} // namespace

// Returns true when the new list was taken over row by row, and false when onMessagesChanged has
// to rebuild everything. A false may come after m_messages was partly updated, which does no harm
// because the caller then assigns the whole list.
bool ChatDetailPage::applyStreamedChange(const std::vector<Json> &list) {
    if (!m_initialScrollDone || list.size() != m_messages.size() || m_list->data().messages.empty()) return false;
    // Whether older messages exist is part of the list's data, not of one row, so a change of it
    // has to go through buildMessagesList.
    if ((m_messageManager ? m_messageManager->hasMore() : false) != m_hasMoreMessages) return false;
    // Compare without copying: a streamed chunk changes one message.
    std::vector<size_t> changed;
    // Runs from the end, so changed holds descending indexes and differences in the newest
    // messages are found first.
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i] != m_messages[i]) {
            changed.push_back(i);
            // Two differing messages are still patched in place. A third makes the size 3 and
            // leaves the work to the full rebuild.
            if (changed.size() > 2) return false;
        }
    }
    // Cheap first: only a text holding the tag can be a hidden continue request.
    static const auto hidden = [](const Json &m) {
        const auto it = m.find("content");
        if (it == m.end() || !it->is_string() ||
            it->get_ref<const std::string &>().find("<Continue the Chat/>") == std::string::npos)
            return false;
        // The tag alone does not decide. The filter that buildMessagesList uses is run on this one
        // message, and an empty result means it has no row.
        return ChatPipeline::filterContinueMessages({m}).empty();
    };
    for (size_t i : changed) {
        // A message that turns into (or out of) a hidden continue request changes the rows.
        if (hidden(list[i]) != hidden(m_messages[i])) return false;
    }
    // Copied only after the loop above, which needs the old and the new version side by side.
    for (size_t i : changed) m_messages[i] = list[i];
    if (changed.empty()) return true;
    // The row of each changed message: its index among the shown ones.
    const ChatMessageListData &cur = m_list->data();
    for (size_t i : changed) {
        if (hidden(m_messages[i])) continue;
        int row = 0;
        // Hidden messages take an index but no row. With five messages of which index 2 is hidden,
        // a change at index 4 counts 0, 1 and 3 and so updates row 3.
        for (size_t k = 0; k < i; ++k) row += hidden(m_messages[k]) ? 0 : 1;
        if (row >= int(cur.messages.size())) return false;
        m_list->updateMessage(row, m_messages[i]);
    }
    // The status bar reads the last shown message.
    for (size_t i = m_messages.size(); i-- > 0;) {
        if (hidden(m_messages[i])) continue;
        const Json fields = statusBarFieldsOf(m_messages[i]);
        // Comparing first spares the margin change and the overlay placement in updateStatusBar
        // for chunks that leave the fields as they were.
        if (fields != m_statusBarFields) {
            m_statusBarFields = fields;
            updateStatusBar();
        }
        break;
    }
    checkEmptyConversationAndGreetings();
    return true;
}

// Tries the in-place update first and otherwise replaces the list and rebuilds. Until the opening
// jumps are done, every notice takes the rebuild path, because applyStreamedChange refuses while
// m_initialScrollDone is false.
void ChatDetailPage::onMessagesChanged(const std::vector<Json> &list) {
    if (!isMounted()) return;
    if (applyStreamedChange(list)) {
        emit messagesChanged();
        scrollToBottomWhenNearBy();
        return;
    }
    // The list and the flag must both be set before buildMessagesList, which reads them from the
    // members.
    m_messages = list;
    m_hasMoreMessages = m_messageManager ? m_messageManager->hasMore() : false;
    buildMessagesList();
    updateInputBox();
    emit messagesChanged();

    // An empty list before the first jump starts no timers; initializeMessageLoading ends the
    // loading state in that case.
    if (m_initialScrollDone || list.empty()) {
        if (m_initialScrollDone) scrollToBottomWhenNearBy();
    } else {
        if (ChatScrollRules::revealAtOnce(int(list.size()))) {
            m_isInitialLoading = false;
            updateLoadingCover();
        }
        QPointer<ChatDetailPage> self(this);
        // The jump waits for two turns of the event loop, so that layout work queued by the
        // rebuild can run before the end is looked up. Each step checks the page again, since it
        // may have gone in between.
        QTimer::singleShot(0, this, [self] {
            QTimer::singleShot(0, self, [self] {
                if (!self || !self->isMounted()) return;
                // A reader who has scrolled (wheel or bar) since opening is not pulled back to the end.
                if (!self->m_userHasScrolled) self->m_list->scrollToEnd();
                QTimer::singleShot(ChatScrollRules::kSecondJumpMs, self, [self] {
                    if (!self || !self->isMounted()) return;
                    if (!self->m_userHasScrolled) self->m_list->scrollToEnd();
                    // Set only after the second jump. From here on streamed changes may be patched
                    // in place and later notices follow the end only when the reader is near it.
                    self->m_initialScrollDone = true;
                    self->m_isInitialLoading = false;
                    self->updateLoadingCover();
                });
            });
        });
    }
    checkEmptyConversationAndGreetings();
}

// Needs m_messageManager to be set, as it is used without a check. The local shared pointer keeps
// the manager alive while the refresh is awaited, even if the page goes away.
QCoro::Task<> ChatDetailPage::initializeMessageLoading() {
    QPointer<ChatDetailPage> self(this);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    co_await manager->refreshMessages();
    if (!self || !self->isMounted()) co_return;
    self->m_hasMoreMessages = manager->hasMore();
    // With no messages there is nothing to scroll to, so the opening state is closed here.
    // Otherwise the timers in onMessagesChanged close it.
    if (self->m_messages.empty()) {
        self->m_isInitialLoading = false;
        self->m_initialScrollDone = true;
        self->updateLoadingCover();
    }
}

QCoro::Task<> ChatDetailPage::loadMoreMessages() {
    // m_isLoadingMore also acts as a lock: a second request that arrives while one is awaited
    // returns here.
    if (!m_hasMoreMessages || m_isLoadingMore || !m_messageManager) co_return;
    QPointer<ChatDetailPage> self(this);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    m_isLoadingMore = true;
    // Rebuilt once now so the list shows the loading state, and once more after the wait to take
    // it away.
    buildMessagesList();
    bool failed = false;
    try {
        co_await manager->loadMoreMessages();
        // The manager logs and keeps its list on a failure; the reader still has to hear of it.
        failed = manager->lastLoadMoreFailed();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat page - loading older messages failed:"
                             << redactSecrets(QString::fromUtf8(e.what()));
        failed = true;
    }
    // After the wait the page may have been destroyed, so members are reached only through the
    // checked pointer.
    if (!self || !self->isMounted()) co_return;
    // After a failure the flag keeps its value, so the reader can ask for the older messages
    // again.
    if (!failed) self->m_hasMoreMessages = manager->hasMore();
    self->m_isLoadingMore = false;
    self->buildMessagesList();
    if (failed) ToastUtils::showError(L("加载历史消息失败", "Load history message failed"));
}

// Hands the list widget a complete new set of data made from the members and the chat record.
// Whoever changes m_messages, m_hasMoreMessages or m_isLoadingMore has to do so before calling it.
void ChatDetailPage::buildMessagesList() {
    // Only this copy is filtered. m_messages keeps the hidden requests, which undo, delete and the
    // index counting in applyStreamedChange rely on.
    std::vector<Json> shown = ChatPipeline::filterContinueMessages(m_messages);
    m_statusBarFields = shown.empty() ? Json::object() : statusBarFieldsOf(shown.back());
    updateStatusBar();

    const Json &record = m_pipeline->chatRecord();
    ChatMessageListData d;
    d.hasChatHistories = m_hasChatHistories;
    d.chatRecord = record;
    d.showRoleAvatar = boolValue(record, "show_role_avatar", true);
    d.showMaskAvatar = boolValue(record, "show_mask_avatar", true);
    d.showRoleName = boolValue(record, "show_role_name", true);
    // A missing or non-numeric font_size leaves the default of ChatMessageListData in place.
    if (const auto it = record.find("font_size"); it != record.end() && it->is_number()) d.fontSize = it->get<double>();
    d.hasMoreMessages = m_hasMoreMessages;
    d.isLoadingMore = m_isLoadingMore;

    d.messages = std::move(shown);
    QPointer<ChatDetailPage> self(this);
    // The callbacks are kept by the list and hold a guarded pointer, so a call after the page is
    // gone does nothing.
    d.onLoadMore = [self] {
        if (self) fireAndForget(self->loadMoreMessages());
    };
    d.onEdit = [self](const Json &m) {
        if (self) fireAndForget(self->editMessage(m));
    };
    d.onDelete = [self](const Json &m) {
        if (self) fireAndForget(self->deleteMessage(m));
    };
    d.onSpeak = [self](const Json &m) {
        if (self) fireAndForget(self->speak(m));
    };
    d.onUndoOrBacktrack = [self](const QString &id) {
        if (self) self->onUndoOrBacktrack(id);
    };
    d.onContinue = [self] {
        if (self) self->continueChat();
    };
    // Without a registered management command the callback stays unset instead of pointing at
    // nothing.
    if (m_commands.has(ChatCommands::kManagement)) {
        d.onOpenChatManagement = [self] {
            if (self) self->m_commands.run(ChatCommands::kManagement);
        };
    }
    m_list->setData(std::move(d));
}

void ChatDetailPage::updateStatusBar() {
    // Both a non-object and an empty object hide the bar, which is how buildMessagesList clears it
    // for an empty chat.
    const bool show = m_showStatusBar && m_statusBarFields.is_object() && !m_statusBarFields.empty();
    m_statusBar->setFields(show ? m_statusBarFields : Json::object());
    m_statusBar->setVisible(show);
    // Room for the status bar under the list.
    m_messageArea->layout()->setContentsMargins(0, 0, 0, show ? 30 : 0);
    // Has to come last: positionOverlays places the bar only if it is already visible and takes
    // its size from the fields just set.
    positionOverlays();
}

void ChatDetailPage::onUndoOrBacktrack(const QString &messageId) {
    // The unfiltered list: behind a hidden continue request the last visible reply backtracks.
    const bool isLast = !m_messages.empty() && ChatConversationEdits::messageId(m_messages.back()) == messageId;
    const ChatCommands::Table::TextAction action = m_commands.textAction(isLast ? ChatCommands::kUndo
                                                                                : ChatCommands::kBacktrack);
    if (action) action(messageId);
}

// ---------------------------------------------------------------- greetings

void ChatDetailPage::checkEmptyConversationAndGreetings() {
    const bool show = ChatGreetings::shouldShow(m_pipeline->chatRecord(), m_messages, m_alternateGreetings);
    // Called after many kinds of change, so the panel is touched only when the answer differs from
    // the last one.
    if (show == m_showAlternateGreetings) return;
    m_showAlternateGreetings = show;
    m_greetingPanel->setShown(show);
}

QCoro::Task<> ChatDetailPage::selectAlternateGreeting(QString text) {
    if (m_pipeline->isProcessing() || !m_messageManager) co_return;
    // Hidden before the wait, so the panel is gone at once and does not depend on the notice for
    // the added message.
    m_showAlternateGreetings = false;
    m_greetingPanel->setShown(false);
    const QString content = ChatGreetings::fill(text, m_pipeline->chatRecord());
    std::shared_ptr<MessageManager> manager = m_messageManager;
    co_await manager->addMessage(ChatGreetings::openingMessage(content));
}

// ---------------------------------------------------------------- edit, delete, reset

QCoro::Task<> ChatDetailPage::editMessage(Json message) {
    QPointer<ChatDetailPage> self(this);
    const QString content = ChatGreetings::contentText(message);
    std::optional<QString> result;
    if (editPromptHook()) {
        result = co_await editPromptHook()(this, content);
    } else {
        result = co_await EditMessageDialog::ask(this, content);
    }
    if (!self || !self->isMounted()) co_return;
    const auto text = ChatConversationEdits::editedContent(result);
    // No value means there is nothing to apply, and both the page and the storage stay as they
    // are.
    if (!text) co_return;
    const auto id = ChatConversationEdits::messageId(message);
    for (Json &m : self->m_messages) {
        // Messages with an id are matched by it, even if their content has changed while the
        // dialog was open. Without an id the whole message must be equal, and the first match is
        // taken.
        if (id ? ChatConversationEdits::messageId(m) == id : m == message) {
            m["content"] = fromQString(*text);
            break;
        }
    }
    self->buildMessagesList();
    emit self->messagesChanged();
    if (!id) co_return;
    std::shared_ptr<MessageManager> manager = self->m_messageManager;
    // Lives in the coroutine's frame, so it stays valid until the awaited store has finished.
    StorageService storage(Preferences::instance());
    co_await ChatConversationEdits::storeEdit(storage, *manager, self->m_chatId, *id, *text);
}

QCoro::Task<> ChatDetailPage::deleteMessage(Json message) {
    const auto id = ChatConversationEdits::messageId(message);
    for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
        if (id ? ChatConversationEdits::messageId(*it) == id : *it == message) {
            m_messages.erase(it);
            break;
        }
    }
    // The page shows the shortened list before anything is stored, so the row vanishes without
    // waiting.
    buildMessagesList();
    updateInputBox();
    emit messagesChanged();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    if (!manager) co_return;
    StorageService storage(Preferences::instance());
    // m_messages is passed after the erase, so it no longer holds the deleted message.
    co_await ChatConversationEdits::deleteMessage(storage, *manager, m_chatId, id, m_messages);
}

QCoro::Task<> ChatDetailPage::resetChat() {
    QPointer<ChatDetailPage> self(this);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    if (!manager) co_return;
    const Json stored = co_await ChatConversationEdits::resetStoredChat(m_pipeline->chatRecord(), *manager);
    if (!self) co_return;
    self->m_oldMessages.clear();
    // The new record must be in the pipeline before the greeting check, which reads it from there.
    self->m_pipeline->setChatRecord(stored);
    self->checkEmptyConversationAndGreetings();
}

// ---------------------------------------------------------------- read-aloud

QCoro::Task<> ChatDetailPage::speak(Json message) {
    QPointer<ChatDetailPage> self(this);
    ChatSpeech *speech = m_speechService.get();
    if (!speech) co_return;
    const QString content = ChatGreetings::contentText(message);
    if (speech->isPlaying(content)) {
        co_await speech->stop();
        if (self && self->m_background) self->m_background->setTalking(false);
        if (self) self->update();
        co_return;
    }
    // Role and api are copied, so a record replaced during playback does not change the values in
    // use.
    const Json role = m_pipeline->chatRecord().contains("role") && m_pipeline->chatRecord()["role"].is_object()
                          ? m_pipeline->chatRecord()["role"]
                          : Json::object();
    const QString mode = role.contains("speech_content_filter") && role["speech_content_filter"].is_string()
                             ? toQString(role["speech_content_filter"].get<std::string>())
                             : QStringLiteral("outside_brackets");
    const Json api = m_pipeline->chatRecord().contains("api") ? m_pipeline->chatRecord()["api"] : Json::object();
    // Switched on before the wait and off again on both the normal and the failing way out, or the
    // background would go on talking.
    if (m_background) m_background->setTalking(true);
    try {
        co_await speech->speak(content, api, role, mode);
        if (self && self->m_background) self->m_background->setTalking(false);
    } catch (const std::exception &e) {
        if (self) {
            if (self->m_background) self->m_background->setTalking(false);
            ToastUtils::showError(L("语音合成失败：", "Speech synthesis failed: ") + QStringLiteral("Exception: ") +
                                  redactSecrets(QString::fromUtf8(e.what())));
        }
    }
    if (self) self->update();
}

// ---------------------------------------------------------------- app bar commands

void ChatDetailPage::runCommand(const QString &id) {
    if (id == ChatCommands::kToggleIcons) {
        fireAndForget(toggleTopIcons());
        return;
    }
    if (id == ChatCommands::kAbortRequest) {
        abortRequest();
        return;
    }
    m_commands.run(id);
}

QCoro::Task<> ChatDetailPage::storeRecord(Json copy) {
    QPointer<ChatDetailPage> self(this);
    co_await ChatMetaManager::instance().updateChatRecord(copy);
    if (!self) co_return;
    // The pipeline takes the record only after the update has returned. If that throws, the old
    // record stays and nothing is redrawn.
    self->m_pipeline->setChatRecord(copy);
    self->updateAppBar();
    self->buildMessagesList();
}

QCoro::Task<> ChatDetailPage::togglePin(QString id) {
    // The pins change in the pipeline first, so the app bar follows at once, and the list read
    // back below is the toggled one.
    m_pipeline->setPinnedButtons(ChatCommands::togglePinned(m_pipeline->pinnedButtons(), id));
    updateAppBar();
    Json copy = m_pipeline->chatRecord();
    Json pinned = Json::array();
    for (const QString &p : m_pipeline->pinnedButtons()) pinned.push_back(fromQString(p));
    copy["pinned_buttons"] = pinned;
    co_await storeRecord(std::move(copy));
}

QCoro::Task<> ChatDetailPage::toggleTopIcons() {
    QPointer<ChatDetailPage> self(this);
    m_pipeline->setShowTopIcons(!m_pipeline->showTopIcons());
    // Kept in a local, so the record and the toast report the state this call set, even if it is
    // toggled again during the wait.
    const bool on = m_pipeline->showTopIcons();
    updateAppBar();
    Json copy = m_pipeline->chatRecord();
    copy["show_top_icons"] = on;
    co_await storeRecord(std::move(copy));
    if (self)
        ToastUtils::showInfo(on ? L("已显示顶部图标", "Top Icons is On") : L("已隐藏顶部图标", "Top Icons is Off"));
}
