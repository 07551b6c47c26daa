/*
 * Pure functions over lists of memories, without storage or shared state; only move() changes its
 * argument.
 */
#include "services/memory/MemoryListRules.h"

std::vector<MemoryItem> MemoryListRules::filter(const std::vector<MemoryItem> &items, const QString &search) {
    if (search.isEmpty()) return items;
    // A search of spaces trims to an empty needle, which every text contains.
    const QString needle = search.trimmed().toLower();
    std::vector<MemoryItem> out;
    for (const MemoryItem &m : items)
        if (m.content.toLower().contains(needle)) out.push_back(m);
    return out;
}

QStringList MemoryListRules::addedLines(const QString &text) {
    QStringList out;
    for (const QString &line : text.split(u'\n'))
        if (!line.trimmed().isEmpty()) out << line;
    return out;
}

void MemoryListRules::move(std::vector<MemoryItem> &items, int from, int to) {
    const int n = int(items.size());
    if (from < 0 || from >= n || to < 0 || to > n) return;
    // Removing the item shifts later places down by one: in A B C D, moving 0 to 2 inserts at 1
    // and gives B A C D. A `to` equal to the size moves the item to the end.
    if (from < to) --to;
    MemoryItem moved = items[size_t(from)];
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, std::move(moved));
}

QStringList MemoryListRules::texts(const std::vector<MemoryItem> &items) {
    QStringList out;
    for (const MemoryItem &m : items) out << m.content;
    return out;
}

QStringList MemoryListRules::exportedTexts(const std::vector<MemoryItem> &filtered, const QStringList &selection) {
    QStringList out;
    // Matching is by text, so memories with equal text are all exported.
    for (const MemoryItem &m : filtered)
        if (selection.contains(m.content)) out << m.content;
    return out;
}

QString MemoryListRules::exportFileName(qint64 epochMs) {
    return QStringLiteral("memories_") + QString::number(epochMs) + QStringLiteral(".txt");
}
