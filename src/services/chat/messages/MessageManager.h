#pragma once
// The messages of one conversation as its screens see them: a window of the newest
// messages, loaded in pages and grown backwards on demand. Every message write of a
// conversation screen goes through here; after each write the window is reloaded (a
// content-only edit of a loaded message just updates its cached map, a message added as the
// newest joins the window's end), every listener hears of it, the persistent full-text index
// follows and, when the chat has cloud sync on, the unsynced rows are uploaded.
//
// One manager per chat id, shared by every screen of that chat (a chat page and a room of
// one chat listen together). It holds one storage facade for its life. A released manager
// stays alive while an operation of it runs; it then notifies nobody.

#include "core/Json.h"
#include "services/chat/messages/InitOnce.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class PersistentMemoryIndex;
class StorageService;

class MessageManager : public std::enable_shared_from_this<MessageManager> {
public:
    // What one screen hears; any part may be empty. Lists and messages are valid during the
    // call only.
    struct Listener {
        // The whole window, oldest first.
        std::function<void(const std::vector<Json> &messages)> changed;
        // One loaded message whose content changed in place (a streamed chunk); while set,
        // such a change reaches it instead of `changed`, so the screen touches that message
        // alone.
        std::function<void(const Json &message)> messageChanged;
        // A message added as the chat's newest: the window gained it at its end (it is not
        // reloaded). While set, such an addition reaches it instead of `changed`. An addition
        // that does not sort last reloads the window as any write.
        std::function<void(const Json &message)> messageAdded;
    };
    // Holds one listener: it hears until the handle is reset or destroyed (also safe after
    // the manager is gone). Move-only.
    class Listening {
    public:
        Listening() = default;
        ~Listening() { reset(); }
        Listening(Listening &&other) noexcept;
        Listening &operator=(Listening &&other) noexcept;
        Listening(const Listening &) = delete;
        Listening &operator=(const Listening &) = delete;
        void reset();
        bool active() const { return m_id != 0; }

    private:
        friend class MessageManager;
        Listening(std::weak_ptr<MessageManager> manager, quint64 id) : m_manager(std::move(manager)), m_id(id) {}
        std::weak_ptr<MessageManager> m_manager;
        quint64 m_id = 0;
    };
    // (processed count, total count, status text)
    using Progress = std::function<void(int, int, const QString &)>;

    // The manager of this chat: the one already kept, else a new one whose first load
    // starts at once.
    static std::shared_ptr<MessageManager> instance(const QString &chatId);
    // The manager kept for this chat, or null; creates none.
    static std::shared_ptr<MessageManager> existing(const QString &chatId);
    // Shared by all managers; used from the next load on.
    static void setGlobalPageSize(int size);
    static int globalPageSize();
    // Forgets the manager (its window back to one page) once no listener remains: a screen
    // drops its listener first, and another screen of the chat that still listens keeps the
    // manager and its window. An id without a manager is ignored.
    static void releaseInstance(const QString &chatId);

    ~MessageManager();
    MessageManager(const MessageManager &) = delete;
    MessageManager &operator=(const MessageManager &) = delete;

    const QString &chatId() const { return m_chatId; }
    bool hasMore() const { return m_hasMore; }
    int loadedPages() const { return m_loadedPages; }
    // Whether the last loadMoreMessages failed (it never throws, so a caller that reports the
    // failure asks here).
    bool lastLoadMoreFailed() const { return m_lastLoadMoreFailed; }

    // Adds a listener; notices go to the listeners in the order they were added.
    [[nodiscard]] Listening listen(Listener listener);
    int listenerCount() const { return int(m_listeners.size()); }

    // Drops every listener.
    void dispose();
    void resetLoadedPages();
    void setPersistentMemoryEnabled();
    bool persistentMemoryEnabled() const { return m_persistentMemoryEnabled; }

    // A copy of the cached window.
    std::vector<Json> messages() const { return m_messages; }
    size_t windowSize() const { return m_messages.size(); }
    // How many times the window was read from storage (the first load, each reload).
    int windowReads() const { return m_windowReads; }

    QCoro::Task<std::vector<Json>> refreshMessages();
    // The window after the first load, told to every listener as a reload tells it, without
    // reading it again (a reload when no read has succeeded yet): for a screen whose opening
    // made this manager, or that has just reloaded it.
    QCoro::Task<std::vector<Json>> announceWindow();
    // The older page that was added (oldest first), or an empty list.
    QCoro::Task<std::vector<Json>> loadMoreMessages();
    QCoro::Task<std::vector<Json>> getAllMessages();
    // The newest `limit` live messages, oldest first, read as one page.
    QCoro::Task<std::vector<Json>> getRecentMessages(int limit);
    QCoro::Task<qint64> getMessagesCount();

    // Storage failures reach the caller (the facade's localised texts); the index step,
    // the reload and the upload are then skipped.
    QCoro::Task<qint64> addMessage(Json message);
    // A `content` change puts is_synced 0 into the caller's map.
    QCoro::Task<> updateMessage(QString messageId, Json &updates, bool skipAutoSync = false, bool updateFts = true);
    // Streaming writes pass skipAutoSync true and updateFts false; the final write uses the
    // defaults, so the index and the upload see only finished text.
    QCoro::Task<> updateMessageContentById(QString messageId, QString content, bool skipAutoSync = false,
                                           bool updateFts = true);
    QCoro::Task<> deleteMessage(QString messageId);

