// Knowledge books: the text files of <documents>/vectorBook, their vector side files, the
// metadata under `knowledge_books_meta` and the selection under `selected_knowledge_books`.
// Every read-modify-write here is synchronous from read to write, so two calls cannot
// interleave and lose an update.
#include "services/storage/KnowledgeBookStore.h"

#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/VectorFileCache.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <stdexcept>

namespace {

const QString kMetaKey = QStringLiteral("knowledge_books_meta");
const QString kSelectedKey = QStringLiteral("selected_knowledge_books");
// Joins appended texts inside a book file; appendKnowledgeBookContent also looks for it at the end
// of the file so that it is not doubled.
const QString kSeparator = QStringLiteral("\n===[Kovra]===\n");
const QString kSideSuffix = QStringLiteral(".vector.json");
// Side files from this size on are parsed off the UI thread.
constexpr qint64 kThreadedParseBytes = 256 * 1024;

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString folder() { return KnowledgeBookStore::getVectorBookDirectory(); }

// The side suffix itself ends in ".json", so it has to be excluded by hand: "a.json" is a book,
// "a.txt.vector.json" is not. The match is case-sensitive, so "A.TXT" is not listed.
bool isBookFileName(const QString &name) {
    return (name.endsWith(QStringLiteral(".txt")) || name.endsWith(QStringLiteral(".md")) ||
            name.endsWith(QStringLiteral(".json"))) &&
           !name.endsWith(kSideSuffix);
}

// The path of a book; a name that is not one safe file name is refused.
QString bookPath(const QString &name) { return safeChildPath(folder(), name); }

// The path of a book about to be written: a name ending in ".vector.json" would overwrite
// another book's side file, so it is refused as well.
QString writableBookPath(const QString &name) {
    if (name.endsWith(kSideSuffix))
        throw SafePathError(
            L("知识库名称不能以 .vector.json 结尾: ", "A knowledge book name cannot end with .vector.json: ") + name);
    return bookPath(name);
}

// The suffix goes after the full name, extension included, so "a.txt" and "a.md" get separate side
// files.
QString sidePath(const QString &name) {
    bookPath(name); // the book name itself must be safe
    return safeChildPath(folder(), name + kSideSuffix);
}

// An absent file counts as success, which lets a delete be repeated or a name occur twice in one
// list; a file that is there but cannot be removed throws.
void removeIfPresent(const QString &path) {
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw std::runtime_error(("Cannot delete " + path).toStdString());
}

// One line without spaces. Invalid UTF-8 inside a string is replaced in the output instead of
// making dump() throw, so a stray byte cannot stop a whole book from being saved.
QByteArray compact(const Json &value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString readFailure(const QString &cause) {
    return L("读取向量化内容失败: ", "Failed to read vectorized content: ") + cause;
}

// A null chunks pointer marks failure; callers test that pointer and use error just for the
// message.
struct Parsed {
    std::shared_ptr<Json> chunks;
    QString error;
};

// Turns parser exceptions into a value, and refuses sound JSON that is not a list, such as
// {"a":1}, because the append code relies on a closing bracket.
Parsed parseChunks(const QByteArray &bytes) {
    Parsed out;
    try {
        auto chunks = std::make_shared<Json>(Json::parse(bytes.begin(), bytes.end()));
        if (!chunks->is_array()) out.error = QStringLiteral("the vector file does not hold a list");
        else out.chunks = std::move(chunks);
    } catch (const std::exception &e) {
        out.error = what(e);
    }
    return out;
}

// Called both inline and on a pool thread, so read errors come back in the result just like parse
// errors.
Parsed parseSideFile(const QString &path) {
    try {
        return parseChunks(StorageFiles::readAll(path));
    } catch (const std::exception &e) {
        return {nullptr, what(e)};
    }
}

// The stored map, or an empty one when it is absent or unreadable in any way.
Json readMeta(const Preferences &prefs) {
    const auto read = prefs.readString(kMetaKey);
    Json out = Json::object();
    if (read.wrongType) {
        qWarning().noquote() << "StorageService - knowledge_books_meta holds a value of another type";
        return out;
    }
    if (!read.value) return out;
    const auto parsed = parseJson(*read.value);
    if (!parsed || !parsed->is_object()) return out;
    for (const auto &item : parsed->items()) {
        // One entry that is not an object discards the whole map: {"a.txt":{},"b.txt":3} reads as
        // {}. Callers can therefore treat each value as an object without checking.
        if (!item.value().is_object()) return Json::object();
        out[item.key()] = item.value();
    }
    return out;
}

void writeMeta(Preferences &prefs, const Json &meta) { prefs.setString(kMetaKey, dumpJson(meta)); }

// Without a group the stored one is kept, while an empty text clears it. The entry is rebuilt from
// three fields, so other fields in the old one are not carried over. createdAt survives when it is
// a text; for a new book both times are the same.
void putMetaEntry(Preferences &prefs, const QString &name, const std::optional<QString> &group) {
    Json meta = readMeta(prefs);
    const std::string key = name.toStdString();
    const Json old = meta.contains(key) ? meta[key] : Json::object();
    const QString now = Clock::nowText();
    Json entry = Json::object();
    if (group) entry["group"] = group->toStdString();
    else entry["group"] = old.contains("group") && old["group"].is_string() ? old["group"] : Json("");
    entry["createdAt"] = old.contains("createdAt") && old["createdAt"].is_string() ? old["createdAt"]
                                                                                   : Json(now.toStdString());
    entry["updatedAt"] = now.toStdString();
    meta[key] = std::move(entry);
    writeMeta(prefs, meta);
}

void dropMetaEntry(Preferences &prefs, const QString &name) {
    Json meta = readMeta(prefs);
    // Skips the preference write when the book had no entry.
    if (meta.erase(name.toStdString()) > 0) writeMeta(prefs, meta);
}

QStringList listBooks() {
    const QString dir = folder();
    // Makes the first listing on a new data folder return an empty list. It may throw, which
    // currentSelection handles.
    StorageFiles::ensureFolder(dir);
    QStringList out;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (isBookFileName(info.fileName())) out << info.fileName();
    return out;
}

// The stored selection; none when absent, and an empty list (logged) when unreadable.
std::optional<QStringList> readSelection(const Preferences &prefs) {
    const auto read = prefs.readString(kSelectedKey);
    // A value of another type also arrives without a text, so wrongType has to be tested here to
    // tell "never saved" from "unreadable".
    if (!read.value && !read.wrongType) return std::nullopt;
    QString error;
    const auto parsed = read.value ? parseJson(*read.value, &error) : std::nullopt;
    QStringList out;
    if (parsed && parsed->is_array()) {
        for (const Json &item : *parsed) {
            if (!item.is_string()) {
                // A single bad element rejects the list: ["a.txt",5] is logged and gives an empty
                // selection, not ["a.txt"]. The error text set here is what blocks the normal
                // return after the loop.
                error = QStringLiteral("an element is not a text");
                break;
            }
            out << toQString(item.get<std::string>());
        }
        if (error.isEmpty()) return out;
    }
    qWarning().noquote() << "StorageService - unreadable selected_knowledge_books: " +
                                (error.isEmpty() ? QStringLiteral("not a list") : error);
    return QStringList();
}

void writeSelection(Preferences &prefs, const QStringList &names) {
    Json list = Json::array();
    for (const QString &n : names) list.push_back(n.toStdString());
    prefs.setString(kSelectedKey, dumpJson(list));
}

// The selection without books that no longer exist (the preference is rewritten then).
QStringList currentSelection(Preferences &prefs) {
    const auto stored = readSelection(prefs);
    // Nothing was ever saved, so the folder is not listed and no preference is written.
    if (!stored) return {};
    QStringList books;
    try {
        books = listBooks();
    } catch (const std::exception &e) {
        qWarning().noquote() << "StorageService.getSelectedKnowledgeBooks - cannot list the books: " + what(e);
        // With no listing there is no telling which books are gone, so the stored names are
        // returned as they are; pruning against an empty list would wipe the selection.
        return *stored;
    }
    QStringList kept;
    for (const QString &n : *stored)
        if (books.contains(n)) kept << n;
    // The filter only drops names, so equal sizes mean nothing changed and the write can be
    // skipped.
    if (kept.size() != stored->size()) writeSelection(prefs, kept);
    return kept;
}

// Runs after the files are deleted, so currentSelection normally prunes the names already. The
// filter here matters when the folder could not be listed and the stored names came back unpruned.
// Errors are logged, not thrown, because the deletion itself has already happened.
void removeFromSelection(Preferences &prefs, const QStringList &names) {
    try {
        const QStringList selected = currentSelection(prefs);
        if (selected.isEmpty()) return;
        QStringList kept;
        for (const QString &n : selected)
            if (!names.contains(n)) kept << n;
        if (kept.size() != selected.size()) writeSelection(prefs, kept);
    } catch (const std::exception &e) {
        qWarning().noquote() << "StorageService - cannot update the knowledge book selection: " + what(e);
    }
}

// The result of readBounded. The text stays empty when the file is over the limit or an error is
// set; bytes then counts what was read, not the size of the file.
struct BoundedRead {
    QString text;
    qint64 bytes = 0; // read
    bool whole = true;
    bool utf8 = true;
    QString error;
};

// One MiB per read, which also sets how often progress is reported.
constexpr qint64 kReadPiece = 1 << 20;

// Reads at most maxBytes + 1 bytes of the file in pieces, reporting the share read, and
// decodes them when they are the whole file. Runs on a worker.
void readBounded(QPromise<BoundedRead> &promise, const QString &path, qint64 maxBytes, qint64 expected) {
    BoundedRead out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString();
        promise.addResult(std::move(out));
        return;
    }
    promise.setProgressRange(0, 100);
    QByteArray bytes;
    // Only a hint: expected is the size seen before the worker started, and the file may have
    // changed since.
    bytes.reserve(qsizetype(std::min(expected, maxBytes) + 1));
    while (bytes.size() <= maxBytes) {
        // Asks for one byte beyond the limit to tell a full file from a cut one. With maxBytes 10,
        // a 10-byte file ends after 10 bytes and is whole; an 11-byte file reaches 11, which stops
        // the loop and marks it as not whole.
        const QByteArray piece = file.read(std::min(kReadPiece, maxBytes + 1 - bytes.size()));
        if (piece.isEmpty()) {
            // An empty piece means either the end of the file or a failed read, and only the error
            // state tells them apart; without this check a failure would pass for a complete,
            // shorter text.
            if (file.error() != QFileDevice::NoError) {
                out.error = QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString();
                promise.addResult(std::move(out));
                return;
            }
            break;
        }
        bytes += piece;
        // An expected size of zero would divide by zero, and a file that grew would go past 100.
        // One MiB read of four reports 25.
        if (expected > 0) promise.setProgressValue(int(std::min<qint64>(100, bytes.size() * 100 / expected)));
    }
    out.bytes = bytes.size();
    out.whole = bytes.size() <= maxBytes;
    if (out.whole) {
        // Checked on the raw bytes, since fromUtf8 replaces invalid sequences silently and the
        // decoded text no longer shows them.
        out.utf8 = QByteArrayView(bytes).isValidUtf8();
        out.text = QString::fromUtf8(bytes);
    }
    promise.addResult(std::move(out));
}

// Side files being written on the pool, by path (event loop only). Every operation on a side
// file waits for its path's write first: nothing reads a file about to be replaced, and an
// earlier write never lands over a later change.
QHash<QString, QFuture<QString>> &pendingWrites() {
    // Each future yields the error text of its write, empty on success.
    static QHash<QString, QFuture<QString>> writes;
    return writes;
}

// Until none of the paths is being written. An entry goes before its future ends, so each
// pass waits for a write that is still running.
QCoro::Task<> writesSettled(QStringList paths) {
    for (;;) {
        // The search starts over on each pass, because a write to a path already checked may have
        // begun while this coroutine was suspended. Two savers waiting for one path are kept apart
        // the same way: the later one finds the earlier one's new entry.
        const auto it = std::find_if(paths.cbegin(), paths.cend(),
                                     [](const QString &path) { return pendingWrites().contains(path); });
        if (it == paths.cend()) co_return;
        // Copied out of the hash, since the entry is removed while this coroutine waits and the
        // iterator must not be used after that.
        QFuture<QString> pending = pendingWrites().value(*it);
        // The error text is dropped here; it is reported by the saveVectorizedContent call that
        // started the write.
        co_await pending;
    }
}

// What the pool hands back to the event loop. The stamp is empty after a failed write, and the
// records are then not cached.
struct Written {
    QString error;
    std::optional<VectorFileCache::Stamp> stamp;
    std::shared_ptr<Json> records; // handed back for the cache, unchanged
};

// Dumps and writes the records; runs on the pool (a large book's records take a while) and
// only reads them.
Written writeSideFile(const QString &path, std::shared_ptr<Json> records) {
    Written out;
    out.records = std::move(records);
    // An exception leaving this function would skip the addResult and finish calls that follow it
    // in saveVectorizedContent, so failures travel as text.
    try {
        StorageFiles::writeAtomically(path, compact(*out.records));
        out.stamp = VectorFileCache::stampOf(path);
    } catch (const std::exception &e) {
        out.error = what(e);
    }
    return out;
}

// The synchronous write, used by append when there is no side file yet. The cache entry goes
// first, so a failed write leaves none behind, and the new one is stored under the stamp taken
// after the write.
void writeChunks(const QString &path, std::shared_ptr<Json> chunks) {
    StorageFiles::ensureFolder(QFileInfo(path).absolutePath());
    auto &cache = VectorFileCache::instance();
    cache.forget(path);
    StorageFiles::writeAtomically(path, compact(*chunks));
    if (const auto stamp = VectorFileCache::stampOf(path)) cache.store(path, *stamp, std::move(chunks));
}

} // namespace

