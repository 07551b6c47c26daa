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
    [[deprecated]] QCoro::Task<std::optional<QString>> getSystemPrompt();
    [[deprecated]] QCoro::Task<qint64> getHistoryCount();
    [[deprecated]] QCoro::Task<qint64> getMaxTokens();
    [[deprecated]] QCoro::Task<bool> getEnableTemperature();
    [[deprecated]] QCoro::Task<double> getTemperature();
    [[deprecated]] QCoro::Task<> saveSystemPrompt(QString systemPrompt, qint64 historyCount, qint64 maxTokens, bool enableTemperature,
                                   double temperature);
    [[deprecated]] QCoro::Task<bool> getGroupChatEnabled();
    [[deprecated]] QCoro::Task<> saveGroupChatEnabled(bool enabled);
    [[deprecated]] QCoro::Task<qint64> getGroupChatHistoryCount();
    [[deprecated]] QCoro::Task<qint64> getGroupChatMaxTokens();
    [[deprecated]] QCoro::Task<> saveGroupChatSettings(qint64 historyCount, qint64 maxTokens);
    [[deprecated]] QCoro::Task<qint64> getChatMessagePageSize();
    [[deprecated]] QCoro::Task<> setChatMessagePageSize(qint64 size);
    [[deprecated]] QCoro::Task<bool> isLabEnabled();
    [[deprecated]] QCoro::Task<bool> isFloatingBallEnabled();
    [[deprecated]] QCoro::Task<> setFloatingBallEnabled(bool enabled);
    [[deprecated]] QCoro::Task<double> getFloatingBallAlpha();
    [[deprecated]] QCoro::Task<> setFloatingBallAlpha(double alpha);
    [[deprecated]] QCoro::Task<std::optional<QPointF>> getFloatingBallPosition();
    [[deprecated]] QCoro::Task<> saveFloatingBallPosition(double x, double y);
    [[deprecated]] QCoro::Task<std::optional<QString>> getFloatingBallLastRoute();
    [[deprecated]] QCoro::Task<> setFloatingBallLastRoute(QString route);
    [[deprecated]] QCoro::Task<bool> getCloudChatSyncEnabled();
    [[deprecated]] QCoro::Task<> setCloudChatSyncEnabled(bool enabled);
    [[deprecated]] QCoro::Task<QString> getCloudApiBaseUrl();
    [[deprecated]] QCoro::Task<> setCloudApiBaseUrl(QString url);
    [[deprecated]] QSet<QString> getNotebookAutoLoadCategories(const QString &chatId);
    [[deprecated]] QCoro::Task<> saveNotebookAutoLoadCategories(QString chatId, QStringList categories);

    // --- record lists ---
    // Filled from the secure store; fails when it cannot be read.
    [[deprecated]] QCoro::Task<Json> getApiConfigs();
    // One save at a time: key entries first (a failed entry write changes nothing), then the
    // list with blank key fields.
    [[deprecated]] QCoro::Task<> saveApiConfigs(Json configs);
    [[deprecated]] QCoro::Task<Json> getDefaultApiConfig();
    [[deprecated]] QCoro::Task<Json> getActiveApiConfig();
    [[deprecated]] static Json defaultApiConfig();
    [[deprecated]] static Json findConfig(const Json &list, const Json &id, const Json &fallback);
    [[deprecated]] QCoro::Task<Json> getRoleConfigs();
    [[deprecated]] QCoro::Task<> saveRoleConfigs(Json roles);
    [[deprecated]] QCoro::Task<Json> getRoleConfig(std::optional<QString> id);
    // Through the recycle bin; false when nothing was deleted.
    [[deprecated]] QCoro::Task<bool> deleteRoleConfig(QString id);
    [[deprecated]] QCoro::Task<Json> getMaskConfigs();
    [[deprecated]] QCoro::Task<> saveMaskConfigs(Json masks);
    [[deprecated]] QCoro::Task<Json> getCommonTexts();
    [[deprecated]] QCoro::Task<> saveCommonTexts(Json texts);
    [[deprecated]] QCoro::Task<QStringList> getShortcutFavorites();
    [[deprecated]] QCoro::Task<> saveShortcutFavorites(QStringList ids);
    [[deprecated]] QCoro::Task<Json> getCustomPrompts();
    [[deprecated]] QCoro::Task<> saveCustomPrompts(Json prompts);
    [[deprecated]] QCoro::Task<Json> getInjectedPrompts();
    [[deprecated]] QCoro::Task<bool> saveInjectedPrompts(Json prompts);
    [[deprecated]] QCoro::Task<bool> addInjectedPrompt(Json &prompt);
    [[deprecated]] QCoro::Task<bool> updateInjectedPrompt(Json prompt);
    [[deprecated]] QCoro::Task<bool> deleteInjectedPrompt(QString id);
    [[deprecated]] QCoro::Task<bool> reorderInjectedPrompts(Json prompts);

    // --- chat records ---
    // The summaries; a failing read is logged and answers an empty list.
    [[deprecated]] QCoro::Task<std::vector<Json>> getChatConfigs();
    // The same summaries, but a failing read reaches the caller, so an unreadable database
    // is not taken for one without chats.
    [[deprecated]] QCoro::Task<std::vector<Json>> getChatConfigsOrThrow();
    // The record without its messages; getChatRecordWithMessages reads the whole chat.
    [[deprecated]] QCoro::Task<Json> getChatRecord(QString chatId);
    [[deprecated]] QCoro::Task<Json> getChatRecordWithMessages(QString chatId);
    [[deprecated]] QCoro::Task<Json> getLatestChatRecordById(QString chatId);
    [[deprecated]] QCoro::Task<> saveChatRecord(Json &record);
    [[deprecated]] QCoro::Task<> saveChatMetaData(Json &record);
    [[deprecated]] QCoro::Task<> updateChatConfig(Json &record);
    [[deprecated]] QCoro::Task<bool> deleteChatRecord(QString chatId);
    [[deprecated]] QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    [[deprecated]] QCoro::Task<> updateChatMessage(QString chatId, QString messageId, Json changes);
    [[deprecated]] QCoro::Task<> deleteChatMessage(QString chatId, QString messageId);
    [[deprecated]] QCoro::Task<> deleteAllChatMessages(QString chatId);
    [[deprecated]] QCoro::Task<> deleteChatMessagesSince(QString chatId, QString messageId);
    [[deprecated]] QCoro::Task<std::vector<Json>> getChatMessages(QString chatId);
    [[deprecated]] QCoro::Task<std::vector<Json>> getChatMessagesPaginated(QString chatId, int limit,
                                                            std::optional<qint64> sinceId = std::nullopt);
    [[deprecated]] QCoro::Task<qint64> getChatMessagesCount(QString chatId);
    [[deprecated]] QCoro::Task<std::optional<Json>> getLastChatMessage(QString chatId);
    [[deprecated]] QCoro::Task<std::vector<Json>> searchChatMessages(QString chatId, QString keyword);

    // Called after a chat's rows are deleted (the memory index); unset: skipped with a log line.
    static void setClearChatIndexHook(std::function<QCoro::Task<>(QString)> hook);

    // --- archived topics and legacy chat files ---
    // Chat and history ids must each be one safe file name, else the call is refused.
    [[deprecated]] QCoro::Task<QString> saveChatHistory(QString chatId, std::vector<Json> messages, QString title);
    [[deprecated]] QCoro::Task<std::vector<Json>> getChatHistories(QString chatId);
    [[deprecated]] QCoro::Task<std::optional<Json>> getChatHistory(QString chatId, QString historyId);
    [[deprecated]] QCoro::Task<> updateChatHistoryTitle(QString chatId, QString historyId, QString title);
    [[deprecated]] QCoro::Task<> loadChatHistory(QString chatId, QString historyId);
    [[deprecated]] QCoro::Task<> deleteChatHistory(QString chatId, QString historyId);
    [[deprecated]] QCoro::Task<> clearAllChatHistories(QString chatId);
    [[deprecated]] QCoro::Task<int> loadChatMetaAndMessagesFromFiles();

    // --- drafts, search history, display defaults ---
    [[deprecated]] QCoro::Task<QString> getDraftMessage(QString chatId);
    [[deprecated]] QCoro::Task<> saveDraftMessage(QString chatId, QString text);
    [[deprecated]] QCoro::Task<> deleteDraftMessage(QString chatId);
    [[deprecated]] QCoro::Task<QStringList> getSearchKeywordHistory();
    [[deprecated]] QCoro::Task<> saveSearchKeywordHistory(QString keyword);
    [[deprecated]] QCoro::Task<> clearSearchKeywordHistory();
    [[deprecated]] QCoro::Task<std::optional<Json>> getDefaultDisplaySettings();
    [[deprecated]] QCoro::Task<> saveDefaultDisplaySettings(Json settings);
    [[deprecated]] QCoro::Task<> clearDefaultDisplaySettings();

    // --- knowledge books (<documents>/vectorBook) ---
    // Book names are file names inside the folder; one that is not a single safe name, or
    // (for writes) one ending in ".vector.json", is refused with SafePathError. File-system
    // failures of writes reach the caller; every file is written atomically.
    [[deprecated]] static QString getVectorBookDirectory();
    [[deprecated]] QCoro::Task<QStringList> getKnowledgeBooks();
    // {fileName, group, createdAt, updatedAt} per book, in listing order.
    [[deprecated]] QCoro::Task<std::vector<Json>> getKnowledgeBooksWithMeta();
    [[deprecated]] QCoro::Task<> createEmptyKnowledgeBook(QString name);
    // Copies the file at sourcePath into the folder under its own file name.
    [[deprecated]] QCoro::Task<> addKnowledgeBook(QString sourcePath, std::optional<QString> group = std::nullopt);
    [[deprecated]] QCoro::Task<QString> readKnowledgeBookContent(QString name);
    [[deprecated]] QCoro::Task<> updateKnowledgeBookContent(QString name, QString content);
    // Appends the texts, each its own segment ("\n===[Kovra]===\n" between them).
    [[deprecated]] QCoro::Task<> appendKnowledgeBookContent(QString name, QStringList texts);
    [[deprecated]] QCoro::Task<qint64> getFileSize(QString name);
    [[deprecated]] QCoro::Task<> deleteKnowledgeBook(QString name, bool keepVectorFile = false);
    [[deprecated]] QCoro::Task<> deleteKnowledgeBooks(QStringList names);
    [[deprecated]] QCoro::Task<> updateKnowledgeBookMeta(QString name, std::optional<QString> group = std::nullopt);
    [[deprecated]] QCoro::Task<Json> getKnowledgeBooksMeta();
    [[deprecated]] QCoro::Task<> saveKnowledgeBooksMeta(Json meta);
    [[deprecated]] QCoro::Task<> deleteKnowledgeBookMeta(QString name);

    // --- vector side files (<book>.vector.json) ---
    [[deprecated]] QCoro::Task<bool> isVectorized(QString name);
    [[deprecated]] QCoro::Task<> saveVectorizedContent(QString name, Json chunks);
    // Fails as readVectorizedContent does when the existing side file is unreadable, and
    // then writes nothing.
    [[deprecated]] QCoro::Task<> appendVectorizedContent(QString name, Json chunks);
    // Parsed once per (path, size, modification time); a large file is parsed off the UI
    // thread. Fails "Failed to read vectorized content: <cause>".
    [[deprecated]] QCoro::Task<VectorChunks> readVectorizedContent(QString name);
    [[deprecated]] QCoro::Task<> deleteVectorizedContent(QString name);
    [[deprecated]] QCoro::Task<> renameVectorizedFile(QString oldName, QString newName);

    // --- knowledge book selection ---
    [[deprecated]] QCoro::Task<QStringList> getSelectedKnowledgeBooks();
    [[deprecated]] QCoro::Task<> saveSelectedKnowledgeBooks(QStringList names);
    [[deprecated]] QCoro::Task<QStringList> toggleKnowledgeBookSelection(QString name);

    // --- event books (<documents>/eventbooks/<id>.json) ---
    // Writes {id, meta{name, author, author_link, desp, ...}, events}; the book's meta is
    // completed in place. Never throws: a failure is logged and gives false.
    [[deprecated]] QCoro::Task<bool> saveEventBook(Json &book);
    [[deprecated]] QCoro::Task<bool> updateEventBook(Json &book);
    // {id, meta, events} per file, by file name; unreadable files are logged and skipped.
    [[deprecated]] QCoro::Task<std::vector<Json>> getEventBooks();
    [[deprecated]] QCoro::Task<bool> deleteEventBook(QString id);
    [[deprecated]] QCoro::Task<bool> clearEventBooks();

    // --- stories (<documents>/stories/<id>.json) ---
    // Stores the story's `content` text ("{}" without one) under its id, or under a fresh
    // epoch-millisecond id; returns the id. Failures are logged and thrown.
    [[deprecated]] QCoro::Task<QString> addStoryConfig(Json story);
    // {id, title, author, description, content} per readable story file.
    [[deprecated]] QCoro::Task<std::vector<Json>> getStoryConfigs();
    [[deprecated]] QCoro::Task<> deleteStoryConfig(Json story);

    // --- moments (database) ---
    [[deprecated]] QCoro::Task<qint64> getRoleMomentsCount(QString roleId);
    [[deprecated]] QCoro::Task<std::vector<Json>> getRoleMoments(QString roleId, int limit, int offset = 0);
    [[deprecated]] QCoro::Task<> createMoment(Json moment);
    [[deprecated]] QCoro::Task<> updateMomentContent(QString momentId, QString content);
    [[deprecated]] QCoro::Task<> updateMomentImages(QString momentId, QStringList images);
    [[deprecated]] QCoro::Task<> deleteMoment(QString momentId);
    [[deprecated]] QCoro::Task<> addMomentComment(QString momentId, QString userName, QString content);
    [[deprecated]] QCoro::Task<> updateMomentComment(qint64 commentId, QString content);
    [[deprecated]] QCoro::Task<> deleteMomentComment(qint64 commentId);
    [[deprecated]] QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    [[deprecated]] QCoro::Task<std::vector<Json>> getRelatedChatRecords(QString momentId);

    // --- moments preferences ---
    [[deprecated]] QCoro::Task<qint64> getMomentsMaxChatRecords();
    [[deprecated]] QCoro::Task<bool> getMomentsEnableImageGeneration();
    // Kept in the secure store; a plain preference left from before is moved at this read.
    [[deprecated]] QCoro::Task<QString> getMomentsUnsplashAccessKey();
    [[deprecated]] QCoro::Task<std::optional<QString>> getMomentsSelectedApiId();
    [[deprecated]] QCoro::Task<std::optional<QString>> getMomentsSelectedChatId();
    [[deprecated]] QCoro::Task<> saveMomentsMaxChatRecords(qint64 count);
    [[deprecated]] QCoro::Task<> saveMomentsEnableImageGeneration(bool enabled);
    [[deprecated]] QCoro::Task<> saveMomentsUnsplashAccessKey(QString key);
    [[deprecated]] QCoro::Task<> saveMomentsSelectedApiId(std::optional<QString> id);  // none removes it
    [[deprecated]] QCoro::Task<> saveMomentsSelectedChatId(std::optional<QString> id); // none or "" removes it
    // {maxChatRecords, enableImageGeneration, unsplashAccessKey, selectedApiId, selectedChatId}
    [[deprecated]] QCoro::Task<Json> getMomentsConfig();
    [[deprecated]] QCoro::Task<> saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                    std::optional<QString> selectedApiId, std::optional<QString> selectedChatId,
                                    QString unsplashAccessKey);
    // {enabled, groups: [{hour, enabled, notify, lastRunDate}]}; the default when absent or unreadable.
    [[deprecated]] QCoro::Task<Json> getMomentsAutoConfig(QString roleId);
    [[deprecated]] QCoro::Task<> saveMomentsAutoConfig(QString roleId, Json schedule);
    [[deprecated]] static Json defaultMomentsAutoConfig();

    // --- MCP servers (database; the headers rest in the secure store) ---
    // Rows with `headers` filled back as JSON text; fails when the secure store cannot be read.
    [[deprecated]] QCoro::Task<std::vector<Json>> getAllMcpServers();
    [[deprecated]] QCoro::Task<> insertMcpServer(Json server);
    [[deprecated]] QCoro::Task<> updateMcpServer(QString id, Json changes);
    [[deprecated]] QCoro::Task<> deleteMcpServer(QString id);

    // --- LivePages (database) and their preferences ---
    [[deprecated]] QCoro::Task<std::vector<Json>> getLivePages();
    [[deprecated]] QCoro::Task<std::optional<Json>> getLivePageById(QString id);
    [[deprecated]] QCoro::Task<std::optional<Json>> getLivePageBySlug(QString slug);
    [[deprecated]] QCoro::Task<bool> livePageSlugExists(QString slug, std::optional<QString> excludeId = std::nullopt);
    [[deprecated]] QCoro::Task<> saveLivePage(Json page);
    [[deprecated]] QCoro::Task<> deleteLivePage(QString id);
    [[deprecated]] std::optional<QString> getLivePageApiConfigId();
    [[deprecated]] QCoro::Task<> setLivePageApiConfigId(QString id);
    // The chosen configuration, else the active one, else {}.
    [[deprecated]] QCoro::Task<Json> getLivePageApiConfig();
    // Name -> value text; {} when absent or unreadable. The values are never logged.
    [[deprecated]] Json getLivePageEnvVariables();
    [[deprecated]] QCoro::Task<> saveLivePageEnvVariables(Json variables);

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
