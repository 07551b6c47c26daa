/*
 * Builds and picks apart integers byte by byte, lowest byte first, so the result depends neither
 * on the host's byte order nor on alignment. The put functions grow a QByteArray, while the get
 * functions read from a bare pointer without a length check, so their caller must have the 2, 4 or
 * 8 bytes at hand.
 */
#pragma once
// Record layouts shared by the ZIP writer and reader: signatures, field escapes and
// little-endian access.
#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

namespace ZipFormat {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfCentral = 0x06054b50;
constexpr quint32 kZip64EndOfCentral = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint16 kZip64Extra = 0x0001;
constexpr quint16 kAesExtra = 0x9901;

constexpr int kLocalHeaderBytes = 30;
constexpr int kCentralHeaderBytes = 46;
constexpr int kEndOfCentralBytes = 22;
constexpr int kZip64EndOfCentralBytes = 56;
constexpr int kZip64LocatorBytes = 20;

constexpr quint16 kMethodStored = 0;
constexpr quint16 kMethodDeflate = 8;
constexpr quint16 kMethodAes = 99;

constexpr quint16 kFlagEncrypted = 0x0001;
constexpr quint16 kFlagDataDescriptor = 0x0008;
constexpr quint16 kFlagStrongEncryption = 0x0040;
constexpr quint16 kFlagUtf8 = 0x0800;

// All ones in an old field means that the real value stands in a ZIP64 record.
constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr quint16 kMax16 = 0xFFFFu;

inline void put16(QByteArray &out, quint16 v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
inline void put32(QByteArray &out, quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
inline void put64(QByteArray &out, quint64 v) {
    for (int i = 0; i < 8; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
// The casts through quint8 keep a byte of 0x80 or more from being sign-extended into the high
// bits.
inline quint16 get16(const char *p) { return quint16(quint8(p[0]) | (quint16(quint8(p[1])) << 8)); }
inline quint32 get32(const char *p) { return quint32(get16(p)) | (quint32(get16(p + 2)) << 16); }
inline quint64 get64(const char *p) { return quint64(get32(p)) | (quint64(get32(p + 4)) << 32); }

// MS-DOS date and time fields of a local time (1980 at the earliest).
inline quint16 dosTime(const QDateTime &t) {
    const QTime time = t.time();
    // Seconds are halved to fit five bits: 13:45:31 is stored as 13, 45 and 15 and reads back as
    // 13:45:30.
    return quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
}
inline quint16 dosDate(const QDateTime &t) {
    const QDate date = t.date();
    // Seven bits hold the years since 1980, so 2107 is the last that fits.
    const int year = qBound(1980, date.year(), 2107);
    return quint16(((year - 1980) << 9) | (date.month() << 5) | date.day());
}

} // namespace ZipFormat