KnowledgeBookStore::KnowledgeBookStore(Preferences &preferences) : m_prefs(preferences) {}

QString KnowledgeBookStore::getVectorBookDirectory() {
    return QDir::cleanPath(DataRoot::documentsRoot() + QStringLiteral("/vectorBook"));
}

QCoro::Task<QStringList> KnowledgeBookStore::getKnowledgeBooks() { co_return listBooks(); }

// The files decide what is listed: a book without metadata still appears, with defaults, and
// metadata without a file is ignored but not removed.
QCoro::Task<std::vector<Json>> KnowledgeBookStore::getKnowledgeBooksWithMeta() {
    const QStringList books = listBooks();
    const Json meta = readMeta(m_prefs);
    std::vector<Json> out;
    out.reserve(size_t(books.size()));
    for (const QString &name : books) {
        const std::string key = name.toStdString();
        const Json entry = meta.contains(key) ? meta[key] : Json::object();
        // A missing or mistyped field gets the fallback for this result only. Nothing is saved
        // back, so a book without a stored createdAt shows the current time on each call.
        const auto textOr = [&](const char *field, const QString &fallback) -> Json {
            const auto it = entry.find(field);
            return it != entry.end() && it->is_string() ? *it : Json(fallback.toStdString());
        };
        Json item = Json::object();
        item["fileName"] = key;
        item["group"] = textOr("group", QString());
        item["createdAt"] = textOr("createdAt", Clock::nowText());
        item["updatedAt"] = textOr("updatedAt", Clock::nowText());
        out.push_back(std::move(item));
    }
    co_return out;
}

