/*
 * Keeps one shared manager per role key, each holding the loaded part of that role's moments and
 * reporting the whole list to one listener. Creating a manager starts its first load, and every
 * operation on moments waits for that before it touches the store. Writes go to the store first;
 * then the list is either read again, for new moments and comments, or changed in place, and the
 * listener is told. Coroutines hold a shared pointer to their manager, so it can be released while
 * work is still running. Maps and lists have no lock, so all calls belong on one thread.
 */
#include "services/moments/MomentsManager.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <QHash>
#include <algorithm>
#include <exception>

namespace {

// The map is an owner: a manager stays alive without other holders until releaseInstance removes
// its entry.
QHash<QString, std::shared_ptr<MomentsManager>> &instances() {
    static QHash<QString, std::shared_ptr<MomentsManager>> map;
    return map;
}

// The last epoch millisecond given to a moment id, per role key (the ids of one key must
// differ even when two moments are added within one millisecond).
QHash<QString, qint64> &lastIdMillis() {
    // Kept outside the managers so that the count goes on when a manager is released and created
    // again under the same key.
    static QHash<QString, qint64> map;
    return map;
}

QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Takes the rows by value and moves each one, so the JSON trees are not copied.
QList<Json> toList(std::vector<Json> rows) {
    QList<Json> out;
    out.reserve(qsizetype(rows.size()));
    for (Json &row : rows) out.append(std::move(row));
    return out;
}

// The facade caches nothing; one per operation always sees the current database and
// preferences (a restore may close and reopen them).
StorageService facade() { return StorageService(Preferences::instance()); }

} // namespace

std::shared_ptr<MomentsManager> MomentsManager::instance(const QString &roleKey) {
    auto &map = instances();
    if (auto it = map.find(roleKey); it != map.end()) return it.value();
    std::shared_ptr<MomentsManager> manager(new MomentsManager(roleKey));
    // Registered before the start-up begins, because a coroutine runs at once up to its first
    // wait; a call to instance() from in there finds this manager instead of building a second
    // one.
    map.insert(roleKey, manager);
    fireAndForget(startInitialization(manager));
    return manager;
}

// Gives null for an unknown key and, unlike instance(), neither creates a manager nor starts a
// load.
std::shared_ptr<MomentsManager> MomentsManager::existing(const QString &roleKey) { return instances().value(roleKey); }

void MomentsManager::releaseInstance(const QString &roleKey) {
    auto &map = instances();
    const auto it = map.find(roleKey);
    if (it == map.end()) return;
    // Others may still hold the manager, so its listener is cut before the map lets go of it. A
    // later instance() call builds a new manager with a fresh load.
    it.value()->dispose();
    map.erase(it);
}

// The id wins over the name. Roles with neither share the key "unknown", and with it one manager
// and one list.
QString MomentsManager::roleKeyOf(const Json &role) {
    const QString id = textOf(role, "id");
    if (!id.isEmpty()) return id;
    const QString name = textOf(role, "name");
    if (!name.isEmpty()) return name;
    return QStringLiteral("unknown");
}

// Follows the current language. Likes are stored under this name, as are comments added without an
// author.
QString MomentsManager::currentUserName() { return L("我", "ME"); }

MomentsManager::MomentsManager(QString roleKey) : m_roleKey(std::move(roleKey)) {}

MomentsManager::~MomentsManager() = default;

// The pointer is a by-value parameter, so the coroutine itself keeps the manager alive while
// nobody waits for the start-up.
QCoro::Task<> MomentsManager::startInitialization(std::shared_ptr<MomentsManager> manager) {
    co_await manager->ensureInitialized();
}

QCoro::Task<> MomentsManager::ensureInitialized() {
    auto self = shared_from_this();
    // The lambda captures a bare this; self above keeps the object valid until the wait is over.
    std::function<QCoro::Task<>()> run = [this] { return init(); };
    co_await m_init.ensure(std::move(run));
}

