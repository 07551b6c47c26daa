/*
 * Lists deleted conversations and roles from the `.json` files of a folder. load runs loadNow on
 * the thread pool; loadNow takes each file's fields from a process-wide cache or has parseFile
 * stream the file through FieldReader, then files the entry by its `type` and sorts both lists by
 * deletion time. One mutex guards the cache; it is held for lookup, insertion and clearing, but
 * not while a file is parsed. Skipped files are cached as well, so they are not parsed again until
 * their size or time changes.
 */
#include "services/recycle_bin/RecycleBinListing.h"

#include "core/Json.h"
#include "core/TimeText.h"
#include "services/storage/RecycleBinService.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// The top-level text fields a card shows; the rest of the file (a chat's messages) is read
// past without building values.
struct Fields {
    QString type, title, name, lastMessage, desp, deletedAt;
    bool hasDeletedAt = false;
};

// Follows the parser with a depth count and the latest top-level key. Callbacks answer true to go
// on; only parse_error answers false. In {"title":"A","messages":[{"title":"B"}]} the inner title
// arrives at depth 3 and is ignored, so A stays.
class FieldReader : public nlohmann::json_sax<Json> {
public:
    explicit FieldReader(Fields &out) : m_out(out) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t &) override { return value(nullptr); }
    bool string(string_t &text) override { return value(&text); }
    bool binary(binary_t &) override { return value(nullptr); }
    bool start_object(std::size_t) override {
        // Only an outermost object sets this: inside a top-level array the depth is already 1 when
        // an object starts.
        if (m_depth == 0) m_topObject = true;
        ++m_depth;
        return true;
    }
    bool key(string_t &name) override {
        // Deeper names are not copied, since value() looks at m_key only at depth 1.
        if (m_depth == 1) m_key = name;
        return true;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        ++m_depth;
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &e) override {
        m_error = QStringLiteral("at %1: %2").arg(position).arg(QString::fromUtf8(e.what()));
        return false;
    }

    bool topObject() const { return m_topObject; }
    QString error() const { return m_error; }

private:
    bool value(const string_t *text) {
        if (m_depth != 1) return true;
        // Set before the text check, so a null or numeric `deleted_at` counts as present: the text
        // stays empty and loadNow does not fall back to the file's time. An object or array there
        // never reaches this line and counts as absent.
        if (m_key == "deleted_at") m_out.hasDeletedAt = true;
        if (!text) return true;
        const QString v = QString::fromUtf8(text->data(), qsizetype(text->size()));
        // If a name is repeated at the top level, its last text wins.
        if (m_key == "type") m_out.type = v;
        else if (m_key == "title") m_out.title = v;
        else if (m_key == "name") m_out.name = v;
        else if (m_key == "last_message") m_out.lastMessage = v;
        else if (m_key == "desp") m_out.desp = v;
        else if (m_key == "deleted_at") m_out.deletedAt = v;
        return true;
    }

    Fields &m_out;
    int m_depth = 0;
    bool m_topObject = false;
    std::string m_key;
    QString m_error;
};

// One cached result, valid while both size and modification time equal those of the file.
struct Parsed {
    qint64 size = -1;
    QDateTime modified;
    std::optional<Fields> fields; // none: skipped
};

// Each use of cache() must hold this lock, because listings can run on several pool threads. The
// static is built on first use, which C++ makes thread-safe.
QMutex &cacheLock() {
    static QMutex lock;
    return lock;
}
QHash<QString, Parsed> &cache() {
    static QHash<QString, Parsed> entries;
    return entries;
}
// Atomic because parseFile counts without holding the cache lock.
std::atomic<int> &parses() {
    static std::atomic<int> count{0};
    return count;
}

std::optional<Fields> parseFile(const QFileInfo &info) {
    // Counted before the file is opened, so a failed open counts too.
    parses().fetch_add(1);
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "RecycleBinListing - skipping unreadable file" << info.fileName() << ":"
                             << file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    Fields fields;
    FieldReader reader(fields);
    // Well-formed JSON is not enough: for `[]` the parse succeeds but topObject() is false, and
    // the file is skipped.
    const bool ok = Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader);
    if (!ok || !reader.topObject()) {
        qWarning().noquote() << "RecycleBinListing - skipping unreadable file" << info.fileName() << ":"
                             << (ok ? QStringLiteral("not an object") : reader.error());
        return std::nullopt;
    }
    return fields;
}

