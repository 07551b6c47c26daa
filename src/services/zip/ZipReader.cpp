/*
 * Parses the archive's directory once, in the constructor, and reads entry data on demand
 * afterwards. The end record is searched from the back of the file and leads to the central
 * directory, which fills m_entries. For an entry, read() finds the start of its data through the
 * local header, gets the keys if it is AES-encrypted, then decrypts, inflates and hands the chunks
 * to the sink while it counts and checks them. The password must be set before keys are prepared
 * or an encrypted entry is read. The form of the password that worked last is remembered and tried
 * first for the next entry.
 */
#include "services/zip/ZipReader.h"

#include "services/zip/ZipAes.h"
#include "services/zip/ZipError.h"
#include "services/zip/ZipFormat.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentMap>
#include <zlib.h>

using namespace ZipFormat;

namespace {

constexpr qint64 kChunk = 256 * 1024;
// The length of the archive comment is a 16-bit field, so the end record starts at most this many
// bytes plus its own 22 before the end of the file.
constexpr qint64 kMaxComment = 0xFFFF;
constexpr quint32 kUnixTypeMask = 0170000;
constexpr quint32 kUnixSymlink = 0120000;
constexpr quint32 kUnixDirectory = 0040000;
constexpr quint32 kDosDirectory = 0x10;
// Bytes of an AES entry's compressed size that are not data: the salt and the verifier in front,
// the authentication code behind.
constexpr int kAesOverhead = ZipAes::kSaltBytes + ZipAes::kVerifierBytes + ZipAes::kMacBytes;

[[noreturn]] void fail(ZipError::Code code, const QString &message) { throw ZipError(code, message); }

QString decodeName(const QByteArray &raw, quint16 flags) {
    if (flags & kFlagUtf8) return QString::fromUtf8(raw);
    // Without the flag most writers still use UTF-8; an invalid sequence is read as Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(raw);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(raw);
}

} // namespace

bool ZipEntry::isDirectory() const {
    if (name.endsWith(QLatin1Char('/'))) return true;
    // The high byte of madeBy tells how to read the attributes: for Unix (3) the file mode is in
    // the upper 16 bits, for MS-DOS (0) the low bits are DOS flags. Attributes of 0x41ED0000 give
    // the mode 040755, whose type bits are 040000, a folder.
    if ((madeBy >> 8) == 3 && ((externalAttributes >> 16) & kUnixTypeMask) == kUnixDirectory) return true;
    return (madeBy >> 8) == 0 && (externalAttributes & kDosDirectory);
}

