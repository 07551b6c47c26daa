#include "services/storage/StorageDatabase.h"

#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

StorageDatabase::StorageDatabase() = default;

StorageDatabase::~StorageDatabase() = default;

QCoro::Task<> StorageDatabase::ensureInitialized() {
    // A facade may live long (a chat's message manager holds one while the chat is open);
    // when a restore closed the shared connection meanwhile, it opens the file again as a
    // new facade would.
    if (m_opened && !service().dropClosedConnection()) co_return;
    co_await service().database();
    m_opened = true;
}

DbService &StorageDatabase::service() {
    if (!m_service) m_service = std::make_unique<DbService>();
    return *m_service;
}
