/*
 * Picks a key out of free text by trying several readings in turn. Each structured reading turns
 * the text into name and value pairs, and fromPairs() alone decides which name counts. A reading
 * that does not decode or yields no usable name falls through to the next, so a bare key comes
 * back as the whole trimmed text.
 */
#include "services/sync/CloudKeyText.h"

#include "core/NumberText.h"
#include "core/OutsideJson.h"

#include <QStringDecoder>
#include <QUrl>
#include <cctype>

namespace CloudKeyText {

namespace {

// One query component: "+" is a space, "%XX" a byte; the bytes must be UTF-8. None for a
// broken escape or bytes that are not UTF-8.
std::optional<QString> decodeComponent(const QString &text) {
    // Bytes are collected first and decoded together, because one character can span several
    // escapes: "%C3%A9" is a single letter.
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text, so a trailing "%4" is a broken escape.
            if (i + 2 >= raw.size() || !std::isxdigit(uchar(raw[i + 1])) || !std::isxdigit(uchar(raw[i + 2])))
                return std::nullopt;
            bytes += char(raw.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            bytes += c;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString runs the decoder, so hasError() tells something only after this
    // line.
    QString out = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return out;
}

// Pairs split at "&", name and value at the first "="; none when a component does not decode.
std::optional<Pairs> formPairs(const QString &query) {
    Pairs out;
    for (const QString &part : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Later "=" signs belong to the value: "token=ab==" gives "ab==".
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const auto name = decodeComponent(eq < 0 ? part : part.left(eq));
        const auto value = decodeComponent(eq < 0 ? QString() : part.mid(eq + 1));
        if (!name || !value) return std::nullopt;
        out.append({*name, *value});
    }
    return out;
}

QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_number_integer()) return numberText(qint64(value.get<long long>()));
    if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
    if (value.is_number_float()) return numberText(value.get<double>());
    // Booleans, arrays and objects become their JSON text; the replace handler keeps invalid UTF-8
    // from throwing.
    return toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

std::optional<QString> fromPairs(const Pairs &pairs) {
    static const char *const names[] = {"cloudKey", "cloud_key", "key", "password", "pwd", "token"};
    // The order of the names decides, not the order in the text: "token=a&key=b" gives "b". A
    // later blank pair also overrides, so "key=a&key=" moves on to the next name.
    for (const char *name : names) {
        std::optional<QString> value;
        for (const auto &[n, v] : pairs)
            if (n == QLatin1String(name)) value = v; // the later pair wins
        if (value && !value->trimmed().isEmpty()) return value->trimmed();
    }
    return std::nullopt;
}

std::optional<QString> extract(const QString &text) {
    // A link with a query.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (url.isValid() && url.hasQuery()) {
        // The query is taken still encoded, so an escaped "&" or "=" does not split a pair and
        // decoding happens once.
        if (const auto pairs = formPairs(url.query(QUrl::FullyEncoded)))
            if (auto key = fromPairs(*pairs)) return key;
    }
    // A form-encoded text.
    if (text.contains(QLatin1Char('='))) {
        if (const auto pairs = formPairs(text))
            if (auto key = fromPairs(*pairs)) return key;
    }
    // A JSON object.
    if (const auto json = parseOutsideJson(text, OutsideJson::kMaxTextBytes); json && json->is_object()) {
        Pairs pairs;
        // Nulls are left out, otherwise {"cloudKey": null, "key": "x"} would give the text "null"
        // instead of "x".
        for (const auto &item : json->items())
            if (!item.value().is_null()) pairs.append({toQString(item.key()), textOf(item.value())});
        if (auto key = fromPairs(pairs)) return key;
    }
    // Also reached by a link or form text in which no name qualified; it is then returned whole.
    const QString whole = text.trimmed();
    if (whole.isEmpty()) return std::nullopt;
    return whole;
}

} // namespace CloudKeyText
