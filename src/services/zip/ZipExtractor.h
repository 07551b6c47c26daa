#pragma once
// Extracts a ZIP archive into a folder, entry by entry in archive order, streaming each
// entry to its file. Nothing lands outside the folder: an entry whose name is empty,
// absolute, has a drive letter, a backslash, a NUL byte or a ".." segment, whose path
// resolves outside the folder, or that is a symbolic link, is skipped (logged), never
// written. Folder entries create folders inside; a caller's filter can leave out further
// entries (logged, never written), and so does a caller's bound on an entry's size (checked
// against the size the central directory declares, so such an entry is never inflated).
// Before anything is written, the declared sizes of the
// entries to write are checked against a cap on the number of entries and on the total
// uncompressed size, and against the free space of the target's disk and of every folder the
// caller copies the contents to afterwards (a zip bomb fails with TooLarge and writes
// nothing); inflating never goes past an entry's declared size.
// Synchronous: callers on the event loop run it through QtConcurrent.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class ZipExtractor {
public:
    struct Report {
        int filesWritten = 0;
        QStringList skipped; // entry names refused as unsafe
        QStringList left;    // entry names the caller's filter left out
        struct Oversized {
            QString relativePath;
            quint64 size = 0;  // as declared
            quint64 bound = 0; // the caller's bound it passes
        };
        std::vector<Oversized> oversized; // entries left out for their size, in archive order
    };

    struct Options {
        // Takes a file entry's safe relative path; false leaves the entry out (folder entries are
        // always made). None: every entry.
        std::function<bool(const QString &relativePath)> keep;
        // Takes a kept file entry's safe relative path; the largest size it may unpack to, none
        // for no bound of its own (the caps below still hold). An entry declaring more is left
        // out (Report::oversized) and not counted against the caps or the room.
        std::function<std::optional<quint64>(const QString &relativePath)> bound;
        // Folders the contents are copied into after the extraction: each one's disk must hold
        // them too (a disk shared with the target or another of them must hold them once each).
        QStringList alsoNeedRoom;
    };

    // The caps: 16 GB uncompressed in all, 500,000 entries.
    static constexpr quint64 kMaxTotalBytes = 16ULL * 1024 * 1024 * 1024;
    static constexpr qsizetype kMaxEntries = 500000;
    // Lowers the total cap (0 restores it), for tests.
    static void setTotalLimitForTests(quint64 bytes);
    // Replaces the free-space query of a folder's disk (bytes available; an empty function
    // restores QStorageInfo), for tests.
    static void setFreeSpaceForTests(std::function<qint64(const QString &folder)> query);

    // Fails with ZipError when the archive cannot be read or an entry cannot be decrypted
    // (no password, wrong password, changed data) or written; files written before the
    // failure stay. An entry that fails its checks leaves no file of its own.
    static Report extractToDirectory(const QString &archivePath, const QString &targetFolder,
                                     const std::optional<QString> &password, const Options &options = {});

    // The entry's path relative to the folder when the name is safe to write, else none.
    static std::optional<QString> safeRelativePath(const QByteArray &rawName, const QString &name);
};
