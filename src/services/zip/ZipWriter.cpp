/*
 * Streams each source through deflate and, with a password, AES into the archive file, and ends
 * with the directory that readers start from. CRC and sizes are known only once the data is
 * written, so an entry begins with a provisional local header that is patched afterwards by
 * seeking back. What the directory needs is collected in m_entries until finish() writes it.
 * finish() has to come last and succeed, or the destructor deletes the file. Keys can be prepared
 * ahead for the entries to come, which use them up in order.
 */
#include "services/zip/ZipWriter.h"

#include "services/zip/ZipAes.h"
#include "services/zip/ZipError.h"
#include "services/zip/ZipFormat.h"

#include <QtConcurrent/QtConcurrentMap>
#include <cstring>
#include <tuple>
#include <zlib.h>

using namespace ZipFormat;

namespace {

constexpr qsizetype kChunk = 256 * 1024;
// One step above zlib's default: about 1 % smaller archives of chat text for twice the
// deflate time, which keeps them within a few per cent of 7-Zip's at its normal level.
constexpr int kDeflateLevel = 7;
constexpr int kMemLevel = 9;
constexpr quint16 kMadeBy = (3 << 8) | 63; // Unix, ZIP format version 6.3 (APPNOTE)
// The upper 16 bits carry the Unix mode, here a regular file with permissions 644; ZipReader tests
// the same bits to tell folders and links.
constexpr quint32 kUnixFileMode = 0100644u << 16;

// One value for the whole process, so a changed threshold applies to each writer until it is set
// back with 0.
quint64 &zip64Threshold() {
    static quint64 threshold = kMax32;
    return threshold;
}

// Equal counts as too large, because 0xFFFFFFFF in a 32-bit field is itself the ZIP64 escape and
// cannot stand for a size.
bool tooLarge(quint64 v) { return v >= zip64Threshold(); }

// Room an entry's compressed form may need beyond its size (deflate's worst case plus the
// AES framing), so that a local header without ZIP64 sizes never has to grow later.
quint64 withHeadroom(quint64 size) { return size + size / 1000 + 65536; }

} // namespace

void ZipWriter::setZip64ThresholdForTests(quint64 threshold) { zip64Threshold() = threshold ? threshold : kMax32; }

ZipWriter::ZipWriter(const QString &path, const QString &password, const QDateTime &modified)
    : m_path(path), m_file(path), m_time(dosTime(modified)), m_date(dosDate(modified)) {
    if (!password.isEmpty()) m_password = ZipAes::writerPasswordBytes(password);
    // An existing file at the path is emptied here. If opening fails, the constructor throws and
    // the destructor does not run, so nothing is removed.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) failIo(QStringLiteral("cannot create"));
    m_in.resize(kChunk);
    m_out.resize(kChunk);
}

ZipWriter::~ZipWriter() {
    if (m_finished) return;
    // Closed first, since Windows does not delete a file that is still open.
    m_file.close();
    QFile::remove(m_path);
}

void ZipWriter::failIo(const QString &what) const {
    throw ZipError(ZipError::Code::Io, QStringLiteral("%1 %2: %3").arg(what, m_path, m_file.errorString()));
}

void ZipWriter::write(const char *data, qsizetype size) {
    if (size > 0 && m_file.write(data, size) != size) failIo(QStringLiteral("cannot write"));
}

// Makes 11 bytes, 4 of field head and 7 of data. The same field goes into the local header and the
// directory, and ZipReader takes it from the directory.
QByteArray ZipWriter::aesExtra() const {
    QByteArray extra;
    put16(extra, kAesExtra);
    put16(extra, 7);
    put16(extra, 1); // AE-1: the CRC is stored and checked
    extra.append("AE", 2);
    extra.append(char(3)); // AES-256
    put16(extra, kMethodDeflate);
    return extra;
}

