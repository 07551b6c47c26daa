#pragma once
// The rules of the notebook page and its entry form over the `kvdata` row maps: the
// category chips, the category and search filter, the categories the form offers and the
// checks of a typed entry.

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

class NotebookEntries {
public:
    // "All Categories" / "全部分类" in the current language.
    static QString allCategoriesLabel();
    // The label first, then each non-empty category in list order, once each.
    static QStringList categorySet(const std::vector<Json> &entries, const QString &allLabel);
    // The texts the filter compares, made once per load so a keystroke converts nothing.
    struct Haystack {
        QString category;
        QString lowerKey;
        QString lowerValue;
    };
    static std::vector<Haystack> haystacks(const std::vector<Json> &entries);
    // The positions of the entries shown: under the label every entry, else exactly the
    // category; then, with a non-empty search, those whose key or value contains it,
    // ignoring case. In list order.
    static std::vector<int> filterPositions(const std::vector<Haystack> &haystacks, const QString &category,
                                            const QString &search, const QString &allLabel);

    // The held list (in the stored order: category, then key, by code point) after entries
    // were filed anew, as a reload would read it: every entry at one of the `gone` pairs
    // (category, key: the moved entries' old pairs) or at the pair of a row of `stored` (the
    // rows now at the new pairs) leaves, and the rows of `stored` join in order. The
    // haystacks are kept in step; only the joining rows are converted.
    struct Pair {
        std::string category, key;
    };
    static void mendAfterMoves(std::vector<Json> &entries, std::vector<Haystack> &haystacks,
                               const std::vector<Pair> &gone, std::vector<Json> stored);

    // "character", "scene", "item".
    static QStringList builtInCategories();
    // The built-ins and the read categories, once each, sorted by code unit; without a
    // reading (it failed) the built-ins in their own order.
    static QStringList offeredCategories(const std::optional<QStringList> &read);

    // The form's result {"key","category","value"}, all trimmed; none with the reason in
    // *error ("Key cannot be empty" is checked before "Value cannot be empty").
    static std::optional<Json> formResult(const QString &key, const QString &category, const QString &value,
                                          QString *error);
};
