#pragma once
// What the history manager shows of the visits: the search over title and address, and the
// matches grouped by day (positions into the visit list, so a deletion hits the entry shown).

#include "core/Json.h"

#include <QDate>
#include <QList>
#include <QString>

namespace BrowserHistoryView {

// The positions of the visits whose title (none: empty) or address holds the query, any case,
// in list order; every position for an empty query. The query is used as typed (a single space
// matches what holds a space).
QList<int> filter(const Json &history, const QString &query);

struct DayGroup {
    QString label;
    QList<int> positions; // in the order given
};
// The shown visits by day: "Today" first, then "Yesterday", then the other days newest first.
QList<DayGroup> groupByDay(const Json &history, const QList<int> &shown, const QDate &today);

// The text of a visit's key ("" when absent or not text) and its time.
QString text(const Json &entry, const char *key);
qint64 timestamp(const Json &entry);

} // namespace BrowserHistoryView
