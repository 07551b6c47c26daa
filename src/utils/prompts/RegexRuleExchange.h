#pragma once
// The exchange files of regex rules: {"group", "rules", "exportTime"} with the rules in
// their exchange form (placement by name), the file name of an export, the strict reading
// of an import and the merge of imported rules into the owner's list.

#include "core/Json.h"
#include "utils/prompts/RegexScript.h"

#include <QList>
#include <QString>
#include <optional>

namespace RegexRuleExchange {

// One rule in the exchange form, every key present.
Json ruleToExchange(const RegexScript &rule);
// The document of an export; `group` none for All.
Json exportDocument(const QList<RegexScript> &rules, const std::optional<QString> &group, const QString &exportTime);
// "regex_rules_" + ("all_groups" | the group with < > : " / \ | ? * and U+0000..U+001F as
// "_") + "_" + ms + ".json".
QString exportFileName(const std::optional<QString> &group, qint64 epochMs);

// How a rule object gave its placement: by name, not at all (absent or null: before the
// API), by the stored code "BEFORE_TO_API" / "BEFORE_TO_DATABASE" (a rule copied out of a
// configuration or role: read as that placement), or by any other value (before the API).
enum class PlacementForm { Name, Absent, StoredCode, Unknown };

// A rule object read by the exchange table; std::nullopt when a value has the wrong type.
std::optional<RegexScript> ruleFromExchange(const Json &object, PlacementForm *form = nullptr);

struct ImportRead {
    enum class Status { Ok, NotAnObject, NoRules, NoValidRules };
    Status status = Status::Ok;
    QString error;             // NotAnObject: the description
    QList<RegexScript> rules;  // Ok: the readable rules in file order
    int storedCodes = 0;       // rules whose placement was a stored code
    int unknownPlacements = 0; // rules whose placement was neither name nor code
};
ImportRead readImport(const QString &text);

// Same id, or the same find pattern and replacement as a rule of `scripts`.
bool matches(const RegexScript &a, const RegexScript &b);
bool isDuplicate(const RegexScript &rule, const QList<RegexScript> &scripts);

struct Split {
    QList<RegexScript> fresh;
    QList<RegexScript> duplicates;
};
Split split(const QList<RegexScript> &imported, const QList<RegexScript> &scripts);
// The new list: in overwrite mode every rule matching an overwriting duplicate is removed
// first; then the fresh rules and the overwriting duplicates are appended in file order.
QList<RegexScript> merge(const QList<RegexScript> &scripts, const QList<RegexScript> &fresh,
                         const QList<RegexScript> &overwriting);

} // namespace RegexRuleExchange
