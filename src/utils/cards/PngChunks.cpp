/*
 * Splits PNG bytes into chunks, checks and reads those chunks, and builds new tEXt ones. walk does
 * the bounds checking once: a Chunk it lists lies wholly within the bytes, and dataOf, crcMatches
 * and textEntry rely on that, so pass them the same bytes that were walked. The views handed out
 * by dataOf and textEntry point into those bytes and own nothing. Numbers are written and read
 * big-endian, by appendUint32 and readUint32.
 */
#include "utils/cards/PngChunks.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <zlib.h>

namespace PngChunks {

namespace {
constexpr char kSignature[kSignatureSize] = {char(137), 'P', 'N', 'G', '\r', '\n', char(26), '\n'};

void appendUint32(QByteArray &out, quint32 value) {
    const char be[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(be, 4);
}
} // namespace

QByteArrayView signature() { return QByteArrayView(kSignature, kSignatureSize); }

bool hasSignature(QByteArrayView bytes) {
    return bytes.size() >= kSignatureSize && bytes.first(kSignatureSize) == signature();
}

// The four type bytes have no terminating NUL, hence memcmp and not a string compare.
bool Chunk::isType(const char *fourLetters) const { return std::memcmp(type, fourLetters, 4) == 0; }

Walk walk(QByteArrayView bytes) {
    Walk out;
    out.hasSignature = hasSignature(bytes);
    if (!out.hasSignature) return out;
    const qint64 size = bytes.size();
    qint64 p = kSignatureSize;
    while (p + 8 <= size) {
        Chunk chunk;
        chunk.offset = p;
        chunk.length = readUint32(bytes, p);
        std::memcpy(chunk.type, bytes.data() + p + 4, 4);
        // end() is a 64-bit sum, so a length near 4 GiB cannot wrap past this test. An IHDR at
        // offset 8 with 13 data bytes ends at 33, where the next chunk starts.
        if (chunk.end() > size) break;
        out.chunks.append(chunk);
        if (chunk.isType("IEND")) {
            out.endFound = true;
            break;
        }
        p = chunk.end();
    }
    return out;
}

QByteArrayView dataOf(QByteArrayView bytes, const Chunk &chunk) {
    return bytes.sliced(chunk.dataOffset(), qsizetype(chunk.length));
}

bool crcMatches(QByteArrayView bytes, const Chunk &chunk) {
    const QByteArrayView typeAndData = bytes.sliced(chunk.offset + 4, qsizetype(chunk.length) + 4);
    return crc32(typeAndData) == readUint32(bytes, chunk.end() - 4);
}

std::optional<TextEntry> textEntry(QByteArrayView bytes, const Chunk &chunk) {
    if (!chunk.isType("tEXt")) return std::nullopt;
    const QByteArrayView data = dataOf(bytes, chunk);
    const qint64 zero = findNullTerminator(data);
    if (zero < 0) return std::nullopt;
    // For "chara", 0, "abc" the value of zero is 5 and the text starts at 6; a 0 in last place
    // gives an empty text.
    return TextEntry{data.first(zero), data.sliced(zero + 1)};
}

quint32 readUint32(QByteArrayView bytes, qint64 offset) {
    if (offset < 0 || offset + 4 > bytes.size())
        throw std::out_of_range("Cannot read uint32 at offset " + std::to_string(offset) +
                                ", buffer length: " + std::to_string(bytes.size()));
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + offset);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

qint64 findNullTerminator(QByteArrayView bytes) {
    // An empty view may hold a null pointer, which memchr must not be given.
    const void *found = bytes.isEmpty() ? nullptr : std::memchr(bytes.data(), 0, size_t(bytes.size()));
    return found ? qint64(static_cast<const char *>(found) - bytes.data()) : -1;
}

quint32 crc32(QByteArrayView bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const auto *data = reinterpret_cast<const Bytef *>(bytes.data());
    qint64 left = bytes.size();
    // zlib takes a 32-bit length per call.
    constexpr qint64 kStep = std::numeric_limits<uInt>::max() / 2;
    while (left > 0) {
        const qint64 n = std::min(left, kStep);
        crc = ::crc32(crc, data, uInt(n));
        data += n;
        left -= n;
    }
    return quint32(crc);
}

QByteArray createTextChunk(const QString &keyword, const QString &text) {
    return createTextChunk(QByteArrayView(keyword.toUtf8()), QByteArrayView(text.toUtf8()));
}

QByteArray createTextChunk(QByteArrayView key, QByteArrayView body) {
    QByteArray out;
    out.reserve(12 + key.size() + 1 + body.size());
    // The length field counts data alone: a 4-byte key and a 100-byte body give 105, in a chunk of
    // 117 bytes.
    appendUint32(out, quint32(key.size() + 1 + body.size()));
    out.append("tEXt", 4);
    out.append(key);
    out.append('\0');
    out.append(body);
    // Skips the 4 length bytes; the sum is taken before its own bytes are appended.
    appendUint32(out, crc32(QByteArrayView(out).sliced(4)));
    return out;
}

} // namespace PngChunks
