/*
 * Holds the user's choice of what to restore as two JSON objects, one of switches by category key
 * and one of maps by list key, which the restore takes as they are. A preview fills the item maps
 * through selectAllOf, the boxes then read and change single entries or whole lists, and clear
 * puts the starting state back. Lookups treat a missing or non-boolean entry as chosen, so only an
 * explicit false leaves something out.
 */
#include "pages/backup/BackupSelection.h"

namespace {

// A null value counts as absent, so {"name": null, "title": "A"} gives "A". A value that is not a
// string is used as its JSON text, so a name of 7 gives "7".
std::string label(const Json &item) {
    for (const char *key : {"name", "title", "fileName"}) {
        const auto it = item.find(key);
        if (it == item.end() || it->is_null()) continue;
        return it->is_string() ? it->get<std::string>() : it->dump();
    }
    return "unnamed";
}

// Each list key is present from the start, so the restore finds an empty map rather than no map
// for a list without items.
Json emptyLists() {
    Json out = Json::object();
    for (const QString &key : BackupSelection::listKeys()) out[key.toStdString()] = Json::object();
    return out;
}

} // namespace

BackupSelection::BackupSelection() { clear(); }

const QStringList &BackupSelection::categoryKeys() {
    static const QStringList keys{"apiConfigs",     "maskConfigs", "roleConfigs",    "systemPrompt",    "customPrompts",
                                  "chats",          "stories",     "knowledgeBooks", "injectedPrompts", "eventBooks",
                                  "momentsConfigs", "kvdata",      "homeSettings"};
    return keys;
}

const QStringList &BackupSelection::listKeys() {
    static const QStringList keys{"apiConfigs",     "roleConfigs",    "maskConfigs",     "chats",
                                  "stories",        "knowledgeBooks", "injectedPrompts", "eventBooks",
                                  "momentsConfigs", "kvdata",         "homeSettings"};
    return keys;
}

// {"id": 5, "title": "A"} gives "5:A", and {"name": "A"} gives ":A". Items with equal id and label
// share one key, so ticking one ticks the other.
QString BackupSelection::selectionKey(const Json &item) {
    std::string id;
    if (item.is_object()) {
        const auto it = item.find("id");
        if (it != item.end() && !it->is_null()) id = it->is_string() ? it->get<std::string>() : it->dump();
    }
    return toQString(id + ":" + (item.is_object() ? label(item) : std::string("unnamed")));
}

void BackupSelection::selectAllOf(const Json &preview) {
    m_detailedOptions = emptyLists();
    for (const QString &list : listKeys()) {
        const std::string key = list.toStdString();
        // A preview that is not an object takes the end iterator here and is skipped below, which
        // leaves the maps empty.
        const auto it = preview.is_object() ? preview.find(key) : preview.end();
        if (!preview.is_object() || it == preview.end() || !it->is_array()) continue;
        for (const Json &element : *it)
            if (element.is_object()) m_detailedOptions[key][fromQString(selectionKey(element))] = true;
    }
}

void BackupSelection::clear() {
    m_restoreOptions = Json::object();
    for (const QString &key : categoryKeys()) m_restoreOptions[key.toStdString()] = true;
    m_detailedOptions = emptyLists();
}

bool BackupSelection::category(const QString &key) const {
    const auto it = m_restoreOptions.find(key.toStdString());
    return it == m_restoreOptions.end() || !it->is_boolean() || it->get<bool>();
}

void BackupSelection::setCategory(const QString &key, bool on) { m_restoreOptions[key.toStdString()] = on; }

bool BackupSelection::item(const QString &list, const Json &element) const {
    const auto map = m_detailedOptions.find(list.toStdString());
    if (map == m_detailedOptions.end() || !map->is_object()) return true;
    const auto it = map->find(fromQString(selectionKey(element)));
    return it == map->end() || !it->is_boolean() || it->get<bool>();
}

void BackupSelection::setItem(const QString &list, const Json &element, bool on) {
    m_detailedOptions[list.toStdString()][fromQString(selectionKey(element))] = on;
}

bool BackupSelection::allSelected(const QString &list) const {
    const auto map = m_detailedOptions.find(list.toStdString());
    const bool empty = map == m_detailedOptions.end() || !map->is_object() || map->empty();
    if (empty)
        return !(list == QLatin1String("homeSettings") || list == QLatin1String("kvdata") ||
                 list == QLatin1String("momentsConfigs"));
    for (const auto &entry : map->items())
        if (!entry.value().is_boolean() || !entry.value().get<bool>()) return false;
    return true;
}

// Existing entries are overwritten in place, so an empty map stays empty. momentsConfigs alone
// also takes its keys from the preview, because its empty map reads as unticked in allSelected.
void BackupSelection::setAll(const QString &list, bool on, const Json &preview) {
    Json &map = m_detailedOptions[list.toStdString()];
    if (!map.is_object()) map = Json::object();
    for (auto &entry : map.items()) entry.value() = on;
    if (list != QLatin1String("momentsConfigs") || !preview.is_object()) return;
    const auto it = preview.find("momentsConfigs");
    if (it == preview.end() || !it->is_array()) return;
    for (const Json &element : *it)
        if (element.is_object()) map[fromQString(selectionKey(element))] = on;
}
