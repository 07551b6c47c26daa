#pragma once
// The two tools that look back into the current conversation: "query_chat_messages" (a LIKE
// search of the stored messages) and "search_chat_history" (the full-text memory). Both are
// bound to the chat they were built for.

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

class PersistentMemoryIndex;

class HistoryTools {
public:
    // The full-text memory, initialised; throws when it cannot be made.
    using MemoryAccess = std::function<QCoro::Task<std::shared_ptr<PersistentMemoryIndex>>()>;

    static ToolDefinition createDatabaseQueryTool(const QString &chatId);
    static ToolDefinition createFullTextSearchTool(const QString &chatId, MemoryAccess memory);

    static QCoro::Task<Json> queryMessages(QString chatId, Json args);
    static QCoro::Task<Json> searchHistory(QString chatId, MemoryAccess memory, Json args);
};
