// The facade over the schema and the table groups: each call goes to the class that owns it.

#include "services/database/DbService.h"

#include "services/database/DbSchema.h"

static_assert(DbService::kSchemaVersion == DbSchema::kSchemaVersion);

DbService::DbService() : m_schema(std::make_unique<DbSchema>()) {}

DbService::~DbService() = default;

QCoro::Task<SqlConnectionPtr> DbService::database() { return m_schema->database(); }

QString DbService::getDatabasePath() { return DbSchema::getDatabasePath(); }

const char *DbService::ftsTableStatement() { return DbSchema::ftsTableStatement(); }

QCoro::Task<> DbService::close() { return m_schema->close(); }

QCoro::Task<> DbService::checkpoint() { return m_schema->checkpoint(); }
