#pragma once
// The one parse for JSON text from outside the process: network bodies and stream events,
// imported files, the clipboard, model output and files another program may have written.
//
// Text over the caller's size limit and nesting deeper than OutsideJson::kMaxDepth are refused
// before any value is built, so every later walk over the value (a dump into an error text, a
// copy, a comparison) stays within a bounded depth. Records the application wrote itself may
// use the plain parseJson of core/Json.h.

#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string>

namespace OutsideJson {

// The deepest nesting of arrays and objects that a value from outside may have.
inline constexpr int kMaxDepth = 512;
// The size limit for outside text that arrives whole with no limit of its own (a model's reply,
// an imported file, the clipboard, a value the model stored): 32 MB.
inline constexpr qint64 kMaxTextBytes = 32LL * 1024 * 1024;
// The longest part of the parser's message that an error text keeps (it quotes the text read).
inline constexpr qsizetype kMaxErrorChars = 300;

// "JSON nested too deeply"
QString tooDeepText();
// "JSON too large"
QString tooLargeText();

// True for the two refusals above, which a caller may name where it would not quote the parser.
bool isLimitError(const QString &error);

// The depth of the deepest array or object in the text (0 for a scalar), counting no further than
// `stopAbove` + 1. Brackets inside strings do not count; the text need not be valid JSON.
int nestingDepth(QByteArrayView text, int stopAbove = kMaxDepth);

} // namespace OutsideJson

// Parses outside JSON text of at most `maxBytes` bytes (UTF-8). std::nullopt on failure, with the
// error text in `error` when given: tooLargeText(), tooDeepText() or the parser's message (cut
// to kMaxErrorChars) for malformed text, truncated text and invalid UTF-8. Never throws.
std::optional<Json> parseOutsideJson(QByteArrayView text, qint64 maxBytes, QString *error = nullptr);
std::optional<Json> parseOutsideJson(const QString &text, qint64 maxBytes, QString *error = nullptr);
inline std::optional<Json> parseOutsideJson(const QByteArray &text, qint64 maxBytes, QString *error = nullptr) {
    return parseOutsideJson(QByteArrayView(text), maxBytes, error);
}
inline std::optional<Json> parseOutsideJson(const std::string &text, qint64 maxBytes, QString *error = nullptr) {
    return parseOutsideJson(QByteArrayView(text), maxBytes, error);
}