// An existing file keeps its content. The group passed is an empty text, not none, so the entry's
// group becomes "" even if the book had one.
QCoro::Task<> KnowledgeBookStore::createEmptyKnowledgeBook(QString name) {
    const QString path = writableBookPath(name);
    StorageFiles::ensureFolder(folder());
    if (!QFileInfo::exists(path)) StorageFiles::writeAtomically(path, QByteArray());
    putMetaEntry(m_prefs, name, QString());
    co_return;
}

QCoro::Task<> KnowledgeBookStore::addKnowledgeBook(QString sourcePath, std::optional<QString> group) {
    const QString name = QFileInfo(sourcePath).fileName();
    const QString path = writableBookPath(name);
    StorageFiles::ensureFolder(folder());
    // A source that already lies in the book folder would be copied onto itself, so only its
    // metadata entry is written.
    if (QFileInfo(sourcePath).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
        StorageFiles::copyAtomically(sourcePath, path);
    putMetaEntry(m_prefs, name, group.value_or(QString()));
    co_return;
}

// A missing book reads as an empty text, the same as an empty file; only a bad name or a failed
// read throws.
QCoro::Task<QString> KnowledgeBookStore::readKnowledgeBookContent(QString name) {
    const QString path = bookPath(name);
    if (!QFileInfo(path).isFile()) co_return QString();
    co_return QString::fromUtf8(StorageFiles::readAll(path));
}

// Compares the file size with the limit first, then reads on a worker that applies the limit
// again, because the file may grow in between. A missing book gives the default result, and a
// failed read is rethrown here as an exception.
QCoro::Task<KnowledgeBookStore::BoundedText>
KnowledgeBookStore::readKnowledgeBookText(QString name, qint64 maxBytes, std::function<void(int)> progress) {
    const QString path = bookPath(name);
    const QFileInfo info(path);
    BoundedText out;
    if (!info.isFile()) co_return out;
    out.bytes = info.size();
    // Too large already by its size: answered without opening the file, with the full size in
    // bytes so that the caller can name it.
    if (out.bytes > maxBytes) {
        out.whole = false;
        co_return out;
    }
    // The future is made outside the awaited expression (temporaries there are not safe across
    // the suspension with this compiler).
    QFuture<BoundedRead> reading = QtConcurrent::run(readBounded, path, maxBytes, out.bytes);
    QFutureWatcher<BoundedRead> watcher;
    // Connected before setFuture so that no early progress is missed. The watcher lives in the
    // coroutine frame, so it is still there while the read is awaited.
    if (progress) QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, progress);
    watcher.setFuture(reading);
    BoundedRead read = co_await reading;
    if (!read.error.isEmpty()) throw std::runtime_error(read.error.toStdString());
    out.whole = read.whole;
    out.utf8 = read.utf8;
    // The worker stops one byte past the limit, so for a cut read the size is asked for again:
    // with a limit of 10 and a file that grew from 8 to 30 bytes, it read 11 and 30 is reported.
    // The maximum covers a file that shrank meanwhile.
    out.bytes = read.whole ? read.bytes : std::max(QFileInfo(path).size(), read.bytes);
    out.text = std::move(read.text);
    co_return out;
}

