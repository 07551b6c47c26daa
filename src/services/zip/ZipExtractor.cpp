#include "services/zip/ZipExtractor.h"

#include "services/zip/ZipError.h"
#include "services/zip/ZipReader.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <atomic>

namespace {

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

std::atomic<quint64> g_totalLimitForTests{0};

// Room kept free on the disk beside what the archive unpacks to.
constexpr quint64 kFreeMargin = 64ULL * 1024 * 1024;

// Refuses an archive whose declared contents exceed the caps or the target disk's free space.
void checkSizes(const std::vector<ZipEntry> &entries, const QString &targetFolder) {
    if (qsizetype(entries.size()) > ZipExtractor::kMaxEntries)
        throw ZipError(
            ZipError::Code::TooLarge,
            QStringLiteral("the archive holds %1 entries, more than %2").arg(entries.size()).arg(ZipExtractor::kMaxEntries));
    const quint64 testLimit = g_totalLimitForTests.load();
    const quint64 limit = testLimit ? testLimit : ZipExtractor::kMaxTotalBytes;
    quint64 total = 0;
    for (const ZipEntry &entry : entries) {
        if (entry.isDirectory()) continue;
        if (entry.size > limit || total > limit - entry.size)
            throw ZipError(ZipError::Code::TooLarge,
                           QStringLiteral("the archive unpacks to more than %1 bytes").arg(limit));
        total += entry.size;
    }
    const QStorageInfo disk(targetFolder);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && total + kFreeMargin > quint64(disk.bytesAvailable()))
        throw ZipError(
            ZipError::Code::TooLarge,
            QStringLiteral("the archive unpacks to %1 bytes; the disk has %2 free").arg(total).arg(disk.bytesAvailable()));
}

} // namespace

void ZipExtractor::setTotalLimitForTests(quint64 bytes) { g_totalLimitForTests = bytes; }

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
                                                      const std::optional<QString> &password) {
    ZipReader reader(archivePath);
    if (password) {
        reader.setPassword(*password);
        reader.prepareKeys();
    }
    if (!QDir().mkpath(targetFolder))
        throw ZipError(ZipError::Code::Io, QStringLiteral("cannot create %1").arg(targetFolder));
    checkSizes(reader.entries(), targetFolder);
    const QString root = QFileInfo(targetFolder).canonicalFilePath();
    Report report;
    QSet<QString> madeFolders; // created (or found) inside the target, checked once
    auto skip = [&](const ZipEntry &entry, const char *why) {
        qWarning().noquote() << "ZipExtractor - skipped entry" << entry.name.left(200) << "(" << why << ")";
        report.skipped << entry.name;
    };
    for (const ZipEntry &entry : reader.entries()) {
        const auto relative = safeRelativePath(entry.rawName, entry.name);
        if (!relative) {
            skip(entry, "unsafe name");
            continue;
        }
        if (entry.isSymlink()) {
            skip(entry, "symbolic link");
            continue;
        }
        const QString path = root + QLatin1Char('/') + *relative;
        const QString folder = entry.isDirectory() ? path : QFileInfo(path).path();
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
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw ZipError(ZipError::Code::Io, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        try {
            reader.read(entry, [&](const char *data, qsizetype size) {
                if (out.write(data, size) != size)
                    throw ZipError(ZipError::Code::Io,
                                   QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
            });
            if (!out.flush())
                throw ZipError(ZipError::Code::Io, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        } catch (...) {
            out.close();
            QFile::remove(path);
            throw;
        }
        out.close();
        ++report.filesWritten;
    }
    return report;
}
