/*
 * Connects the full-text memory to the code that uses it: registration installs the service
 * factory, a hook that empties one chat's index, a hook that indexes restored chats, and the
 * start-up warm-up. Both hooks obtain their service through PersistentMemoryIndex::create, so the
 * factory is registered first.
 */
#include "services/memory/MemoryWiring.h"

#include "services/app/StartupSequence.h"
#include "services/database/DbService.h"
#include "services/memory/PersistentMemoryService.h"
#include "services/storage/BackupRestoreHooks.h"
#include "services/storage/StorageService.h"

#include <QDebug>

QCoro::Task<> preInitializePersistentMemoryService() {
    try {
        auto db = std::make_shared<DbService>();
        // While no chat uses the feature, start-up skips loading the segmenter.
        if (!co_await db->chats().hasAnyPersistentMemoryEnabled()) co_return;
        auto service = std::make_shared<PersistentMemoryService>(db);
        co_await service->initialize();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Persistent memory pre-initialisation failed:" << e.what();
    }
}

void registerMemoryServices() {
    PersistentMemoryService::registerFactory();
    ChatStore::setClearChatIndexHook([](QString chatId) -> QCoro::Task<> {
        auto service = PersistentMemoryIndex::create(std::make_shared<DbService>());
        // There is no try here, so a failed delete reaches whoever runs the hook.
        if (service) co_await service->clearChatIndex(chatId);
    });
    // Chats a restore imported come without their full-text memory: those with it on are indexed.
    BackupRestoreHooks::setImportedChats([](QStringList chatIds) -> QCoro::Task<> {
        try {
            auto db = std::make_shared<DbService>();
            auto service = PersistentMemoryIndex::create(db);
            if (!service) co_return;
            // A failed rebuild is reported as false and not thrown, so the next chat still gets
            // its turn; an exception from reading a record or its messages ends the loop.
            for (const QString &chatId : chatIds) {
                const Json record = co_await db->chats().getChatRecord(chatId);
                if (!boolValue(record, "persistent_memory_enabled")) continue;
                std::vector<Json> messages = co_await db->chats().getChatMessages(chatId);
                co_await service->rebuildChatIndexWithProgress(chatId, std::move(messages),
                                                               [](int, int, const QString &) {});
            }
        } catch (const std::exception &e) {
            qWarning().noquote() << "Persistent memory of restored chats failed:" << e.what();
        }
    });
    StartupHooks::persistentMemory() = [] { return preInitializePersistentMemoryService(); };
}
