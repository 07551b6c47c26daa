/*
 * Keeps parsed records in a list ordered by use, each tied to the stamp its file had. Callers
 * stamp the file with stampOf, then ask lookup or take; a differing stamp drops the entry and
 * gives null, so the caller parses again and hands the result to store. The list has no lock, so
 * calls must not overlap.
 */
#include "services/storage/VectorFileCache.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

std::optional<VectorFileCache::Stamp> VectorFileCache::stampOf(const QString &path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Stamp stamp;
    stamp.size = qint64(st.st_size);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    stamp.fileId = quint64(st.st_ino);
    return stamp;
#else
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    Stamp stamp;
    stamp.size = info.size();
    // Milliseconds are scaled to the same unit; fileId stays 0 here, so only size and time tell
    // versions apart.
    stamp.modifiedNs = info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch() * 1000000LL;
    return stamp;
#endif
}

namespace {

// From this many records on, a dropped entry is freed on the thread pool: a large book's
// records (a 64 MB book has 134,000) hold the event loop for a tenth of a second or more.
constexpr size_t kPooledFreeRecords = 1000;

void letGo(std::shared_ptr<Json> chunks) {
    // The parameter is itself one owner, so a count above 1 means someone else still holds the
    // records and freeing is theirs.
    if (!chunks || chunks.use_count() > 1 || !chunks->is_array() || chunks->size() < kPooledFreeRecords) return;
    // Nothing waits for it: the records are no one's any more.
    const QFuture<void> freeing = QtConcurrent::run([chunks = std::move(chunks)]() mutable { chunks.reset(); });
}

} // namespace

VectorFileCache &VectorFileCache::instance() {
    static VectorFileCache cache;
    return cache;
}

std::shared_ptr<const Json> VectorFileCache::lookup(const QString &path, const Stamp &stamp) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->path != path) continue;
        if (!(it->stamp == stamp)) {
            // Moved, since a copy left in the entry would raise the count to 2 and keep letGo from
            // using the pool.
            letGo(std::move(it->chunks));
            m_entries.erase(it);
            return nullptr;
        }
        m_entries.splice(m_entries.begin(), m_entries, it);
        return m_entries.front().chunks;
    }
    return nullptr;
}

std::shared_ptr<Json> VectorFileCache::take(const QString &path, const Stamp &stamp) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->path != path) continue;
        // On a match the records move to the caller, leaving null for letGo to ignore; otherwise
        // letGo gets the stale ones. The entry goes either way.
        std::shared_ptr<Json> chunks = it->stamp == stamp ? std::move(it->chunks) : nullptr;
        letGo(std::move(it->chunks));
        m_entries.erase(it);
        return chunks;
    }
    return nullptr;
}

void VectorFileCache::store(const QString &path, const Stamp &stamp, std::shared_ptr<Json> chunks) {
    // Removing the old entry first keeps one per path; null chunks therefore just forget the path.
    forget(path);
    if (!chunks) return;
    m_entries.push_front({path, stamp, std::move(chunks)});
    while (m_entries.size() > kMaxEntries) {
        letGo(std::move(m_entries.back().chunks));
        m_entries.pop_back();
    }
}

void VectorFileCache::forget(const QString &path) {
    m_entries.remove_if([&](Entry &e) {
        if (e.path != path) return false;
        letGo(std::move(e.chunks));
        return true;
    });
}

void VectorFileCache::clear() {
    for (Entry &e : m_entries) letGo(std::move(e.chunks));
    m_entries.clear();
}
