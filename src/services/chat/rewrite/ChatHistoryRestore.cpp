/*
 * Reloads a chat's messages from one stored history: it settles the persistent-memory flag, clears
 * the manager, loads the rows and, with the flag on, rebuilds the index.
 */
#include "services/chat/rewrite/ChatHistoryRestore.h"

#include "core/Json.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/storage/StorageService.h"

#include <QDebug>

QCoro::Task<> ChatHistoryRestore::reload(QString chatId, QString historyId) {
    std::shared_ptr<MessageManager> manager = MessageManager::instance(chatId);
    // The record can switch the flag on here but not off; this comes first because the last step
    // tests the flag.
    if (!manager->persistentMemoryEnabled()) {
        StorageService storage(Preferences::instance());
        try {
            const Json record = co_await storage.getChatRecord(chatId);
            const auto it = record.is_object() ? record.find("persistent_memory_enabled") : record.end();
            if (record.is_object() && it != record.end() && it->is_boolean() && it->get<bool>())
                manager->setPersistentMemoryEnabled();
        } catch (const std::exception &e) {
            // Not fatal: the reload goes on with the flag still off, so no index is rebuilt.
            qWarning().noquote() << "History reload - reading the chat record failed:" << e.what();
        }
    }
    co_await manager->clearMessages(true);
    co_await manager->loadChatHistory(historyId);
    // The restored rows were stored without index entries.
    if (manager->persistentMemoryEnabled())
        co_await manager->rebuildPersistentMemoryIndexWithProgress([](int, int, const QString &) {});
}
