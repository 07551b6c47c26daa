#pragma once
// Archived topics (<documents>/chats/<chat id>/history/<id>.json) and the import of legacy
// chat files (<documents>/chats/<chat id>.json) into the database. Chat and history ids
// must each be one safe file name, else the call is refused.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class StorageDatabase;

class ArchiveStore {
public:
    explicit ArchiveStore(StorageDatabase &database);

    QCoro::Task<QString> saveChatHistory(QString chatId, std::vector<Json> messages, QString title);
    // Newest first; unreadable files are logged and skipped.
    QCoro::Task<std::vector<Json>> getChatHistories(QString chatId);
    QCoro::Task<std::optional<Json>> getChatHistory(QString chatId, QString historyId);
    QCoro::Task<> updateChatHistoryTitle(QString chatId, QString historyId, QString title);
    // Stores the archive's messages under the chat.
    QCoro::Task<> loadChatHistory(QString chatId, QString historyId);
    QCoro::Task<> deleteChatHistory(QString chatId, QString historyId);
    QCoro::Task<> clearAllChatHistories(QString chatId);
    // Imports the legacy files of chats not yet stored; answers how many were imported.
    QCoro::Task<int> loadChatMetaAndMessagesFromFiles();

private:
    StorageDatabase &m_database;
};
