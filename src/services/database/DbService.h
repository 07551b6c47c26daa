#pragma once
// The one SQLite database of the application (database/kovra_chat.db under the documents
// root), as its callers see it: the connection of the schema (DbSchema) and one class per
// group of tables, reached through chats(), notebook(), moments() and mcpLivePages(). Every
// instance shares the connection of the file. Sources that run statements on database()
// include services/database/Sqlite.h themselves.

#include "core/Json.h"
#include "services/database/DbChats.h"
#include "services/database/DbMcpLivePages.h"
#include "services/database/DbMoments.h"
#include "services/database/DbNotebook.h"
#include "services/database/SqlFwd.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class DbSchema;

class DbService {
public:
    static constexpr int kSchemaVersion = 10;

    DbService();
    ~DbService();
    DbService(const DbService &) = delete;
    DbService &operator=(const DbService &) = delete;

    // The shared connection; the first use of this instance opens (creates or upgrades) the
    // file. A failed open keeps nothing and throws; the next call tries again.
    QCoro::Task<SqlConnectionPtr> database();
    // <documents root>/database/kovra_chat.db; opens nothing.
    static QString getDatabasePath();
    // The statement that creates the full-text table when it is missing (IF NOT EXISTS).
    static const char *ftsTableStatement();
    // Closes the shared connection (checkpointed) and forgets it; other instances still
    // holding it fail their next statement with "database is closed". Without a handle,
    // nothing happens.
    QCoro::Task<> close();
    // Writes the WAL into the file so that the file alone can be copied while open.
    QCoro::Task<> checkpoint();
    // Forgets a handle that another instance closed (a restore closes the shared one), so
    // that the next use opens the file again; true when there was one.
    bool dropClosedConnection();

    // The table groups; they share this instance's connection and live as long as it does.
    DbChats &chats() { return *m_chats; }
    DbNotebook &notebook() { return *m_notebook; }
    DbMoments &moments() { return *m_moments; }
    DbMcpLivePages &mcpLivePages() { return *m_mcpLivePages; }
    // The schema of the connection, for reads that run on the database worker (onWorker).
    DbSchema &schema() { return *m_schema; }

private:
    std::unique_ptr<DbSchema> m_schema;
    std::unique_ptr<DbChats> m_chats;
    std::unique_ptr<DbNotebook> m_notebook;
    std::unique_ptr<DbMoments> m_moments;
    std::unique_ptr<DbMcpLivePages> m_mcpLivePages;
};
