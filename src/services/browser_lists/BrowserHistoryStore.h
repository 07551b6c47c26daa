#pragma once
// The browser's visits (`browser_history`): newest first, each address once, at most 100.

#include "core/Json.h"
#include "services/browser_lists/BrowserListStore.h"

#include <QString>

class Preferences;

class BrowserHistoryStore {
public:
    static constexpr int kMaxEntries = 100;

    explicit BrowserHistoryStore(Preferences &preferences);

    // The stored visits; [] when none are stored or the text is unreadable.
    Json load() const;
    void save(const Json &history);
    // A finished load: the visit goes first (an earlier visit of the address leaves), titled
    // with the address when the page had no title; the list is cut to 100 and stored.
    void recordVisit(const QString &url, const QString &title);

    // The list with that visit made at `now`, as recordVisit stores it.
    static Json withVisit(Json history, const QString &url, const QString &title, qint64 now);

private:
    BrowserListStore m_list;
};
