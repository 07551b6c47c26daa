#pragma once
// The moments feed of one role as its screens and services see it: the newest moments, read
// from the store in pages of 20 and kept in memory, every change written through the store
// first and then reported to the one listener.
//
// One manager per role key, shared by every holder of that key (the feed page, the scheduler,
// the chat page's moment placeholder). A released manager that a caller still holds keeps
// working; the next instance() for its key builds a fresh one. Every asynchronous operation
// first waits for the manager's one initialisation (the first page).

#include "core/Json.h"
#include "services/chat/messages/InitOnce.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class MomentsManager : public ChatMomentsSource, public std::enable_shared_from_this<MomentsManager> {
public:
    // Receives the loaded moments, newest first; valid during the call only.
    using Listener = std::function<void(const QList<Json> &moments)>;
    static constexpr int kPageSize = 20;

    // The manager kept for the key, else a new one whose first page starts loading at once (a
    // failure of that load reaches the handler of uncaught asynchronous errors; the next
    // operation tries again and receives it).
    static std::shared_ptr<MomentsManager> instance(const QString &roleKey);
    // The manager kept for the key, or null; builds none.
    static std::shared_ptr<MomentsManager> existing(const QString &roleKey);
    // Drops the listener of the manager kept for the key and forgets it; an unknown key is ignored.
    static void releaseInstance(const QString &roleKey);

    // The key of a role's feed: its `id`, else its `name`, else "unknown".
    static QString roleKeyOf(const Json &role);
    // The name on the user's likes and comments: "我" in the Chinese interface, else "ME".
    static QString currentUserName();

    ~MomentsManager() override;
    MomentsManager(const MomentsManager &) = delete;
    MomentsManager &operator=(const MomentsManager &) = delete;

    const QString &roleKey() const { return m_roleKey; }
    // The loaded moments, newest first (a shared copy).
    QList<Json> moments() const override { return m_moments; }
    bool hasMore() const { return m_hasMore; }
    int loadedPages() const { return m_loadedPages; }
    bool isInitialized() const { return m_init.done(); }

    // The one listener; its holder sets it directly.
    Listener onMomentsChanged;

    // Every loaded page read again from the start; the loaded moments. A failed read is
    // logged and leaves the state as far as it got.
    QCoro::Task<QList<Json>> refreshMoments();
    // The next page, read from the number of moments loaded (so a delete above it skips
    // nothing); [] without notice when there is none or the read fails (logged).
    QCoro::Task<QList<Json>> loadMoreMoments();
    // Gives the moment its id (role key + "_" + epoch ms, the ms raised while taken by an
    // earlier moment of the key) and role id, fills the three times where absent, stores it
    // and refreshes. Store errors reach the caller.
    QCoro::Task<> addMoment(Json moment);
    // Stores the comment (under the current user name unless given) and refreshes.
    QCoro::Task<> addComment(QString momentId, QString content, std::optional<QString> userName = std::nullopt);
    // The comment at the index of a loaded moment: false when the moment is not loaded, the
    // index is out of range or the comment has no id (nothing stored or notified). A store
    // error reaches the caller and changes nothing in memory.
    QCoro::Task<bool> updateComment(QString momentId, int commentIndex, QString content);
    QCoro::Task<bool> deleteComment(QString momentId, int commentIndex);
    QCoro::Task<> updateMomentImages(QString momentId, QStringList urls);
    // True when the user likes the moment afterwards.
    QCoro::Task<bool> toggleLike(QString momentId);
    QCoro::Task<> deleteMoment(QString momentId);
    QCoro::Task<> updateMomentContent(QString momentId, QString content);
    // Deletes every moment of the role with its children in one transaction, then empties the
    // list and resets the pages. Errors reach the caller.
    QCoro::Task<> clearAllMoments();

    // No page loaded, hasMore true.
    void resetLoadedPages();
    // Drops the listener.
    void dispose();

private:
    explicit MomentsManager(QString roleKey);
    static QCoro::Task<> startInitialization(std::shared_ptr<MomentsManager> manager);
    QCoro::Task<> ensureInitialized();
    QCoro::Task<> init();
    QCoro::Task<> loadInitialMoments(bool resetPages);
    QString nextMomentId();
    // The loaded moment with the id, or -1.
    qsizetype indexOf(const QString &momentId) const;
    // The row id of the comment at the index of a loaded moment; none (logged) otherwise.
    std::optional<qint64> loadedCommentId(const QString &momentId, int commentIndex, const char *method) const;
    void notifyChanges();

    QString m_roleKey;
    QList<Json> m_moments;
    bool m_hasMore = true;
    int m_loadedPages = 0;
    InitOnce m_init;
};