    // An exchange in flight: the user message and the empty reply row that its request fills,
    // stored whole or not at all with the reply recorded as in progress (throws
    // StorageFullError on a full disk, nothing stored then). Both join the window's end; the
    // two ids.
    QCoro::Task<std::pair<qint64, qint64>> addExchange(Json userMessage, Json replyMessage);
    // The reply's final text, stored with the end of its in-progress record in one transaction;
    // then as updateMessageContentById (index, upload).
    QCoro::Task<> completeReply(QString replyId, QString content);
    // Both rows of an exchange deleted and its record dropped in one transaction (either id
    // may be empty); the index loses them and the window reloads.
    QCoro::Task<> rollbackExchange(QString userId, QString replyId);
    // Resolves once the first load (and the end of exchanges left in progress) has run.
    QCoro::Task<> ensureReady();
    // Tags a reply row that could neither complete nor be deleted (`reply_incomplete`), now
    // and at each reload of this manager's window.
    void markReplyIncomplete(const QString &messageId);
    // Makes soft-deleted messages live again (is_deleted 0, is_synced 0) with their index
    // entries back; one reload and one upload for the lot.
    QCoro::Task<> restoreMessages(QStringList messageIds);
    QCoro::Task<> clearMessages(bool clearIndex = true);
    // Soft-deletes every later message; `trimIndex` alone decides whether the index loses
    // them too.
    QCoro::Task<> clearMessagesSince(QString messageId, bool trimIndex);
    // Soft-deletes every message listed after the given one in the chat's order (time, then
    // id), whatever their ids; with trimIndex their index entries go too. An id not among the
    // live messages removes nothing.
    QCoro::Task<> clearMessagesAfter(QString messageId, bool trimIndex);
    // From the last "user" message to the end, or an empty list.
    QCoro::Task<std::vector<Json>> getLastUserMessagesToEnd();
    QCoro::Task<> loadChatHistory(QString historyId);

    // Empty when persistent memory is off or the search fails.
    QCoro::Task<std::vector<Json>> searchPersistentMemory(QString query, int maxResults);
    // {"indexed_messages": count}; 0 on failure.
    QCoro::Task<Json> getPersistentMemoryStats();
    // Nothing while persistent memory is off. Throws "no index service" without an index, and
    // the text of the index's last report when the rebuild did not complete (a pause without
    // segmenter or a failure), so a caller never takes an unfinished rebuild for success.
    QCoro::Task<> rebuildPersistentMemoryIndexWithProgress(Progress onProgress);
    QCoro::Task<> clearPersistentMemoryIndex();

    // Uploads the oldest unsynced rows (one batch of 10) when the chat has cloud sync on;
    // never fails. A call during an upload schedules one more run after it.
    QCoro::Task<> triggerAutoUpload();

private:
    explicit MessageManager(QString chatId);

    QCoro::Task<> _ensureInitialized();
    QCoro::Task<> _init();
    QCoro::Task<> _loadInitialMessages();
    // Ends the exchanges left in progress by an earlier run (the application closed or killed
    // mid-reply, a reply that could neither complete nor be rolled back on a full disk). A
    // reply stored whole is never one of them. The user's message goes back into the chat's
    // draft and the text received so far is kept to be offered once
    // (SettingsStore::keepRecoveredExchange), then both rows are deleted with the record, as an
    // abort does; while that cannot be written, the rows stay and the reply is shown marked as
    // not completed.
    QCoro::Task<> _finishPendingReplies();
    QCoro::Task<> finishOne(QString userId, QString replyId, bool legacy);
    void _notifyChanges();
    // The named notice of one message to each listener, or the whole window to those without
    // that part.
    void notifyMessage(std::function<void(const Json &)> Listener::*part, const Json &message);
    void removeListener(quint64 id);
    bool hasListener(quint64 id) const;
    void _startAutoUpload();
    QCoro::Task<> _uploadOnce();
    // Index steps: the service is made and initialised at the first step; skipped (one log
    // line) while no memory service is registered.
    QCoro::Task<PersistentMemoryIndex *> index(const char *step);
    // Applies a content-only change to the cached map of a loaded message; false when the
    // message is not in the window or the change is of another kind.
    // Returns the changed map, or null.
    const Json *applyContentInPlace(const QString &messageId, const Json &updates);
    // The window's map of a message id, searched from the newest, or null.
    Json *windowEntry(const std::string &messageId);
    // Puts the stored row of a message just added at the window's end when it is the chat's
    // newest; false (nothing changed) otherwise.
    QCoro::Task<bool> appendNewest(qint64 id);
    // The live messages from the oldest of `ids` to the newest (oldest first), read in pages
    // from the end; with `complete` false when the chat ran out before every id was seen (the
    // rows are then the whole chat).
    struct Tail {
        std::vector<Json> rows;
        bool complete = false;
    };
    QCoro::Task<Tail> tailHolding(QStringList ids);

    QString m_chatId;
    // The storage facade of the manager's life.
    std::unique_ptr<StorageService> m_storage;
    std::vector<std::pair<quint64, std::shared_ptr<Listener>>> m_listeners;
    quint64 m_nextListener = 1;
    std::vector<Json> m_messages;
    // Reply rows left in progress that could not be deleted: tagged `reply_incomplete`.
    QSet<QString> m_incompleteReplies;
    std::shared_ptr<PersistentMemoryIndex> m_persistentMemoryService;
    InitOnce m_init;
    InitOnce m_indexInit;
    bool m_persistentMemoryEnabled = false;
    bool m_hasMore = true;
    int m_windowReads = 0;
    bool m_windowRead = false; // a read of the window succeeded
    bool m_lastLoadMoreFailed = false;
    std::optional<qint64> m_oldestMessageId;
    int m_loadedPages = 1;
    bool m_uploadRunning = false;
    bool m_uploadAgain = false;
    bool m_loggedNoIndex = false;
};