QCoro::Task<> KnowledgeBookStore::updateKnowledgeBookContent(QString name, QString content) {
    const QString path = writableBookPath(name);
    StorageFiles::ensureFolder(folder());
    StorageFiles::writeAtomically(path, content.toUtf8());
    // None keeps the group of the book and renews updatedAt.
    putMetaEntry(m_prefs, name, std::nullopt);
    co_return;
}

// Reads the whole book, joins and rewrites it without a suspension, so two appends cannot
// overwrite each other's text. A missing file counts as empty.
QCoro::Task<> KnowledgeBookStore::appendKnowledgeBookContent(QString name, QStringList texts) {
    const QString path = writableBookPath(name);
    StorageFiles::ensureFolder(folder());
    const QString existing = QFileInfo(path).isFile() ? QString::fromUtf8(StorageFiles::readAll(path)) : QString();
    const QString joined = texts.join(kSeparator);
    QString result;
    // The separator goes between texts, not before the first: "A" plus [B, C] becomes A,
    // separator, B, separator, C, while an empty book starts directly with B. A file already
    // ending in the separator gets no second one.
    if (existing.isEmpty()) result = joined;
    else if (existing.endsWith(kSeparator)) result = existing + joined;
    else result = existing + kSeparator + joined;
    StorageFiles::writeAtomically(path, result.toUtf8());
    co_return;
}

