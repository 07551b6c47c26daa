#pragma once
// The list of card hub addresses (the preference `home_api_urls`: JSON text of a list of
// {id, url, order}) as the catalogue and the discovery sources settings read and write it,
// and the built-in default hub.
#include "core/Json.h"

#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

class CardHubSourcesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace CardHubSources {

inline constexpr const char *kPreference = "home_api_urls";

// The built-in hub base of the current interface language: the deployment's
// `card_hub_base_url_zh` for Chinese, `card_hub_base_url_en` for any other ("" when the
// deployment leaves it empty).
QString builtInBase();

// The one default entry {id: now in epoch ms, url: base, order: 0}; none for an empty base.
std::vector<Json> defaultEntries(const QString &base);

// The hub entries in use, read as HubSourceList::parse reads them (objects with a text
// `url`, ascending by `order`), each a copy of the stored object with `url` as stored.
// Nothing stored: defaultEntries(builtInBase()), not written back. Throws
// CardHubSourcesError when the stored value is not text holding a JSON list.
std::vector<Json> read();

// What the settings page edits. A stored value that is not a JSON list gives the default
// entries of `defaultBase` with the unreadable text in `unreadable` (logged once; nothing
// written), so that the first change can keep the text aside.
struct Loaded {
    std::vector<Json> entries;
    std::optional<QString> unreadable;
};
Loaded load(const QString &defaultBase);

// Copies an unreadable stored text to "home_api_urls_unreadable_<epoch ms>" (a free name).
void keepAside(const QString &text);

// True when the preference holds a list (a stored empty list included).
bool isStored();

// Writes the entries in their order, `order` renumbered from 0.
void save(std::vector<Json> entries);

} // namespace CardHubSources
