#include "services/browser_lists/BrowserBookmarkDefaults.h"

#include "core/Deployment.h"
#include "services/browser_lists/BrowserListCodec.h"

namespace {

struct Site {
    const char *title; // nullptr: the deployment's card-search title, else the host
    const char *hostKey;
    const char *path;
};

QString titleOf(const Site &site, const QString &host) {
    if (site.title) return QString::fromUtf8(site.title);
    const QString named = Deployment::value("browser_bookmark_card_search_title");
    return named.isEmpty() ? host : named;
}

Json build(std::initializer_list<Site> sites, qint64 now) {
    Json out = Json::array();
    for (const Site &site : sites) {
        QString host = Deployment::value(site.hostKey).trimmed();
        if (host.isEmpty()) continue;
        if (host.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) host = host.mid(8);
        while (host.endsWith(QLatin1Char('/'))) host.chop(1);
        if (host.isEmpty()) continue;
        out.push_back(BrowserListCodec::entry(QStringLiteral("https://") + host + QString::fromLatin1(site.path),
                                              titleOf(site, host), now));
    }
    return out;
}

} // namespace

namespace BrowserBookmarkDefaults {

Json firstRun(qint64 now) {
    return build({{"Pixiv 插画", "browser_bookmark_host_illustration", "/illustration"},
                  {"X (Twitter)", "browser_bookmark_host_social", ""},
                  {"DeviantArt", "browser_bookmark_host_art", ""},
                  {"Pinterest", "browser_bookmark_host_pinboard", ""},
                  {"Civitai Images", "browser_bookmark_host_ai_images", "/images"},
                  {nullptr, "browser_bookmark_host_card_search", "/search"},
                  {"JanitorAI", "browser_bookmark_host_card_start", ""},
                  {"Pygmalion Chat", "browser_bookmark_host_card_explore", "/explore"},
                  {"AI Character", "browser_bookmark_host_card_character", "/"},
                  {"Risuai", "browser_bookmark_host_card_last", "/"}},
                 now);
}

Json builtIn(qint64 now) {
    return build({{"Pixiv 插画", "browser_bookmark_host_illustration", "/illustration"},
                  {"X (Twitter)", "browser_bookmark_host_social", ""},
                  {"DeviantArt", "browser_bookmark_host_art", ""},
                  {"Pinterest", "browser_bookmark_host_pinboard", ""},
                  {"Civitai Images", "browser_bookmark_host_ai_images", "/images"},
                  {nullptr, "browser_bookmark_host_card_search", "/search"},
                  {"Pygmalion", "browser_bookmark_host_card_explore", "/explore"},
                  {"AI Character", "browser_bookmark_host_card_character", "/"}},
                 now);
}

} // namespace BrowserBookmarkDefaults
