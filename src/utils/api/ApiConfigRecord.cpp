/*
 * Converts an API configuration between its stored record and the text values of the editor, and
 * maintains the list the records live in. Opening and saving both walk the same ordered key list,
 * so a key absent from it is neither shown nor saved. `isActive` is such a key: only the list
 * functions below set it. They match records by id and change the caller's JSON in place, while
 * EditorSession supplies an id that stays the same across saves.
 */
#include "utils/api/ApiConfigRecord.h"

#include "core/OutsideJson.h"
#include "core/Uuid.h"
#include "utils/api/ApiProvider.h"

namespace ApiConfigRecord {

// A key added here is opened and saved as plain text, empty by default, unless openValues and
// EditorSession::save give it a branch of its own.
const QStringList &editorKeys() {
    static const QStringList keys{"id",
                                  "name",
                                  "apiSpec",
                                  "apiKey",
                                  "apiBaseUrl",
                                  "chatModel",
                                  "embeddingModel",
                                  "embeddingApiUrl",
                                  "embeddingApiKey",
                                  "summaryModel",
                                  "summaryApiSpec",
                                  "summaryApiUrl",
                                  "summaryApiKey",
                                  "speechModel",
                                  "speechModelParams",
                                  "speechApiUrl",
                                  "speechApiKey",
                                  "imageModel",
                                  "imageModelParams",
                                  "imageApiUrl",
                                  "imageApiKey",
                                  "visionModel",
                                  "visionApiUrl",
                                  "visionApiKey",
                                  "visionApiSpec",
                                  "asrModel",
                                  "asrModelParams",
                                  "asrApiUrl",
                                  "asrApiKey",
                                  "chatModelParams",
                                  "apiSystemPrompt",
                                  "enableTemperature",
                                  "temperature",
                                  "agentMode",
                                  "regexEnabled",
                                  "regexSettings"};
    return keys;
}

// These names are in editorKeys() too, so openValues and save pass the key texts through without
// stripping them.
const QStringList &secretKeys() {
    static const QStringList keys{"apiKey",      "embeddingApiKey", "summaryApiKey", "speechApiKey",
                                  "imageApiKey", "visionApiKey",    "asrApiKey"};
    return keys;
}

namespace {

const QStringList kSwitches{"enableTemperature", "agentMode", "regexEnabled"};

// Strict on purpose of the text form: "1" and a JSON boolean true both count as off here, unlike
// in agentModeOn.
bool isTrueText(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() && it->get<std::string>() == "true";
}

// The fallback replaces only a missing or non-text value. A stored "" stays "", while a
// temperature stored as the number 0.7 opens as the fallback "0.0".
std::string textOr(const Json &record, const std::string &key, const std::string &fallback) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

// Empty when the preset is not found or the deployment names no host for it, so a new
// configuration then opens without an address.
std::string presetBaseUrl() {
    const Json *preset = ApiProvider::find(QStringLiteral("siliconflow"));
    return preset ? preset->value("apiBaseUrl", std::string()) : std::string();
}

} // namespace

bool agentModeOn(const Json &record) {
    const auto it = record.find("agentMode");
    if (it == record.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (!it->is_string()) return false;
    const std::string v = it->get<std::string>();
    return v == "true" || v == "1";
}

Json openRegexRules(const Json &record, QString *diagnostic) {
    const auto it = record.is_object() ? record.find("regexSettings") : record.end();
    // The order of the tests matters: `it` is dereferenced only once the record is known to be an
    // object holding the key. These early exits leave `diagnostic` untouched, as success does.
    if (!record.is_object() || it == record.end() || !it->is_string() || it->get<std::string>().empty())
        return Json::array();
    QString error;
    // The rules may come from an imported configuration.
    auto parsed = parseOutsideJson(it->get_ref<const std::string &>(), OutsideJson::kMaxTextBytes, &error);
    // Text such as {} parses without an error, so the reason has to be supplied here.
    if (parsed && !parsed->is_array()) error = QStringLiteral("not a list");
    if (!parsed || !parsed->is_array()) {
        if (diagnostic) *diagnostic = QStringLiteral("解析正则设置失败: ") + error;
        return Json::array();
    }
    // One bad rule drops the whole list: [{}, 3] gives [], not [{}].
    for (const Json &rule : *parsed) {
        if (!rule.is_object()) {
            if (diagnostic) *diagnostic = QStringLiteral("解析正则设置失败: a rule is not an object");
            return Json::array();
        }
    }
    return *parsed;
}

Json openValues(const Json &record) {
    Json out = Json::object();
    // Only a non-object counts as new. An empty object {} is an existing record, so its chatModel
    // opens empty instead of with the preset model.
    const bool isNew = !record.is_object();
    for (const QString &qkey : editorKeys()) {
        const std::string key = qkey.toStdString();
        if (kSwitches.contains(qkey)) {
            const bool on = isNew ? false : (key == "agentMode" ? agentModeOn(record) : isTrueText(record, key.c_str()));
            out[key] = on ? "true" : "false";
        } else if (key == "regexSettings") {
            // Parsing and dumping again gives the editor array text in every case; unreadable
            // rules open as "[]", and the reason is not passed on from here.
            out[key] = isNew ? std::string("[]") : openRegexRules(record).dump();
        } else if (isNew) {
            std::string v;
            if (key == "apiSpec") v = "openai";
            else if (key == "apiBaseUrl") v = presetBaseUrl();
            else if (key == "chatModel") v = "deepseek-ai/DeepSeek-V3";
            else if (key == "summaryApiSpec") v = "default";
            else if (key == "temperature") v = "0.0";
            out[key] = v;
        } else {
            // Existing records get no preset model or address, so a gap in them stays visible as
            // empty text.
            std::string fallback;
            if (key == "apiSpec") fallback = "openai";
            else if (key == "summaryApiSpec" || key == "visionApiSpec") fallback = "default";
            else if (key == "temperature") fallback = "0.0";
            out[key] = textOr(record, key, fallback);
        }
    }
    return out;
}

// A missing, empty or non-text id is replaced by a fresh one, made once here rather than in save.
// The check reads `m_opened` because `opened` has already been moved from.
EditorSession::EditorSession(Json opened) : m_opened(std::move(opened)) {
    if (m_opened.is_object()) m_id = toQString(textOr(m_opened, "id", ""));
    if (m_id.isEmpty()) m_id = uuidV4();
}

Json EditorSession::save(const Json &fields, const Json &rules) const {
    Json out = Json::object();
    for (const QString &qkey : editorKeys()) {
        const std::string key = qkey.toStdString();
        if (key == "id") {
            // An id inside `fields` is ignored; the session's own id decides which list entry is
            // replaced.
            out[key] = m_id.toStdString();
        } else if (kSwitches.contains(qkey)) {
            const std::string v = textOr(fields, key, "false");
            // Normalises what agentModeOn accepts: "1" or a boolean true in `fields` is saved as
            // "true".
            out[key] = (v == "true" || (key == "agentMode" && agentModeOn(fields))) ? "true" : "false";
        } else if (key == "regexSettings") {
            // The rules come from the `rules` argument alone; a `regexSettings` text in `fields`
            // has no effect.
            out[key] = (rules.is_array() ? rules : Json::array()).dump();
        } else {
            out[key] = toQString(textOr(fields, key, "")).trimmed().toStdString();
        }
    }
    return out;
}

namespace {
std::string idOf(const Json &record) { return record.is_object() ? textOr(record, "id", "") : std::string(); }
// Returns the first match, or -1. Without the contains test, a record with no id would match the
// first entry lacking one, since idOf gives "" for both.
int indexOf(const Json &list, const std::string &id) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].is_object() && list[i].contains("id") && idOf(list[i]) == id) return int(i);
    return -1;
}
} // namespace