bool ZipEntry::isSymlink() const {
    return (madeBy >> 8) == 3 && ((externalAttributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

bool ZipEntry::isEncrypted() const { return flags & kFlagEncrypted; }

ZipReader::ZipReader(const QString &path) : m_ownFile(std::make_unique<QFile>(path)), m_label(path) {
    if (!m_ownFile->open(QIODevice::ReadOnly))
        fail(ZipError::Code::Io, QStringLiteral("cannot open %1: %2").arg(path, m_ownFile->errorString()));
    m_device = m_ownFile.get();
    readDirectory();
}

// The device is used again by each later read, so it must outlive the reader.
ZipReader::ZipReader(QIODevice *device) : m_device(device), m_label(QStringLiteral("the archive")) {
    if (!m_device || !m_device->isReadable()) fail(ZipError::Code::Io, QStringLiteral("the archive cannot be read"));
    readDirectory();
}

ZipReader::~ZipReader() = default;

void ZipReader::readAt(quint64 offset, char *data, qint64 size) {
    // Written as a subtraction because offset + size could wrap for an offset taken from the
    // archive. The first test keeps m_size - offset from going below zero.
    if (offset > m_size || quint64(size) > m_size - offset)
        fail(ZipError::Code::Truncated, QStringLiteral("%1 is truncated").arg(m_label));
    if (!m_device->seek(qint64(offset)) || m_device->read(data, size) != size)
        fail(ZipError::Code::Io, QStringLiteral("cannot read %1: %2").arg(m_label, m_device->errorString()));
}

void ZipReader::readDirectory() {
    m_size = quint64(m_device->size());
    const QString notZip = QStringLiteral("not a ZIP archive (no end of central directory)");
    if (m_size < quint64(kEndOfCentralBytes)) fail(ZipError::Code::NotZip, notZip);
    // The end record has no fixed place, because a comment of up to 65,535 bytes may follow it.
    // Reading the last 65,557 bytes, or the whole file if it is shorter, covers each place where
    // it can start.
    const qint64 tailSize = qint64(std::min<quint64>(m_size, kEndOfCentralBytes + kMaxComment));
    QByteArray tail(tailSize, Qt::Uninitialized);
    readAt(m_size - quint64(tailSize), tail.data(), tailSize);
    qint64 at = tailSize - kEndOfCentralBytes;
    for (; at >= 0; --at) {
        const char *p = tail.constData() + at;
        // The signature may also turn up by chance inside the comment, so the comment length at
        // byte 20 has to fit in what is left. With a 5-byte comment the record is found 27 bytes
        // before the end: 22 + 5 reaches exactly to tailSize. Bytes after the comment are
        // tolerated.
        if (get32(p) == kEndOfCentral && at + kEndOfCentralBytes + get16(p + 20) <= tailSize) break;
    }
    if (at < 0) fail(ZipError::Code::NotZip, notZip);
    const char *eocd = tail.constData() + at;
    const quint64 eocdOffset = m_size - quint64(tailSize) + quint64(at);
    quint64 count = get16(eocd + 10);
    quint64 centralSize = get32(eocd + 12);
    quint64 centralOffset = get32(eocd + 16);

    // A ZIP64 archive has its locator directly in front of the end record. Its signature alone
    // decides: when it is there, count, size and offset are all taken from the 64-bit record, even
    // if the old fields were not escaped.
    if (eocdOffset >= quint64(kZip64LocatorBytes)) {
        char locator[kZip64LocatorBytes];
        readAt(eocdOffset - kZip64LocatorBytes, locator, kZip64LocatorBytes);
        if (get32(locator) == kZip64Locator) {
            char record[kZip64EndOfCentralBytes];
            // Bytes 8 to 15 of the locator hold the absolute offset of the ZIP64 end record;
            // readAt refuses one that lies outside the file.
            readAt(get64(locator + 8), record, kZip64EndOfCentralBytes);
            if (get32(record) != kZip64EndOfCentral)
                fail(ZipError::Code::Corrupt, QStringLiteral("the ZIP64 end of central directory is missing"));
            count = get64(record + 32);
            centralSize = get64(record + 40);
            centralOffset = get64(record + 48);
        }
    }
    if (centralOffset > m_size || centralSize > m_size - centralOffset)
        fail(ZipError::Code::Truncated, QStringLiteral("%1 is truncated (central directory)").arg(m_label));
    // Each record takes at least 46 bytes, so a directory of 460 bytes can hold 10 entries at
    // most. This stops an absurd 64-bit count before the loop starts.
    if (count > centralSize / kCentralHeaderBytes)
        fail(ZipError::Code::Corrupt, QStringLiteral("the central directory is shorter than its entry count"));

    if (!m_device->seek(qint64(centralOffset))) fail(ZipError::Code::Io, QStringLiteral("cannot read %1").arg(m_label));
    quint64 left = centralSize;
    // Reads on from the current device position, so nothing may seek while the loop below runs.
    // Counting down left keeps a record's variable parts from running past the declared directory.
    auto take = [&](char *data, qint64 size) {
        if (quint64(size) > left) fail(ZipError::Code::Corrupt, QStringLiteral("a central directory record is cut"));
        if (m_device->read(data, size) != size)
            fail(ZipError::Code::Io, QStringLiteral("cannot read %1: %2").arg(m_label, m_device->errorString()));
        left -= quint64(size);
    };
    // The reservation is capped so that the count alone cannot demand a huge block; the vector
    // still grows past 65,536 when the records are really there.
    m_entries.reserve(size_t(std::min<quint64>(count, 65536)));
    for (quint64 i = 0; i < count; ++i) {
        char h[kCentralHeaderBytes];
        take(h, kCentralHeaderBytes);
        if (get32(h) != kCentralHeader) fail(ZipError::Code::Corrupt, QStringLiteral("bad central directory record"));
        ZipEntry e;
        e.madeBy = get16(h + 4);
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        // Holds for plain entries; the AES extra field below replaces it, since method is then 99
        // and says nothing about the compression.
        e.actualMethod = e.method;
        e.crc = get32(h + 16);
        e.compressedSize = get32(h + 20);
        e.size = get32(h + 24);
        const quint16 nameLength = get16(h + 28);
        const quint16 extraLength = get16(h + 30);
        const quint16 commentLength = get16(h + 32);
        e.externalAttributes = get32(h + 38);
        e.localOffset = get32(h + 42);
        e.rawName.resize(nameLength);
        take(e.rawName.data(), nameLength);
        QByteArray extra(extraLength, Qt::Uninitialized);
        take(extra.data(), extraLength);
        QByteArray comment(commentLength, Qt::Uninitialized);
        // The comment is not kept, but it must be consumed for the next record to start at the
        // right byte.
        take(comment.data(), commentLength);
        e.name = decodeName(e.rawName, e.flags);

        // Each extra field is a 2-byte id, a 2-byte length and then its data. A field that claims
        // more than is left ends the walk without an error, and the fields before it stay in
        // effect.
        for (int x = 0; x + 4 <= extra.size();) {
            const quint16 id = get16(extra.constData() + x);
            const int length = get16(extra.constData() + x + 2);
            const char *field = extra.constData() + x + 4;
            if (x + 4 + length > extra.size()) break;
            if (id == kZip64Extra) {
                int f = 0;
                // The ZIP64 field holds only the values whose 32-bit field is all ones, packed
                // without gaps, so the order of the three calls below matters. If just the offset
                // is escaped, the first two calls return without moving f and the offset is read
                // from byte 0.
                auto next = [&](quint64 &value) {
                    if (value != kMax32) return;
                    if (f + 8 > length) fail(ZipError::Code::Corrupt, QStringLiteral("a ZIP64 field is cut"));
                    value = get64(field + f);
                    f += 8;
                };
                next(e.size);
                next(e.compressedSize);
                next(e.localOffset);
            } else if (id == kAesExtra && length >= 7) {
                // The field holds the version in bytes 0 and 1, a vendor mark in 2 and 3 that is
                // passed over, the key strength in byte 4 and the real compression method in 5 and
                // 6.
                e.aesVersion = get16(field);
                e.aesStrength = quint8(field[4]);
                e.actualMethod = get16(field + 5);
            }
            x += 4 + length;
        }
        m_entries.push_back(std::move(e));
    }
}

const ZipEntry *ZipReader::find(const QString &name) const {
    for (const ZipEntry &e : m_entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool ZipReader::isEncrypted() const {
    for (const ZipEntry &e : m_entries)
        if (e.isEncrypted()) return true;
    return false;
}

void ZipReader::setPassword(const QString &password) {
    // An empty password leaves no candidates, so keysFor asks for one instead of reporting a wrong
    // password.
    m_passwords = password.isEmpty() ? QList<QByteArray>() : ZipAes::readerPasswordCandidates(password);
    m_preferredPassword = 0;
    // Keys prepared for the former password would be of no use with the new one.
    m_preparedKeys.clear();
}

void ZipReader::prepareKeys() {
    if (m_passwords.isEmpty()) return;
    std::vector<const ZipEntry *> encrypted;
    // The size test matters for macMatches, which subtracts kAesOverhead from an unsigned size.
    // Entries left out here get their error from read().
    for (const ZipEntry &e : m_entries)
        if (e.method == kMethodAes && e.isEncrypted() && e.compressedSize >= quint64(kAesOverhead))
            encrypted.push_back(&e);
    // A single entry leaves nothing to derive in parallel, as the first one is always handled on
    // this thread.
    if (encrypted.size() < 2) return;
    try {
        // The first entry settles which form of the password the archive uses.
        keysFor(*encrypted.front(), dataOffset(*encrypted.front()));
        std::vector<std::pair<quint64, QByteArray>> salts;
        for (size_t i = 1; i < encrypted.size(); ++i) {
            QByteArray salt(ZipAes::kSaltBytes, Qt::Uninitialized);
            // The salts are read here, one after another, because the device has a single
            // position. The worker threads see only their salt and a copy of the password.
            readAt(dataOffset(*encrypted[i]), salt.data(), ZipAes::kSaltBytes);
            salts.emplace_back(encrypted[i]->localOffset, salt);
        }
        const QByteArray password = m_passwords[m_preferredPassword];
        const QList<QByteArray> derived = QtConcurrent::blockingMapped<QList<QByteArray>>(
            salts, [password](const std::pair<quint64, QByteArray> &salt) {
                return ZipAes::deriveKeys(password, salt.second);
            });
        // blockingMapped returns the results in the order of its input, so derived[i] belongs to
        // salts[i].
        for (qsizetype i = 0; i < derived.size(); ++i) m_preparedKeys.insert(salts[size_t(i)].first, derived[i]);
    } catch (const ZipError &) {
        m_preparedKeys.clear();
    }
}

quint64 ZipReader::dataOffset(const ZipEntry &entry) {
    char h[kLocalHeaderBytes];
    readAt(entry.localOffset, h, kLocalHeaderBytes);
    if (get32(h) != kLocalHeader)
        fail(ZipError::Code::Corrupt, QStringLiteral("bad local header of %1").arg(entry.name));
    // The lengths of name and extra field are taken from the local header, as its extra field may
    // differ in length from the central one. For a header at 100 with an 8-byte name and 11 extra
    // bytes the data starts at 100 + 30 + 8 + 11 = 149.
    const quint64 start = entry.localOffset + kLocalHeaderBytes + get16(h + 26) + get16(h + 28);
    if (start > m_size || entry.compressedSize > m_size - start)
        fail(ZipError::Code::Truncated, QStringLiteral("%1 is truncated (entry %2)").arg(m_label, entry.name));
    return start;
}

// Runs over the entry's encrypted bytes once more, without decrypting them, and compares the code
// with the stored one. The compressed size must be at least kAesOverhead, or the subtraction below
// wraps; read() checks this before it asks for keys.
bool ZipReader::macMatches(const ZipEntry &entry, quint64 at, const QByteArray &derived) {
    ZipAes::Stream aes(derived);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    quint64 left = entry.compressedSize - kAesOverhead;
    quint64 offset = at + ZipAes::kSaltBytes + ZipAes::kVerifierBytes;
    while (left > 0) {
        const qint64 n = qint64(std::min<quint64>(left, kChunk));
        readAt(offset, buffer.data(), n);
        aes.authenticate(buffer.constData(), n);
        offset += quint64(n);
        left -= quint64(n);
    }
    QByteArray stored(ZipAes::kMacBytes, Qt::Uninitialized);
    readAt(offset, stored.data(), ZipAes::kMacBytes);
    return aes.mac() == stored;
}

QByteArray ZipReader::keysFor(const ZipEntry &entry, quint64 at) {
    if (m_passwords.isEmpty())
        fail(ZipError::Code::PasswordRequired, QStringLiteral("%1 is encrypted and needs a password").arg(entry.name));
    char head[ZipAes::kSaltBytes + ZipAes::kVerifierBytes];
    readAt(at, head, sizeof head);
    const QByteArray salt(head, ZipAes::kSaltBytes);
    const QByteArray verifier(head + ZipAes::kSaltBytes, ZipAes::kVerifierBytes);
    // Keys derived ahead for the form of the password that opened the archive's first entry;
    // the authentication code still checks them.
    if (const auto it = m_preparedKeys.constFind(entry.localOffset);
        it != m_preparedKeys.constEnd() && it->mid(64, 2) == verifier)
        return *it;
    QList<std::pair<int, QByteArray>> matching;
    for (int k = 0; k < m_passwords.size(); ++k) {
        // Starts with the form that worked last and wraps around: with two forms and 1 preferred,
        // the order is 1, 0.
        const int index = (m_preferredPassword + k) % int(m_passwords.size());
        QByteArray derived = ZipAes::deriveKeys(m_passwords[index], salt);
        // Bytes 64 and 65 of the derived block, behind the key material, are the verifier. All
        // forms are tried even after a match, because two bytes also match by chance, about once
        // in 65,536 wrong passwords.
        if (derived.mid(64, 2) == verifier) matching.append({index, derived});
    }
    if (matching.isEmpty())
        fail(ZipError::Code::WrongPassword,
             QStringLiteral("wrong password for %1 (the verifier does not match)").arg(entry.name));
    if (matching.size() > 1) {
        // Two forms of the password pass the 2-byte verifier: the authentication code decides.
        for (const auto &[index, derived] : matching) {
            if (macMatches(entry, at, derived)) {
                m_preferredPassword = index;
                return derived;
            }
        }
        fail(ZipError::Code::AuthenticationFailed,
             QStringLiteral("authentication failed for %1: the data was changed").arg(entry.name));
    }
    // A single match is taken without reading the data. If it matched only by chance, the
    // authentication code in read() exposes it.
    m_preferredPassword = matching.front().first;
    return matching.front().second;
}

// Checks everything the headers can tell before it touches the data, so an unsupported entry fails
// before the sink gets a byte.
void ZipReader::read(const ZipEntry &entry, const Sink &sink) {
    if (entry.flags & kFlagStrongEncryption)
        fail(ZipError::Code::Unsupported,
             QStringLiteral("%1 uses strong encryption, which is not supported").arg(entry.name));
    const bool aes = entry.method == kMethodAes;
    if (entry.isEncrypted() && !aes)
        fail(ZipError::Code::Unsupported,
             QStringLiteral("%1 uses ZipCrypto encryption, which is not supported").arg(entry.name));
    // Method 99 without the encryption flag is refused, as is a version other than 1 or 2. The
    // version stays 0 when the extra field was absent or too short.
    if (aes && (!entry.isEncrypted() || entry.aesVersion < 1 || entry.aesVersion > 2))
        fail(ZipError::Code::Corrupt, QStringLiteral("%1 has no valid AES extra field").arg(entry.name));
    if (aes && entry.aesStrength != 3)
        fail(ZipError::Code::Unsupported, QStringLiteral("%1 uses an AES key size other than 256 bits").arg(entry.name));
    const quint16 method = entry.actualMethod;
    if (method != kMethodStored && method != kMethodDeflate)
        fail(ZipError::Code::Unsupported,
             QStringLiteral("%1 uses compression method %2, which is not supported").arg(entry.name).arg(method));
    // Kept apart from at, which moves on, because the error path below authenticates the entry
    // again from its beginning.
    const quint64 start = dataOffset(entry);
    quint64 at = start;
    quint64 left = entry.compressedSize;
    std::unique_ptr<ZipAes::Stream> cipher;
    QByteArray derived;
    if (aes) {
        if (left < quint64(kAesOverhead))
            fail(ZipError::Code::Corrupt, QStringLiteral("%1 is too short").arg(entry.name));
        derived = keysFor(entry, at);
        cipher = std::make_unique<ZipAes::Stream>(derived);
        at += ZipAes::kSaltBytes + ZipAes::kVerifierBytes;
        left -= kAesOverhead;
    }

    z_stream z{};
    const bool deflated = method == kMethodDeflate;
    // Negative window bits select raw deflate data, as ZIP stores it, without zlib's header and
    // checksum.
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        fail(ZipError::Code::Io, QStringLiteral("inflate setup failed"));
    // Frees the inflater on each way out, including an exception thrown by the sink. A stored
    // entry never set it up, hence the flag.
    struct Closer {
        z_stream &z;
        bool active;
        ~Closer() {
            if (active) inflateEnd(&z);
        }
    } closer{z, deflated};

    // The buffers are made at the first read and shared by later ones. The sink's data pointer
    // leads into them, so the sink must copy what it wants to keep and must not start another read
    // on the same reader.
    if (m_in.isEmpty()) {
        m_in.resize(kChunk);
        m_out.resize(kChunk);
    }
    QByteArray &in = m_in;
    QByteArray &out = m_out;
    uLong crc = crc32_z(0, nullptr, 0);
    quint64 produced = 0;
    bool ended = false;
    const QString tooLong = QStringLiteral("%1 holds more data than it declares").arg(entry.name);
    auto deliver = [&](const char *data, qsizetype n) {
        if (n <= 0) return;
        // produced never exceeds entry.size, so the subtraction cannot wrap. With 100 bytes
        // declared and 90 delivered, a piece of 11 fails before any of it reaches the sink.
        if (quint64(n) > entry.size - produced) fail(ZipError::Code::Corrupt, tooLong);
        produced += quint64(n);
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(data), size_t(n));
        sink(data, n);
    };

    try {
        while (left > 0 && !ended) {
            const qint64 n = qint64(std::min<quint64>(left, quint64(kChunk)));
            readAt(at, in.data(), n);
            at += quint64(n);
            left -= quint64(n);
            if (cipher) {
                // The code covers the encrypted bytes, so they must be authenticated before crypt
                // overwrites them in place.
                cipher->authenticate(in.constData(), n);
                cipher->crypt(in.data(), n);
            }
            if (!deflated) {
                deliver(in.constData(), n);
                continue;
            }
            z.next_in = reinterpret_cast<Bytef *>(in.data());
            z.avail_in = uInt(n);
            // One input chunk can inflate to many output buffers, so the loop hands them on one at
            // a time and memory use stays the same however large the entry is.
            while (z.avail_in > 0 && !ended) {
                z.next_out = reinterpret_cast<Bytef *>(out.data());
                z.avail_out = uInt(out.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                // Z_BUF_ERROR only means that no progress was possible with the present buffers,
                // which is no sign of bad data.
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    fail(ZipError::Code::Corrupt, QStringLiteral("%1: bad deflate data").arg(entry.name));
                deliver(out.constData(), out.size() - qsizetype(z.avail_out));
                ended = rc == Z_STREAM_END;
                // Room in the output but no progress: the inflater needs the next input chunk.
                if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
            }
        }
        // Output still held by the inflater once its input is all in.
        while (deflated && !ended) {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = uInt(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                fail(ZipError::Code::Corrupt, QStringLiteral("%1: bad deflate data").arg(entry.name));
            const qsizetype got = out.size() - qsizetype(z.avail_out);
            deliver(out.constData(), got);
            ended = rc == Z_STREAM_END;
            // No output and no end mark means that input is lacking. A deflated entry with no
            // compressed bytes also ends here, since even an empty file needs a closing block.
            if (!ended && got == 0)
                fail(ZipError::Code::Corrupt, QStringLiteral("%1: the deflate data ends early").arg(entry.name));
        }
        if (produced != entry.size)
            fail(ZipError::Code::Corrupt, QStringLiteral("%1 holds less data than it declares").arg(entry.name));
    } catch (const ZipError &e) {
        // A changed AES entry reports the failed authentication, whatever broke first.
        if (cipher && e.code() == ZipError::Code::Corrupt && !macMatches(entry, start, derived))
            fail(ZipError::Code::AuthenticationFailed,
                 QStringLiteral("authentication failed for %1: the data was changed").arg(entry.name));
        throw;
    }
    if (cipher) {
        // Bytes after the end of the deflate stream still count for the code.
        while (left > 0) {
            const qint64 n = qint64(std::min<quint64>(left, quint64(kChunk)));
            readAt(at, in.data(), n);
            cipher->authenticate(in.constData(), n);
            at += quint64(n);
            left -= quint64(n);
        }
        // left did not include the code, so at now points exactly at it.
        QByteArray stored(ZipAes::kMacBytes, Qt::Uninitialized);
        readAt(at, stored.data(), ZipAes::kMacBytes);
        if (cipher->mac() != stored)
            fail(ZipError::Code::AuthenticationFailed,
                 QStringLiteral("authentication failed for %1: the data was changed").arg(entry.name));
    }
    // AE-2 entries leave the CRC out and rely on the authentication code alone; in AE-1 both have
    // to match. The CRC is that of the unpacked data.
    if ((!aes || entry.aesVersion == 1) && quint32(crc) != entry.crc)
        fail(ZipError::Code::CrcMismatch, QStringLiteral("%1 fails its CRC-32 check").arg(entry.name));
}

QByteArray ZipReader::readAll(const ZipEntry &entry, qint64 maxBytes) {
    // maxBytes must not be negative, as the cast would turn it into a huge limit. The test comes
    // before the reservation below, so a false size cannot claim the memory.
    if (entry.size > quint64(maxBytes))
        fail(ZipError::Code::Corrupt, QStringLiteral("%1 is larger than %2 bytes").arg(entry.name).arg(maxBytes));
    QByteArray data;
    data.reserve(qsizetype(entry.size));
    read(entry, [&](const char *bytes, qsizetype n) { data.append(bytes, n); });
    return data;
}
