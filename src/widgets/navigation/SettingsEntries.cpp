/*
 * Keeps the rows, the unavailable reasons and the listeners in function-local statics, created on
 * first use, so features can register in any order. Rows are sorted on insertion and handed out as
 * a copy. add() and remove() do not call the listeners; that takes a separate notifyChanged().
 */
#include "widgets/navigation/SettingsEntries.h"

#include <QHash>
#include <QPointer>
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

// Relies on the enum's order: the range covers values 7 to 12, so a slot inserted between them
// becomes advanced too.
bool isAdvanced(Slot slot) { return slot >= KnowledgeBooks && slot <= RecycleBin; }

void add(Entry entry) {
    // Dropping the old row first keeps at most one row per slot.
    remove(entry.slot);
    table().append(std::move(entry));
    std::sort(table().begin(), table().end(), [](const Entry &a, const Entry &b) { return a.slot < b.slot; });
}

void remove(Slot slot) {
    table().removeIf([slot](const Entry &e) { return e.slot == slot; });
}

QList<Entry> entries() { return table(); }

namespace {
struct Listener {
    QPointer<QObject> owner;
    std::function<void()> call;
};
QList<Listener> &listeners() {
    static QList<Listener> all;
    return all;
}
} // namespace

void notifyChanged() {
    listeners().removeIf([](const Listener &l) { return !l.owner; });
    const QList<Listener> now = listeners(); // a listener may add or remove others
    for (const Listener &l : now)
        if (l.owner && l.call) l.call();
}

void onChanged(QObject *owner, std::function<void()> listener) {
    listeners().removeIf([](const Listener &l) { return !l.owner; });
    listeners().append({owner, std::move(listener)});
}

} // namespace SettingsEntries
