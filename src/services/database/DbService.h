#pragma once
// The one SQLite database of the application (database/kovra_chat.db under the documents
// root), as its callers see it: the schema with its connection (DbSchema) and one class per
// group of tables (DbChats, DbNotebook, DbMoments, DbMcpLivePages), each call forwarded to the
// class that owns it. Every instance shares the connection of the file. Sources that run
// statements on database() include services/database/Sqlite.h themselves.

#include "core/Json.h"
#include "services/database/SqlFwd.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class DbChats;
class DbMcpLivePages;
class DbMoments;
class DbNotebook;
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

    // --- chats (DbChats) ---
    // Summaries (id, title, created_at, updated_at, role, mask, api, last_message,
    // is_group_chat, is_pinned[, roles]), newest updated_at first.
    QCoro::Task<std::vector<Json>> getChatConfigs();
    QCoro::Task<> saveChatMetaDataFromRecord(Json record);
    // saveChatMetaDataFromRecord for a row whose old text held secrets: nothing of the old
    // text stays in the main file or the write-ahead log.
    QCoro::Task<> replaceChatMetaDataWiping(Json record);
    // Without messages; see DbChats.
    QCoro::Task<Json> getChatRecord(QString chatId);
    QCoro::Task<Json> getChatRecordWithMessages(QString chatId);
    QCoro::Task<> updateChatConfig(Json record);
    QCoro::Task<> deleteChatRecord(QString chatId);
    QCoro::Task<bool> hasAnyPersistentMemoryEnabled();

    // --- messages (DbChats) ---
    QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    QCoro::Task<> saveChatMessages(QString chatId, std::vector<Json> messages);
    QCoro::Task<std::vector<Json>> getChatMessages(QString chatId);
    // The newest live messages older than the message sinceId (by time, then row id),
    // oldest first.
    QCoro::Task<std::vector<Json>> getChatMessagesPaginated(QString chatId, int limit,
                                                            std::optional<qint64> sinceId = std::nullopt);
    QCoro::Task<qint64> getChatMessagesCount(QString chatId);
    // Live messages at the positions [offset, offset + limit) of the chat's order (time, then
    // row id), oldest first; reads only those rows.
    QCoro::Task<std::vector<Json>> getChatMessagesRange(QString chatId, qint64 offset, int limit);
    // The position of a live message in that order; none when the id is not a live message of
    // the chat.
    QCoro::Task<std::optional<qint64>> getChatMessagePosition(QString chatId, QString messageId);
    // Live messages of role "user" (hidden continue requests included); failures reach the caller.
    QCoro::Task<qint64> getUserMessagesCount(QString chatId);
    // Live messages whose content holds the keyword (LIKE), newest first; at most `limit`
    // when given (a negative limit is refused before any statement). [] on a database failure.
    QCoro::Task<std::vector<Json>> searchChatMessages(QString chatId, QString keyword,
                                                      std::optional<int> limit = std::nullopt);
    QCoro::Task<> updateChatMessage(QString chatId, QString messageId, Json changes);
    QCoro::Task<> deleteChatMessage(QString chatId, QString messageId);
    QCoro::Task<> deleteChatMessagesSince(QString chatId, QString messageId);
    QCoro::Task<> deleteAllChatMessages(QString chatId);
    QCoro::Task<std::vector<Json>> getUnsyncedMessages(QString chatId);
    QCoro::Task<> markMessagesAsSynced(QString chatId, QStringList messageIds);
    QCoro::Task<std::vector<Json>> getAllChatMessages(QString chatId);
    // Marks the sent rows (sync forms) whose content and is_deleted still hold the values
    // sent, so a row edited during its upload stays unsynced. Returns how many were marked.
    QCoro::Task<int> markMessagesAsSyncedIfUnchanged(QString chatId, std::vector<Json> sentMessages);
    // True only when the chat's stored record has auto_sync_enabled set to the JSON true;
    // reads no messages.
    QCoro::Task<bool> isChatAutoSyncEnabled(QString chatId);

    // --- notebook (DbNotebook; kvdata): rows {id, chat_id, category, key, value, created_at, updated_at} ---
    // Setting an entry again replaces its row (new id, both times now).
    QCoro::Task<> setKvData(QString chatId, QString category, QString key, QString value);
    QCoro::Task<std::optional<Json>> getKvDataByKey(QString chatId, QString category, QString key);
    QCoro::Task<std::vector<Json>> getKvDataByCategory(QString chatId, QString category);
    QCoro::Task<QStringList> getKvDataCategories(QString chatId);
    QCoro::Task<std::vector<Json>> getAllKvData(QString chatId);
    QCoro::Task<int> deleteKvDataByCategory(QString chatId, QString category);
    QCoro::Task<bool> deleteKvDataByKey(QString chatId, QString category, QString key);
    QCoro::Task<> moveKvData(QString chatId, QString oldCategory, QString oldKey, QString category, QString key,
                             QString value);
    // Entries whose value is JSON, newest updated_at first. A blank category filters on
    // nothing; a query [path, operator, value] compares one member of the value. Only
    // operators of a fixed list reach the statement; path and value are bound.
    QCoro::Task<std::vector<Json>> searchKvData(QString chatId, std::optional<QString> category, Json query);

    // --- moments (DbMoments; moments, moment_images, moment_likes, moment_comments) ---
    // One transaction for the moment with its images, likes and comments; every step goes
    // to the reasoning log. Fails before writing when a required text is missing.
    QCoro::Task<> createMoment(Json moment);
    // Newest first, each with images (by order), likes, comments (by time) and isLiked.
    QCoro::Task<std::vector<Json>> getRoleMoments(QString roleId, int limit, int offset);
    QCoro::Task<qint64> getRoleMomentsCount(QString roleId);
    QCoro::Task<> updateMomentContent(QString momentId, QString content);
    QCoro::Task<> updateMomentImages(QString momentId, QStringList images);
    QCoro::Task<> addMomentComment(QString momentId, QString userName, QString content);
    QCoro::Task<> updateMomentComment(qint64 commentId, QString content);
    QCoro::Task<> deleteMomentComment(qint64 commentId);
    // True when the user now likes the moment.
    QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    // The moment with its images, likes and comments.
    QCoro::Task<> deleteMoment(QString momentId);
    // Every moment of the role with its children, in one transaction.
    QCoro::Task<> deleteRoleMoments(QString roleId);
    // The linked messages in their search form; soft-deleted ones included.
    QCoro::Task<std::vector<Json>> getRelatedChatRecords(QString momentId);

    // --- MCP servers and LivePages (DbMcpLivePages) ---
    // Rows keyed by column; a key outside the table's columns is refused.
    QCoro::Task<std::vector<Json>> getAllMcpServers();
    QCoro::Task<> insertMcpServer(Json row); // replaces a row of the same id
    QCoro::Task<> updateMcpServer(QString id, Json row);
    QCoro::Task<> deleteMcpServer(QString id);
    QCoro::Task<std::vector<Json>> getLivePages(); // newest updated_at first
    QCoro::Task<std::optional<Json>> getLivePageById(QString id);
    QCoro::Task<std::optional<Json>> getLivePageBySlug(QString slug);
    QCoro::Task<bool> livePageSlugExists(QString slug, std::optional<QString> excludeId = std::nullopt);
    // Inserts a new page or updates the page of the same id; a slug held by another page
    // fails with the UNIQUE error and leaves that page alone.
    QCoro::Task<> saveLivePage(Json row);
    QCoro::Task<> deleteLivePage(QString id);

private:
    std::unique_ptr<DbSchema> m_schema;
    std::unique_ptr<DbChats> m_chats;
    std::unique_ptr<DbNotebook> m_notebook;
    std::unique_ptr<DbMoments> m_moments;
    std::unique_ptr<DbMcpLivePages> m_mcpLivePages;
};
