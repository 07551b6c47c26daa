// The ZIP reader over any bytes held in memory: the central directory, then every entry read
// (up to 1 MB each) without a password and with one, and the extraction name check. Only
// ZipError may come out of the reader.

#include "services/zip/ZipError.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipReader.h"

#include <QBuffer>
#include <cstdint>
#include <cstdlib>

namespace {

void readEverything(const QByteArray &bytes, const QString &password) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        ZipReader reader(&buffer);
        reader.setPassword(password);
        for (const ZipEntry &entry : reader.entries()) {
            ZipExtractor::safeRelativePath(entry.rawName, entry.name);
            (void)entry.isDirectory();
            (void)entry.isSymlink();
            try {
                const QByteArray data = reader.readAll(entry, 1 << 20);
                if (quint64(data.size()) != entry.size) std::abort();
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
