/*
 * Converts the stored hub list between its JSON text and entries in display order. Parsing drops
 * the elements it cannot use and sorts the rest by what orderOf makes of them; writing ignores the
 * old numbers and counts afresh from each entry's position. Gaps and duplicates in the order
 * therefore disappear once a parsed list is written back.
 */
#include "utils/card_hub/HubSourceList.h"

#include "core/OutsideJson.h"

#include <algorithm>
#include <cmath>

namespace HubSourceList {

std::optional<qint64> orderOf(const Json &entry) {
    const auto it = entry.find("order");
    if (it == entry.end()) return std::nullopt;
    // Unsigned values are tested first because the integer test below accepts them too; without
    // this bound, 2^63 would wrap to a negative order.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(value);
    }
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // 2^63 is the first real out of range; whole reals below it convert exactly.
        if (!std::isfinite(value) || value != std::floor(value) || value < -9.2233720368547758e18 ||
            value >= 9.2233720368547758e18)
            return std::nullopt;
        return qint64(value);
    }
    return std::nullopt;
}

std::optional<std::vector<Json>> parse(const QString &text, QString *error) {
    QString why;
    const std::optional<Json> parsed = parseOutsideJson(text, OutsideJson::kMaxTextBytes, &why);
    if (!parsed) {
        if (error) *error = QStringLiteral("not JSON: ") + why;
        return std::nullopt;
    }
    if (!parsed->is_array()) {
        if (error) *error = QStringLiteral("not a list");
        return std::nullopt;
    }
    std::vector<Json> ordered;
    std::vector<Json> unordered;
    for (const Json &element : *parsed) {
        if (!element.is_object()) continue;
        const auto url = element.find("url");
        if (url == element.end() || !url->is_string()) continue;
        (orderOf(element) ? ordered : unordered).push_back(element);
    }
    // Only entries with a usable order are in this list, so the comparator may dereference it.
    // Stored orders 5, none, 2.0, 5 come out as 2.0, 5, 5, none.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Json &a, const Json &b) { return *orderOf(a) < *orderOf(b); });
    for (Json &entry : unordered) ordered.push_back(std::move(entry));
    return ordered;
}

QString write(std::vector<Json> entries) {
    Json list = Json::array();
    qint64 order = 0;
    for (Json &entry : entries) {
        if (!entry.is_object()) continue;
        entry["order"] = order++;
        list.push_back(std::move(entry));
    }
    return dumpJson(list);
}

} // namespace HubSourceList
