#pragma once
// What the message manager and start-up need of the persistent full-text memory: the index
// upkeep of one chat's messages and its ranked search. The memory service implements it and
// registers a factory; without one, callers skip their index steps.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class DbService;

class PersistentMemoryIndex {
public:
    // (processed count, total count, status text)
    using Progress = std::function<void(int, int, const QString &)>;

    virtual ~PersistentMemoryIndex() = default;

    // Loads the segmenter and creates the table when missing; never throws.
    virtual QCoro::Task<> initialize() = 0;
    // Never fail their caller (failures go to the reasoning log).
    virtual QCoro::Task<> addMessageToIndex(QString chatId, QString messageId, QString role, QString content,
                                            QString timestamp) = 0;
    virtual QCoro::Task<> updateMessageInIndex(QString chatId, QString messageId, QString content) = 0;
    // Log and pass on their failures.
    virtual QCoro::Task<> deleteMessageFromIndex(QString chatId, QString messageId) = 0;
    virtual QCoro::Task<> clearChatIndex(QString chatId) = 0;
    virtual QCoro::Task<> deleteChatIndexSince(QString chatId, QString messageId) = 0;
    // 0 on any failure.
    virtual QCoro::Task<int> getChatIndexCount(QString chatId) = 0;
    // Reports through the callback instead of failing; true only when every batch was
    // indexed (false after a pause without segmenter or a failure).
    virtual QCoro::Task<bool> rebuildChatIndexWithProgress(QString chatId, std::vector<Json> messages,
                                                           Progress onProgress) = 0;
    // Hit maps, best first, at most maxResults.
    virtual QCoro::Task<std::vector<Json>> searchMessages(QString chatId, QString query, int maxResults) = 0;

    // The service to build over a database service, or null while no implementation is
    // registered.
    using Factory = std::function<std::shared_ptr<PersistentMemoryIndex>(std::shared_ptr<DbService>)>;
    static void setFactory(Factory factory);
    static std::shared_ptr<PersistentMemoryIndex> create(std::shared_ptr<DbService> db);
};
