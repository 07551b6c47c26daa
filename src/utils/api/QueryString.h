#pragma once
// The query strings of the parameter fields as the row editor reads and writes them:
// pieces at "&", only pieces with exactly one "=" count, percent escapes are UTF-8 and "+"
// stays "+"; names and values are written with URL-component encoding.

#include <QList>
#include <QPair>
#include <QString>
#include <stdexcept>

namespace QueryString {

// An ordered map: a repeated name keeps its first position and takes the last value.
using Entries = QList<QPair<QString, QString>>;

// Thrown for a "%" not followed by two hexadecimal digits, or escapes that are no UTF-8.
class MalformedEscape : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "%41" → "A"; "+" unchanged. Throws MalformedEscape.
QString decodeComponent(const QString &text);
// Letters, digits and -_.!~*'() unchanged, everything else as %XX of its UTF-8 bytes.
QString encodeComponent(const QString &text);

Entries parse(const QString &text);
QString build(const Entries &entries);
// Sets a name in an ordered map: a present name keeps its position.
void set(Entries &entries, const QString &name, const QString &value);

} // namespace QueryString
