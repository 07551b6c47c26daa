/*
 * Unpacks an archive into a folder in two passes: the first decides for each entry whether it will
 * be written, the second writes. checkSizes runs between them on the declared sizes, so an archive
 * that is too large is refused before any entry is written. Entries with unsafe names or links are
 * skipped and reported, while excessive totals and write errors throw. The vectors filled by the
 * first pass share the index of reader.entries(). The two overrides for tests are process-wide,
 * one held in an atomic and one behind a mutex.
 */
#include "services/zip/ZipExtractor.h"

#include "services/zip/ZipError.h"
#include "services/zip/ZipReader.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// The added slash keeps a sibling out: for /tmp/out, /tmp/out/a is inside and /tmp/output is not.
bool insideFolder(const QString &canonicalFolder, const QString &path) {
    return path == canonicalFolder || path.startsWith(canonicalFolder + QLatin1Char('/'));
}

// The nearest folder on the path that exists, resolved: inside the target unless a link
// on the way leads out.
QString existingAncestor(QString path) {
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    return QFileInfo(path).canonicalFilePath();
}

// Zero means no override, so kMaxTotalBytes applies.
std::atomic<quint64> g_totalLimitForTests{0};

std::mutex g_freeSpaceMutex;
std::function<qint64(const QString &)> g_freeSpaceForTests;

// Room kept free on the disk beside what the archive unpacks to.
constexpr quint64 kFreeMargin = 64ULL * 1024 * 1024;

// The nearest folder on the path that exists (not resolved).
QString nearestExisting(QString path) {
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    return path;
}

// Refuses an archive whose declared contents (the entries to write) exceed the caps or the
// free space of the disks they go to: the target's and those of the folders the caller
// copies them into; a disk that holds several of these folders holds the contents once each.
void checkSizes(const std::vector<ZipEntry> &entries, const std::vector<bool> &written, const QString &targetFolder,
                const QStringList &alsoNeedRoom) {
    if (qsizetype(entries.size()) > ZipExtractor::kMaxEntries)
        throw ZipError(
            ZipError::Code::TooLarge,
            QStringLiteral("the archive holds %1 entries, more than %2").arg(entries.size()).arg(ZipExtractor::kMaxEntries));
    const quint64 testLimit = g_totalLimitForTests.load();
    const quint64 limit = testLimit ? testLimit : ZipExtractor::kMaxTotalBytes;
    quint64 total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry &entry = entries[i];
        if (!written[i] || entry.isDirectory()) continue;
        // Subtracting instead of adding avoids overflow from huge declared sizes; the first
        // comparison keeps the subtraction from wrapping. With a limit of 100 and a total of 60, a
        // size of 40 passes (60 > 60 is false) and 41 is refused.
        if (entry.size > limit || total > limit - entry.size)
            throw ZipError(ZipError::Code::TooLarge,
                           QStringLiteral("the archive unpacks to more than %1 bytes").arg(limit));
        total += entry.size;
    }
    std::function<qint64(const QString &)> query;
    {
        // Copied under the lock and called outside it, so a slow query does not block the setter.
        const std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
        query = g_freeSpaceForTests;
    }
    struct Disk {
        QString key;
        QString folder; // the folder that reported the least room, for the message
        qint64 available = -1;
        quint64 uses = 0;
    };
    std::vector<Disk> disks;
    for (const QString &folder : QStringList{targetFolder} + alsoNeedRoom) {
        // The folder may not exist yet, so the disk is asked through the nearest one that does.
        const QStorageInfo info(nearestExisting(folder));
        // Device and mount root together identify the disk; where they are not known, the folder
        // counts as a disk of its own.
        const QString key = info.isValid() ? QString::fromUtf8(info.device()) + QLatin1Char('|') + info.rootPath()
                                           : folder;
        const qint64 available = query ? query(folder) : (info.isValid() ? info.bytesAvailable() : -1);
        auto disk = std::find_if(disks.begin(), disks.end(), [&](const Disk &d) { return d.key == key; });
        if (disk == disks.end()) disk = disks.insert(disks.end(), Disk{key, folder, available, 0});
        // Folders on one disk may report different room; the smallest known figure counts.
        if (available >= 0 && (disk->available < 0 || available < disk->available)) {
            disk->available = available;
            disk->folder = folder;
        }
        ++disk->uses;
    }
    for (const Disk &disk : disks) {
        // A disk whose free room is unknown (-1) does not block the extraction.
        if (disk.available < 0) continue;
        // With 100 MiB of contents and two folders on one disk, 2 * 100 + 64 = 264 MiB must be
        // free; contents of zero bytes still need the 64.
        const quint64 needed = total * disk.uses + kFreeMargin;
        if (needed > quint64(disk.available))
            throw ZipError(ZipError::Code::TooLarge, QStringLiteral("the archive unpacks to %1 bytes; the disk of %2 "
                                                                    "has %3 bytes free, %4 are needed")
                                                         .arg(total)
                                                         .arg(disk.folder)
                                                         .arg(disk.available)
                                                         .arg(needed));
    }
}

} // namespace

void ZipExtractor::setTotalLimitForTests(quint64 bytes) { g_totalLimitForTests = bytes; }

void ZipExtractor::setFreeSpaceForTests(std::function<qint64(const QString &folder)> query) {
    const std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
    g_freeSpaceForTests = std::move(query);
}