// Calls loadInitialMoments directly, since refreshMoments waits for the start-up and would here
// wait for itself. A failed first load is only logged there and leaves the list empty, whereas a
// database failure passes through to whoever waits.
QCoro::Task<> MomentsManager::init() {
    StorageService storage = facade();
    co_await storage.database().ensureInitialized();
    co_await loadInitialMoments(true);
}

// m_hasMore goes back to true so that the next loadMoreMoments asks the store instead of returning
// early.
void MomentsManager::resetLoadedPages() {
    m_loadedPages = 0;
    m_hasMore = true;
}

// Drops just the listener; the loaded moments and running work are untouched.
void MomentsManager::dispose() { onMomentsChanged = nullptr; }

void MomentsManager::notifyChanges() {
    if (!onMomentsChanged) return;
    const Listener listener = onMomentsChanged; // the listener may replace itself
    listener(m_moments);
}

// Returns -1 for a moment that is not loaded. The position holds only until the next co_await, as
// other work may replace the list meanwhile, so callers look it up again after a write.
qsizetype MomentsManager::indexOf(const QString &momentId) const {
    for (qsizetype i = 0; i < m_moments.size(); ++i)
        if (textOf(m_moments.at(i), "id") == momentId) return i;
    return -1;
}

// Reads everything shown so far in one query, so a refresh keeps the depth the user has scrolled
// to. With two pages loaded it asks for 2 * kPageSize + 1 rows; resetPages goes back to one page.
// On failure the old list stays and the listener is not called.
QCoro::Task<> MomentsManager::loadInitialMoments(bool resetPages) {
    auto self = shared_from_this();
    StorageService storage = facade();
    try {
        if (resetPages || m_loadedPages == 0) m_loadedPages = 1;
        // One moment past the pages says whether more are stored, without counting them.
        const int limit = m_loadedPages * kPageSize;
        std::vector<Json> rows = co_await storage.moments().getRoleMoments(m_roleKey, limit + 1, 0);
        m_hasMore = rows.size() > size_t(limit);
        // The extra row is only the sign that more exist, so it must not get into the list.
        if (m_hasMore) rows.pop_back();
        m_moments = toList(std::move(rows));
        notifyChanges();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("MomentsManager - 加载初始动态失败: ") + what(e);
    }
}

// Keeps the number of loaded pages. A failed read is logged further down, so the returned list may
// be the previous one.
QCoro::Task<QList<Json>> MomentsManager::refreshMoments() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await loadInitialMoments(false);
    // A copy: QCoro moves from a non-const lvalue handed to co_return.
    const QList<Json> loaded = m_moments;
    co_return loaded;
}

// An empty result means either that nothing more is stored or that the read failed; after a
// failure m_hasMore is still true, so the call can be repeated.
QCoro::Task<QList<Json>> MomentsManager::loadMoreMoments() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!m_hasMore) co_return QList<Json>{};
    StorageService storage = facade();
    try {
        // The offset is the number of loaded moments, not pages times page size, so it stays right
        // after a deletion: with one of the loaded moments deleted in both places, the next unseen
        // row has moved up by one too.
        std::vector<Json> rows = co_await storage.moments().getRoleMoments(m_roleKey, kPageSize + 1,
                                                                           int(m_moments.size()));
        m_hasMore = rows.size() > size_t(kPageSize);
        if (m_hasMore) rows.pop_back();
        if (rows.empty()) co_return QList<Json>{};
        QList<Json> page = toList(std::move(rows));
        m_moments.append(page);
        // Makes later refreshes cover this page as well; without it they would cut the list back.
        ++m_loadedPages;
        notifyChanges();
        co_return page;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("MomentsManager - 加载更多动态失败: ") + what(e);
    }
    co_return QList<Json>{};
}

// The id is the role key and a millisecond that rises strictly. If 1000 was given last and the
// clock reads 1000 or even 990, the next is 1001, so key "mia" gets "mia_1001".
QString MomentsManager::nextMomentId() {
    qint64 ms = Clock::nowMillis();
    auto &last = lastIdMillis();
    if (const auto it = last.constFind(m_roleKey); it != last.constEnd() && ms <= *it) ms = *it + 1;
    last.insert(m_roleKey, ms);
    return m_roleKey + QLatin1Char('_') + QString::number(ms);
}

