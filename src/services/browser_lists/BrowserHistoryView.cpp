/*
 * Turns the stored visits into what the history list shows. filter picks positions by search text
 * and groupByDay arranges those positions under day labels, so entries are never copied and a
 * position still points into the original list. That holds only while the list is unchanged
 * between the steps. The two readers, text and timestamp, give empty or 0 for malformed entries,
 * so the other functions need no checks of their own.
 */
#include "services/browser_lists/BrowserHistoryView.h"

#include "services/browser_lists/BrowserListText.h"

#include <QDateTime>
#include <algorithm>

namespace BrowserHistoryView {

QString text(const Json &entry, const char *key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
}

// A missing or mistyped time reads as 0, which groups the visit under a day around the start of
// 1970.
qint64 timestamp(const Json &entry) {
    if (!entry.is_object()) return 0;
    const auto it = entry.find("timestamp");
    return it != entry.end() && it->is_number_integer() ? qint64(it->get<int64_t>()) : 0;
}

QList<int> filter(const Json &history, const QString &query) {
    QList<int> out;
    const QString q = query.toLower();
    for (int i = 0; i < int(history.size()); ++i) {
        const Json &e = history[size_t(i)];
        if (q.isEmpty() || text(e, "title").toLower().contains(q) || text(e, "url").toLower().contains(q)) out << i;
    }
    return out;
}

QList<DayGroup> groupByDay(const Json &history, const QList<int> &shown, const QDate &today) {
    struct Day {
        QDate date;
        DayGroup group;
    };
    QList<Day> days;
    for (int position : shown) {
        // Positions outside the list are skipped, so a selection made before entries were deleted
        // does not read past the end.
        if (position < 0 || position >= int(history.size())) continue;
        const qint64 ms = timestamp(history[size_t(position)]);
        const QString label = BrowserListText::dayLabel(ms, today);
        // Visits are gathered by label rather than by date; the first visit with a label supplies
        // the date that sorts the group.
        auto it = std::find_if(days.begin(), days.end(), [&](const Day &d) { return d.group.label == label; });
        if (it == days.end()) {
            days.append({QDateTime::fromMSecsSinceEpoch(ms).date(), {label, {}}});
            // append may move the list's storage, so the iterator is taken anew.
            it = days.end() - 1;
        }
        it->group.positions << position;
    }
    const QDate yesterday = today.addDays(-1);
    auto rank = [&](const Day &d) {
        if (d.date == today) return 0;
        // "Yesterday" only within the month (see dayLabel); else it sorts as a date.
        if (d.date == yesterday && d.date.month() == today.month() && d.date.year() == today.year()) return 1;
        return 2;
    };
    // With today 10 May, groups of 8, 12, 9 and 10 May come out as 10, 9, 12, 8: a date in the
    // future ranks with the other days, after yesterday.
    std::stable_sort(days.begin(), days.end(), [&](const Day &a, const Day &b) {
        const int ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return a.date > b.date;
    });
    QList<DayGroup> out;
    for (Day &d : days) out << std::move(d.group);
    return out;
}

} // namespace BrowserHistoryView
