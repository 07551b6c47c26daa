/*
 * Converts the dialog's field texts to numbers and back, with parseCount as the single test behind
 * countError.
 */
#include "utils/prompts/ChatSettingsForm.h"

#include "core/NumberText.h"
#include "l10n/L.h"

#include <cmath>

namespace ChatSettingsForm {

std::optional<qint64> parseCount(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    // Needed because toLongLong alone would accept a sign or surrounding spaces; here "+5" and "
    // 5" are refused.
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // ok is false on overflow, so 9223372036854775808 is refused just like "0".
    if (!ok || value < 1) return std::nullopt;
    return value;
}

QString countError(const QString &text, const QString &hint) {
    if (text.isEmpty()) return hint;
    if (!parseCount(text)) return L("请输入有效的数字", "Please enter a valid number");
    return {};
}

QString temperatureText(double value) { return numberText(value); }

double temperatureValue(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

} // namespace ChatSettingsForm
