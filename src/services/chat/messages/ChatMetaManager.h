#pragma once
// The one process-wide keeper of the conversation summaries the Chat tab shows: tells of every
// change made through it, hands each new list to one listener and gives the list sorted for
// display (pinned first, then the most recently updated). Nothing is read before the first
// call that needs the list.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <vector>

class ChatMetaManager {
public:
    // Receives the summaries in the facade's order (newest first); valid during the call only.
    using Listener = std::function<void(const std::vector<Json> &records)>;

    // The single manager; the first use starts its first load.
    static ChatMetaManager &instance();

    ChatMetaManager(const ChatMetaManager &) = delete;
    ChatMetaManager &operator=(const ChatMetaManager &) = delete;

    // The chat list sets it directly; a later assignment replaces it.
    Listener onChatRecordsChanged;
    // Hears the one chat a change made through the manager touched (added, updated or deleted)
    // and brings its own list up to date; the change's call ends when the task has. While it is
    // set, such a change reloads nothing (the list listener hears only of reloads); without it
    // the list is reloaded and the list listener told.
    using RowListener = std::function<QCoro::Task<>(QString chatId)>;
    RowListener onChatRecordChanged;

    // Reloads, notifies and returns a copy of the summaries. A failed read reaches the
    // caller; the previous list stays and nobody is notified.
    QCoro::Task<std::vector<Json>> refreshChatRecords();
    // Reloads and notifies, then returns the summaries sorted: pinned (the JSON true) first,
    // then the later `updated_at` first; one that does not parse goes last in its group.
    // A failed read reaches the caller as above.
    QCoro::Task<std::vector<Json>> getSortedChatRecords();
    // Both set the record's `updated_at` (the caller's map changes); a facade failure
    // reaches the caller and nothing is reloaded.
    QCoro::Task<> addChatRecord(Json &record);
    QCoro::Task<> updateChatRecord(Json &record);
    // Reloads whatever happened; false when the facade reported a failure.
    QCoro::Task<bool> deleteChatRecord(QString chatId);
    QCoro::Task<Json> getChatRecord(QString chatId);
    QCoro::Task<Json> getLatestChatRecord(QString chatId);

    // The sort of getSortedChatRecords, for lists held elsewhere.
    static std::vector<Json> sortedForDisplay(std::vector<Json> records);

private:
    ChatMetaManager() = default;
    // Reads the summaries into the list and notifies; a failed read leaves the list as it
    // was, notifies nobody and reaches the caller.
    QCoro::Task<> _reloadChatRecords();
    // The same with a failure logged only: after a change made through the manager (the
    // change itself stands) and for the first load.
    QCoro::Task<> _loadChatRecords();
    void _notifyChanges();
    // After a change that was stored: the row listener, or else the reload.
    QCoro::Task<> _afterChange(QString chatId);

    std::vector<Json> m_chatRecords;
};