void addFromSettings(Json &list, Json record) {
    if (!list.is_array()) list = Json::array();
    // Clearing comes before the insert, so the new record ends up as the one active object whether
    // it replaces an entry or is appended.
    for (Json &r : list)
        if (r.is_object()) r["isActive"] = "false";
    record["isActive"] = "true";
    const int at = indexOf(list, idOf(record));
    if (at >= 0) list[size_t(at)] = std::move(record);
    else list.push_back(std::move(record));
}

void editFromSettings(Json &list, Json record) {
    if (!list.is_array()) list = Json::array();
    const int at = indexOf(list, idOf(record));
    if (at >= 0) {
        // The old mark must be read before the next line overwrites the entry that holds it.
        record["isActive"] = textOr(list[size_t(at)], "isActive", "false");
        list[size_t(at)] = std::move(record);
    } else {
        record["isActive"] = "false";
        list.push_back(std::move(record));
    }
}

// An id that matches no entry leaves every record inactive.
void setActive(Json &list, const QString &id) {
    const std::string wanted = id.toStdString();
    for (Json &r : list)
        if (r.is_object()) r["isActive"] = idOf(r) == wanted ? "true" : "false";
}

bool removeFromSettings(Json &list, const QString &id) {
    const int at = indexOf(list, id.toStdString());
    // An unknown id is refused in the same way as deleting the last entry, so false does not tell
    // the two apart.
    if (at < 0 || list.size() <= 1) return false;
    // Read before the erase, after which `at` refers to the following entry. Removing the active A
    // from [A, B, C] makes B active.
    const bool wasActive = textOr(list[size_t(at)], "isActive", "") == "true";
    list.erase(size_t(at));
    if (wasActive && !list.empty() && list[0].is_object()) list[0]["isActive"] = "true";
    return true;
}

void upsertFromConversation(Json &list, Json record, bool editing) {
    if (!list.is_array()) list = Json::array();
    const int at = indexOf(list, idOf(record));
    if (at >= 0) {
        if (editing) {
            const auto it = list[size_t(at)].find("isActive");
            // The mark is copied as it stands, whatever its JSON type, whereas editFromSettings
            // turns a non-text one into "false".
            record["isActive"] = it != list[size_t(at)].end() ? *it : Json("false");
        }
        list[size_t(at)] = std::move(record);
    } else {
        // An appended record keeps the `isActive` it came with, even when `editing` is set, and no
        // other entry is changed.
        list.push_back(std::move(record));
    }
}

} // namespace ApiConfigRecord
