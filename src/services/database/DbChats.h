#pragma once
// The chats and messages tables: the chat records with their summaries, and the messages of a
// chat (display, search and sync forms, paging, soft deletion, the sync flags). Runs on the
// connection of the schema it is given.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class DbSchema;
class SqlConnection;

class DbChats {
public:
    explicit DbChats(DbSchema &schema);

    // --- chats ---
    // Summaries (id, title, created_at, updated_at, role, mask, api, last_message,
    // is_group_chat, is_pinned[, roles]), newest updated_at first.
    QCoro::Task<std::vector<Json>> getChatConfigs();
    QCoro::Task<> saveChatMetaDataFromRecord(Json record);
    // The same write for a record replacing one that held secrets: the old bytes are zeroed
    // (secure_delete) and the write-ahead log is folded into the main file and truncated, so
    // neither file keeps them.
    QCoro::Task<> replaceChatMetaDataWiping(Json record);
    // The record without its messages (they come through the message queries); a record
    // that is not stored answers {id, messages: []}.
    QCoro::Task<Json> getChatRecord(QString chatId);
    // The record with every message of the chat under "messages" (the recycle bin's copy).
    // Reads the whole chat: not for opening or settings.
    QCoro::Task<Json> getChatRecordWithMessages(QString chatId);
    QCoro::Task<> updateChatConfig(Json record);
    QCoro::Task<> deleteChatRecord(QString chatId);
    QCoro::Task<bool> hasAnyPersistentMemoryEnabled();

    // --- messages ---
    QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);

    // --- an exchange in flight (table replies_in_progress) ---
    // A user message and the empty reply row that a request fills, stored in one transaction
    // with the reply recorded as in progress, and the chat row's updated_at and last_message
    // set as two appends set them: either all of it is stored or nothing (a full disk). The
    // two ids.
    QCoro::Task<std::pair<qint64, qint64>> appendExchange(QString chatId, Json userMessage, Json replyMessage,
                                                          QString now);
    // The reply's final text, and the reply no longer in progress, in one transaction: a reply
    // stored whole is never taken for one in progress.
    QCoro::Task<> completeReply(QString chatId, QString replyId, QString content);
    // Both rows soft-deleted and the record gone, in one transaction (either id may be empty).
    QCoro::Task<> rollbackExchange(QString chatId, QString userId, QString replyId);
    struct ReplyInProgress {
        QString userId; // empty when the record names none
        QString replyId;
    };
    // The replies of the chat still in progress, oldest first.
    QCoro::Task<std::vector<ReplyInProgress>> repliesInProgress(QString chatId);
    QCoro::Task<> saveChatMessages(QString chatId, std::vector<Json> messages);
    QCoro::Task<std::vector<Json>> getChatMessages(QString chatId);
    // The live messages among these ids (display form), in the order of the ids.
    QCoro::Task<std::vector<Json>> getLiveMessages(QString chatId, QStringList messageIds);
    // The newest live messages older than the message sinceId (by time, then row id),
    // oldest first.
    QCoro::Task<std::vector<Json>> getChatMessagesPaginated(QString chatId, int limit,
                                                            std::optional<qint64> sinceId = std::nullopt);
    QCoro::Task<qint64> getChatMessagesCount(QString chatId);
    QCoro::Task<std::vector<Json>> getChatMessagesRange(QString chatId, qint64 offset, int limit);
    QCoro::Task<std::optional<qint64>> getChatMessagePosition(QString chatId, QString messageId);
    // Live messages of role "user" (hidden continue requests included).
    QCoro::Task<qint64> getUserMessagesCount(QString chatId);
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

private:
    DbSchema &m_schema;
};
