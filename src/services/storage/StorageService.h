#pragma once
// The facade through which screens and services reach persistent data: the preferences
// store, the database and files under the documents root. Each caller builds its own;
// nothing is cached. API keys never rest in the preferences, the database or the recycle
// bin: they are split into secure-store entries on write and filled back on read.
//
// Every call is handed to the store of its kind of data (SettingsStore, RecordListStore,
// ApiConfigStore, ChatStore, ArchiveStore, KnowledgeBookStore, EventBookStore, StoryStore,
// MomentStore, McpServerStore, LivePageStore); the stores of one facade share its
// database, which it opens once. A facade must outlive the tasks it hands out.
#include "core/Json.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/ArchiveStore.h"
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

    QCoro::Task<> ensureDatabaseInitialized();

    // --- simple settings ---
    QCoro::Task<std::optional<QString>> getSystemPrompt();
    QCoro::Task<qint64> getHistoryCount();
    QCoro::Task<qint64> getMaxTokens();
    QCoro::Task<bool> getEnableTemperature();
    QCoro::Task<double> getTemperature();
    QCoro::Task<> saveSystemPrompt(QString systemPrompt, qint64 historyCount, qint64 maxTokens, bool enableTemperature,
                                   double temperature);
    QCoro::Task<bool> getGroupChatEnabled();
    QCoro::Task<> saveGroupChatEnabled(bool enabled);
    QCoro::Task<qint64> getGroupChatHistoryCount();
    QCoro::Task<qint64> getGroupChatMaxTokens();
    QCoro::Task<> saveGroupChatSettings(qint64 historyCount, qint64 maxTokens);
    QCoro::Task<qint64> getChatMessagePageSize();
    QCoro::Task<> setChatMessagePageSize(qint64 size);
    QCoro::Task<bool> isLabEnabled();
    QCoro::Task<bool> isFloatingBallEnabled();
    QCoro::Task<> setFloatingBallEnabled(bool enabled);
    QCoro::Task<double> getFloatingBallAlpha();
    QCoro::Task<> setFloatingBallAlpha(double alpha);
    QCoro::Task<std::optional<QPointF>> getFloatingBallPosition();
    QCoro::Task<> saveFloatingBallPosition(double x, double y);
    QCoro::Task<std::optional<QString>> getFloatingBallLastRoute();
    QCoro::Task<> setFloatingBallLastRoute(QString route);
    QCoro::Task<bool> getCloudChatSyncEnabled();
    QCoro::Task<> setCloudChatSyncEnabled(bool enabled);
    QCoro::Task<QString> getCloudApiBaseUrl();
    QCoro::Task<> setCloudApiBaseUrl(QString url);
    QSet<QString> getNotebookAutoLoadCategories(const QString &chatId);
    QCoro::Task<> saveNotebookAutoLoadCategories(QString chatId, QStringList categories);

    // --- record lists ---
    // Filled from the secure store; fails when it cannot be read.
    QCoro::Task<Json> getApiConfigs();
    // One save at a time: key entries first (a failed entry write changes nothing), then the
    // list with blank key fields.
    QCoro::Task<> saveApiConfigs(Json configs);
    QCoro::Task<Json> getDefaultApiConfig();
    QCoro::Task<Json> getActiveApiConfig();
    static Json defaultApiConfig();
    static Json findConfig(const Json &list, const Json &id, const Json &fallback);
    QCoro::Task<Json> getRoleConfigs();
    QCoro::Task<> saveRoleConfigs(Json roles);
    QCoro::Task<Json> getRoleConfig(std::optional<QString> id);
    // Through the recycle bin; false when nothing was deleted.
    QCoro::Task<bool> deleteRoleConfig(QString id);
    QCoro::Task<Json> getMaskConfigs();
    QCoro::Task<> saveMaskConfigs(Json masks);
    QCoro::Task<Json> getCommonTexts();
    QCoro::Task<> saveCommonTexts(Json texts);
    QCoro::Task<QStringList> getShortcutFavorites();
    QCoro::Task<> saveShortcutFavorites(QStringList ids);
    QCoro::Task<Json> getCustomPrompts();
    QCoro::Task<> saveCustomPrompts(Json prompts);
    QCoro::Task<Json> getInjectedPrompts();
    QCoro::Task<bool> saveInjectedPrompts(Json prompts);
    QCoro::Task<bool> addInjectedPrompt(Json &prompt);
    QCoro::Task<bool> updateInjectedPrompt(Json prompt);
    QCoro::Task<bool> deleteInjectedPrompt(QString id);
    QCoro::Task<bool> reorderInjectedPrompts(Json prompts);

    // --- chat records ---
    // The summaries; a failing read is logged and answers an empty list.
    QCoro::Task<std::vector<Json>> getChatConfigs();
    // The same summaries, but a failing read reaches the caller, so an unreadable database
    // is not taken for one without chats.
    QCoro::Task<std::vector<Json>> getChatConfigsOrThrow();
    // The record without its messages; getChatRecordWithMessages reads the whole chat.
    QCoro::Task<Json> getChatRecord(QString chatId);
    QCoro::Task<Json> getChatRecordWithMessages(QString chatId);
    QCoro::Task<Json> getLatestChatRecordById(QString chatId);
    QCoro::Task<> saveChatRecord(Json &record);
    QCoro::Task<> saveChatMetaData(Json &record);
    QCoro::Task<> updateChatConfig(Json &record);
    QCoro::Task<bool> deleteChatRecord(QString chatId);
    QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    QCoro::Task<> updateChatMessage(QString chatId, QString messageId, Json changes);
    QCoro::Task<> deleteChatMessage(QString chatId, QString messageId);
    QCoro::Task<> deleteAllChatMessages(QString chatId);
    QCoro::Task<> deleteChatMessagesSince(QString chatId, QString messageId);
    QCoro::Task<std::vector<Json>> getChatMessages(QString chatId);
    QCoro::Task<std::vector<Json>> getChatMessagesPaginated(QString chatId, int limit,
                                                            std::optional<qint64> sinceId = std::nullopt);
    QCoro::Task<qint64> getChatMessagesCount(QString chatId);
    QCoro::Task<std::optional<Json>> getLastChatMessage(QString chatId);
    QCoro::Task<std::vector<Json>> searchChatMessages(QString chatId, QString keyword);

    // Called after a chat's rows are deleted (the memory index); unset: skipped with a log line.
    static void setClearChatIndexHook(std::function<QCoro::Task<>(QString)> hook);

    // --- archived topics and legacy chat files ---
    // Chat and history ids must each be one safe file name, else the call is refused.
    QCoro::Task<QString> saveChatHistory(QString chatId, std::vector<Json> messages, QString title);
    QCoro::Task<std::vector<Json>> getChatHistories(QString chatId);
    QCoro::Task<std::optional<Json>> getChatHistory(QString chatId, QString historyId);
    QCoro::Task<> updateChatHistoryTitle(QString chatId, QString historyId, QString title);
    QCoro::Task<> loadChatHistory(QString chatId, QString historyId);
    QCoro::Task<> deleteChatHistory(QString chatId, QString historyId);
    QCoro::Task<> clearAllChatHistories(QString chatId);
    QCoro::Task<int> loadChatMetaAndMessagesFromFiles();

    // --- drafts, search history, display defaults ---
    QCoro::Task<QString> getDraftMessage(QString chatId);
    QCoro::Task<> saveDraftMessage(QString chatId, QString text);
    QCoro::Task<> deleteDraftMessage(QString chatId);
    QCoro::Task<QStringList> getSearchKeywordHistory();
    QCoro::Task<> saveSearchKeywordHistory(QString keyword);
    QCoro::Task<> clearSearchKeywordHistory();
    QCoro::Task<std::optional<Json>> getDefaultDisplaySettings();
    QCoro::Task<> saveDefaultDisplaySettings(Json settings);
    QCoro::Task<> clearDefaultDisplaySettings();

    // --- knowledge books (<documents>/vectorBook) ---
    // Book names are file names inside the folder; one that is not a single safe name, or
    // (for writes) one ending in ".vector.json", is refused with SafePathError. File-system
    // failures of writes reach the caller; every file is written atomically.
    static QString getVectorBookDirectory();
    QCoro::Task<QStringList> getKnowledgeBooks();
    // {fileName, group, createdAt, updatedAt} per book, in listing order.
    QCoro::Task<std::vector<Json>> getKnowledgeBooksWithMeta();
    QCoro::Task<> createEmptyKnowledgeBook(QString name);
    // Copies the file at sourcePath into the folder under its own file name.
    QCoro::Task<> addKnowledgeBook(QString sourcePath, std::optional<QString> group = std::nullopt);
    QCoro::Task<QString> readKnowledgeBookContent(QString name);
    QCoro::Task<> updateKnowledgeBookContent(QString name, QString content);
    // Appends the texts, each its own segment ("\n===[Kovra]===\n" between them).
    QCoro::Task<> appendKnowledgeBookContent(QString name, QStringList texts);
    QCoro::Task<qint64> getFileSize(QString name);
    QCoro::Task<> deleteKnowledgeBook(QString name, bool keepVectorFile = false);
    QCoro::Task<> deleteKnowledgeBooks(QStringList names);
    QCoro::Task<> updateKnowledgeBookMeta(QString name, std::optional<QString> group = std::nullopt);
    QCoro::Task<Json> getKnowledgeBooksMeta();
    QCoro::Task<> saveKnowledgeBooksMeta(Json meta);
    QCoro::Task<> deleteKnowledgeBookMeta(QString name);

    // --- vector side files (<book>.vector.json) ---
    QCoro::Task<bool> isVectorized(QString name);
    QCoro::Task<> saveVectorizedContent(QString name, Json chunks);
    // Fails as readVectorizedContent does when the existing side file is unreadable, and
    // then writes nothing.
    QCoro::Task<> appendVectorizedContent(QString name, Json chunks);
    // Parsed once per (path, size, modification time); a large file is parsed off the UI
    // thread. Fails "Failed to read vectorized content: <cause>".
    QCoro::Task<VectorChunks> readVectorizedContent(QString name);
    QCoro::Task<> deleteVectorizedContent(QString name);
    QCoro::Task<> renameVectorizedFile(QString oldName, QString newName);

    // --- knowledge book selection ---
    QCoro::Task<QStringList> getSelectedKnowledgeBooks();
    QCoro::Task<> saveSelectedKnowledgeBooks(QStringList names);
    QCoro::Task<QStringList> toggleKnowledgeBookSelection(QString name);

    // --- event books (<documents>/eventbooks/<id>.json) ---
    // Writes {id, meta{name, author, author_link, desp, ...}, events}; the book's meta is
    // completed in place. Never throws: a failure is logged and gives false.
    QCoro::Task<bool> saveEventBook(Json &book);
    QCoro::Task<bool> updateEventBook(Json &book);
    // {id, meta, events} per file, by file name; unreadable files are logged and skipped.
    QCoro::Task<std::vector<Json>> getEventBooks();
    QCoro::Task<bool> deleteEventBook(QString id);
    QCoro::Task<bool> clearEventBooks();

    // --- stories (<documents>/stories/<id>.json) ---
    // Stores the story's `content` text ("{}" without one) under its id, or under a fresh
    // epoch-millisecond id; returns the id. Failures are logged and thrown.
    QCoro::Task<QString> addStoryConfig(Json story);
    // {id, title, author, description, content} per readable story file.
    QCoro::Task<std::vector<Json>> getStoryConfigs();
    QCoro::Task<> deleteStoryConfig(Json story);

    // --- moments (database) ---
    QCoro::Task<qint64> getRoleMomentsCount(QString roleId);
    QCoro::Task<std::vector<Json>> getRoleMoments(QString roleId, int limit, int offset = 0);
    QCoro::Task<> createMoment(Json moment);
    QCoro::Task<> updateMomentContent(QString momentId, QString content);
    QCoro::Task<> updateMomentImages(QString momentId, QStringList images);
    QCoro::Task<> deleteMoment(QString momentId);
    QCoro::Task<> deleteRoleMoments(QString roleId);
    QCoro::Task<> addMomentComment(QString momentId, QString userName, QString content);
    QCoro::Task<> updateMomentComment(qint64 commentId, QString content);
    QCoro::Task<> deleteMomentComment(qint64 commentId);
    QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    QCoro::Task<std::vector<Json>> getRelatedChatRecords(QString momentId);

    // --- moments preferences ---
    QCoro::Task<qint64> getMomentsMaxChatRecords();
    QCoro::Task<bool> getMomentsEnableImageGeneration();
    // Kept in the secure store; a plain preference left from before is moved at this read.
    QCoro::Task<QString> getMomentsUnsplashAccessKey();
    QCoro::Task<std::optional<QString>> getMomentsSelectedApiId();
    QCoro::Task<std::optional<QString>> getMomentsSelectedChatId();
    QCoro::Task<> saveMomentsMaxChatRecords(qint64 count);
    QCoro::Task<> saveMomentsEnableImageGeneration(bool enabled);
    QCoro::Task<> saveMomentsUnsplashAccessKey(QString key);
    QCoro::Task<> saveMomentsSelectedApiId(std::optional<QString> id);  // none removes it
    QCoro::Task<> saveMomentsSelectedChatId(std::optional<QString> id); // none or "" removes it
    // {maxChatRecords, enableImageGeneration, unsplashAccessKey, selectedApiId, selectedChatId}
    QCoro::Task<Json> getMomentsConfig();
    QCoro::Task<> saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                    std::optional<QString> selectedApiId, std::optional<QString> selectedChatId,
                                    QString unsplashAccessKey);
    // {enabled, groups: [{hour, enabled, notify, lastRunDate}]}; the default when absent or unreadable.
    QCoro::Task<Json> getMomentsAutoConfig(QString roleId);
    QCoro::Task<> saveMomentsAutoConfig(QString roleId, Json schedule);
    static Json defaultMomentsAutoConfig();

    // --- MCP servers (database; the headers rest in the secure store) ---
    // Rows with `headers` filled back as JSON text; fails when the secure store cannot be read.
    QCoro::Task<std::vector<Json>> getAllMcpServers();
    QCoro::Task<> insertMcpServer(Json server);
    QCoro::Task<> updateMcpServer(QString id, Json changes);
    QCoro::Task<> deleteMcpServer(QString id);

    // --- LivePages (database) and their preferences ---
    QCoro::Task<std::vector<Json>> getLivePages();
    QCoro::Task<std::optional<Json>> getLivePageById(QString id);
    QCoro::Task<std::optional<Json>> getLivePageBySlug(QString slug);
    QCoro::Task<bool> livePageSlugExists(QString slug, std::optional<QString> excludeId = std::nullopt);
    QCoro::Task<> saveLivePage(Json page);
    QCoro::Task<> deleteLivePage(QString id);
    std::optional<QString> getLivePageApiConfigId();
    QCoro::Task<> setLivePageApiConfigId(QString id);
    // The chosen configuration, else the active one, else {}.
    QCoro::Task<Json> getLivePageApiConfig();
    // Name -> value text; {} when absent or unreadable. The values are never logged.
    Json getLivePageEnvVariables();
    QCoro::Task<> saveLivePageEnvVariables(Json variables);

private:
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
};
