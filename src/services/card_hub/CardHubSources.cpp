#include "services/card_hub/CardHubSources.h"

#include "core/Deployment.h"
#include "core/OutsideJson.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <algorithm>

namespace CardHubSources {

namespace {
const QString &key() {
    static const QString name = QString::fromLatin1(kPreference);
    return name;
}
} // namespace

QString builtInBase() {
    return Deployment::value(T::current().isChinese() ? "card_hub_base_url_zh" : "card_hub_base_url_en").trimmed();
}

bool isStored() { return Preferences::instance().contains(key()); }

std::vector<Json> read() {
    std::vector<Json> entries;
    const PrefRead<QString> stored = Preferences::instance().readString(key());
    if (stored.wrongType) throw CardHubSourcesError("Preference home_api_urls is not text");
    if (!stored.value) {
        const QString base = builtInBase();
        if (!base.isEmpty()) {
            Json entry = Json::object();
            entry["id"] = std::to_string(Clock::nowMillis());
            entry["url"] = fromQString(base);
            entry["order"] = 0;
            entries.push_back(std::move(entry));
        }
        return entries;
    }
    QString error;
    const std::optional<Json> parsed = parseOutsideJson(*stored.value, OutsideJson::kMaxTextBytes, &error);
    if (!parsed) throw CardHubSourcesError("Preference home_api_urls is not JSON: " + error.toStdString());
    if (!parsed->is_array()) throw CardHubSourcesError("Preference home_api_urls is not a list");
    for (const Json &element : *parsed) {
        if (!element.is_object()) throw CardHubSourcesError("Preference home_api_urls holds an entry that is no object");
        const auto order = element.find("order");
        if (order == element.end() || !order->is_number_integer())
            throw CardHubSourcesError("Preference home_api_urls holds an entry without an integer order");
        entries.push_back(element);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Json &a, const Json &b) {
        return a["order"].get<qint64>() < b["order"].get<qint64>();
    });
    return entries;
}

void save(std::vector<Json> entries) {
    Json list = Json::array();
    qint64 order = 0;
    for (Json &entry : entries) {
        if (!entry.is_object()) continue;
        entry["order"] = order++;
        list.push_back(std::move(entry));
    }
    Preferences::instance().setString(key(), dumpJson(list));
}

} // namespace CardHubSources
