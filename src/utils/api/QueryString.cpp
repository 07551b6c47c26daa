/*
 * Turns the text of a query string into an ordered name and value list and back. parse splits
 * first and decodes afterwards, so an escaped "&" or "=" stays inside its name or value; build
 * escapes both sides before joining.
 */
#include "utils/api/QueryString.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>

namespace QueryString {

namespace {
int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}
} // namespace

QString decodeComponent(const QString &text) {
    if (!text.contains(QLatin1Char('%'))) return text;
    QByteArray bytes;
    qsizetype plainStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%')) continue;
        bytes += QStringView(text).mid(plainStart, i - plainStart).toUtf8();
        // An escape cut off by the end of the text, such as "%4", counts as -1 here and so ends in
        // the exception instead of a read past the end.
        const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw MalformedEscape("Invalid URL encoding");
        bytes += char(hi * 16 + lo);
        // With the loop's own ++i this passes the whole escape: in "a%41b" the "%" is at 1, i
        // becomes 3 and the next plain run starts at 4.
        i += 2;
        plainStart = i + 1;
    }
    bytes += QStringView(text).mid(plainStart).toUtf8();
    // Stateless makes a UTF-8 sequence that breaks off at the end an error; a stateful decoder
    // would keep it waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString out = decoder.decode(bytes);
    if (decoder.hasError()) throw MalformedEscape("Invalid UTF-8 in URL encoding");
    return out;
}

QString encodeComponent(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

void set(Entries &entries, const QString &name, const QString &value) {
    for (auto &entry : entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    entries.append({name, value});
}

Entries parse(const QString &text) {
    Entries entries;
    if (text.isEmpty()) return entries;
    // "a=1&b&a=2" gives one entry, a with "2": "b" has no "=" and is skipped.
    for (const QString &piece : text.split(QLatin1Char('&'))) {
        const QStringList parts = piece.split(QLatin1Char('='));
        if (parts.size() != 2) continue;
        set(entries, decodeComponent(parts[0]), decodeComponent(parts[1]));
    }
    return entries;
}

QString build(const Entries &entries) {
    QStringList pieces;
    for (const auto &[name, value] : entries)
        pieces << encodeComponent(name) + QLatin1Char('=') + encodeComponent(value);
    return pieces.join(QLatin1Char('&'));
}

} // namespace QueryString