// Zero stands for a missing book as well as an empty one.
QCoro::Task<qint64> KnowledgeBookStore::getFileSize(QString name) {
    const QFileInfo info(bookPath(name));
    co_return info.isFile() ? info.size() : 0;
}

QCoro::Task<> KnowledgeBookStore::deleteKnowledgeBook(QString name, bool keepVectorFile) {
    const QString path = bookPath(name);
    // Both paths are worked out before the wait and the first removal, so a refused name throws
    // with nothing deleted.
    const QString side = sidePath(name);
    co_await writesSettled({side});
    removeIfPresent(path);
    // When the vector file is kept, its cache entry stays valid too, so neither is touched.
    if (!keepVectorFile) {
        VectorFileCache::instance().forget(side);
        removeIfPresent(side);
    }
    // Metadata and selection come after the files: if a removal throws, the book is still there
    // with its group and times.
    dropMetaEntry(m_prefs, name);
    removeFromSelection(m_prefs, {name});
    co_return;
}

QCoro::Task<> KnowledgeBookStore::deleteKnowledgeBooks(QStringList names) {
    QStringList paths, sides;
    for (const QString &name : names) { // every name is checked before anything is deleted
        paths << bookPath(name);
        sides << sidePath(name);
    }
    co_await writesSettled(sides);
    // A removal that throws ends the loop with the earlier books already gone and the selection
    // not yet updated; currentSelection drops those names the next time it is read.
    for (qsizetype i = 0; i < names.size(); ++i) {
        removeIfPresent(paths[i]);
        VectorFileCache::instance().forget(sides[i]);
        removeIfPresent(sides[i]);
        dropMetaEntry(m_prefs, names[i]);
    }
    removeFromSelection(m_prefs, names);
    co_return;
}

