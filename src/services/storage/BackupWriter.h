#pragma once
// Writes a backup archive (kovra_backup_<ms>.zip in the temporary root): the preferences of
// kind text, bool, integer and real (API configurations and the image-search key filled in
// from the secure store), the chat, story, knowledge-book, memory and event-book folders, the
// pictures of roles and masks, and a consistent snapshot of the database (SQLite's online
// backup, in small steps within a few milliseconds per event-loop turn) whose chat API copies and MCP headers
// carry their keys. Packing runs off the event loop. Only the staging folder (<temp>/backup)
// ever holds keys besides the archive; it is removed after success and failure alike. The
// secure store's cloud and end-to-end entries are never archived.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class ApiConfigStore;
class McpServerStore;
class MomentStore;
class Preferences;
class RecordListStore;
class StorageDatabase;

class BackupWriter {
public:
    BackupWriter(Preferences &preferences, StorageDatabase &database, ApiConfigStore &apiConfigs,
                 RecordListStore &lists, MomentStore &moments, McpServerStore &mcpServers);

    // Returns the archive's path; the caller takes the file over. An empty password writes an
    // unencrypted archive. Fails with the error of the step that failed (then no archive and
    // no staging folder are left), also when a key cannot be read from the secure store or
    // another backup, preview or restore runs.
    QCoro::Task<QString> createBackup(QString password);

    // The index's "shared_preferences": {key: {type, value}} in the store's key order.
    QCoro::Task<Json> preferencesData();
    // "String", "bool", "int" or "double" for a stored preference; none for other kinds.
    static std::optional<QString> preferenceType(const Preferences &preferences, const QString &key);

    // Pages copied per step of the database snapshot, and the time its steps may take in one
    // turn of the event loop.
    static constexpr int kSnapshotPagesPerStep = 16;
    static constexpr int kSnapshotTurnMs = 8;

private:
    QCoro::Task<> snapshotDatabase(QString target);

    Preferences &m_prefs;
    StorageDatabase &m_database;
    ApiConfigStore &m_apiConfigs;
    RecordListStore &m_lists;
    MomentStore &m_moments;
    McpServerStore &m_mcpServers;
};
