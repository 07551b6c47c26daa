#include "widgets/navigation/SettingsEntries.h"

#include <QHash>
#include <algorithm>

namespace SettingsEntries {

namespace {
QList<Entry> &table() {
    static QList<Entry> rows;
    return rows;
}
QHash<int, std::function<QString()>> &reasons() {
    static QHash<int, std::function<QString()>> table;
    return table;
}
} // namespace

void setUnavailableReason(Slot slot, std::function<QString()> reason) {
    if (reason) reasons().insert(slot, std::move(reason));
    else reasons().remove(slot);
}

QString unavailableReason(Slot slot) {
    const auto reason = reasons().value(slot);
    return reason ? reason() : QString();
}

bool isAdvanced(Slot slot) { return slot >= KnowledgeBooks && slot <= RecycleBin; }

void add(Entry entry) {
    remove(entry.slot);
    table().append(std::move(entry));
    std::sort(table().begin(), table().end(), [](const Entry &a, const Entry &b) { return a.slot < b.slot; });
}

void remove(Slot slot) {
    table().removeIf([slot](const Entry &e) { return e.slot == slot; });
}

QList<Entry> entries() { return table(); }

} // namespace SettingsEntries
