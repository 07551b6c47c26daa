// The facade over the schema and the table groups: each call goes to the class that owns it.

#include "services/database/DbService.h"

#include "services/database/DbChats.h"
#include "services/database/DbMcpLivePages.h"
#include "services/database/DbMoments.h"
#include "services/database/DbNotebook.h"
#include "services/database/DbSchema.h"

static_assert(DbService::kSchemaVersion == DbSchema::kSchemaVersion);

DbService::DbService()
    : m_schema(std::make_unique<DbSchema>()), m_chats(std::make_unique<DbChats>(*m_schema)),
      m_notebook(std::make_unique<DbNotebook>(*m_schema)), m_moments(std::make_unique<DbMoments>(*m_schema)),
      m_mcpLivePages(std::make_unique<DbMcpLivePages>(*m_schema)) {}

DbService::~DbService() = default;

QCoro::Task<SqlConnectionPtr> DbService::database() { return m_schema->database(); }

QString DbService::getDatabasePath() { return DbSchema::getDatabasePath(); }

const char *DbService::ftsTableStatement() { return DbSchema::ftsTableStatement(); }

QCoro::Task<> DbService::close() { return m_schema->close(); }

QCoro::Task<> DbService::checkpoint() { return m_schema->checkpoint(); }

bool DbService::dropClosedConnection() { return m_schema->dropClosedConnection(); }

// ---------------------------------------------------------------- chats and messages

// ---------------------------------------------------------------- notebook

// ---------------------------------------------------------------- moments

// ---------------------------------------------------------------- MCP servers and LivePages
