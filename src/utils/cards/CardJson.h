#pragma once
// The text layers of a card: Base64 inside a PNG text chunk, then UTF-8 JSON. Every card
// text from outside (PNG chunks, files, downloads, the clipboard) is read here, through
// parseOutsideJson.
#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace CardJson {

// The largest card text read (a download may carry up to 64 MB).
inline constexpr qint64 kMaxCardBytes = 64LL * 1024 * 1024;

// Base64 in the standard or the URL-safe alphabet, with or without padding; blanks (space,
// tab, CR, LF) are ignored. None for any other character, misplaced padding or a length
// that no encoding gives.
std::optional<QByteArray> decodeBase64(QByteArrayView text);

// Card JSON text: strict UTF-8, a leading byte-order mark skipped. Any JSON value; none
// with the parser's message in `error` on failure.
std::optional<Json> parse(QByteArrayView utf8, QString *error = nullptr);

// The card of a PNG text chunk: Base64, then JSON, which must be an object. None on any
// failure.
std::optional<Json> decodeEmbedded(QByteArrayView base64Text);

// The text of a card chunk: the compact JSON in UTF-8, standard Base64 with padding.
QByteArray encodeEmbedded(const Json &card);

} // namespace CardJson
