#pragma once
// Reload of an archived topic into its chat: the current messages are soft-deleted (and the
// chat's full-text index cleared), the archived ones stored back, and, when the chat uses
// persistent memory, the index rebuilt from the restored messages. The chat's shared message
// manager does the writes, so an open chat page hears of them.

#include <QCoro/QCoroTask>
#include <QString>

class ChatHistoryRestore {
public:
    ChatHistoryRestore() = delete;
    // Failures reach the caller (the data store's texts).
    static QCoro::Task<> reload(QString chatId, QString historyId);
};