// The id and role_id are always set here, replacing what the record brought. The time members are
// filled only where missing or null, which keeps the display times drawn by the generation. The
// reload afterwards puts the moment at its place in the store's order and tells the listener; if
// the store throws, neither happens.
QCoro::Task<> MomentsManager::addMoment(Json moment) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (!moment.is_object()) moment = Json::object();
    moment["id"] = fromQString(nextMomentId());
    moment["role_id"] = fromQString(m_roleKey);
    const std::string now = fromQString(Clock::nowText());
    for (const char *key : {"timestamp", "created_at", "updated_at"}) {
        const auto it = moment.find(key);
        if (it == moment.end() || it->is_null()) moment[key] = now;
    }
    StorageService storage = facade();
    co_await storage.moments().createMoment(std::move(moment));
    co_await refreshMoments();
}

// A missing name means the current user; a given one is taken as it is, even when empty. The list
// is read again rather than extended here because the new comment's row id comes from the store,
// and editing or deleting needs it.
QCoro::Task<> MomentsManager::addComment(QString momentId, QString content, std::optional<QString> userName) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const QString user = userName ? *userName : currentUserName();
    StorageService storage = facade();
    co_await storage.moments().addMomentComment(momentId, user, content);
    co_await refreshMoments();
}

namespace {

// The comment's row id when the index names one of the moment's comments.
std::optional<qint64> commentIdAt(const Json &moment, int index, const char *method) {
    const auto comments = moment.find("comments");
    const qsizetype count = comments != moment.end() && comments->is_array() ? qsizetype(comments->size()) : 0;
    // The bounds check also covers a moment without a comment array, where the count is 0 and
    // every index fails.
    if (index < 0 || index >= count) {
        qDebug().noquote() << QStringLiteral("MomentsManager.%1 - 评论索引超出范围: %2 / %3")
                                  .arg(QString::fromLatin1(method))
                                  .arg(index)
                                  .arg(count);
        return std::nullopt;
    }
    const Json &comment = (*comments)[size_t(index)];
    // The object check comes first, since the lookup only makes sense on an object. A comment
    // without an integer id cannot be addressed in the store and counts as not found.
    const auto id = comment.is_object() ? comment.find("id") : comment.end();
    if (!comment.is_object() || id == comment.end() || !id->is_number_integer()) return std::nullopt;
    return id->get<qint64>();
}

} // namespace

// Turns a position on the page into the comment's row id. This must happen before the write, while
// the position still refers to the list the caller saw.
std::optional<qint64> MomentsManager::loadedCommentId(const QString &momentId, int commentIndex,
                                                      const char *method) const {
    const qsizetype at = indexOf(momentId);
    if (at < 0) {
        qDebug().noquote() << QStringLiteral("MomentsManager.%1 - 动态未加载: ").arg(QString::fromLatin1(method)) +
                                  momentId;
        return std::nullopt;
    }
    return commentIdAt(m_moments.at(at), commentIndex, method);
}

// Returns false when the moment or comment cannot be found in the loaded list, and nothing is
// written then. A failing store is logged and rethrown, with the loaded comment unchanged.
QCoro::Task<bool> MomentsManager::updateComment(QString momentId, int commentIndex, QString content) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const std::optional<qint64> commentId = loadedCommentId(momentId, commentIndex, "updateComment");
    if (!commentId) co_return false;
    StorageService storage = facade();
    try {
        co_await storage.moments().updateMomentComment(*commentId, content);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("MomentsManager - 更新评论失败: ") + what(e);
        throw;
    }
    // The list may have changed during the write.
    if (const qsizetype at = indexOf(momentId); at >= 0) {
        // The comment is matched by row id and not by commentIndex, which may point to another
        // comment by now. The change is made on a copy that then replaces the array.
        Json comments = m_moments[at].value("comments", Json::array());
        for (Json &comment : comments)
            if (comment.is_object() && comment.value("id", Json()) == Json(*commentId))
                comment["content"] = fromQString(content);
        m_moments[at]["comments"] = std::move(comments);
    }
    notifyChanges();
    co_return true;
}

