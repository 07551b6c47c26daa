#include "services/notebook/NotebookEntries.h"

#include "l10n/L.h"

#include <algorithm>

QString NotebookEntries::allCategoriesLabel() { return L("全部分类", "All Categories"); }

QStringList NotebookEntries::categorySet(const std::vector<Json> &entries, const QString &allLabel) {
    QStringList out{allLabel};
    for (const Json &e : entries) {
        const QString c = str(e, "category");
        if (!c.isEmpty() && !out.contains(c)) out << c;
    }
    return out;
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
    if (!read) return builtInCategories();
    QStringList out = builtInCategories();
    for (const QString &c : *read)
        if (!out.contains(c)) out << c;
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    return out;
}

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
