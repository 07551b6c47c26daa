#pragma once
// Chat records and their messages in the database. The `api` copy a record carries is
// stored without keys; records handed out are filled from the key entry of the copy's id
// (see ApiKeySplit). Writes of one message touch only that message's row and the two keys
// of its chat row that follow it.
#include "core/Json.h"
#include "services/database/DbChatSummaries.h"
#include "services/database/DbChats.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class ApiConfigStore;
class RecordListStore;
class StorageDatabase;

// A write refused because the disk (or the file's size limit) has no room; its text says so
// in the user's language.
class StorageFullError : public std::runtime_error {
public:
    StorageFullError();
    static QString text();
};

class ChatStore {
public:
    ChatStore(StorageDatabase &database, ApiConfigStore &apiConfigs, RecordListStore &lists);

    // The summaries; a failing read is logged and answers an empty list.
    QCoro::Task<std::vector<Json>> getChatConfigs();
    // The same summaries, but a failing read reaches the caller, so an unreadable database
    // is not taken for one without chats.
    QCoro::Task<std::vector<Json>> getChatConfigsOrThrow();
    // The Chat tab's summary reads (see DbChatSummaries); a failing read reaches the caller.
    QCoro::Task<std::vector<DbChatSummaries::Head>> getChatSummaryHeads();
    QCoro::Task<std::optional<DbChatSummaries::Head>> getChatSummaryHead(QString chatId);
    QCoro::Task<std::vector<Json>> getChatSummaryDetails(QStringList chatIds);
    QCoro::Task<std::vector<DbChatSummaries::LastMessage>> getChatLastMessages(QStringList chatIds,
                                                                               bool onWorker = false);
    // The record without its messages (they come through the message queries or the
    // message manager's pages).
    QCoro::Task<Json> getChatRecord(QString chatId);
    // The record with every message of the chat: reads the whole chat, for the few callers
    // that keep a complete copy (the recycle bin).
    QCoro::Task<Json> getChatRecordWithMessages(QString chatId);
    // The record (without messages) with its api, role(s) and mask refreshed from the stored lists; a minimal
    // {id, messages: []} when it cannot be read.
    QCoro::Task<Json> getLatestChatRecordById(QString chatId);
    QCoro::Task<> saveChatRecord(Json &record);
    QCoro::Task<> saveChatMetaData(Json &record);
    QCoro::Task<> updateChatConfig(Json &record);
    // Through the recycle bin; false (logged) when it fails.
    QCoro::Task<bool> deleteChatRecord(QString chatId);
    QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    // An exchange in flight (see DbChats): stored whole or not at all; the two ids. Throws
    // StorageFullError when the disk has no room.
    QCoro::Task<std::pair<qint64, qint64>> appendExchange(QString chatId, Json userMessage, Json replyMessage);
    // The final text of a reply in progress, which then is one no longer (one transaction);
    // the chat row's last message follows as after updateChatMessage.
    QCoro::Task<> completeReply(QString chatId, QString replyId, QString content);
    // Both rows of an exchange soft-deleted and its record gone, in one transaction.
    QCoro::Task<> rollbackExchange(QString chatId, QString userId, QString replyId);
    QCoro::Task<std::vector<DbChats::ReplyInProgress>> repliesInProgress(QString chatId);
    // The live messages among these ids, in their order.
    QCoro::Task<std::vector<Json>> getLiveMessages(QString chatId, QStringList messageIds);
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

private:
    QCoro::Task<Json> readChatRecord(QString chatId, bool withMessages);

    StorageDatabase &m_database;
    ApiConfigStore &m_apiConfigs;
    RecordListStore &m_lists;
};
