/*
 * Collects the text values of a TIFF-structured EXIF block held in memory. textValues checks the
 * header, sets the byte order in a Reader, then works through a queue of directory offsets;
 * typeSize gives each entry's byte length and textOf turns those bytes into text or declines them.
 * Reader::has is called before each read, since u16 and u32 do no checking. A broken directory
 * ends the whole read with nullopt, while a value outside the data costs just its own entry.
 */
#include "utils/cards/ExifReader.h"

#include <QSet>
#include <QStringDecoder>

namespace ExifReader {

namespace {

// Both limits count over one whole textValues call, not per directory; passing either returns
// nullopt and drops the texts found so far.
constexpr int kMaxDirectories = 64;
constexpr int kMaxEntries = 8192;

enum Type : quint16 {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    kIfd = 13
};

// Bytes per element; 0 means a type not handled here, kIfd among them, and the caller skips the
// entry.
int typeSize(quint16 type) {
    switch (type) {
    case Byte:
    case Ascii:
    case SByte:
    case Undefined: return 1;
    case Short:
    case SShort: return 2;
    case Long:
    case SLong:
    case Float: return 4;
    case Rational:
    case SRational:
    case Double: return 8;
    default: return 0;
    }
}

constexpr quint16 kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005;
constexpr quint16 kUserComment = 0x9286;

bool isXpTag(quint16 tag) { return tag >= 0x9C9B && tag <= 0x9C9F; }

struct Reader {
    QByteArrayView data;
    bool little = true;

    bool has(qint64 offset, qint64 n) const { return offset >= 0 && n >= 0 && offset + n <= data.size(); }
    quint16 u16(qint64 o) const {
        const auto *b = reinterpret_cast<const unsigned char *>(data.data() + o);
        return little ? quint16(b[0] | (b[1] << 8)) : quint16((b[0] << 8) | b[1]);
    }
    quint32 u32(qint64 o) const {
        const auto *b = reinterpret_cast<const unsigned char *>(data.data() + o);
        return little ? quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24)
                      : (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    }
};

QByteArrayView withoutTrailingNuls(QByteArrayView bytes) {
    while (!bytes.isEmpty() && bytes.back() == '\0') bytes.chop(1);
    return bytes;
}

QString utf8OrLatin1(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end count as an error, so such bytes fall back to
    // Latin-1 instead of losing their tail.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return QString::fromLatin1(bytes);
    return text;
}

QString utf16(QByteArrayView bytes, bool little) {
    QStringDecoder decoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    // Decode whole units, 7 bytes giving 3, and trim NULs afterwards: a little-endian "A" is 41
    // 00, so trimming the raw bytes would break the last letter.
    QString text = decoder.decode(bytes.first(bytes.size() & ~qsizetype(1)));
    while (text.endsWith(QChar(0))) text.chop(1);
    return text;
}

std::optional<QString> textOf(const Reader &r, quint16 tag, quint16 type, QByteArrayView value) {
    if (type == Ascii) return utf8OrLatin1(withoutTrailingNuls(value));
    if (type == Byte && isXpTag(tag)) return utf16(value, true);
    if (type != Undefined) return std::nullopt;
    // A comment shorter than its 8-byte code falls through to the last return and is read whole.
    if (tag == kUserComment && value.size() >= 8) {
        const QByteArrayView code = value.first(8);
        const QByteArrayView rest = value.sliced(8);
        if (code == QByteArrayView("UNICODE\0", 8)) return utf16(rest, r.little);
        return utf8OrLatin1(withoutTrailingNuls(rest));
    }
    return utf8OrLatin1(withoutTrailingNuls(value));
}

} // namespace

std::optional<QStringList> textValues(QByteArrayView tiff) {
    // Some writers keep the JPEG segment's "Exif\0\0" in front of the TIFF data.
    if (tiff.startsWith(QByteArrayView("Exif\0\0", 6))) tiff = tiff.sliced(6);
    Reader r{tiff};
    if (!r.has(0, 8)) return std::nullopt;
    if (tiff.first(2) == QByteArrayView("II")) r.little = true;
    else if (tiff.first(2) == QByteArrayView("MM")) r.little = false;
    else return std::nullopt;
    if (r.u16(2) != 42) return std::nullopt;

    QStringList out;
    QList<qint64> pending{qint64(r.u32(4))};
    QSet<qint64> seen;
    int entries = 0;
    while (!pending.isEmpty()) {
        const qint64 at = pending.takeFirst();
        if (at == 0 || seen.contains(at)) continue; // 0: no directory
        if (seen.size() >= kMaxDirectories || !r.has(at, 2)) return std::nullopt;
        seen.insert(at);
        const int count = r.u16(at);
        // Entries take 12 bytes each and a 4-byte link follows: 3 entries need 40 bytes after the
        // count. This check covers the entry reads in the loop and the link below.
        if (!r.has(at + 2, qint64(count) * 12 + 4)) return std::nullopt;
        QList<qint64> children;
        for (int i = 0; i < count; ++i) {
            if (++entries > kMaxEntries) return std::nullopt;
            const qint64 e = at + 2 + qint64(i) * 12;
            const quint16 tag = r.u16(e), type = r.u16(e + 2);
            const quint32 n = r.u32(e + 4);
            if ((tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer) && (type == Long || type == kIfd)) {
                children << qint64(r.u32(e + 8));
                continue;
            }
            const int size = typeSize(type);
            if (size == 0) continue; // an unknown type is skipped, as readers do
            const qint64 bytes = qint64(n) * size;
            // Up to 4 bytes sit in the entry itself: Ascii with n = 3 is read at e + 8, with n =
            // 10 at the offset stored there.
            const qint64 valueAt = bytes <= 4 ? e + 8 : qint64(r.u32(e + 8));
            if (!r.has(valueAt, bytes)) continue; // a value outside the data: that tag only
            if (auto text = textOf(r, tag, type, tiff.sliced(valueAt, bytes))) out << *text;
        }
        const qint64 next = r.u32(at + 2 + qint64(count) * 12);
        // Pointed-to directories go to the front and the chain link to the back, so a directory's
        // children are read before the next one in the chain.
        pending = children + pending;
        if (next != 0) pending << next;
    }
    return out;
}

} // namespace ExifReader
