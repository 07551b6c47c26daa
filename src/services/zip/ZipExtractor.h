#pragma once
// Extracts a ZIP archive into a folder, entry by entry in archive order, streaming each
// entry to its file. Nothing lands outside the folder: an entry whose name is empty,
// absolute, has a drive letter, a backslash, a NUL byte or a ".." segment, whose path
// resolves outside the folder, or that is a symbolic link, is skipped (logged), never
// written. Folder entries create folders inside. Synchronous: callers on the event loop run
// it through QtConcurrent.
#include <QString>
#include <QStringList>
#include <optional>

class ZipExtractor {
public:
    struct Report {
        int filesWritten = 0;
        QStringList skipped; // entry names refused as unsafe
    };

    // Fails with ZipError when the archive cannot be read or an entry cannot be decrypted
    // (no password, wrong password, changed data) or written; files written before the
    // failure stay. An entry that fails its checks leaves no file of its own.
    static Report extractToDirectory(const QString &archivePath, const QString &targetFolder,
                                     const std::optional<QString> &password);

    // The entry's path relative to the folder when the name is safe to write, else none.
    static std::optional<QString> safeRelativePath(const QByteArray &rawName, const QString &name);
};
