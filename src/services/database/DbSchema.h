#pragma once
// The schema of the one SQLite database of the application (database/kovra_chat.db under the
// documents root) and its connection: the tables at version 10, the upgrade steps from older
// files and the checks of every open. Every instance shares the connection of the file.

#include "services/database/DbPageCache.h"
#include "services/database/SqlFwd.h"
#include "services/database/SqlWorker.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <type_traits>

class DbSchema {
public:
    static constexpr int kSchemaVersion = 10;

    // The shared connection; the first use of this instance opens (creates or upgrades) the
    // file. A failed open keeps nothing and throws; the next call tries again.
    QCoro::Task<SqlConnectionPtr> database();
    // <documents root>/database/kovra_chat.db; opens nothing.
    static QString getDatabasePath();
    // The statement that creates the full-text table when it is missing (IF NOT EXISTS).
    static const char *ftsTableStatement();
    // The tables that opening a file at that schema version (PRAGMA user_version) does not
    // make when they are missing: none for a new file (version 0, every table is created);
    // else `chats` and `messages` (made only for a new file), and from version 2 on the four
    // moment tables (made by the upgrade from version 1 only). Every other table an open
    // makes again (the later upgrade steps, the checks of every open). A file lacking one of
    // these has lost its data.
    static QStringList tablesNotMadeOnOpen(int fileVersion);
    // Closes the shared connection (checkpointed) and forgets it; other instances still
    // holding it fail their next statement with "database is closed". Without a handle,
    // nothing happens.
    QCoro::Task<> close();
    // Forgets a handle that another holder closed, so that the next use opens the file
    // again; true when there was one.
    bool dropClosedConnection();
    // Writes the WAL into the file so that the file alone can be copied while open.
    QCoro::Task<> checkpoint();

    // Runs body on the database worker with its own connection to this file (opened here
    // first, so the schema is in place); the worker's connection gets the same page cache.
    // Bulk work only: body gets its inputs by value and touches no QObject.
    template <class R>
    QCoro::Task<R> onWorker(SqlWorker::Body<R> body) {
        const QString path = co_await openedPath();
        if constexpr (std::is_void_v<R>) co_await SqlWorker::run<R>(path, &DbPageCache::apply, std::move(body));
        else co_return co_await SqlWorker::run<R>(path, &DbPageCache::apply, std::move(body));
    }

    // Runs body on the database worker against the file at `path` (which the registry holds
    // open) while every instance of that file on the event loop holds its callers back in
    // database() until body has ended: for a task whose transaction keeps the write lock for
    // long (a restore importing a large chat). Their statements then wait without freezing
    // the window, where SQLite's busy handler would block the event loop until the commit.
    // The caller itself must not reach database() before this task ends.
    template <class R>
    static QCoro::Task<R> onWorkerHoldingFile(QString path, SqlWorker::Body<R> body) {
        const FileHold hold(path);
        if constexpr (std::is_void_v<R>) co_await SqlWorker::run<R>(path, &DbPageCache::apply, std::move(body));
        else co_return co_await SqlWorker::run<R>(path, &DbPageCache::apply, std::move(body));
    }

    // The event loop's callers of database() for the file wait while this lives; its end
    // lets them on at once, in the order they came, before anything else runs.
    class FileHold {
    public:
        explicit FileHold(const QString &path);
        ~FileHold();
        FileHold(const FileHold &) = delete;
        FileHold &operator=(const FileHold &) = delete;

    private:
        QString m_key;
    };

private:
    QCoro::Task<QString> openedPath();
    static SqlConnectionPtr initDatabase();
    static void onCreate(SqlConnection &db, int version);
    static void onUpgrade(SqlConnection &db, int oldVersion, int newVersion);
    static void onOpen(SqlConnection &db);
    static void checkMissingTables(SqlConnection &db);
    static bool tableExists(SqlConnection &db, const char *table);
    static bool columnExists(SqlConnection &db, const char *table, const char *column);
    static std::optional<QString> getFtsModule(SqlConnection &db);
    static void ensureFtsCompatibility(SqlConnection &db);
    static void createFTSTable(SqlConnection &db);
    static void updateFTSTable(SqlConnection &db);
    static void createMomentsTablesAndIndexes(SqlConnection &db);
    static void addRelatedChatRecordsField(SqlConnection &db);
    static void createMcpServerTable(SqlConnection &db);
    static void createKvDataTable(SqlConnection &db);
    static void migrateMessagesAddUuidAndFlags(SqlConnection &db);
    static void postCreateMessagesIndexes(SqlConnection &db);
    static void createLivePagesTable(SqlConnection &db);
    static void addLivePageDataDemoField(SqlConnection &db);
    static void createPerformanceIndexes(SqlConnection &db);

    SqlConnectionPtr m_db;
};
