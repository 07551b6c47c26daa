#pragma once
// The rule editor's logic, apart from its screen: the checks and the build of a rule from
// the dialog's fields, the list changes it hands to its host, the groups and the test.

#include "utils/prompts/RegexScript.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace RegexRuleEditing {

// The rule dialog's working values, as typed.
struct Form {
    QString name;
    QString find;
    QString replace;
    bool notebookKey = false;
    QString category = QStringLiteral("character");
    QString group;
    QString minDepth;
    QString maxDepth;
    RegexPlacement placement = RegexPlacement::beforeToApi;
    bool enabled = true;
};

// The dialog's fields for a rule (nullptr: a new rule).
Form formFor(const RegexScript *rule);

// The rule of a Save, or the first failing check's message (current language).
struct Built {
    std::optional<RegexScript> rule;
    QString error;
};
// `edited` is the rule being edited (its id is kept), nullptr for a new one.
Built build(const Form &form, const RegexScript *edited);

// A new rule goes to the end; an edited one replaces the element at `index`.
QList<RegexScript> applySave(const QList<RegexScript> &scripts, const RegexScript &rule, int index);
QList<RegexScript> removeAt(const QList<RegexScript> &scripts, int index);
QList<RegexScript> setEnabledAt(const QList<RegexScript> &scripts, int index, bool enabled);
// Enable All / Disable All: the rules of the selected group (all while `all` is selected).
QList<RegexScript> setEnabledInGroup(const QList<RegexScript> &scripts, const QString &selected,
                                     const QString &allLabel, bool enabled);

// Each distinct non-empty group in order of first use, then the All label.
QStringList groups(const QList<RegexScript> &scripts, const QString &allLabel);
// The listed rules: all while `selected` is the All label, else those of that group exactly.
QList<RegexScript> filtered(const QList<RegexScript> &scripts, const QString &selected, const QString &allLabel);
// The position in `scripts` of the first rule equal to `rule` in every field; -1 when none.
int indexOf(const QList<RegexScript> &scripts, const RegexScript &rule);

// "Depth: 3-∞" when a depth is set; "" otherwise.
QString depthChip(const RegexScript &rule);
// "API Request" / "AI Reply" (current language).
QString placementName(RegexPlacement placement);

// The rule dialog's test.
struct TestResult {
    QString output;
    QString message;
    bool isError = false;
    bool regexFailed = false; // compiling or applying failed: the output is emptied
};
TestResult test(const QString &pattern, const QString &sample, const QString &replacement);

} // namespace RegexRuleEditing
