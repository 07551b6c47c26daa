// The ZIP reader over any bytes held in memory: the central directory, then every entry read
// (up to 1 MB each) without a password and with one, the extraction name check, and the
// restore's decisions about a backup archive's entries: whether a store owns the entry, and
// for the archived database whether it can be read (the read-only open and its quick check,
// over the entry's bytes in a file). Only ZipError may come out of the reader.

#include "services/storage/BackupArchive.h"
#include "services/storage/BackupRestoreDatabase.h"
#include "services/zip/ZipError.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipReader.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

// The archived database's check over the bytes, as the restore and the preview run it.
void checkDatabase(const QByteArray &bytes) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kovra_chat.db"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(bytes);
    file.close();
    (void)BackupRestoreDatabase::damage(path);
}

void readEverything(const QByteArray &bytes, const QString &password) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        ZipReader reader(&buffer);
        reader.setPassword(password);
        for (const ZipEntry &entry : reader.entries()) {
            const std::optional<QString> relative = ZipExtractor::safeRelativePath(entry.rawName, entry.name);
            const bool owned = relative && BackupArchive::isBackupEntry(*relative);
            (void)entry.isDirectory();
            (void)entry.isSymlink();
            try {
                const QByteArray data = reader.readAll(entry, 1 << 20);
                if (quint64(data.size()) != entry.size) std::abort();
                if (owned && *relative == QLatin1String("database/kovra_chat.db") && password.isEmpty())
                    checkDatabase(data);
            } catch (const ZipError &) {
            }
        }
    } catch (const ZipError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    readEverything(bytes, QString());
    readEverything(bytes, QStringLiteral("pw"));
    return 0;
}
