/*
 * Turns query text into nested JSON objects whose leaves are strings. The text is split at "&",
 * names and values are decoded, repeated names collapse into one pair, and only then are the names
 * cut at their dots to build the tree. One failed decoding or one conflict between names rejects
 * the whole text.
 */
#include "services/ai_factory/QueryParams.h"

#include <QStringDecoder>
#include <algorithm>
#include <vector>

namespace QueryParams {

namespace {
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
} // namespace

std::optional<QString> decodeComponent(const QString &text) {
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // Both digits must be present: for "%4" the size is 2 and i + 2 is 2, so the text is
            // rejected before a read past its end.
            if (i + 2 >= utf8.size()) return std::nullopt;
            const int hi = hexValue(char16_t(uchar(utf8[i + 1])));
            const int lo = hexValue(char16_t(uchar(utf8[i + 2])));
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // One character may be spread over several escapes ("%C3%A9" is two bytes, one letter), so
    // UTF-8 is checked only once all the bytes are gathered.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString out = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return out;
}

std::optional<Json> parseNested(const QString &text) {
    // The flat split: last value wins, a name keeps the place of its first appearance.
    std::vector<std::pair<QString, QString>> pairs;
    for (const QString &piece : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        if (piece.startsWith(QLatin1Char('='))) continue;
        // Cutting at the first "=" of the raw text gives "a=b=c" the value "b=c", and an escaped
        // "%3D" stays inside its name.
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        const auto name = decodeComponent(eq < 0 ? piece : piece.left(eq));
        const auto value = decodeComponent(eq < 0 ? QString() : piece.mid(eq + 1));
        if (!name || !value) return std::nullopt;
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto &p) { return p.first == *name; });
        if (it != pairs.end()) it->second = *value;
        else pairs.emplace_back(*name, *value);
    }
    Json top = Json::object();
    for (const auto &[name, value] : pairs) {
        const QStringList segments = name.split(QLatin1Char('.'));
        Json *node = &top;
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            const std::string key = fromQString(segments[i]);
            auto it = node->find(key);
            if (it == node->end()) {
                (*node)[key] = Json::object();
                node = &(*node)[key];
            } else if (it->is_object()) {
                node = &*it;
            } else {
                // In "a=1&a.b=2" the name "a" already holds a text when "a.b" needs an object
                // there.
                return std::nullopt;
            }
        }
        (*node)[fromQString(segments.last())] = fromQString(value);
    }
    return top;
}

} // namespace QueryParams
