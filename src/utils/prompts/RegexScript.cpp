/*
 * Turns placements and rules into their stored JSON form and back, and hashes rules in step with
 * their equality. Reading is strict: fromJson fetches the fields through small helpers that throw
 * on the first missing or mistyped one, so a caller gets a whole rule or an exception. toJson
 * writes the same keys, with the placement as its stored code, so fromJson accepts what it writes.
 */
#include "RegexScript.h"

#include <QHashFunctions>

RegexPlacement RegexPlacement::fromString(const QString &code) {
    // The comparison is case-sensitive and knows only the stored code: the exchange name
    // "beforeToDatabase" would give beforeToApi here.
    return code == QLatin1String("BEFORE_TO_DATABASE") ? beforeToDatabase : beforeToApi;
}

QString RegexPlacement::code() const {
    return m_value == beforeToDatabase ? QStringLiteral("BEFORE_TO_DATABASE") : QStringLiteral("BEFORE_TO_API");
}

QString RegexPlacement::name() const {
    return m_value == beforeToDatabase ? QStringLiteral("beforeToDatabase") : QStringLiteral("beforeToApi");
}

QString RegexPlacement::toString() const { return QStringLiteral("RegexPlacement.") + name(); }

namespace {

// Treats null like a missing key, which lets toJson write unset fields as null. The pointer is
// valid only while `json` lives unchanged.
const Json *optionalValue(const Json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return nullptr;
    return &*it;
}

// Null is an error here, unlike in the optional helpers below.
QString requiredText(const Json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw RegexScriptFormatError(std::string("regex rule: \"") + key + "\" must be a text");
    return toQString(it->get<std::string>());
}

std::optional<bool> optionalBool(const Json &json, const char *key) {
    const Json *v = optionalValue(json, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throw RegexScriptFormatError(std::string("regex rule: \"") + key + "\" must be a bool");
    return v->get<bool>();
}

std::optional<qint64> optionalInt(const Json &json, const char *key) {
    const Json *v = optionalValue(json, key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer())
        throw RegexScriptFormatError(std::string("regex rule: \"") + key + "\" must be an integer");
    return qint64(v->get<std::int64_t>());
}

std::optional<QString> optionalText(const Json &json, const char *key) {
    const Json *v = optionalValue(json, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw RegexScriptFormatError(std::string("regex rule: \"") + key + "\" must be a text");
    return toQString(v->get<std::string>());
}

// Keeps a depth of 0 distinct from no depth, which becomes null.
Json optionalJson(const std::optional<qint64> &v) { return v ? Json(*v) : Json(nullptr); }

} // namespace

RegexScript RegexScript::fromJson(const Json &json) {
    if (!json.is_object()) throw RegexScriptFormatError("regex rule: not an object");
    RegexScript s;
    s.id = requiredText(json, "id");
    s.scriptName = requiredText(json, "scriptName");
    s.findRegex = requiredText(json, "findRegex");
    s.replaceString = requiredText(json, "replaceString");
    // The value_or defaults here and below equal the member initialisers of RegexScript, so a rule
    // read without these keys equals one built with defaults; change both together.
    s.useReplaceStringAsNotebookKey = optionalBool(json, "useReplaceStringAsNotebookKey").value_or(false);
    s.notebookCategory = optionalText(json, "notebookCategory").value_or(QStringLiteral("character"));
    // Only a missing or non-text placement throws; an unknown text is read as beforeToApi.
    s.placement = RegexPlacement::fromString(requiredText(json, "placement"));
    s.enabled = optionalBool(json, "enabled").value_or(true);
    s.minDepth = optionalInt(json, "minDepth");
    s.maxDepth = optionalInt(json, "maxDepth");
    s.group = optionalText(json, "group");
    return s;
}

Json RegexScript::toJson() const {
    Json j = Json::object();
    j["id"] = fromQString(id);
    j["scriptName"] = fromQString(scriptName);
    j["findRegex"] = fromQString(findRegex);
    j["replaceString"] = fromQString(replaceString);
    j["useReplaceStringAsNotebookKey"] = useReplaceStringAsNotebookKey;
    j["notebookCategory"] = fromQString(notebookCategory);
    j["placement"] = fromQString(placement.code());
    j["enabled"] = enabled;
    j["minDepth"] = optionalJson(minDepth);
    j["maxDepth"] = optionalJson(maxDepth);
    j["group"] = group ? Json(fromQString(*group)) : Json(nullptr);
    return j;
}

RegexScript RegexScript::copyWith(bool newEnabled) const {
    RegexScript copy = *this;
    copy.enabled = newEnabled;
    return copy;
}

QString RegexScript::toString() const {
    // The four-argument arg() fills all places in one pass, so a "%3" inside a rule's name is
    // printed as it stands.
    return QStringLiteral("RegexScript(id: %1, scriptName: %2, placement: %3, enabled: %4)")
        .arg(id, scriptName, placement.code(), enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

// Mixes in the fields that the defaulted operator== compares, so equal rules hash equally.
// Anything hashed here must also take part in the comparison, or equal rules could land in
// different buckets.
size_t qHash(const RegexScript &s, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, s.id);
    seed = combine(seed, s.scriptName);
    seed = combine(seed, s.findRegex);
    seed = combine(seed, s.replaceString);
    seed = combine(seed, s.useReplaceStringAsNotebookKey);
    seed = combine(seed, s.notebookCategory);
    seed = combine(seed, int(RegexPlacement::Value(s.placement)));
    seed = combine(seed, s.enabled);
    // No depth hashes like a real depth of -1. That costs at most a collision, because operator==
    // still tells the two apart.
    seed = combine(seed, s.minDepth ? *s.minDepth : -1);
    seed = combine(seed, s.maxDepth ? *s.maxDepth : -1);
    // A control character represents "no group", so that an unset group and an empty one feed
    // different input to the hash.
    seed = combine(seed, s.group ? *s.group : QStringLiteral("\x01"));
    return seed;
}