// None keeps the stored group and just renews updatedAt. An entry is created when there is none,
// without looking for the file.
QCoro::Task<> KnowledgeBookStore::updateKnowledgeBookMeta(QString name, std::optional<QString> group) {
    putMetaEntry(m_prefs, name, group);
    co_return;
}

QCoro::Task<Json> KnowledgeBookStore::getKnowledgeBooksMeta() { co_return readMeta(m_prefs); }

// Replaces the whole map, so entries missing from the argument are lost. A value that is not an
// object would make readMeta return an empty map later.
QCoro::Task<> KnowledgeBookStore::saveKnowledgeBooksMeta(Json meta) {
    writeMeta(m_prefs, meta);
    co_return;
}

QCoro::Task<> KnowledgeBookStore::deleteKnowledgeBookMeta(QString name) {
    dropMetaEntry(m_prefs, name);
    co_return;
}

// --- vector side files ---

QCoro::Task<bool> KnowledgeBookStore::isVectorized(QString name) { co_return QFileInfo(sidePath(name)).isFile(); }

QCoro::Task<> KnowledgeBookStore::saveVectorizedContent(QString name, Json chunks) {
    if (!chunks.is_array()) throw std::invalid_argument("saveVectorizedContent: the chunk records must be a list");
    const QString path = sidePath(name);
    // From here to the insert into pendingWrites nothing suspends, so no other coroutine can claim
    // the path in between.
    co_await writesSettled({path});
    StorageFiles::ensureFolder(QFileInfo(path).absolutePath());
    // If the write fails, the cache has no entry and the next read parses whatever the file holds.
    VectorFileCache::instance().forget(path);
    // The continuation is attached before the write starts, so it always runs later, on the
    // event loop: the entry goes and the cache takes what the file now holds (by the stamp
    // taken right after the write) before anyone waiting for the path goes on.
    auto promise = std::make_shared<QPromise<Written>>();
    QFuture<QString> done = promise->future().then(QCoreApplication::instance(), [path](Written written) {
        pendingWrites().remove(path);
        if (written.error.isEmpty() && written.stamp)
            VectorFileCache::instance().store(path, *written.stamp, std::move(written.records));
        return written.error;
    });
    pendingWrites().insert(path, done);
    promise->start();
    // Awaited through `done`.
    const QFuture<void> writing = QtConcurrent::run(
        [promise, path, records = std::make_shared<Json>(std::move(chunks))]() mutable {
            // The records come back inside the result, so the cache can take them without parsing
            // the file again. The result has to be added before finish(), which ends the future.
            promise->addResult(writeSideFile(path, std::move(records)));
            promise->finish();
        });
    const QString error = co_await done;
    // By now the path's entry is gone, so a failed write does not block later operations on the
    // same file.
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
}

