#pragma once
// The Memory tab's work on a chat's persistent full-text index, through the chat's shared
// message manager: the count, a rebuild that reports its status lines, and the clear. The
// rebuild and the clear switch the manager to persistent-memory mode first, so they also
// run while the chat's stored switch is still off.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class ChatMemoryIndexActions {
public:
    // "Preparing to rebuild index... N messages" / "正在准备重建索引... N 条消息".
    static QString preparingText(qint64 count);
    // "Preparing to rebuild index... current/total messages" / "正在准备重建索引... current/total 条消息".
    static QString progressText(int current, int total);

    // The chat's index rows (0 when the index cannot be read).
    static QCoro::Task<int> count(QString chatId);
    // Counts the live messages, reports preparingText, then each progress report as
    // progressText. Throws when the rebuild did not complete (the index's own text) or
    // no index service is registered.
    static QCoro::Task<> rebuild(QString chatId, std::function<void(QString)> onStatus);
    // Deletes every index row of the chat; the messages stay. Failures reach the caller.
    static QCoro::Task<> clear(QString chatId);
};
