#include "services/memory/MemoryWiring.h"

#include "services/app/StartupSequence.h"
#include "services/database/DbService.h"
#include "services/memory/PersistentMemoryService.h"
#include "services/storage/StorageService.h"

#include <QDebug>

QCoro::Task<> preInitializePersistentMemoryService() {
    try {
        auto db = std::make_shared<DbService>();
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
        if (service) co_await service->clearChatIndex(chatId);
    });
    StartupHooks::persistentMemory() = [] { return preInitializePersistentMemoryService(); };
}