// Adds records by cutting the closing bracket off the stored text and writing the new ones after
// it. The parsed list is extended in step, so the cache matches the file without another parse.
QCoro::Task<> KnowledgeBookStore::appendVectorizedContent(QString name, Json chunks) {
    if (!chunks.is_array()) throw std::invalid_argument("appendVectorizedContent: the chunk records must be a list");
    const QString path = sidePath(name);
    co_await writesSettled({path});
    // Nothing suspends from here to the end, so this write needs no entry in pendingWrites.
    const auto stamp = VectorFileCache::stampOf(path);
    if (!stamp) {
        writeChunks(path, std::make_shared<Json>(std::move(chunks)));
        co_return;
    }
    // The records already on disk are appended to as text, so every stored number keeps its
    // exact form; the parse only proves the file sound (or comes from the cache).
    auto &cache = VectorFileCache::instance();
    std::shared_ptr<Json> current = cache.take(path, *stamp);
    QByteArray bytes;
    try {
        bytes = StorageFiles::readAll(path);
    } catch (const std::exception &e) {
        throw std::runtime_error(readFailure(what(e)).toStdString());
    }
    if (!current) {
        Parsed parsed = parseChunks(bytes);
        if (!parsed.chunks) throw std::runtime_error(readFailure(parsed.error).toStdString());
        current = std::move(parsed.chunks);
    } else if (current.use_count() > 1) {
        // readVectorizedContent hands out shared pointers, and the push_back below would change a
        // list that a caller may be going through.
        current = std::make_shared<Json>(*current); // a reader still holds the old records
    }
    // Tested after the parse, so a broken file is reported even when there is nothing to add. The
    // file stays untouched and the records return to the cache under the same stamp.
    if (chunks.empty()) {
        cache.store(path, *stamp, std::move(current));
        co_return;
    }
    auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    // Finds the closing bracket and the last character before it, skipping white space. For
    // "[1,2]" and a line break, close is 4 and before is 3, so the text kept is "[1,2". For "[ ]"
    // they are 2 and 0.
    qsizetype close = bytes.size() - 1;
    while (close >= 0 && isSpace(bytes[close])) --close;
    qsizetype before = close - 1;
    while (before >= 0 && isSpace(bytes[before])) --before;
    if (close < 0 || bytes[close] != ']' || before < 0)
        throw std::runtime_error(readFailure(QStringLiteral("the vector file does not end a list")).toStdString());
    QByteArray out = bytes.left(close);
    // An opening bracket right before the closing one means an empty list, so the first new record
    // takes no comma.
    bool first = bytes[before] == '[';
    for (const Json &record : chunks) {
        if (!first) out += ',';
        first = false;
        out += compact(record);
    }
    out += ']';
    StorageFiles::writeAtomically(path, out);
    // Moved only now, because the loop above still had to dump the records and a failed write must
    // not reach the cached list.
    for (Json &record : chunks) current->push_back(std::move(record));
    if (const auto now = VectorFileCache::stampOf(path)) cache.store(path, *now, std::move(current));
    co_return;
}

