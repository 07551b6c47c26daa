#pragma once
// Diagnostic lines of the AI services. Failures go to "kovra.ai" (on); request and reply
// dumps go to "kovra.ai.dump", which is off unless enabled (QT_LOGGING_RULES or
// QLoggingCategory). Every line passes redactSecrets; a failing dump never changes a call.

#include "core/Json.h"

#include <QLoggingCategory>
#include <QString>
#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcAi)
Q_DECLARE_LOGGING_CATEGORY(lcAiDump)

namespace AIDiagnostics {
bool dumpsEnabled();
// Writes one dump line built by `build` when dumps are on; exceptions inside are swallowed.
void dump(const std::function<QString()> &build);
// Writes a failure line: prefix + message (redacted).
void failure(const QString &prefix, const QString &message);

// A copy of the value in which every "url" text starting with "data:image/" and longer than
// 50 characters is cut to its first 50 characters and "...[truncated]".
Json truncateBase64Images(const Json &value);
// Texts longer than 100 characters become their first 50, "..." and their last 50.
QString truncateForLog(const QString &text);
} // namespace AIDiagnostics