std::optional<qint64> timeOf(const RecycleBinEntry &entry) { return TimeText::toEpochMicros(entry.deletedAt); }

void sortNewestFirst(std::vector<std::pair<RecycleBinEntry, std::optional<qint64>>> &list) {
    // Entries without a time compare as equal to each other and go last; being stable, the sort
    // keeps ties in file name order. Times 5, none, 9 come out as 9, 5, none.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        if (a.second && b.second) return *a.second > *b.second;
        return a.second.has_value() && !b.second.has_value();
    });
}

} // namespace

RecycleBinListing::Lists RecycleBinListing::loadNow(const QString &folder) {
    Lists lists;
    QDir dir(folder);
    if (!dir.exists()) return lists;
    // Hidden files are asked for as well. The name order is what later decides between equal
    // deletion times.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    std::vector<std::pair<RecycleBinEntry, std::optional<qint64>>> conversations, roles;
    QSet<QString> seen;
    for (const QFileInfo &info : files) {
        // The comparison is case-sensitive, so a name ending in `.JSON` is passed over.
        if (!info.filePath().endsWith(QStringLiteral(".json"))) continue;
        const QString path = info.filePath();
        seen.insert(path);
        std::optional<Fields> fields;
        bool cached = false;
        {
            QMutexLocker lock(&cacheLock());
            const auto it = cache().constFind(path);
            if (it != cache().constEnd() && it->size == info.size() && it->modified == info.lastModified()) {
                // Copied while the lock is held: once it is released, another thread may change
                // the cache and make `it` invalid.
                fields = it->fields;
                cached = true;
            }
        }
        if (!cached) {
            // Parsing runs outside the lock so that a large file does not block other listings.
            // Two of them may parse the same file at once; the later insert then replaces the
            // earlier.
            fields = parseFile(info);
            QMutexLocker lock(&cacheLock());
            cache().insert(path, Parsed{info.size(), info.lastModified(), fields});
        }
        if (!fields) continue;
        const bool conversation = fields->type == QLatin1String("conversation");
        if (!conversation && fields->type != QLatin1String("role")) continue;
        RecycleBinEntry entry = conversation
                                    ? RecycleBinEntry{fields->title, fields->lastMessage, fields->deletedAt, path}
                                    : RecycleBinEntry{fields->name, fields->desp, fields->deletedAt, path};
        if (!fields->hasDeletedAt) entry.deletedAt = TimeText::fromDateTime(info.lastModified());
        auto &list = conversation ? conversations : roles;
        list.emplace_back(std::move(entry), std::nullopt);
        // The time is worked out once per entry, after the fallback above, so that the sort does
        // not parse text at each comparison.
        list.back().second = timeOf(list.back().first);
    }
    {
        // Files gone from the folder leave the cache.
        QMutexLocker lock(&cacheLock());
        // Limits the clearing to this folder, so entries of another one stay cached. The closing
        // slash keeps a folder `bin` from matching paths in `bin2`.
        const QString prefix = QDir(folder).absolutePath() + QLatin1Char('/');
        for (auto it = cache().begin(); it != cache().end();) {
            // erase() already answers the next position, so the iterator is advanced only when the
            // entry stays.
            if (it.key().startsWith(prefix) && !seen.contains(it.key())) it = cache().erase(it);
            else ++it;
        }
    }
    sortNewestFirst(conversations);
    sortNewestFirst(roles);
    for (auto &item : conversations) lists.conversations.push_back(std::move(item.first));
    for (auto &item : roles) lists.roles.push_back(std::move(item.first));
    return lists;
}

QCoro::Task<RecycleBinListing::Lists> RecycleBinListing::load() {
    // Fetched before the switch of threads and captured by value, so the pool thread does not use
    // the service.
    const QString folder = RecycleBinService::instance().folder();
    Lists lists = co_await QtConcurrent::run([folder] {
        try {
            return loadNow(folder);
        } catch (const std::exception &e) {
            qWarning().noquote() << "RecycleBinListing - listing failed:" << e.what();
            return Lists{};
        }
    });
    co_return lists;
}

int RecycleBinListing::parseCount() { return parses().load(); }
