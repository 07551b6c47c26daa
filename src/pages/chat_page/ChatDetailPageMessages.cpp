// The chat page's message window (notices of the message manager, first load, paging, the
// loading cover), greetings, edits, deletes, reset, read-aloud and the app bar's commands.

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatGreetingPanel.h"
#include "pages/chat_page/EditMessageDialog.h"
#include "services/chat/ChatMetaManager.h"
#include "services/chat/MessageManager.h"
#include "services/chat_page/ChatConversationEdits.h"
#include "services/chat_page/ChatGreetings.h"
#include "services/chat_page/ChatPageMedia.h"
#include "services/chat_page/ChatScrollRules.h"
#include "services/storage/StorageService.h"
#include "platform/Preferences.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QTimer>

// ---------------------------------------------------------------- message window

void ChatDetailPage::onMessagesChanged(const std::vector<Json> &list) {
    if (!isMounted()) return;
    m_messages = list;
    m_hasMoreMessages = m_messageManager ? m_messageManager->hasMore() : false;
    emit messagesChanged();
    update();

    if (m_initialScrollDone || list.empty()) {
        if (m_initialScrollDone) scrollToBottomWhenNearBy();
    } else {
        if (ChatScrollRules::revealAtOnce(int(list.size()))) {
            m_isInitialLoading = false;
            updateLoadingCover();
        }
        QPointer<ChatDetailPage> self(this);
        QTimer::singleShot(0, this, [self] {
            QTimer::singleShot(0, self, [self] {
                if (!self || !self->isMounted()) return;
                QTimer::singleShot(ChatScrollRules::kSecondJumpMs, self, [self] {
                    if (!self || !self->isMounted()) return;
                    self->m_initialScrollDone = true;
                    self->m_isInitialLoading = false;
                    self->updateLoadingCover();
                });
            });
        });
    }
    checkEmptyConversationAndGreetings();
}

QCoro::Task<> ChatDetailPage::initializeMessageLoading() {
    QPointer<ChatDetailPage> self(this);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    co_await manager->refreshMessages();
    if (!self || !self->isMounted()) co_return;
    self->m_hasMoreMessages = manager->hasMore();
    if (self->m_messages.empty()) {
        self->m_isInitialLoading = false;
        self->m_initialScrollDone = true;
        self->updateLoadingCover();
    }
}

QCoro::Task<> ChatDetailPage::loadMoreMessages() {
    if (!m_hasMoreMessages || m_isLoadingMore || !m_messageManager) co_return;
    QPointer<ChatDetailPage> self(this);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    m_isLoadingMore = true;
    update();
    try {
        co_await manager->loadMoreMessages();
        if (!self || !self->isMounted()) co_return;
        self->m_hasMoreMessages = manager->hasMore();
        self->m_isLoadingMore = false;
        self->update();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat page - loading older messages failed:" << redactSecrets(QString::fromUtf8(e.what()));
        if (self && self->isMounted()) {
            self->m_isLoadingMore = false;
            self->update();
            ToastUtils::showError(L("加载历史消息失败", "Load history message failed"));
        }
    }
}

// ---------------------------------------------------------------- greetings

void ChatDetailPage::checkEmptyConversationAndGreetings() {
    const bool show = ChatGreetings::shouldShow(m_pipeline->_chatRecord, m_messages, m_alternateGreetings);
    if (show == m_showAlternateGreetings) return;
    m_showAlternateGreetings = show;
    m_greetingPanel->setShown(show);
}

QCoro::Task<> ChatDetailPage::selectAlternateGreeting(QString text) {
    if (m_pipeline->_isProcessing || !m_messageManager) co_return;
    m_showAlternateGreetings = false;
    m_greetingPanel->setShown(false);
    const QString content = ChatGreetings::fill(text, m_pipeline->_chatRecord);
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
    if (!text) co_return;
    const auto id = ChatConversationEdits::messageId(message);
    for (Json &m : self->m_messages) {
        if (id ? ChatConversationEdits::messageId(m) == id : m == message) {
            m["content"] = fromQString(*text);
            break;
        }
    }
    emit self->messagesChanged();
    self->update();
    if (!id) co_return;
    std::shared_ptr<MessageManager> manager = self->m_messageManager;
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
    emit messagesChanged();
    update();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    if (!manager) co_return;
    StorageService storage(Preferences::instance());
    co_await ChatConversationEdits::deleteMessage(storage, *manager, m_chatId, id, m_messages);
}

QCoro::Task<> ChatDetailPage::resetChat() {
    QPointer<ChatDetailPage> self(this);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    if (!manager) co_return;
    const Json stored = co_await ChatConversationEdits::resetStoredChat(m_pipeline->_chatRecord, *manager);
    if (!self) co_return;
    self->m_oldMessages.clear();
    self->m_pipeline->_chatRecord = stored;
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
    const Json role = m_pipeline->_chatRecord.contains("role") && m_pipeline->_chatRecord["role"].is_object() ? m_pipeline->_chatRecord["role"] : Json::object();
    const QString mode = role.contains("speech_content_filter") && role["speech_content_filter"].is_string()
                             ? toQString(role["speech_content_filter"].get<std::string>())
                             : QStringLiteral("outside_brackets");
    const Json api = m_pipeline->_chatRecord.contains("api") ? m_pipeline->_chatRecord["api"] : Json::object();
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
    self->m_pipeline->_chatRecord = copy;
    self->updateAppBar();
}

QCoro::Task<> ChatDetailPage::togglePin(QString id) {
    m_pipeline->_pinnedButtons = ChatCommands::togglePinned(m_pipeline->_pinnedButtons, id);
    updateAppBar();
    Json copy = m_pipeline->_chatRecord;
    Json pinned = Json::array();
    for (const QString &p : m_pipeline->_pinnedButtons) pinned.push_back(fromQString(p));
    copy["pinned_buttons"] = pinned;
    co_await storeRecord(std::move(copy));
}

QCoro::Task<> ChatDetailPage::toggleTopIcons() {
    QPointer<ChatDetailPage> self(this);
    m_pipeline->_showTopIcons = !m_pipeline->_showTopIcons;
    const bool on = m_pipeline->_showTopIcons;
    updateAppBar();
    Json copy = m_pipeline->_chatRecord;
    copy["show_top_icons"] = on;
    co_await storeRecord(std::move(copy));
    if (self) ToastUtils::showInfo(on ? L("已显示顶部图标", "Top Icons is On") : L("已隐藏顶部图标", "Top Icons is Off"));
}

QCoro::Task<> ChatDetailPage::toggleAutoSpeech() {
    QPointer<ChatDetailPage> self(this);
    m_pipeline->_autoSpeechEnabled = !m_pipeline->_autoSpeechEnabled;
    const bool on = m_pipeline->_autoSpeechEnabled;
    updateAppBar();
    Json copy = m_pipeline->_chatRecord;
    copy["auto_speech_enabled"] = on;
    co_await storeRecord(std::move(copy));
    if (self)
        ToastUtils::showInfo(on ? L("已开启自动语音播放", "Auto Speech is On") : L("已关闭自动语音播放", "Auto Speech is Off"));
}

// ---------------------------------------------------------------- scrolling

void ChatDetailPage::scrollToBottom() {}

void ChatDetailPage::scrollToBottomWhenNearBy() {}
