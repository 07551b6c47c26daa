#pragma once
// Texts the pages opened from a chat page read out of messages and errors.

#include "core/Json.h"
#include "core/Redact.h"
#include "services/database/Sqlite.h"

#include <QString>
#include <exception>

namespace ToolsText {

// An error's text for a toast, with any secret it quotes masked; a database failure in words.
inline QString errorText(const std::exception &e) { return redactSecrets(shownFailureText(e)); }

// A message field as text: a string as it is, another value as its JSON, nothing when absent.
inline QString field(const Json &m, const char *key) {
    if (!m.is_object()) return {};
    const auto it = m.find(key);
    if (it == m.end() || it->is_null()) return {};
    return it->is_string() ? toQString(it->get<std::string>()) : toQString(it->dump());
}

} // namespace ToolsText
