/*
 * Turns a regex rule into editable form texts and back, and computes the rule list that results
 * from each edit. formFor fills the form, build checks it and returns either a rule or an error
 * message, and applySave puts the rule into the list. The list functions leave their input alone
 * and return a new list, which the caller must store. Group selection compares against a label
 * passed in by the caller, which stands for all rules.
 */
#include "utils/prompts/RegexRuleEditing.h"

#include "core/Uuid.h"
#include "l10n/L.h"
#include "utils/prompts/RegexUtils.h"
#include "utils/regex/EcmaRegex.h"

#include <QRegularExpression>

namespace RegexRuleEditing {

namespace {
// Whole numbers: decimal digits with an optional sign; std::nullopt (unset) for an empty text.
struct Depth {
    // Separates a bad text (false) from an unset depth, which is true with no value.
    bool ok = true;
    std::optional<qint64> value;
};
Depth readDepth(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    // The sign is allowed here and the range checked below: "+5" gives 5 and "-0" gives 0, but
    // "-3" is refused.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(t).hasMatch()) return {false, std::nullopt};
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    // ok is false when the digits overflow 64 bits.
    if (!ok || v < 0) return {false, std::nullopt};
    return {true, v};
}
} // namespace

Form formFor(const RegexScript *rule) {
    Form f;
    // No rule means a new one: the form keeps its default values.
    if (!rule) return f;
    f.name = rule->scriptName;
    f.find = rule->findRegex;
    f.replace = rule->replaceString;
    f.notebookKey = rule->useReplaceStringAsNotebookKey;
    const QString category = rule->notebookCategory.trimmed();
    f.category = category.isEmpty() ? QStringLiteral("character") : category;
    f.group = rule->group.value_or(QString());
    f.minDepth = rule->minDepth ? QString::number(*rule->minDepth) : QString();
    f.maxDepth = rule->maxDepth ? QString::number(*rule->maxDepth) : QString();
    f.placement = rule->placement;
    f.enabled = rule->enabled;
    return f;
}

// The checks run in order and the first failure is returned, so the user sees one message at a
// time. Name, pattern, category and group are trimmed, but the replacement is taken as typed
// because spaces in it may matter.
Built build(const Form &form, const RegexScript *edited) {
    const QString name = form.name.trimmed();
    const QString find = form.find.trimmed();
    if (name.isEmpty() || find.isEmpty())
        return {std::nullopt, L("规则名称和查找表达式不能为空", "Rule name and find pattern cannot be empty")};
    if (form.notebookKey && form.category.trimmed().isEmpty()) return {std::nullopt, L("记事本分类", "Data Category")};
    QString error;
    // Compiled only to check the syntax, so a broken pattern cannot be saved through this form.
    if (!EcmaRegex::tryCompile(find, QString(), &error))
        return {std::nullopt, L("正则表达式格式错误: ", "Regex format error: ") + error};
    const Depth min = readDepth(form.minDepth);
    if (!min.ok) return {std::nullopt, L("最小深度必须是非负整数", "Minimum depth must be a non-negative integer")};
    const Depth max = readDepth(form.maxDepth);
    if (!max.ok) return {std::nullopt, L("最大深度必须是非负整数", "Maximum depth must be a non-negative integer")};
    // Compared only when both are set. Equal depths pass; 5 with 3 is refused.
    if (min.value && max.value && *max.value < *min.value)
        return {std::nullopt, L("最小深度不能大于最大深度", "Minimum depth cannot be greater than maximum depth")};

    RegexScript rule;
    // Editing keeps the rule's id; a new rule, or an edited one without an id, gets a fresh UUID.
    // The other fields come from the form, not from the edited rule.
    rule.id = edited && !edited->id.isEmpty() ? edited->id : uuidV4();
    rule.scriptName = name;
    rule.findRegex = find;
    rule.replaceString = form.replace;
    rule.useReplaceStringAsNotebookKey = form.notebookKey;
    const QString category = form.category.trimmed();
    // This default can apply only with notebookKey off, since a blank category was refused above
    // otherwise.
    rule.notebookCategory = category.isEmpty() ? QStringLiteral("character") : category;
    rule.placement = form.placement;
    rule.enabled = form.enabled;
    rule.minDepth = min.value;
    rule.maxDepth = max.value;
    const QString group = form.group.trimmed();
    // A blank group stays unset, so the rule belongs to no group.
    if (!group.isEmpty()) rule.group = group;
    return {rule, QString()};
}

QList<RegexScript> applySave(const QList<RegexScript> &scripts, const RegexScript &rule, int index) {
    QList<RegexScript> out = scripts;
    // Replaces at a valid index and appends for any other, such as the -1 that indexOf gives for
    // no match.
    if (index >= 0 && index < out.size()) out[index] = rule;
    else out.append(rule);
    return out;
}

QList<RegexScript> removeAt(const QList<RegexScript> &scripts, int index) {
    QList<RegexScript> out = scripts;
    if (index >= 0 && index < out.size()) out.removeAt(index);
    return out;
}

QList<RegexScript> setEnabledAt(const QList<RegexScript> &scripts, int index, bool enabled) {
    QList<RegexScript> out = scripts;
    if (index >= 0 && index < out.size()) out[index] = out[index].copyWith(enabled);
    return out;
}

// Returns the full list, including the rules outside the group, so the result can replace the
// stored list.
QList<RegexScript> setEnabledInGroup(const QList<RegexScript> &scripts, const QString &selected,
                                     const QString &allLabel, bool enabled) {
    QList<RegexScript> out;
    const bool all = selected == allLabel;
    for (const RegexScript &s : scripts) {
        const bool inGroup = all || (s.group && *s.group == selected);
        out.append(inGroup ? s.copyWith(enabled) : s);
    }
    return out;
}

// Groups keep their order of first appearance, with the label for all rules last. Rules in B,
// none, A, B with the label "All" give B, A, All. A group already named like the label is not
// listed twice.
QStringList groups(const QList<RegexScript> &scripts, const QString &allLabel) {
    QStringList out;
    for (const RegexScript &s : scripts)
        if (s.group && !s.group->isEmpty() && !out.contains(*s.group)) out << *s.group;
    if (!out.contains(allLabel)) out << allLabel;
    return out;
}

// Positions in the result differ from those in the full list once a rule is left out; use indexOf
// on the full list before calling a function that takes an index.
QList<RegexScript> filtered(const QList<RegexScript> &scripts, const QString &selected, const QString &allLabel) {
    if (selected == allLabel) return scripts;
    QList<RegexScript> out;
    for (const RegexScript &s : scripts)
        if (s.group && *s.group == selected) out.append(s);
    return out;
}

// Compares whole rules, so of two equal ones the first is found.
int indexOf(const QList<RegexScript> &scripts, const RegexScript &rule) {
    for (int i = 0; i < scripts.size(); ++i)
        if (scripts[i] == rule) return i;
    return -1;
}

// An unset end shows as open: only a maximum of 5 gives "Depth: 0-5", only a minimum of 2 gives
// "Depth: 2-∞".
QString depthChip(const RegexScript &rule) {
    if (!rule.minDepth && !rule.maxDepth) return QString();
    return QStringLiteral("Depth: %1-%2")
        .arg(QString::number(rule.minDepth.value_or(0)),
             rule.maxDepth ? QString::number(*rule.maxDepth) : QStringLiteral("∞"));
}

QString placementName(RegexPlacement placement) {
    return placement == RegexPlacement(RegexPlacement::beforeToDatabase) ? L("AI回复", "AI Reply")
                                                                         : L("API请求", "API Request");
}

TestResult test(const QString &pattern, const QString &sample, const QString &replacement) {
    // Trimmed as in build, so the pattern tried here is the one that would be saved.
    const QString p = pattern.trimmed();
    if (p.isEmpty()) return {QString(), L("请先输入正则表达式", "Please enter a regex pattern first"), true};
    if (sample.isEmpty()) return {QString(), L("请输入测试文本", "Please enter test text"), true};
    try {
        const QString out = applySingleRegex(sample, p, replacement);
        // The outcome is judged by comparing texts: an output equal to the sample is reported as
        // no match and is not an error.
        if (out == sample)
            return {out, L("正则表达式没有匹配到任何内容", "Regex pattern didn't match anything"), false};
        return {out, L("正则替换测试成功", "Regex replacement test successful"), false};
    } catch (const EcmaRegexError &e) {
        // Only regex errors become a result; any other exception passes on to the caller.
        return {QString(), L("正则表达式错误: ", "Regex error: ") + e.message(), true, true};
    }
}

} // namespace RegexRuleEditing
