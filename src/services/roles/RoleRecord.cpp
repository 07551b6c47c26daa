/*
 * Keeps the text rules of a role record as free functions without shared state: which keys the
 * editor owns, how greetings and thresholds pass between stored text and typed values, and which
 * inputs are refused. A malformed threshold or record value falls back to a default or an empty
 * text instead of raising an error. The greeting functions go through one trimming helper, so
 * blank greetings are dropped on reading and on writing alike. The field checks answer a localised
 * message, or nothing when the input passes.
 */
#include "services/roles/RoleRecord.h"

#include "core/NumberText.h"
#include "l10n/L.h"

#include <cmath>

namespace RoleRecord {

// Built once on first use and kept until the program ends, so callers may hold the reference.
// isCarryExcluded tests against this same list: a key added here also stops being carried over
// from the old record.
const QStringList &editorKeys() {
    static const QStringList keys = {QStringLiteral("id"),
                                     QStringLiteral("name"),
                                     QStringLiteral("avatar"),
                                     QStringLiteral("desp"),
                                     QStringLiteral("first_message"),
                                     QStringLiteral("language_params"),
                                     QStringLiteral("personality"),
                                     QStringLiteral("scenario"),
                                     QStringLiteral("mes_example"),
                                     QStringLiteral("system_prompt"),
                                     QStringLiteral("post_history_instructions"),
                                     QStringLiteral("alternate_greetings"),
                                     QStringLiteral("creator_notes"),
                                     QStringLiteral("enabled_knowledge_books"),
                                     QStringLiteral("similarity_threshold"),
                                     QStringLiteral("max_recall_count"),
                                     QStringLiteral("speech_content_filter"),
                                     QStringLiteral("regex_enabled"),
                                     QStringLiteral("regex_settings_json"),
                                     QStringLiteral("is_pinned")};
    return keys;
}

// "avatar" is excluded through the editor keys and "background" through the media list; a key in
// neither, such as "extra_note", gives false.
bool isCarryExcluded(const QString &key) {
    static const QStringList media = {QStringLiteral("background"), QStringLiteral("idle_video"),
                                      QStringLiteral("talking_video"), QStringLiteral("imported_image")};
    return editorKeys().contains(key) || media.contains(key);
}

const QStringList &speechContentFilters() {
    static const QStringList values = {QStringLiteral("outside_brackets"), QStringLiteral("inside_half_quotes"),
                                       QStringLiteral("inside_full_quotes"), QStringLiteral("inside_corner_brackets"),
                                       QStringLiteral("inside_zero_width_spaces")};
    return values;
}

QString speechContentFilterText(const QString &value) {
    if (value == QLatin1String("inside_half_quotes")) return L("朗读半角双引号内的文字", "Inside () quotes");
    if (value == QLatin1String("inside_full_quotes")) return L("朗读全角双引号内的文字", "Inside （） quotes");
    if (value == QLatin1String("inside_corner_brackets")) return L("朗读「」号内的文字", "Inside 「」 brackets");
    if (value == QLatin1String("inside_zero_width_spaces"))
        return L("朗读零宽空格包裹的文字", "Inside zero-width spaces");
    // "outside_brackets" has no branch of its own: it ends here, together with empty and unknown
    // values.
    return L("朗读括号以外的文字", "Outside brackets");
}

namespace {
QStringList trimmedNonEmpty(const QStringList &parts) {
    QStringList out;
    for (const QString &p : parts) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}
} // namespace

QStringList greetingsFromRecord(const QString &stored) {
    if (stored.isEmpty()) return {};
    // Once the separator is present, line breaks belong to the greeting: "Hi\nthere||| |||Bye"
    // gives the two greetings "Hi\nthere" and "Bye".
    if (stored.contains(QLatin1String("|||"))) return trimmedNonEmpty(stored.split(QStringLiteral("|||")));
    return greetingsFromLines(stored);
}

QStringList greetingsFromLines(const QString &text) { return trimmedNonEmpty(text.split(QLatin1Char('\n'))); }

QString greetingsToRecord(const QStringList &cards) { return trimmedNonEmpty(cards).join(QStringLiteral("|||")); }

double parseThreshold(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.5;
}

QString thresholdText(double value) { return numberText(value); }

QString text(const Json &role, const char *key) {
    if (!role.is_object()) return {};
    const auto it = role.find(key);
    return it != role.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// The flag is compared as text, so a JSON boolean true counts as not pinned.
bool isPinned(const Json &role) { return text(role, "is_pinned") == QLatin1String("true"); }

std::optional<QString> nameError(const QString &name) {
    if (name.isEmpty()) return L("请输入角色名称", "Please enter role name");
    return std::nullopt;
}

std::optional<QString> maxRecallError(const QString &text) {
    if (text.isEmpty()) return L("请输入最大召回条数", "Please enter max recall count value cannot be empty");
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    // A failed parse covers blanks, fractions and numbers beyond 64 bits: " " and "2.5" are
    // refused here, "0" by the lower bound, and " 3 " passes.
    if (!ok || v < 1) return L("请输入大于0的整数", "Please enter max recall count value cannot be less than one");
    return std::nullopt;
}

QString allGroupLabel() { return L("全部", "All"); }

} // namespace RoleRecord