void ZipWriter::addFile(const QString &name, const QString &sourcePath) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        throw ZipError(ZipError::Code::Io, QStringLiteral("cannot read %1: %2").arg(sourcePath, source.errorString()));
    // The size is only an estimate for choosing the header form; reading goes on until the source
    // returns 0 bytes.
    addEntry(
        name,
        [&](char *data, qint64 max) {
            const qint64 n = source.read(data, max);
            if (n < 0)
                throw ZipError(ZipError::Code::Io,
                               QStringLiteral("cannot read %1: %2").arg(sourcePath, source.errorString()));
            return n;
        },
        quint64(source.size()));
}

void ZipWriter::addData(const QString &name, const QByteArray &data) {
    qint64 at = 0;
    addEntry(
        name,
        [&](char *out, qint64 max) {
            // Becomes 0 once at has reached the end, which is how addEntry learns that the data is
            // over.
            const qint64 n = std::min<qint64>(max, data.size() - at);
            memcpy(out, data.constData() + at, size_t(n));
            at += n;
            return n;
        },
        quint64(data.size()));
}

void ZipWriter::addEntry(const QString &name, const ReadFn &read, quint64 expectedSize) {
    if (m_finished) throw ZipError(ZipError::Code::Io, QStringLiteral("the archive is already finished"));
    Entry entry;
    entry.name = name.toUtf8();
    // The headers store the length of the name in 16 bits, counted in UTF-8 bytes and not in
    // characters.
    if (entry.name.size() > kMax16) throw ZipError(ZipError::Code::Io, QStringLiteral("entry name too long"));
    entry.offset = quint64(m_file.pos());
    const bool encrypted = !m_password.isEmpty();
    // Decided before the data is seen, as the header cannot grow later. For 4,292,000,000 bytes
    // the sum is 4,296,357,536, above the limit of 4,294,967,295, so ZIP64 room is reserved
    // although the size itself would fit.
    const bool zip64Sizes = tooLarge(withHeadroom(expectedSize));

    QByteArray extra;
    if (zip64Sizes) {
        // Two zeros hold the place of the sizes. This field has to stay the first one, because the
        // patch below finds it right behind the name.
        put16(extra, kZip64Extra);
        put16(extra, 16);
        put64(extra, 0);
        put64(extra, 0);
    }
    if (encrypted) extra += aesExtra();

    QByteArray header;
    put32(header, kLocalHeader);
    // The version a reader must support: 5.1 for AES, 4.5 for ZIP64, 2.0 for deflate.
    put16(header, encrypted ? 51 : zip64Sizes ? 45 : 20);
    put16(header, quint16(kFlagUtf8 | (encrypted ? kFlagEncrypted : 0)));
    put16(header, encrypted ? kMethodAes : kMethodDeflate);
    put16(header, m_time);
    put16(header, m_date);
    put32(header, 0); // CRC, patched below
    put32(header, zip64Sizes ? kMax32 : 0);
    put32(header, zip64Sizes ? kMax32 : 0);
    put16(header, quint16(entry.name.size()));
    put16(header, quint16(extra.size()));
    header += entry.name;
    header += extra;
    write(header);

    std::unique_ptr<ZipAes::Stream> aes;
    quint64 written = 0;
    if (encrypted) {
        QByteArray salt, derived;
        if (!m_prepared.empty()) {
            // A prepared pair is removed as it is used, so no two entries share it; the same salt
            // and password would give both the same key stream.
            std::tie(salt, derived) = std::move(m_prepared.front());
            m_prepared.pop_front();
        } else {
            salt = ZipAes::randomSalt();
            derived = ZipAes::deriveKeys(m_password, salt);
        }
        aes = std::make_unique<ZipAes::Stream>(derived);
        write(salt);
        // The 2 verifier bytes follow the 64 bytes of key material and let a reader reject most
        // wrong passwords at once.
        write(derived.constData() + 64, ZipAes::kVerifierBytes);
        written += quint64(salt.size() + ZipAes::kVerifierBytes);
    }

    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ZipError(ZipError::Code::Io, QStringLiteral("deflate setup failed"));
    struct Closer {
        z_stream &z;
        ~Closer() { deflateEnd(&z); }
    } closer{z};

    uLong crc = crc32_z(0, nullptr, 0);
    bool atEnd = false;
    while (!atEnd) {
        const qint64 n = read(m_in.data(), m_in.size());
        // Only an empty read ends the loop, so a short read does no harm. The last round has no
        // input and just finishes the stream, which gives an empty source a valid deflate stream
        // too.
        atEnd = n == 0;
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(m_in.constData()), size_t(n));
        entry.size += quint64(n);
        z.next_in = reinterpret_cast<Bytef *>(m_in.data());
        z.avail_in = uInt(n);
        // A full output buffer may mean that deflate holds more, so it is called again until it
        // leaves room. A further call may then have nothing to do and return Z_BUF_ERROR, which is
        // why only Z_STREAM_ERROR counts as failure.
        do {
            z.next_out = reinterpret_cast<Bytef *>(m_out.data());
            z.avail_out = uInt(m_out.size());
            const int rc = deflate(&z, atEnd ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) throw ZipError(ZipError::Code::Io, QStringLiteral("deflate failed"));
            const qsizetype produced = m_out.size() - qsizetype(z.avail_out);
            if (aes) {
                // Encrypts first and authenticates the result, the reverse of the order in
                // ZipReader::read, because the code covers the encrypted bytes.
                aes->crypt(m_out.data(), produced);
                aes->authenticate(m_out.constData(), produced);
            }
            write(m_out.constData(), produced);
            written += quint64(produced);
        } while (z.avail_out == 0);
    }
    if (aes) {
        write(aes->mac());
        // The compressed size includes salt, verifier and code, which the reader subtracts again.
        written += ZipAes::kMacBytes;
    }
    entry.crc = quint32(crc);
    entry.compressedSize = written;
    // The header was laid out for 32-bit sizes and has no ZIP64 room, so a source that outgrew its
    // estimate too far cannot be recorded.
    if (!zip64Sizes && (tooLarge(entry.size) || tooLarge(entry.compressedSize)))
        throw ZipError(ZipError::Code::Io, QStringLiteral("a source grew while it was archived"));

    // Patch the CRC and the sizes into the local header.
    const qint64 end = m_file.pos();
    QByteArray sizes;
    put32(sizes, entry.crc);
    if (!zip64Sizes) {
        put32(sizes, quint32(entry.compressedSize));
        put32(sizes, quint32(entry.size));
    }
    // The CRC lies 14 bytes into the local header, followed by the compressed and then the
    // unpacked size. With ZIP64 only the CRC is replaced and the escapes stay.
    if (!m_file.seek(qint64(entry.offset) + 14)) failIo(QStringLiteral("cannot seek in"));
    write(sizes);
    if (zip64Sizes) {
        QByteArray big;
        // The ZIP64 field has the unpacked size first, the other way round from the 32-bit fields.
        put64(big, entry.size);
        put64(big, entry.compressedSize);
        // The last 4 bytes skip the id and length of the ZIP64 field.
        if (!m_file.seek(qint64(entry.offset) + kLocalHeaderBytes + entry.name.size() + 4))
            failIo(QStringLiteral("cannot seek in"));
        write(big);
    }
    // Back to the end, as the next entry takes its offset from the file position and would
    // otherwise overwrite this one.
    if (!m_file.seek(end)) failIo(QStringLiteral("cannot seek in"));
    m_entries.push_back(std::move(entry));
}

