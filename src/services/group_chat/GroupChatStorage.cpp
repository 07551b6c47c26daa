/*
 * Serves one chat from two back ends keyed by the same chat id. Message work goes to the
 * MessageManager obtained for that id, while the chat record, the draft and the last stored
 * message go through a StorageService created here. Changes come back through two callbacks placed
 * on the manager, which release() detaches.
 */
#include "services/group_chat/GroupChatStorage.h"

#include "services/chat/messages/MessageManager.h"
#include "services/storage/StorageService.h"

// The manager is looked up with m_chatId because chatId has already been moved from, so m_chatId
// must be declared before m_manager.
GroupChatStorage::GroupChatStorage(QString chatId, Preferences &preferences)
    : m_chatId(std::move(chatId)), m_manager(MessageManager::instance(m_chatId)),
      m_storage(std::make_unique<StorageService>(preferences)) {}

GroupChatStorage::~GroupChatStorage() = default;

// The manager has one slot for this callback, so a new listener replaces the previous one.
void GroupChatStorage::setListener(Listener listener) { m_manager->onMessagesChanged = std::move(listener); }

void GroupChatStorage::setMessageListener(MessageListener listener) {
    m_manager->onMessageChanged = std::move(listener);
}

QCoro::Task<> GroupChatStorage::refresh() { co_await m_manager->refreshMessages(); }

QCoro::Task<bool> GroupChatStorage::loadMore() {
    co_await m_manager->loadMoreMessages();
    // False means the load failed, not that the history has ended; hasMore() answers that.
    co_return !m_manager->lastLoadMoreFailed();
}

bool GroupChatStorage::hasMore() const { return m_manager->hasMore(); }

QCoro::Task<QString> GroupChatStorage::addMessage(Json message) {
    const qint64 id = co_await m_manager->addMessage(std::move(message));
    // The numeric id becomes decimal text, 42 giving "42", since the methods here take ids as
    // strings.
    co_return QString::number(id);
}

QCoro::Task<> GroupChatStorage::updateMessageContentById(QString id, QString content, bool skipAutoSync, bool updateFts) {
    co_await m_manager->updateMessageContentById(std::move(id), std::move(content), skipAutoSync, updateFts);
}

QCoro::Task<> GroupChatStorage::deleteMessage(QString id) { co_await m_manager->deleteMessage(std::move(id)); }

QCoro::Task<> GroupChatStorage::clearMessages() { co_await m_manager->clearMessages(); }

QCoro::Task<std::vector<Json>> GroupChatStorage::lastUserMessagesToEnd() {
    co_return co_await m_manager->getLastUserMessagesToEnd();
}

QCoro::Task<std::optional<Json>> GroupChatStorage::lastStoredMessage() {
    co_return co_await m_storage->getLastChatMessage(m_chatId);
}

QCoro::Task<> GroupChatStorage::updateChatConfig(Json record) { co_await m_storage->updateChatConfig(record); }

QCoro::Task<Json> GroupChatStorage::storedRecord() { co_return co_await m_storage->getChatRecord(m_chatId); }

QCoro::Task<QString> GroupChatStorage::draft() { co_return co_await m_storage->getDraftMessage(m_chatId); }

QCoro::Task<> GroupChatStorage::saveDraft(QString text) { co_await m_storage->saveDraftMessage(m_chatId, text); }

QCoro::Task<> GroupChatStorage::deleteDraft() { co_await m_storage->deleteDraftMessage(m_chatId); }

void GroupChatStorage::release() {
    // Both callbacks go first, so a manager still held elsewhere cannot call a listener after the
    // release.
    m_manager->onMessagesChanged = nullptr;
    m_manager->onMessageChanged = nullptr;
    MessageManager::releaseInstance(m_chatId);
}
