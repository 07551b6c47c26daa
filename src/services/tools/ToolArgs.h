#pragma once
// Typed reads of a tool call's arguments. Absent and null count as absent; a value of the
// wrong kind throws std::invalid_argument naming the argument, which the handler turns into
// its failure answer.

#include "core/Json.h"

#include <QString>
#include <optional>

namespace ToolArgs {
std::optional<QString> text(const Json &args, const char *key);
QString requiredText(const Json &args, const char *key);
std::optional<qint64> integer(const Json &args, const char *key);
std::optional<double> number(const Json &args, const char *key);
std::optional<bool> boolean(const Json &args, const char *key);
// The value, or null when absent.
Json value(const Json &args, const char *key);
// The text of a caught failure.
QString failureText(const std::exception &e);
} // namespace ToolArgs
