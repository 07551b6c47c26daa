#pragma once
// The database step of the selective restore: rows of an archived database merged into the
// local one. Chats absent locally come with all their messages (new message ids, one
// transaction per chat, search indexing deferred); an archived moment replaces the local
// moment of its id together with that moment's comments, likes and images; notebook rows
// replace local rows of the same (chat, category, key). A new local database also takes the
// archive's moments, notebook rows and LivePage rows whole, and its MCP servers through their
// store (their headers into the secure store). Column names come from the local
// table, never from the archive; values are bound. The archive is opened read-only and
// defensive, so its schema, triggers and views never run. Every write runs on the database
// worker holding the file (DbSchema::onWorkerHoldingFile): the event loop's database users
// wait for each transaction there and go on between them, without a stall.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class McpServerStore;
class StorageDatabase;

class BackupRestoreDatabase {
public:
    struct Report {
        bool merged = false;       // the local database was written
        QStringList importedChats; // in import order
        int skippedChats = 0;      // present locally
        int moments = 0;
        int kvRows = 0;
        QStringList droppedColumns; // "<table>.<column>" of the archive the local table lacks
        int mcpServers = 0;         // archived MCP servers stored (a new local database only)
    };

    // Both are the storage facade's, borrowed for the step.
    BackupRestoreDatabase(StorageDatabase &database, McpServerStore &mcpServers)
        : m_database(database), m_mcpServers(mcpServers) {}

    // Runs the step for the staging folder (its database/kovra_chat.db) with the section and
    // item selections; throws on a failure after the local database was touched (what earlier
    // transactions wrote stays: progress() tells it) and when the archived database cannot be
    // read. Each chat's commit passes the restore's step "database" (RestoreJournal::passStep).
    QCoro::Task<Report> merge(QString stagingFolder, Json sections, Json items);
    // What the running or last merge has written so far.
    const Report &progress() const { return m_progress; }

    // Why an archived database cannot be merged: it is opened read-only (immutable, outside
    // the registry) and PRAGMA quick_check must answer "ok". "" when it can; else SQLite's
    // error ("file is not a database") or the check's first finding. Synchronous: callers on
    // the event loop run it through QtConcurrent.
    static QString damage(const QString &archivedDatabase);

private:
    StorageDatabase &m_database;
    McpServerStore &m_mcpServers;
    Report m_progress;
};
