#pragma once
// The browser's bookmarks (`browser_bookmarks`), in display order, new ones first. A first
// read with nothing stored builds the default bookmarks and writes them at once.

#include "core/Json.h"
#include "services/browser_lists/BrowserListStore.h"

#include <QString>

class Preferences;

class BrowserBookmarkStore {
public:
    explicit BrowserBookmarkStore(Preferences &preferences);

    // The stored list; the defaults, written now, when nothing is stored.
    Json load();
    void save(const Json &bookmarks);
    // The web face's Add bookmark: puts {url, title, now} first and stores the list; false (and
    // nothing stored) when a bookmark holds the address already or either text is empty.
    bool add(const QString &url, const QString &title);

    // The position of the bookmark with that address, skipping `except`; -1 when none.
    static int indexOfUrl(const Json &bookmarks, const QString &url, int except = -1);
    // A typed address with "https://" put in front unless it begins with "http://" or
    // "https://" (in any case).
    static QString completeAddress(const QString &address);

    // What the manager's add (index -1: first) or edit (index: in place, keeping its time)
    // dialog makes of the typed texts: both trimmed, the address completed; refused when a
    // text is blank or another bookmark holds the address.
    enum class Refusal { None, Incomplete, Duplicate };
    struct Edit {
        Refusal refusal = Refusal::None;
        Json bookmarks; // the list after the edit (unchanged when refused)
    };
    static Edit edited(Json bookmarks, int index, const QString &title, const QString &address, qint64 now);

private:
    BrowserListStore m_list;
};
