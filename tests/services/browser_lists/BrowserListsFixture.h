#pragma once
// Bookmark hosts for the browser's lists: every default site named, as a deployment would.

#include "core/Deployment.h"

#include <QString>

namespace BrowserListsFixture {

inline const char *const kHostKeys[] = {
    "browser_bookmark_host_illustration", "browser_bookmark_host_social",       "browser_bookmark_host_art",
    "browser_bookmark_host_pinboard",     "browser_bookmark_host_ai_images",    "browser_bookmark_host_card_search",
    "browser_bookmark_host_card_start",   "browser_bookmark_host_card_explore", "browser_bookmark_host_card_character",
    "browser_bookmark_host_card_last"};

// Each site gets "site<n>.test"; the card-search site is titled "Card Search".
inline void nameEverySite() {
    int n = 1;
    for (const char *key : kHostKeys) Deployment::setValueForTests(key, QStringLiteral("site%1.test").arg(n++));
    Deployment::setValueForTests("browser_bookmark_card_search_title", QStringLiteral("Card Search"));
}

inline void forgetSites() {
    for (const char *key : kHostKeys) Deployment::setValueForTests(key, std::nullopt);
    Deployment::setValueForTests("browser_bookmark_card_search_title", std::nullopt);
}

} // namespace BrowserListsFixture
