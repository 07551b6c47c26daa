/*
 * Converts regex rules to and from their exchange JSON and combines imported rules with an
 * existing list. An import passes through readImport, which hands each array element to
 * ruleFromExchange; split then sorts the results by whether they match a rule already in the list,
 * and merge builds the new list. Nothing is kept between calls: the functions return new values
 * and leave their inputs unchanged, so the caller stores the outcome.
 */
#include "utils/prompts/RegexRuleExchange.h"

#include "core/OutsideJson.h"
#include "core/Uuid.h"

namespace RegexRuleExchange {

Json ruleToExchange(const RegexScript &r) {
    Json j = Json::object();
    j["id"] = fromQString(r.id);
    j["scriptName"] = fromQString(r.scriptName);
    j["findRegex"] = fromQString(r.findRegex);
    j["replaceString"] = fromQString(r.replaceString);
    j["useReplaceStringAsNotebookKey"] = r.useReplaceStringAsNotebookKey;
    j["notebookCategory"] = fromQString(r.notebookCategory);
    j["placement"] = fromQString(r.placement.name());
    j["enabled"] = r.enabled;
    // An unset group is written as null and a set but empty one as "", and ruleFromExchange keeps
    // that difference when it reads them back.
    j["group"] = r.group ? Json(fromQString(*r.group)) : Json(nullptr);
    j["minDepth"] = r.minDepth ? Json(*r.minDepth) : Json(nullptr);
    j["maxDepth"] = r.maxDepth ? Json(*r.maxDepth) : Json(nullptr);
    return j;
}

Json exportDocument(const QList<RegexScript> &rules, const std::optional<QString> &group, const QString &exportTime) {
    Json doc = Json::object();
    doc["group"] = group ? Json(fromQString(*group)) : Json(nullptr);
    Json list = Json::array();
    for (const RegexScript &r : rules) list.push_back(ruleToExchange(r));
    doc["rules"] = std::move(list);
    doc["exportTime"] = fromQString(exportTime);
    return doc;
}

QString exportFileName(const std::optional<QString> &group, qint64 epochMs) {
    QString part = QStringLiteral("all_groups");
    if (group) {
        part = *group;
        // Works on a copy of the group name, one character for one: group "a/b" with 1700 ms gives
        // "regex_rules_a_b_1700.json".
        for (QChar &c : part) {
            static const QString bad = QStringLiteral("<>:\"/\\|?*");
            if (c.unicode() < 0x20 || bad.contains(c)) c = QLatin1Char('_');
        }
    }
    return QStringLiteral("regex_rules_%1_%2.json").arg(part).arg(epochMs);
}

namespace {
// Collects type errors in one flag: a getter that meets a wrong type clears `ok` and still returns
// something, so the caller reads all fields and tests `ok` once at the end. It holds a reference,
// so the JSON object must outlive it.
struct Reader {
    const Json &object;
    bool ok = true;
    // Null counts as absent, which is why both lead to the fallback in the getters. The pointer
    // points into `object`.
    const Json *value(const char *key) const {
        const auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }
    QString text(const char *key, const QString &fallback) {
        const Json *v = value(key);
        if (!v) return fallback;
        if (!v->is_string()) {
            ok = false;
            return {};
        }
        return toQString(v->get<std::string>());
    }
    bool boolean(const char *key, bool fallback) {
        const Json *v = value(key);
        if (!v) return fallback;
        if (!v->is_boolean()) {
            ok = false;
            return fallback;
        }
        return v->get<bool>();
    }
    std::optional<qint64> integer(const char *key) {
        const Json *v = value(key);
        if (!v) return std::nullopt;
        // A floating-point value such as 3.0 is not an integer to the JSON library, so it rejects
        // the rule instead of being rounded.
        if (!v->is_number_integer()) {
            ok = false;
            return std::nullopt;
        }
        return v->is_number_unsigned() ? qint64(v->get<std::uint64_t>()) : qint64(v->get<std::int64_t>());
    }
};
} // namespace

std::optional<RegexScript> ruleFromExchange(const Json &object, PlacementForm *form) {
    if (!object.is_object()) return std::nullopt;
    Reader r{object};
    RegexScript s;
    const Json *id = r.value("id");
    // Without an id the rule gets a fresh one, so it can match an existing rule only by pattern
    // and replacement. An id of the wrong type still goes through text(), which rejects the rule.
    if (!id) s.id = uuidV4();
    else s.id = r.text("id", {});
    s.scriptName = r.text("scriptName", {});
    s.findRegex = r.text("findRegex", {});
    s.replaceString = r.text("replaceString", {});
    s.useReplaceStringAsNotebookKey = r.boolean("useReplaceStringAsNotebookKey", false);
    // Any value in its text form, trimmed.
    QString category;
    // The one field besides the placement that cannot reject a rule: the number 5 becomes "5" and
    // true becomes "true", while null, a missing key or blank text ends as "character".
    if (const Json *c = r.value("notebookCategory"))
        category = c->is_string() ? toQString(c->get<std::string>()) : toQString(c->dump());
    category = category.trimmed();
    s.notebookCategory = category.isEmpty() ? QStringLiteral("character") : category;
    const Json *placement = r.value("placement");
    // A placement that is not a string leaves `text` empty, which equals none of the four
    // spellings, so it is reported as Unknown and read as beforeToApi.
    const std::string text = placement && placement->is_string() ? placement->get<std::string>() : std::string();
    PlacementForm how = PlacementForm::Unknown;
    if (!placement) how = PlacementForm::Absent;
    else if (text == "beforeToApi" || text == "beforeToDatabase") how = PlacementForm::Name;
    else if (text == "BEFORE_TO_API" || text == "BEFORE_TO_DATABASE") how = PlacementForm::StoredCode;
    s.placement = text == "beforeToDatabase" || text == "BEFORE_TO_DATABASE" ? RegexPlacement::beforeToDatabase
                                                                             : RegexPlacement::beforeToApi;
    // Written before the type check below, so the caller's value is set even when the rule is then
    // rejected; only a non-object input leaves it untouched.
    if (form) *form = how;
    s.enabled = r.boolean("enabled", true);
    if (r.value("group")) s.group = r.text("group", {});
    s.minDepth = r.integer("minDepth");
    s.maxDepth = r.integer("maxDepth");
    if (!r.ok) return std::nullopt;
    return s;
}

ImportRead readImport(const QString &text) {
    ImportRead out;
    QString error;
    const auto doc = parseOutsideJson(text, OutsideJson::kMaxTextBytes, &error);
    if (!doc || !doc->is_object()) {
        out.status = ImportRead::Status::NotAnObject;
        out.error = doc ? QStringLiteral("the top level is not a JSON object") : error;
        return out;
    }
    const auto rules = doc->find("rules");
    if (rules == doc->end() || !rules->is_array()) {
        out.status = ImportRead::Status::NoRules;
        return out;
    }
    for (const Json &element : *rules) {
        PlacementForm form = PlacementForm::Name;
        auto rule = ruleFromExchange(element, &form);
        // An unreadable element is skipped without failing the import, and the two counters below
        // cover only the rules that were kept.
        if (!rule) continue;
        out.rules.append(*rule);
        if (form == PlacementForm::StoredCode) ++out.storedCodes;
        if (form == PlacementForm::Unknown) ++out.unknownPlacements;
    }
    // An empty "rules" array ends here too, not only one whose elements were all rejected.
    if (out.rules.isEmpty()) out.status = ImportRead::Status::NoValidRules;
    return out;
}

// One rule can match several others: by id with one and by pattern plus replacement with another.
bool matches(const RegexScript &a, const RegexScript &b) {
    return a.id == b.id || (a.findRegex == b.findRegex && a.replaceString == b.replaceString);
}

bool isDuplicate(const RegexScript &rule, const QList<RegexScript> &scripts) {
    for (const RegexScript &s : scripts)
        if (matches(rule, s)) return true;
    return false;
}

Split split(const QList<RegexScript> &imported, const QList<RegexScript> &scripts) {
    Split out;
    // Compares with `scripts` only; imported rules are not compared with each other.
    for (const RegexScript &r : imported) (isDuplicate(r, scripts) ? out.duplicates : out.fresh).append(r);
    return out;
}

QList<RegexScript> merge(const QList<RegexScript> &scripts, const QList<RegexScript> &fresh,
                         const QList<RegexScript> &overwriting) {
    QList<RegexScript> out = scripts;
    // Removal has to come before the appends, since each overwriting rule matches itself and would
    // be removed again. With `overwriting` empty nothing is removed and the fresh rules are simply
    // added.
    for (const RegexScript &dup : overwriting) out.removeIf([&](const RegexScript &s) { return matches(dup, s); });
    out.append(fresh);
    out.append(overwriting);
    return out;
}

} // namespace RegexRuleExchange
