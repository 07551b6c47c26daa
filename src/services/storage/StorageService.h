#pragma once
// The facade through which screens and services reach persistent data: the preferences
// store, the database and files under the documents root. Each caller builds its own;
// nothing is cached. API keys never rest in the preferences, the database or the recycle
// bin: they are split into secure-store entries on write and filled back on read.
//
// Callers reach the store of their kind of data through its accessor (settings(), lists(),
// apiConfigs(), chats(), archives(), knowledgeBooks(), eventBooks(), stories(), moments(),
// mcpServers(), livePages(), database(), and backupWriter(), backupPreview() and
// backupRestore() for backups); the stores of one facade share its database, which it opens
// once. A facade must outlive the tasks its stores hand out. Backups are the facade's own:
// they read and write every store at once.
#include "core/Json.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/ArchiveStore.h"
#include "services/storage/BackupPreview.h"
#include "services/storage/BackupRestore.h"
#include "services/storage/BackupWriter.h"
#include "services/storage/ChatStore.h"
#include "services/storage/EventBookStore.h"
#include "services/storage/KnowledgeBookStore.h"
#include "services/storage/LivePageStore.h"
#include "services/storage/McpServerStore.h"
#include "services/storage/MomentStore.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/SettingsStore.h"
#include "services/storage/StorageDatabase.h"
#include "services/storage/StoryStore.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Preferences;

class StorageService {
public:
    explicit StorageService(Preferences &preferences);
    // A facade held for as long as a chat is open (its message manager's): it opens the file
    // again after a restore closed the shared connection, as a new facade would.
    struct HeldLong {};
    StorageService(Preferences &preferences, HeldLong);
    StorageService(const StorageService &) = delete;
    StorageService &operator=(const StorageService &) = delete;

    // The stores behind the facade, for callers that hold their store. They share this
    // facade's database and live as long as it does.
    SettingsStore &settings() { return m_settings; }
    RecordListStore &lists() { return m_lists; }
    ApiConfigStore &apiConfigs() { return m_apiConfigs; }
    ChatStore &chats() { return m_chats; }
    ArchiveStore &archives() { return m_archives; }
    KnowledgeBookStore &knowledgeBooks() { return m_knowledgeBooks; }
    EventBookStore &eventBooks() { return m_eventBooks; }
    StoryStore &stories() { return m_stories; }
    MomentStore &moments() { return m_moments; }
    McpServerStore &mcpServers() { return m_mcpServers; }
    LivePageStore &livePages() { return m_livePages; }
    BackupWriter &backupWriter() { return m_backupWriter; }
    BackupPreview &backupPreview() { return m_backupPreview; }
    BackupRestore &backupRestore() { return m_backupRestore; }
    StorageDatabase &database() { return m_database; }

private:
    StorageService(Preferences &preferences, bool reopens);

    StorageDatabase m_database;
    SettingsStore m_settings;
    RecordListStore m_lists;
    ApiConfigStore m_apiConfigs;
    ChatStore m_chats;
    ArchiveStore m_archives;
    KnowledgeBookStore m_knowledgeBooks;
    EventBookStore m_eventBooks;
    StoryStore m_stories;
    MomentStore m_moments;
    McpServerStore m_mcpServers;
    LivePageStore m_livePages;
    BackupWriter m_backupWriter;
    BackupPreview m_backupPreview;
    BackupRestore m_backupRestore;
};
