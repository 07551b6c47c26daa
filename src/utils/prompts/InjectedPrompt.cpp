/*
 * Reads the fields of a prompt record, supplying defaults, and rewrites old display words to the
 * current keywords. The readers leave the record alone and do not translate old words, so a record
 * has to pass through normalizeRecord or normalizeList before its values are compared with
 * keywords such as "global". The normalisers change the JSON in place and report whether anything
 * changed.
 */
#include "InjectedPrompt.h"

namespace InjectedPrompt {

QString id(const Json &prompt) { return str(prompt, "id"); }
QString name(const Json &prompt) { return str(prompt, "name"); }
QString content(const Json &prompt) { return str(prompt, "content"); }
QString role(const Json &prompt) { return str(prompt, "role", QStringLiteral("system")); }
QString position(const Json &prompt) { return str(prompt, "position", QStringLiteral("relative")); }
qint64 depth(const Json &prompt) { return intValue(prompt, "depth", 1); }
QString enableStatus(const Json &prompt) { return str(prompt, "enableStatus", QStringLiteral("global")); }
QString group(const Json &prompt) { return str(prompt, "group"); }

// Compares the exact text, without trimming. Current keywords pass through unchanged, so running
// it again on a normalised value does no harm.
QString normalizeLegacyValue(const QString &value) {
    if (value == QStringLiteral("全局启用")) return QStringLiteral("global");
    if (value == QStringLiteral("手动启用")) return QStringLiteral("manual");
    if (value == QStringLiteral("停用")) return QStringLiteral("disabled");
    if (value == QStringLiteral("相对")) return QStringLiteral("relative");
    if (value == QStringLiteral("绝对")) return QStringLiteral("absolute");
    if (value == QStringLiteral("聊天记录") || value == QStringLiteral("聊天历史"))
        return QStringLiteral("chat_history");
    return value;
}

bool normalizeRecord(Json &prompt) {
    if (!prompt.is_object()) return false;
    bool changed = false;
    for (const char *key : {"position", "enableStatus"}) {
        const auto it = prompt.find(key);
        // Absent and non-string values are left as they are; no default is written into the record
        // here.
        if (it == prompt.end() || !it->is_string()) continue;
        const QString before = toQString(it->get<std::string>());
        const QString after = normalizeLegacyValue(before);
        // Writes only on a real difference, so the returned flag stays false for a record that is
        // already current.
        if (after != before) {
            *it = fromQString(after);
            changed = true;
        }
    }
    return changed;
}

bool normalizeList(Json &prompts) {
    if (!prompts.is_array()) return false;
    bool changed = false;
    // normalizeRecord must stand on the left of ||; the other way round, short-circuiting would
    // skip every record after the first changed one.
    for (Json &prompt : prompts) changed = normalizeRecord(prompt) || changed;
    return changed;
}

} // namespace InjectedPrompt
