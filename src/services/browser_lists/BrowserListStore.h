#pragma once
// One of the browser's lists in the preferences (`browser_bookmarks`, `browser_history`), in
// the form of BrowserListCodec. Reads go to the preferences each time (they never touch the
// disk), so every screen sees the last write. A stored text that cannot be read reads as an
// empty list (logged); before the next write over it, it is kept aside under
// "<key>_unreadable_<epoch ms>", so a write never loses it.

#include "core/Json.h"

#include <QString>

class Preferences;

class BrowserListStore {
public:
    BrowserListStore(Preferences &preferences, QString key);

    const QString &key() const { return m_key; }
    // Whether the key holds anything (a readable list or not).
    bool isStored() const;
    // The stored entries; [] when absent or unreadable.
    Json load() const;
    // Writes the whole list (entries without a text url or an integer timestamp are left out).
    void save(const Json &entries);

private:
    // Moves an unreadable stored text aside before it is overwritten.
    void keepAsideUnreadable();

    Preferences &m_prefs;
    QString m_key;
};
