#pragma once
// Finds the cloud key in a scanned or pasted text: a link's query, a form-encoded text, a
// JSON object or, failing those, the whole text. The names looked at, in this order:
// cloudKey, cloud_key, key, password, pwd, token; the first whose value is not blank wins.

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace CloudKeyText {

using Pairs = QList<std::pair<QString, QString>>;

// The first value of the six names (later pairs of one name override earlier ones) that is
// not blank, trimmed; none when no name qualifies.
std::optional<QString> fromPairs(const Pairs &pairs);

// The key in the text, trimmed; none when the text is blank.
std::optional<QString> extract(const QString &text);

} // namespace CloudKeyText
