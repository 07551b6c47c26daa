#pragma once
// The extra chat-model parameters of a configuration: "a=1&role.name=x" as nested maps of
// texts.

#include "core/Json.h"

#include <QString>
#include <optional>

namespace QueryParams {
// Decodes one URL query component: "+" is a space, "%XX" escapes are UTF-8. std::nullopt for
// a malformed escape or bytes that are no UTF-8.
std::optional<QString> decodeComponent(const QString &text);
// The nested map, or std::nullopt when the text cannot be parsed (a malformed escape, or a
// dotted name that runs into a plain value).
std::optional<Json> parseNested(const QString &text);
} // namespace QueryParams