// Returns the cleaned relative path, or none where the name could leave the target or names
// nothing. "a//./b/" becomes "a/b"; "a/../b", "/a", "C:x" and "./" give none. A ".." is refused
// rather than resolved, and so is a backslash, which Windows reads as a separator.
std::optional<QString> ZipExtractor::safeRelativePath(const QByteArray &rawName, const QString &name) {
    if (rawName.contains('\0') || name.contains(QChar(0))) return std::nullopt;
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return std::nullopt;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(name).hasMatch()) return std::nullopt;
    QStringList parts;
    for (const QString &segment : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) return std::nullopt;
        if (segment != QLatin1String(".")) parts << segment;
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char('/'));
}

ZipExtractor::Report ZipExtractor::extractToDirectory(const QString &archivePath, const QString &targetFolder,
                                                      const std::optional<QString> &password, const Options &options) {
    ZipReader reader(archivePath);
    if (password) {
        reader.setPassword(*password);
        // Done before the target folder is made, so a failure here leaves no new folder behind.
        reader.prepareKeys();
    }
    if (!QDir().mkpath(targetFolder))
        throw ZipError(ZipError::Code::Io, QStringLiteral("cannot create %1").arg(targetFolder));
    Report report;
    auto skip = [&](const ZipEntry &entry, const char *why) {
        qWarning().noquote() << "ZipExtractor - skipped entry" << entry.name.left(200) << "(" << why << ")";
        report.skipped << entry.name;
    };
    // What each entry would be written as; none for an entry left out (decided once, so the
    // size check counts exactly the entries written).
    const std::vector<ZipEntry> &entries = reader.entries();
    std::vector<std::optional<QString>> relatives;
    std::vector<bool> written;
    relatives.reserve(entries.size());
    written.reserve(entries.size());
    // Marks entries over their bound, so the second pass can tell them from those that
    // options.keep left out.
    std::vector<bool> oversized(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry &entry = entries[i];
        std::optional<QString> relative = safeRelativePath(entry.rawName, entry.name);
        // The order matters: *relative is read only once the name is known to be usable. Folders
        // are kept without asking options.keep.
        bool kept = relative && !entry.isSymlink() && (entry.isDirectory() || !options.keep || options.keep(*relative));
        if (kept && !entry.isDirectory() && options.bound) {
            if (const std::optional<quint64> bound = options.bound(*relative); bound && entry.size > *bound) {
                report.oversized.push_back({*relative, entry.size, *bound});
                oversized[i] = true;
                kept = false;
            }
        }
        written.push_back(kept);
        relatives.push_back(std::move(relative));
    }
    checkSizes(entries, written, targetFolder, options.alsoNeedRoom);
    // Resolved only after mkpath, because canonicalFilePath is empty for a folder that does not
    // exist.
    const QString root = QFileInfo(targetFolder).canonicalFilePath();
    QSet<QString> madeFolders; // created (or found) inside the target, checked once
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry &entry = entries[i];
        const std::optional<QString> &relative = relatives[i];
        // The specific reasons are tested first: written is false for these entries too, so the
        // plain test of it has to come after them.
        if (!relative) {
            skip(entry, "unsafe name");
            continue;
        }
        if (entry.isSymlink()) {
            skip(entry, "symbolic link");
            continue;
        }
        if (oversized[i]) {
            qWarning().noquote() << "ZipExtractor - left out entry" << entry.name.left(200) << "(declares" << entry.size
                                 << "bytes, more than its bound)";
            continue;
        }
        if (!written[i]) {
            qWarning().noquote() << "ZipExtractor - left out entry" << entry.name.left(200)
                                 << "(not part of what is extracted)";
            report.left << entry.name;
            continue;
        }
        const QString path = root + QLatin1Char('/') + *relative;
        const QString folder = entry.isDirectory() ? path : QFileInfo(path).path();
        // The check must precede mkpath, which would create folders through a link. With root
        // /t/out and /t/out/a linking to /home, the folder a/b resolves to a place under /home and
        // the entry is skipped.
        if (!madeFolders.contains(folder)) {
            // A folder on the way that is a link (left by something else) must not lead outside.
            if (!insideFolder(root, existingAncestor(folder))) {
                skip(entry, "outside the target");
                continue;
            }
            if (!QDir().mkpath(folder))
                throw ZipError(ZipError::Code::Io, QStringLiteral("cannot create %1").arg(folder));
            madeFolders.insert(folder);
        }
        if (entry.isDirectory()) continue;
        // A working folder, not the user's data: no syncing per file. A file whose entry
        // fails its checks is removed again.
        if (QFileInfo(path).isSymLink()) QFile::remove(path);
        QFile out(path);
        // Truncating replaces a file already at this path, also one from an earlier entry of the
        // same name; filesWritten then counts both.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw ZipError(ZipError::Code::Io, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        try {
            // Chunks go to the file as read hands them over, so a failure midway leaves a partial
            // file for the catch to remove. A short write, as on a full disk, throws from the
            // callback into that same catch.
            reader.read(entry, [&](const char *data, qsizetype size) {
                if (out.write(data, size) != size)
                    throw ZipError(ZipError::Code::Io,
                                   QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
            });
            if (!out.flush())
                throw ZipError(ZipError::Code::Io, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        } catch (...) {
            // Closed first, since Windows normally refuses to delete an open file. The rethrow
            // ends the whole extraction; files finished before it stay in the target.
            out.close();
            QFile::remove(path);
            throw;
        }
        out.close();
        ++report.filesWritten;
    }
    return report;
}
