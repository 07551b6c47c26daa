#pragma once
// The room's storage over the real services: the chat's message manager and the storage
// facade of the preferences store.

#include "services/chat/messages/MessageManager.h"
#include "services/group_chat/GroupChatStore.h"

#include <memory>

class Preferences;
class StorageService;

class GroupChatStorage : public GroupChatStore {
public:
    GroupChatStorage(QString chatId, Preferences &preferences);
    ~GroupChatStorage() override;

    void setListener(Listener listener) override;
    void setMessageListener(MessageListener listener) override;
    QCoro::Task<> refresh() override;
    QCoro::Task<bool> loadMore() override;
    bool hasMore() const override;

    QCoro::Task<QString> addMessage(Json message) override;
    QCoro::Task<> updateMessageContentById(QString id, QString content, bool skipAutoSync, bool updateFts) override;
    QCoro::Task<> deleteMessage(QString id) override;
    QCoro::Task<> clearMessages() override;
    QCoro::Task<std::vector<Json>> lastUserMessagesToEnd() override;
    QCoro::Task<std::optional<Json>> lastStoredMessage() override;

    QCoro::Task<> updateChatConfig(Json record) override;
    QCoro::Task<Json> storedRecord() override;

    QCoro::Task<QString> draft() override;
    QCoro::Task<> saveDraft(QString text) override;
    QCoro::Task<> deleteDraft() override;

    void release() override;

private:
    // Listens again with both parts (the manager keeps one listener per screen).
    void listen();

    QString m_chatId;
    std::shared_ptr<MessageManager> m_manager;
    std::unique_ptr<StorageService> m_storage;
    Listener m_listChanged;
    MessageListener m_messageChanged;
    MessageManager::Listening m_listening;
};
