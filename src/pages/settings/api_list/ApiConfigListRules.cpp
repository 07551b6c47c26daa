/*
 * Pure functions over a JSON array of configurations, changed in place or copied when filtered;
 * the active mark is the text "true" or "false" in an object's isActive field.
 */
#include "pages/settings/api_list/ApiConfigListRules.h"

#include <algorithm>

namespace ApiConfigListRules {

// Only the string "true" counts: a missing field, a JSON boolean or other text reads as inactive.
bool isActive(const Json &config) {
    const auto it = config.find("isActive");
    return it != config.end() && it->is_string() && it->get<std::string>() == "true";
}

void sortConfigs(Json &list) {
    if (!list.is_array()) return;
    std::vector<Json> items(list.begin(), list.end());
    std::stable_sort(items.begin(), items.end(),
                     [](const Json &a, const Json &b) { return !isActive(a) && isActive(b); });
    list = Json::array();
    for (auto &item : items) list.push_back(std::move(item));
}

namespace {
QString text(const Json &config, const char *key) {
    const auto it = config.find(key);
    return it != config.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}
} // namespace

Json filterConfigs(const Json &list, const QString &query) {
    if (query.isEmpty()) return list;
    const QString q = query.trimmed().toLower();
    Json out = Json::array();
    for (const Json &c : list) {
        for (const char *key : {"name", "apiBaseUrl", "chatModel", "embeddingModel"}) {
            if (text(c, key).toLower().contains(q)) {
                out.push_back(c);
                // One matching field is enough; going on would add the same configuration once per
                // matching field.
                break;
            }
        }
    }
    return out;
}

QString maskKey(const QString &key) {
    if (key.size() > 12) return key.left(8) + QStringLiteral("...") + key.right(4);
    return QString(key.size(), QChar(0x2022));
}

void activate(Json &list, int index) {
    // An index outside the list, such as -1, leaves every object "false".
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].is_object()) list[i]["isActive"] = int(i) == index ? "true" : "false";
}

bool removeAt(Json &list, int index) {
    // Two entries at least are needed, so one is left after the erase. With [A active, B],
    // removing 0 leaves [B] and marks B active.
    if (list.size() < 2 || index < 0 || size_t(index) >= list.size()) return false;
    const bool wasActive = isActive(list[size_t(index)]);
    list.erase(size_t(index));
    if (wasActive && !list.empty() && list[0].is_object()) list[0]["isActive"] = "true";
    return true;
}

} // namespace ApiConfigListRules
