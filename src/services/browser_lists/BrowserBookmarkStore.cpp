/*
 * Keeps the browser's bookmarks on top of BrowserListStore and holds the rules for adding and
 * editing them. load, save and add work on the stored list, while the static functions work on a
 * list passed in and store nothing. A caller of edited therefore has to save the returned list
 * itself. Both ways of adding refuse an address already present, found through indexOfUrl.
 */
#include "services/browser_lists/BrowserBookmarkStore.h"

#include "platform/Clock.h"
#include "services/browser_lists/BrowserBookmarkDefaults.h"
#include "services/browser_lists/BrowserListCodec.h"

BrowserBookmarkStore::BrowserBookmarkStore(Preferences &preferences)
    : m_list(preferences, QStringLiteral("browser_bookmarks")) {}

Json BrowserBookmarkStore::load() {
    // The test is whether the key exists, not whether the list has entries, so a user who deletes
    // every bookmark does not get the defaults back.
    if (m_list.isStored()) return m_list.load();
    Json defaults = BrowserBookmarkDefaults::firstRun(Clock::nowMillis());
    m_list.save(defaults);
    return defaults;
}

void BrowserBookmarkStore::save(const Json &bookmarks) { m_list.save(bookmarks); }

bool BrowserBookmarkStore::add(const QString &url, const QString &title) {
    // Unlike edited, this neither trims the texts nor completes the address; they are compared and
    // stored as given.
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
        // The edited row is skipped so that it does not count as its own duplicate. The default of
        // -1 skips no row.
        if (int(i) == except) continue;
        const auto it = bookmarks[i].find("url");
        // The comparison is exact: addresses that differ in case or in a final "/" count as
        // different.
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

BrowserBookmarkStore::Edit BrowserBookmarkStore::edited(Json bookmarks, int index, const QString &titleText,
                                                        const QString &addressText, qint64 now) {
    const QString title = titleText.trimmed();
    const QString typed = addressText.trimmed();
    if (title.isEmpty() || typed.isEmpty()) return {Refusal::Incomplete, std::move(bookmarks)};
    const QString url = completeAddress(typed);
    // Rows are told apart by their address, so no two bookmarks share one.
    if (indexOfUrl(bookmarks, url, index) >= 0) return {Refusal::Duplicate, std::move(bookmarks)};
    if (index < 0) {
        bookmarks.insert(bookmarks.begin(), BrowserListCodec::entry(url, title, now));
    } else if (index < int(bookmarks.size())) {
        // `old` refers into the list, so its time must be read before the row is replaced below.
        const Json &old = bookmarks[size_t(index)];
        const auto time = old.find("timestamp");
        // An entry without an integer time gets `now`, which keeps the timestamp the codec
        // requires of every stored entry.
        const qint64 added = time != old.end() && time->is_number_integer() ? qint64(time->get<int64_t>()) : now;
        bookmarks[size_t(index)] = BrowserListCodec::entry(url, title, added);
    }
    // An index at or past the end of the list also arrives here, with the list unchanged.
    return {Refusal::None, std::move(bookmarks)};
}
