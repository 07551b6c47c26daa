#pragma once
// A small reader of EXIF data (a TIFF structure, as a PNG's "eXIf" chunk holds it): the
// text values of its tags, in the order the directories list them. Directories read: IFD0,
// the EXIF, GPS and interoperability directories it points to, and the chain after IFD0.
// Numeric tags are skipped (no card is ever carried by one).
#include <QByteArrayView>
#include <QStringList>
#include <optional>

namespace ExifReader {

// One text per text-like tag: ASCII (UTF-8 when valid, else Latin-1), UNDEFINED values such
// as UserComment (its 8-byte character-set code removed; "UNICODE" read as UTF-16 in the
// file's byte order) and the UTF-16LE "XP" tags. Trailing NULs are dropped.
// None when the data is no TIFF structure or a directory lies outside it.
std::optional<QStringList> textValues(QByteArrayView tiff);

} // namespace ExifReader