// Meant to be called before count entries are added. A surplus stays unused, and when the pairs
// run out addEntry derives its own.
void ZipWriter::prepareKeys(qsizetype count) {
    if (m_password.isEmpty() || count <= 0) return;
    QList<QByteArray> salts;
    for (qsizetype i = 0; i < count; ++i) salts.append(ZipAes::randomSalt());
    const QByteArray password = m_password;
    const QList<QByteArray> derived = QtConcurrent::blockingMapped<QList<QByteArray>>(
        salts, [password](const QByteArray &salt) { return ZipAes::deriveKeys(password, salt); });
    for (qsizetype i = 0; i < count; ++i) m_prepared.emplace_back(salts[i], derived[i]);
}

void ZipWriter::finish() {
    if (m_finished) return;
    const bool encrypted = !m_password.isEmpty();
    const quint64 centralStart = quint64(m_file.pos());
    QByteArray central;
    for (const Entry &e : m_entries) {
        // Judged by the real sizes, so an entry with ZIP64 room in its local header may still get
        // plain fields here.
        const bool bigSize = tooLarge(e.size) || tooLarge(e.compressedSize);
        const bool bigOffset = tooLarge(e.offset);
        QByteArray extra;
        if (bigSize || bigOffset) {
            QByteArray fields;
            // Both sizes are stored even if just one is large, because both 32-bit fields are then
            // set to all ones. The offset comes after them, in the order in which readers look.
            if (bigSize) {
                put64(fields, e.size);
                put64(fields, e.compressedSize);
            }
            if (bigOffset) put64(fields, e.offset);
            put16(extra, kZip64Extra);
            put16(extra, quint16(fields.size()));
            extra += fields;
        }
        if (encrypted) extra += aesExtra();
        put32(central, kCentralHeader);
        put16(central, kMadeBy);
        put16(central, encrypted ? 51 : (bigSize || bigOffset) ? 45 : 20);
        put16(central, quint16(kFlagUtf8 | (encrypted ? kFlagEncrypted : 0)));
        put16(central, encrypted ? kMethodAes : kMethodDeflate);
        put16(central, m_time);
        put16(central, m_date);
        put32(central, e.crc);
        put32(central, bigSize ? kMax32 : quint32(e.compressedSize));
        put32(central, bigSize ? kMax32 : quint32(e.size));
        put16(central, quint16(e.name.size()));
        put16(central, quint16(extra.size()));
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, kUnixFileMode);
        put32(central, bigOffset ? kMax32 : quint32(e.offset));
        central += e.name;
        central += extra;
        // Written out in pieces so that a long directory does not pile up in memory; its size is
        // therefore taken from file positions further down.
        if (central.size() >= kChunk) {
            write(central);
            central.clear();
        }
    }
    write(central);
    const quint64 centralEnd = quint64(m_file.pos());
    const quint64 centralSize = centralEnd - centralStart;
    const quint64 count = m_entries.size();
    // The old count field has 16 bits, and 65,535 is its escape, so ZIP64 starts at exactly that
    // many entries.
    const bool zip64 = count >= kMax16 || tooLarge(centralSize) || tooLarge(centralStart);

    QByteArray tail;
    if (zip64) {
        put32(tail, kZip64EndOfCentral);
        // The record's own length leaves out the signature and this field, 4 + 8 bytes, so 44 is
        // stored.
        put64(tail, kZip64EndOfCentralBytes - 12);
        put16(tail, kMadeBy);
        put16(tail, 45);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, count);
        put64(tail, count);
        put64(tail, centralSize);
        put64(tail, centralStart);
        put32(tail, kZip64Locator);
        put32(tail, 0);
        // The ZIP64 record starts where the directory ended, and the locator points there. It must
        // stand directly in front of the old end record, where ZipReader looks for it.
        put64(tail, centralEnd);
        put32(tail, 1);
    }
    put32(tail, kEndOfCentral);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, count >= kMax16 ? kMax16 : quint16(count));
    put16(tail, count >= kMax16 ? kMax16 : quint16(count));
    // Only values that do not fit are escaped: 70,000 entries in a small archive give a count of
    // 65,535 next to the real size and offset.
    put32(tail, zip64 && tooLarge(centralSize) ? kMax32 : quint32(centralSize));
    put32(tail, zip64 && tooLarge(centralStart) ? kMax32 : quint32(centralStart));
    put16(tail, 0);
    write(tail);
    // Forces buffered bytes out while an error can still be reported; close() returns nothing, so
    // its outcome is read from error() below.
    if (!m_file.flush()) failIo(QStringLiteral("cannot write"));
    m_file.close();
    if (m_file.error() != QFileDevice::NoError) failIo(QStringLiteral("cannot close"));
    // Set only after everything succeeded, so a failure on the way leaves the destructor to remove
    // the incomplete archive.
    m_finished = true;
}
