/*
 * Writes diagnostic lines to two logging categories and shortens long values for them. A dump's
 * text comes from a callback that runs only while dumps are enabled, so a disabled dump costs one
 * check.
 */
#include "services/ai/AIDiagnostics.h"

#include "core/Redact.h"

Q_LOGGING_CATEGORY(lcAi, "kovra.ai")
Q_LOGGING_CATEGORY(lcAiDump, "kovra.ai.dump", QtWarningMsg)

namespace AIDiagnostics {

// False by default: the category's QtWarningMsg threshold leaves debug output off until a logging
// rule enables it.
bool dumpsEnabled() { return lcAiDump().isDebugEnabled(); }

void dump(const std::function<QString()> &build) {
    if (!dumpsEnabled()) return;
    try {
        const QString text = redactSecrets(build());
        qCDebug(lcAiDump).noquote() << text;
    } catch (...) {
        // A dump never affects the call.
    }
}

void failure(const QString &prefix, const QString &message) {
    qCWarning(lcAi).noquote() << redactSecrets(prefix + message);
}

Json truncateBase64Images(const Json &value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const Json &v = it.value();
            // Only a text value is cut here. A "url" holding an object or list falls through to
            // the recursion, which looks for nested ones.
            if (it.key() == "url" && v.is_string()) {
                const QString text = toQString(v.get_ref<const std::string &>());
                if (text.startsWith(QLatin1String("data:image/")) && text.size() > 50) {
                    out[it.key()] = fromQString(text.left(50) + QStringLiteral("...[truncated]"));
                    continue;
                }
            }
            out[it.key()] = truncateBase64Images(v);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &v : value) out.push_back(truncateBase64Images(v));
        return out;
    }
    return value;
}

// A text of 100 characters stays whole; one of 101 comes out as 50 + 3 + 50 = 103.
QString truncateForLog(const QString &text) {
    if (text.size() <= 100) return text;
    return text.left(50) + QStringLiteral("...") + text.right(50);
}

} // namespace AIDiagnostics
