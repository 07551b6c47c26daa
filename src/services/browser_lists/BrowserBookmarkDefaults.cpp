/*
 * Builds the browser's ready-made bookmark lists from one table of sites, with hosts taken from
 * the deployment settings. Both public functions run the same loop with a different list bit, and
 * table order is the order of the result. Each site passes through a bit test, host clean-up and
 * title choice before it becomes an entry. Nothing is stored here.
 */
#include "services/browser_lists/BrowserBookmarkDefaults.h"

#include "core/Deployment.h"
#include "services/browser_lists/BrowserListCodec.h"

namespace {

// Which list a site belongs to.
enum Lists { FirstRun = 1, BuiltIn = 2, Both = 3 };

// `hostKey` names a setting, not a host. `path` is appended to the cleaned host, so it is either
// empty or starts with "/".
struct Site {
    const char *title;        // nullptr: the deployment's card-search title, else the host
    const char *builtInTitle; // the manager's title where it differs, else nullptr
    const char *hostKey;
    const char *path;
    int lists;
};

// The sites in their order; the manager's set leaves out two card sites and renames one.
const Site kSites[] = {
    {"Pixiv 插画", nullptr, "browser_bookmark_host_illustration", "/illustration", Both},
    {"X (Twitter)", nullptr, "browser_bookmark_host_social", "", Both},
    {"DeviantArt", nullptr, "browser_bookmark_host_art", "", Both},
    {"Pinterest", nullptr, "browser_bookmark_host_pinboard", "", Both},
    {"Civitai Images", nullptr, "browser_bookmark_host_ai_images", "/images", Both},
    {nullptr, nullptr, "browser_bookmark_host_card_search", "/search", Both},
    {"JanitorAI", nullptr, "browser_bookmark_host_card_start", "", FirstRun},
    {"Pygmalion Chat", "Pygmalion", "browser_bookmark_host_card_explore", "/explore", Both},
    {"AI Character", nullptr, "browser_bookmark_host_card_character", "/", Both},
    {"Risuai", nullptr, "browser_bookmark_host_card_last", "/", FirstRun},
};

// The title is chosen in order: the manager's own title for the BuiltIn list, the table title, the
// deployment's title, and last the bare host.
QString titleOf(const Site &site, Lists list, const QString &host) {
    if (list == BuiltIn && site.builtInTitle) return QString::fromUtf8(site.builtInTitle);
    if (site.title) return QString::fromUtf8(site.title);
    const QString named = Deployment::value("browser_bookmark_card_search_title");
    return named.isEmpty() ? host : named;
}

Json build(Lists list, qint64 now) {
    Json out = Json::array();
    for (const Site &site : kSites) {
        // The values are bits: Both (3) shares a bit with FirstRun (1) and with BuiltIn (2), while
        // a FirstRun site gives 1 & 2 = 0 and is left out of the manager's set.
        if (!(site.lists & list)) continue;
        QString host = Deployment::value(site.hostKey).trimmed();
        if (host.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) host = host.mid(8);
        while (host.endsWith(QLatin1Char('/'))) host.chop(1);
        // Tested after the clean-up, so a setting of only spaces or slashes also leaves the site
        // out.
        if (host.isEmpty()) continue;
        out.push_back(BrowserListCodec::entry(QStringLiteral("https://") + host + QString::fromLatin1(site.path),
                                              titleOf(site, list, host), now));
    }
    return out;
}

} // namespace

namespace BrowserBookmarkDefaults {

Json firstRun(qint64 now) { return build(FirstRun, now); }

Json builtIn(qint64 now) { return build(BuiltIn, now); }

} // namespace BrowserBookmarkDefaults
