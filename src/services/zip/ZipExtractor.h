#pragma once
// Extracts a ZIP archive into a folder, entry by entry in archive order, streaming each
// entry to its file. Nothing lands outside the folder: an entry whose name is empty,
// absolute, has a drive letter, a backslash, a NUL byte or a ".." segment, whose path
// resolves outside the folder, or that is a symbolic link, is skipped (logged), never
// written. Folder entries create folders inside. Before anything is written, the archive's
// declared sizes are checked against a cap on the number of entries and on the total
// uncompressed size, and against the free space of the target's disk (a zip bomb fails with
// TooLarge and writes nothing); inflating never goes past an entry's declared size.
// Synchronous: callers on the event loop run it through QtConcurrent.
#include <QString>
#include <QStringList>
#include <optional>

class ZipExtractor {
public:
    struct Report {
        int filesWritten = 0;
        QStringList skipped; // entry names refused as unsafe
    };

    // The caps: 16 GB uncompressed in all, 500,000 entries.
    static constexpr quint64 kMaxTotalBytes = 16ULL * 1024 * 1024 * 1024;
    static constexpr qsizetype kMaxEntries = 500000;
    // Lowers the total cap (0 restores it), for tests.
    static void setTotalLimitForTests(quint64 bytes);

    // Fails with ZipError when the archive cannot be read or an entry cannot be decrypted
    // (no password, wrong password, changed data) or written; files written before the
    // failure stay. An entry that fails its checks leaves no file of its own.
    static Report extractToDirectory(const QString &archivePath, const QString &targetFolder,
                                     const std::optional<QString> &password);

    // The entry's path relative to the folder when the name is safe to write, else none.
    static std::optional<QString> safeRelativePath(const QByteArray &rawName, const QString &name);
};
