#pragma once
// The one walk over the chunks of a PNG file held in memory, and the byte helpers of the
// card codec. Offsets are 64-bit; nothing here decodes pixels.
//
// A chunk is length (4 bytes, big-endian), type (4 ASCII letters), data, CRC-32 over type
// and data. The walk starts after the 8-byte signature, lists every chunk that lies wholly
// within the bytes, and stops at the first one that does not, or after IEND.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace PngChunks {

inline constexpr qsizetype kSignatureSize = 8;
// 137 80 78 71 13 10 26 10
QByteArrayView signature();
bool hasSignature(QByteArrayView bytes);

struct Chunk {
    qint64 offset = 0;  // of the length field
    quint32 length = 0; // data bytes
    char type[4] = {0, 0, 0, 0};

    qint64 dataOffset() const { return offset + 8; }
    qint64 end() const { return offset + 12 + qint64(length); }
    bool isType(const char *fourLetters) const;
    // The fifth bit of the first letter: lower case marks a chunk a decoder may skip.
    bool isAncillary() const { return (type[0] & 0x20) != 0; }
};

struct Walk {
    QList<Chunk> chunks; // in file order, IEND included when found
    bool hasSignature = false;
    bool endFound = false; // an IEND chunk lies wholly within the bytes
};

// Without the signature: an empty walk.
Walk walk(QByteArrayView bytes);

// The data of a chunk (a view into `bytes`).
QByteArrayView dataOf(QByteArrayView bytes, const Chunk &chunk);
// True when the stored CRC matches type and data.
bool crcMatches(QByteArrayView bytes, const Chunk &chunk);

// A "tEXt" chunk split at its first byte 0: the keyword before it and the text after it.
// None for another type or data without a 0.
struct TextEntry {
    QByteArrayView keyword;
    QByteArrayView text;
};
std::optional<TextEntry> textEntry(QByteArrayView bytes, const Chunk &chunk);

// The unsigned 32-bit big-endian integer at the offset. Throws std::out_of_range
// "Cannot read uint32 at offset <offset>, buffer length: <length>" when fewer than four
// bytes remain.
quint32 readUint32(QByteArrayView bytes, qint64 offset);
// The index of the first byte 0, or -1.
qint64 findNullTerminator(QByteArrayView bytes);
// CRC-32 of the PNG/zlib kind.
quint32 crc32(QByteArrayView bytes);
// One complete "tEXt" chunk (length, type, keyword, 0, text, CRC); keyword and text as UTF-8.
QByteArray createTextChunk(const QString &keyword, const QString &text);
// The same from bytes already encoded.
QByteArray createTextChunk(QByteArrayView keyword, QByteArrayView text);

} // namespace PngChunks