// Answers from the cache when the stamp of the file still matches, otherwise parses the file. All
// callers may share one list, and each failure raised here carries the same readable prefix.
QCoro::Task<VectorChunks> KnowledgeBookStore::readVectorizedContent(QString name) {
    QString path;
    try {
        path = sidePath(name);
    } catch (const std::exception &e) {
        throw std::runtime_error(readFailure(what(e)).toStdString());
    }
    co_await writesSettled({path});
    const std::optional<VectorFileCache::Stamp> stamp = VectorFileCache::stampOf(path);
    if (!stamp) throw std::runtime_error(readFailure(L("向量化文件不存在", "Vector file not found")).toStdString());
    if (auto hit = VectorFileCache::instance().lookup(path, *stamp)) co_return hit;

    Parsed parsed;
    // At 262144 bytes the parse moves to the pool; one byte less is parsed in place. Reads are not
    // entered in pendingWrites, so a write may begin during the pooled parse, which is why the
    // stamp is compared again afterwards.
    if (stamp->size >= kThreadedParseBytes) parsed = co_await QtConcurrent::run(parseSideFile, path);
    else parsed = parseSideFile(path);
    if (!parsed.chunks) throw std::runtime_error(readFailure(parsed.error).toStdString());
    // Kept only when the file did not change while it was read.
    if (VectorFileCache::stampOf(path) == stamp) VectorFileCache::instance().store(path, *stamp, parsed.chunks);
    VectorChunks out = std::move(parsed.chunks);
    co_return out;
}

QCoro::Task<> KnowledgeBookStore::deleteVectorizedContent(QString name) {
    const QString path = sidePath(name);
    co_await writesSettled({path});
    VectorFileCache::instance().forget(path);
    removeIfPresent(path);
    co_return;
}

// Copies first and removes the old file last, so a failed copy leaves the vectors under the old
// name. The cache is not carried over; the next read parses the new file.
QCoro::Task<> KnowledgeBookStore::renameVectorizedFile(QString oldName, QString newName) {
    const QString from = sidePath(oldName);
    const QString to = sidePath(newName);
    co_await writesSettled({from, to});
    // With equal names the removal below would delete the only copy. A book without vectors has
    // nothing to move, which is not an error.
    if (!QFileInfo(from).isFile() || from == to) co_return;
    auto &cache = VectorFileCache::instance();
    cache.forget(to);
    StorageFiles::copyAtomically(from, to);
    cache.forget(from);
    removeIfPresent(from);
    co_return;
}

// --- selection ---

QCoro::Task<QStringList> KnowledgeBookStore::getSelectedKnowledgeBooks() { co_return currentSelection(m_prefs); }

// Names are stored without checking that the books exist; currentSelection prunes missing ones on
// the next read.
QCoro::Task<> KnowledgeBookStore::saveSelectedKnowledgeBooks(QStringList names) {
    writeSelection(m_prefs, names);
    co_return;
}

// Works on the pruned selection and returns the new one. Toggling "a" in [a, b] gives [b], and
// toggling it again gives [b, a], since a name is added at the end.
QCoro::Task<QStringList> KnowledgeBookStore::toggleKnowledgeBookSelection(QString name) {
    QStringList selected = currentSelection(m_prefs);
    if (const qsizetype at = selected.indexOf(name); at >= 0) selected.removeAt(at);
    else selected << name;
    writeSelection(m_prefs, selected);
    co_return selected;
}
