/*
 * Records finished page loads as a list with the newest visit first. recordVisit loads the stored
 * list, lets withVisit build the new one in memory and saves the result, so the order and length
 * rules sit in one function that needs neither clock nor storage.
 */
#include "services/browser_lists/BrowserHistoryStore.h"

#include "platform/Clock.h"
#include "services/browser_lists/BrowserListCodec.h"

BrowserHistoryStore::BrowserHistoryStore(Preferences &preferences)
    : m_list(preferences, QStringLiteral("browser_history")) {}

Json BrowserHistoryStore::load() const { return m_list.load(); }

void BrowserHistoryStore::save(const Json &history) { m_list.save(history); }

void BrowserHistoryStore::recordVisit(const QString &url, const QString &title) {
    if (url.isEmpty()) return;
    m_list.save(withVisit(load(), url, title, Clock::nowMillis()));
}

Json BrowserHistoryStore::withVisit(Json history, const QString &url, const QString &title, qint64 now) {
    const std::string wanted = fromQString(url);
    Json out = Json::array();
    out.push_back(BrowserListCodec::entry(url, title.isEmpty() ? url : title, now));
    // `history` is this function's own copy, so its entries can be moved out.
    for (Json &e : history) {
        // The new visit already counts. With 100 stored visits, a new address pushes out the
        // oldest, while a repeated one only moves to the front and the other 99 stay.
        if (int(out.size()) >= kMaxEntries) break;
        const auto it = e.find("url");
        if (it != e.end() && it->is_string() && it->get_ref<const std::string &>() == wanted) continue;
        out.push_back(std::move(e));
    }
    return out;
}
