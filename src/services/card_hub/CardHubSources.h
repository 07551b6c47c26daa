#pragma once
// The list of card hub addresses (the preference `home_api_urls`: JSON text of a list of
// {id, url, order}) as the catalogue and the discovery sources settings read and write it,
// and the built-in default hub.
#include "core/Json.h"

#include <QString>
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

// The hub entries in use, ascending by `order` (stable), each a copy of the stored object
// with `url` as stored. Nothing stored: one entry {id: now in epoch ms, url: builtInBase(),
// order: 0}, not written back (none when the built-in base is empty). Throws
// CardHubSourcesError when the stored text is not a JSON list of objects with an integer
// `order`.
std::vector<Json> read();

// True when the preference holds a list (a stored empty list included).
bool isStored();

// Writes the entries in their order, `order` renumbered from 0.
void save(std::vector<Json> entries);

} // namespace CardHubSources
