#include "services/browser_lists/BrowserBookmarkStore.h"

#include "platform/Clock.h"
#include "services/browser_lists/BrowserBookmarkDefaults.h"
#include "services/browser_lists/BrowserListCodec.h"

BrowserBookmarkStore::BrowserBookmarkStore(Preferences &preferences)
    : m_list(preferences, QStringLiteral("browser_bookmarks")) {}

Json BrowserBookmarkStore::load() {
    if (m_list.isStored()) return m_list.load();
    Json defaults = BrowserBookmarkDefaults::firstRun(Clock::nowMillis());
    m_list.save(defaults);
    return defaults;
}

void BrowserBookmarkStore::save(const Json &bookmarks) { m_list.save(bookmarks); }

bool BrowserBookmarkStore::add(const QString &url, const QString &title) {
    if (url.isEmpty() || title.isEmpty()) return false;
    Json list = load();
    if (indexOfUrl(list, url) >= 0) return false;
    list.insert(list.begin(), BrowserListCodec::entry(url, title, Clock::nowMillis()));
    m_list.save(list);
    return true;
}

int BrowserBookmarkStore::indexOfUrl(const Json &bookmarks, const QString &url, int except) {
    const std::string wanted = fromQString(url);
    for (size_t i = 0; i < bookmarks.size(); ++i) {
        if (int(i) == except) continue;
        const auto it = bookmarks[i].find("url");
        if (it != bookmarks[i].end() && it->is_string() && it->get_ref<const std::string &>() == wanted) return int(i);
    }
    return -1;
}

QString BrowserBookmarkStore::completeAddress(const QString &address) {
    if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return address;
    return QStringLiteral("https://") + address;
}
