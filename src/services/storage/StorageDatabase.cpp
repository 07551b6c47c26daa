/*
 * Creates the service on demand and awaits its open; m_opened is set only after that await, so an
 * exception leaves it false, and a dropped closed connection leads through the open again.
 */
#include "services/storage/StorageDatabase.h"

#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

StorageDatabase::StorageDatabase(bool reopens) : m_reopens(reopens) {}

StorageDatabase::~StorageDatabase() = default;

QCoro::Task<> StorageDatabase::ensureInitialized() {
    if (m_opened && !(m_reopens && service().dropClosedConnection())) co_return;
    co_await service().database();
    m_opened = true;
}

DbService &StorageDatabase::service() {
    if (!m_service) m_service = std::make_unique<DbService>();
    return *m_service;
}
