#pragma once
// Readers of an injected prompt record (a JSON object) with the defaults of absent keys,
// and the one normaliser of the legacy Chinese display words that older versions stored.

#include "core/Json.h"

#include <QString>

namespace InjectedPrompt {

QString id(const Json &prompt);
QString name(const Json &prompt);         // "" when absent
QString content(const Json &prompt);      // "" when absent
QString role(const Json &prompt);         // "system" when absent
QString position(const Json &prompt);     // "relative" when absent
qint64 depth(const Json &prompt);         // 1 when absent
QString enableStatus(const Json &prompt); // "global" when absent
QString group(const Json &prompt);        // "" (no group) when absent

// "全局启用" → "global", "手动启用" → "manual", "停用" → "disabled", "相对" → "relative",
// "绝对" → "absolute", "聊天记录" and "聊天历史" → "chat_history"; any other value unchanged.
QString normalizeLegacyValue(const QString &value);
// Normalises `position` and `enableStatus` of one record in place; true when it changed.
bool normalizeRecord(Json &prompt);
// The same over a list of records; true when any changed.
bool normalizeList(Json &prompts);

} // namespace InjectedPrompt