// Same contract as updateComment: false without a write when the comment is not found, an
// exception when the store fails.
QCoro::Task<bool> MomentsManager::deleteComment(QString momentId, int commentIndex) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const std::optional<qint64> commentId = loadedCommentId(momentId, commentIndex, "deleteComment");
    if (!commentId) co_return false;
    StorageService storage = facade();
    try {
        co_await storage.moments().deleteMomentComment(*commentId);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("MomentsManager - 删除评论失败: ") + what(e);
        throw;
    }
    if (const qsizetype at = indexOf(momentId); at >= 0) {
        // Rebuilds the array without the deleted row id. If a reload during the write has already
        // dropped it, the copy simply equals the current comments.
        Json kept = Json::array();
        for (const Json &comment : m_moments[at].value("comments", Json::array()))
            if (!comment.is_object() || comment.value("id", Json()) != Json(*commentId)) kept.push_back(comment);
        m_moments[at]["comments"] = std::move(kept);
    }
    notifyChanges();
    co_return true;
}

// The new addresses replace the whole image list. A moment that is not loaded is still changed in
// the store; only the copy in memory is skipped.
QCoro::Task<> MomentsManager::updateMomentImages(QString momentId, QStringList urls) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    StorageService storage = facade();
    co_await storage.moments().updateMomentImages(momentId, urls);
    if (const qsizetype at = indexOf(momentId); at >= 0) {
        Json images = Json::array();
        for (const QString &url : urls) images.push_back(fromQString(url));
        m_moments[at]["images"] = std::move(images);
        m_moments[at]["updated_at"] = fromQString(Clock::nowText());
    }
    notifyChanges();
}

// The store decides the new state and the loaded copy follows it, rather than being flipped on its
// own.
QCoro::Task<bool> MomentsManager::toggleLike(QString momentId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    const QString user = currentUserName();
    StorageService storage = facade();
    const bool liked = co_await storage.moments().toggleMomentLike(momentId, user);
    if (const qsizetype at = indexOf(momentId); at >= 0) {
        Json likes = m_moments[at].value("likes", Json::array());
        if (!likes.is_array()) likes = Json::array();
        const Json name(fromQString(user));
        const auto found = std::find(likes.begin(), likes.end(), name);
        // Both conditions look at the present list first, so a reload during the write that
        // already brought the change leads neither to a second entry nor to an erase past the end.
        if (liked && found == likes.end()) likes.push_back(name);
        if (!liked && found != likes.end()) likes.erase(found);
        m_moments[at]["likes"] = std::move(likes);
        m_moments[at]["isLiked"] = liked;
    }
    notifyChanges();
    co_return liked;
}

QCoro::Task<> MomentsManager::deleteMoment(QString momentId) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    StorageService storage = facade();
    co_await storage.moments().deleteMoment(momentId);
    // Runs only after the store has deleted the moment; an exception there leaves it in the list.
    m_moments.removeIf([&](const Json &moment) { return textOf(moment, "id") == momentId; });
    notifyChanges();
}

// Replaces the text in the store first, then in the loaded copy if there is one. The listener is
// told in both cases.
QCoro::Task<> MomentsManager::updateMomentContent(QString momentId, QString content) {
    auto self = shared_from_this();
    co_await ensureInitialized();
    StorageService storage = facade();
    co_await storage.moments().updateMomentContent(momentId, content);
    if (const qsizetype at = indexOf(momentId); at >= 0) {
        m_moments[at]["content"] = fromQString(content);
        m_moments[at]["updated_at"] = fromQString(Clock::nowText());
    }
    notifyChanges();
}

QCoro::Task<> MomentsManager::clearAllMoments() {
    auto self = shared_from_this();
    co_await ensureInitialized();
    StorageService storage = facade();
    try {
        co_await storage.moments().deleteRoleMoments(m_roleKey);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("MomentsManager - 清空动态失败: ") + what(e);
        throw;
    }
    // Reached only when the store has deleted the role's moments. The page count goes back to zero
    // with the list, so the next refresh starts again with one page.
    m_moments.clear();
    resetLoadedPages();
    notifyChanges();
}
