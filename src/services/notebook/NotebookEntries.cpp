/*
 * Works on notebook rows held as JSON objects: it derives the categories, filters the list, merges
 * moved rows and checks a typed entry. Two parallel vectors go together, the rows and their
 * lower-cased haystacks; filterPositions scans only the haystacks, and its indices fit the rows as
 * long as both have the same length and order. mendAfterMoves rebuilds the two side by side to
 * keep that true. No list is held between calls, so the label for all categories is passed in, and
 * categorySet and filterPositions need the same text.
 */
#include "services/notebook/NotebookEntries.h"

#include "l10n/L.h"

#include <QSet>
#include <algorithm>
#include <unordered_set>

QString NotebookEntries::allCategoriesLabel() { return L("全部分类", "All Categories"); }

QStringList NotebookEntries::categorySet(const std::vector<Json> &entries, const QString &allLabel) {
    QStringList out{allLabel};
    // Seeding the set with the label keeps a stored category of exactly that text from being
    // listed a second time.
    QSet<QString> seen{allLabel};
    // Entries come grouped by category: a run of one category is converted once.
    const std::string *previous = nullptr;
    for (const Json &e : entries) {
        const auto it = e.find("category");
        if (it != e.end() && it->is_string()) {
            const std::string &raw = it->get_ref<const std::string &>();
            if (previous && *previous == raw) continue;
            // The pointer refers into `entries`, which does not change during the loop. For
            // categories a, a, b, a the second a stops at the comparison above, while the last one
            // is converted again and stopped by `seen`.
            previous = &raw;
        } else {
            previous = nullptr;
        }
        const QString c = str(e, "category");
        if (c.isEmpty() || seen.contains(c)) continue;
        seen.insert(c);
        out << c;
    }
    return out;
}

namespace {

// Answers a reference into the row, or to a static empty text for a missing or non-text field, so
// sorting and key building need no extra copy. The row must outlive the reference.
const std::string &textAt(const Json &row, const char *name) {
    static const std::string none;
    const auto it = row.find(name);
    return it != row.end() && it->is_string() ? it->get_ref<const std::string &>() : none;
}

// The zero byte marks the border between the parts: without it ("ab", "c") and ("a", "bc") would
// give the same key.
std::string pairKey(const std::string &category, const std::string &key) {
    std::string out;
    out.reserve(category.size() + key.size() + 1);
    out += category;
    out += '\0';
    out += key;
    return out;
}

// SQLite's BINARY order of UTF-8 texts is the byte order, which std::string compares.
bool storedBefore(const Json &a, const Json &b) {
    const int byCategory = textAt(a, "category").compare(textAt(b, "category"));
    if (byCategory != 0) return byCategory < 0;
    return textAt(a, "key") < textAt(b, "key");
}

} // namespace

void NotebookEntries::mendAfterMoves(std::vector<Json> &entries, std::vector<Haystack> &haystacks,
                                     const std::vector<Pair> &gone, std::vector<Json> stored) {
    std::unordered_set<std::string> leaving;
    leaving.reserve(gone.size() + stored.size());
    for (const Pair &p : gone) leaving.insert(pairKey(p.category, p.key));
    // The pairs of the stored rows leave too, so a held row with the same pair gives way to the
    // fresh one instead of standing beside it.
    for (const Json &row : stored) leaving.insert(pairKey(textAt(row, "category"), textAt(row, "key")));
    // The sort has to come before the haystacks are made, because `joining` shares its indices
    // with `stored` and the merge takes both from the front.
    std::stable_sort(stored.begin(), stored.end(), storedBefore);
    std::vector<Haystack> joining = NotebookEntries::haystacks(stored);

    // Haystacks of another length cannot be matched to entries by index; each surviving row is
    // then converted anew.
    const bool inStep = haystacks.size() == entries.size();
    std::vector<Json> outEntries;
    std::vector<Haystack> outHaystacks;
    outEntries.reserve(entries.size() + stored.size());
    outHaystacks.reserve(entries.size() + stored.size());
    size_t next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        Json &e = entries[i];
        if (leaving.count(pairKey(textAt(e, "category"), textAt(e, "key")))) continue;
        // Merge step, which relies on `entries` already being in storedBefore order. With held
        // keys a, d and joining keys b, c of one category, a is pushed first, then b and c go in
        // ahead of d.
        while (next < stored.size() && storedBefore(stored[next], e)) {
            outEntries.push_back(std::move(stored[next]));
            outHaystacks.push_back(std::move(joining[next]));
            ++next;
        }
        // The haystack is pushed before the entry because the fallback still reads e, which the
        // next statement moves from.
        outHaystacks.push_back(inStep ? std::move(haystacks[i])
                                      : Haystack{str(e, "category"), str(e, "key").toLower(), str(e, "value").toLower()});
        outEntries.push_back(std::move(e));
    }
    // Rows that sort after the last surviving entry, or all of them when none survived.
    for (; next < stored.size(); ++next) {
        outEntries.push_back(std::move(stored[next]));
        outHaystacks.push_back(std::move(joining[next]));
    }
    entries = std::move(outEntries);
    haystacks = std::move(outHaystacks);
}

std::vector<NotebookEntries::Haystack> NotebookEntries::haystacks(const std::vector<Json> &entries) {
    std::vector<Haystack> out;
    out.reserve(entries.size());
    for (const Json &e : entries)
        out.push_back({str(e, "category"), str(e, "key").toLower(), str(e, "value").toLower()});
    return out;
}

std::vector<int> NotebookEntries::filterPositions(const std::vector<Haystack> &haystacks, const QString &category,
                                                  const QString &search, const QString &allLabel) {
    // The haystacks are lower-cased already, so only the search text is converted here. It is not
    // trimmed: a blank in it has to match too.
    const QString needle = search.toLower();
    const bool everyCategory = category == allLabel;
    std::vector<int> out;
    out.reserve(haystacks.size());
    for (size_t i = 0; i < haystacks.size(); ++i) {
        const Haystack &h = haystacks[i];
        if (!everyCategory && h.category != category) continue;
        if (!needle.isEmpty() && !h.lowerKey.contains(needle) && !h.lowerValue.contains(needle)) continue;
        out.push_back(int(i));
    }
    return out;
}

QStringList NotebookEntries::builtInCategories() {
    return {QStringLiteral("character"), QStringLiteral("scene"), QStringLiteral("item")};
}

QStringList NotebookEntries::offeredCategories(const std::optional<QStringList> &read) {
    // An empty reading is still a reading: it gives the built-ins sorted (character, item, scene),
    // while no reading gives character, scene, item.
    if (!read) return builtInCategories();
    QStringList out = builtInCategories();
    for (const QString &c : *read)
        if (!out.contains(c)) out << c;
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    return out;
}

// Only the key and the value must hold more than white space; an empty category is accepted.
// *error may be null and is left untouched on success.
std::optional<Json> NotebookEntries::formResult(const QString &key, const QString &category, const QString &value,
                                                QString *error) {
    if (key.trimmed().isEmpty()) {
        if (error) *error = L("数据键不能为空", "Key cannot be empty");
        return std::nullopt;
    }
    if (value.trimmed().isEmpty()) {
        if (error) *error = L("数据值不能为空", "Value cannot be empty");
        return std::nullopt;
    }
    Json out = Json::object();
    out["key"] = fromQString(key.trimmed());
    out["category"] = fromQString(category.trimmed());
    out["value"] = fromQString(value.trimmed());
    return out;
}
