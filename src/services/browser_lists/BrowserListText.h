#pragma once
// The times the browser's lists show, in local time, numbers without leading zeros except the
// minutes: "3/7 9:05" (a tile, a bookmark's "Added at"), "9:05" (a visit in the history), and
// the history's day headings "Today", "Yesterday", "2024/3/1" / "今天", "昨天", "2024年3月1日".

#include <QDate>
#include <QString>

namespace BrowserListText {

// Month "/" day, a space, hour ":" minute.
QString monthDayTime(qint64 epochMs);
// Hour ":" minute.
QString clockTime(qint64 epochMs);
// "Added at " / "添加于 " and monthDayTime.
QString addedAt(qint64 epochMs);
// The day heading of a visit, against `today`. "Yesterday" only within the same month (on the
// first of a month the last day of the one before shows its date).
QString dayLabel(qint64 epochMs, const QDate &today);

} // namespace BrowserListText
