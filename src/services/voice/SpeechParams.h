#pragma once
// The speech parameter strings of a configuration and a role (`speechModelParams`,
// `language_params`): form-style queries whose dotted names nest ("extra.level=2") and whose
// values become integers, reals or booleans where the whole text reads as one.

#include "core/Json.h"

#include <QString>
#include <optional>

namespace SpeechParams {

// The nested map with text values; std::nullopt for a malformed escape or a dotted name that
// runs into a plain value. A repeated name keeps its first place and takes the last value.
std::optional<Json> parseNestedQueryString(const QString &query);
// "-?[0-9]+": a 64-bit integer (std::nullopt when out of range); "-?[0-9]+.[0-9]+": a real;
// "true" / "false" in any case: a boolean; anything else: the text unchanged.
std::optional<Json> convertToAppropriateType(const QString &value);
// Every text value of a nested map converted, keys and order kept; std::nullopt when one
// conversion fails.
std::optional<Json> convertMapValuesToAppropriateTypes(const Json &nested);
// Both steps; an absent or empty query gives an empty map.
std::optional<Json> typedParams(const QString &query);
// A copy with the keys of every object sorted by their UTF-16 code units.
Json sortedKeys(const Json &value);

// "Speech parameters cannot be read: <query>" in the current language.
QString unreadableText(const QString &query);

} // namespace SpeechParams
