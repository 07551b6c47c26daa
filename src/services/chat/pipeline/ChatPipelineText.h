#pragma once
// Small text helpers of the chat pipeline.

#include "core/Json.h"

#include <QString>
#include <exception>

namespace ChatText {
// Trim of leading and trailing white space (Unicode White_Space and U+FEFF).
QString trimmed(const QString &text);
bool isBlank(const QString &text);
// A value as text: text as it is, null as "", numbers and bools in their JSON form, other
// values as compact JSON.
QString textOf(const Json &value);
// The text of record[key]; "" when absent or null.
QString field(const Json &record, const char *key);
// The input after a text was given back: that text above what was typed since ("\n---\n"
// between); the same text as typed once.
QString refilledInput(const QString &givenBack, const QString &typed);
// The message of a failure, every configured secret removed (for logs and toasts).
QString errorText(const std::exception &e);
// A request row's `content` as text: absent or null is ""; any other kind than text throws
// std::runtime_error (the row cannot become a model message).
QString contentOf(const Json &row);
} // namespace ChatText
