#pragma once
// The role record: a flat map of texts, all roles kept as one JSON list under `role_configs`.
// The few rules that several screens share: the greeting text forms, the threshold text,
// the speech content filters and the field checks of the role editor.
#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace RoleRecord {

// The twenty keys the editor writes, in the order it writes them.
const QStringList &editorKeys();
// Keys never carried over from an edited record (the picture and video keys are written
// from the editor's own state; `imported_image` is input only).
bool isCarryExcluded(const QString &key);

// The five speech content filter values, in menu order.
const QStringList &speechContentFilters();
// Their menu texts in the current language.
QString speechContentFilterText(const QString &value);

// Greetings of a stored record: split at "|||" when the text holds it (blank parts
// dropped), else at line breaks; each kept greeting trimmed. Empty for an empty text.
QStringList greetingsFromRecord(const QString &stored);
// Greetings from the single-text form: one per line, blank lines dropped, trimmed.
QStringList greetingsFromLines(const QString &text);
// The record form: trimmed texts, empty ones dropped, joined with "|||".
QString greetingsToRecord(const QStringList &cards);

// A stored threshold: the decimal number of the text, 0.5 when it does not parse.
double parseThreshold(const QString &text);
// The shortest decimal form with at least one digit after the point ("0.5", "1.0", "0.0").
QString thresholdText(double value);

// The text value of a record key; a value that is not text counts as absent.
QString text(const Json &role, const char *key);
bool isPinned(const Json &role);

// Field checks of the editor; the message to show, or nothing when the text passes.
std::optional<QString> nameError(const QString &name);
std::optional<QString> maxRecallError(const QString &text);

// The localised label of every knowledge-book group.
QString allGroupLabel();

} // namespace RoleRecord
