#pragma once
// The values of the global chat settings dialog as text: the checks of its four number
// fields and the temperature's one-decimal text.

#include <QString>
#include <optional>

namespace ChatSettingsForm {

// A whole number of at least 1 that fits a signed 64-bit integer; nothing otherwise.
std::optional<qint64> parseCount(const QString &text);
// "" when the field passes; the hint for an empty field; else "Please enter a valid number".
QString countError(const QString &text, const QString &hint);

// The shortest decimal text of a real, always with a decimal point (1 → "1.0").
QString temperatureText(double value);
// The text read as a number; 0 when it is not one.
double temperatureValue(const QString &text);
// The value with exactly one decimal ("0.3").
QString oneDecimal(double value);

} // namespace ChatSettingsForm
