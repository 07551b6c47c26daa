/*
 * Reads and writes the stored list of hubs, putting the built-in hub in its place when nothing is
 * stored. The two readers differ on a bad value: read throws, so a load can stop before changing
 * its state, while load falls back to the default entries and returns the unreadable text. A
 * caller of load has to pass that text to keepAside before save, which overwrites the key.
 */
#include "services/card_hub/CardHubSources.h"

#include "core/Deployment.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "utils/card_hub/HubSourceList.h"

#include <QDebug>

namespace CardHubSources {

namespace {
const QString &key() {
    static const QString name = QString::fromLatin1(kPreference);
    return name;
}
} // namespace

// The language is looked up on each call, so a load after a language change may get a different
// default hub.
QString builtInBase() {
    return Deployment::value(T::current().isChinese() ? "card_hub_base_url_zh" : "card_hub_base_url_en").trimmed();
}

bool isStored() { return Preferences::instance().contains(key()); }

std::vector<Json> defaultEntries(const QString &base) {
    std::vector<Json> entries;
    // No base means no entry at all, and the catalogue then reports that no API URL was added.
    if (base.isEmpty()) return entries;
    Json entry = Json::object();
    entry["id"] = std::to_string(Clock::nowMillis());
    entry["url"] = fromQString(base);
    entry["order"] = 0;
    entries.push_back(std::move(entry));
    return entries;
}

std::vector<Json> read() {
    const PrefRead<QString> stored = Preferences::instance().readString(key());
    if (stored.wrongType) throw CardHubSourcesError("Preference home_api_urls is not text");
    if (!stored.value) return defaultEntries(builtInBase());
    QString error;
    std::optional<std::vector<Json>> entries = HubSourceList::parse(*stored.value, &error);
    if (!entries) throw CardHubSourcesError("Preference home_api_urls is " + error.toStdString());
    return std::move(*entries);
}

Loaded load(const QString &defaultBase) {
    const PrefRead<QString> stored = Preferences::instance().readString(key());
    if (stored.wrongType) {
        // As RecordListStore does: a value of another type is not text to keep; a save replaces it.
        qWarning() << "CardHubSources - preference home_api_urls is not text; the default list is shown";
        return {defaultEntries(defaultBase), std::nullopt};
    }
    if (!stored.value) return {defaultEntries(defaultBase), std::nullopt};
    QString error;
    std::optional<std::vector<Json>> entries = HubSourceList::parse(*stored.value, &error);
    if (!entries) {
        qWarning().noquote() << "CardHubSources - preference home_api_urls is" << error << "; the default list is shown";
        return {defaultEntries(defaultBase), *stored.value};
    }
    return {std::move(*entries), std::nullopt};
}

void keepAside(const QString &text) {
    Preferences &prefs = Preferences::instance();
    qint64 ms = Clock::nowMillis();
    // When the name for time 1000 is taken, 1001 is tried, and so on, so an earlier copy is not
    // overwritten.
    QString aside = key() + QStringLiteral("_unreadable_") + QString::number(ms);
    while (prefs.contains(aside)) aside = key() + QStringLiteral("_unreadable_") + QString::number(++ms);
    prefs.setString(aside, text);
    qWarning().noquote() << "CardHubSources - unreadable preference home_api_urls kept aside as" << aside;
}

void save(std::vector<Json> entries) {
    Preferences::instance().setString(key(), HubSourceList::write(std::move(entries)));
}

} // namespace CardHubSources
