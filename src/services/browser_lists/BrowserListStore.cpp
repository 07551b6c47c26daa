/*
 * Loads and saves one JSON list under one preference key, shared by bookmarks and history. Reading
 * does not fail towards the caller: a wrong type, absent value or unreadable text gives an empty
 * list, with a warning where something was there. Because a caller may then save a list built from
 * that empty one, save first copies unreadable text to another key.
 */
#include "services/browser_lists/BrowserListStore.h"

#include "core/OutsideJson.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/browser_lists/BrowserListCodec.h"

#include <QDebug>
#include <QHash>

namespace {
// Whether this stored text of the key was already reported (each text once per run).
bool firstReport(const QString &key, const QString &text) {
    // Holds just the latest hash for each key, shared by all stores in the process. Loading the
    // same damaged text twice warns once; a changed text warns again.
    static QHash<QString, size_t> reported;
    const size_t hash = qHash(text);
    const auto it = reported.constFind(key);
    if (it != reported.cend() && *it == hash) return false;
    reported.insert(key, hash);
    return true;
}
} // namespace

BrowserListStore::BrowserListStore(Preferences &preferences, QString key)
    : m_prefs(preferences), m_key(std::move(key)) {}

bool BrowserListStore::isStored() const { return m_prefs.contains(m_key); }

Json BrowserListStore::load() const {
    const auto read = m_prefs.readString(m_key);
    if (read.wrongType) {
        qWarning().noquote() << "Browser lists: preference" << m_key << "holds another type; read as empty";
        return Json::array();
    }
    if (!read.value) return Json::array();
    QString error;
    auto decoded = BrowserListCodec::decode(*read.value, &error);
    if (!decoded) {
        // The parser's message quotes the text, whose addresses may carry tokens: not logged.
        const QString why = OutsideJson::isLimitError(error) ? error : QStringLiteral("no JSON list");
        if (firstReport(m_key, *read.value))
            qWarning().noquote() << "Browser lists: preference" << m_key << "is unreadable (" + why + "); read as empty";
        return Json::array();
    }
    // Damaged entries do not cost the rest of the list: the readable ones are returned, and the
    // stored text stays as it is until the next save.
    if (decoded->dropped > 0 && firstReport(m_key, *read.value))
        qWarning().noquote() << "Browser lists:" << decoded->dropped << "entries of" << m_key
                             << "without a text url or an integer timestamp were left out";
    return std::move(decoded->entries);
}

void BrowserListStore::keepAsideUnreadable() {
    const auto read = m_prefs.readString(m_key);
    // Text that decodes with some entries dropped counts as readable, so no copy is made of it.
    if (!read.value || BrowserListCodec::decode(*read.value)) return;
    // The time makes the key unique, and the loop counts up from it while a key is taken: if the
    // one ending in 1700 exists, 1701 is tried, so no earlier copy is overwritten.
    qint64 ms = Clock::nowMillis();
    QString aside = m_key + QStringLiteral("_unreadable_") + QString::number(ms);
    while (m_prefs.contains(aside)) aside = m_key + QStringLiteral("_unreadable_") + QString::number(++ms);
    m_prefs.setString(aside, *read.value);
    qWarning().noquote() << "Browser lists: the unreadable preference" << m_key << "was kept aside as" << aside;
}

void BrowserListStore::save(const Json &entries) {
    // Must run before setString, which replaces the only copy of the old text.
    keepAsideUnreadable();
    m_prefs.setString(m_key, BrowserListCodec::encode(entries));
}
