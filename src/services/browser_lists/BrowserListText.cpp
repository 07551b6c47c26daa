/*
 * Formats epoch milliseconds as the short local-time texts of the browser's lists. The conversion
 * goes through local(), and the longer texts are built from the shorter ones: addedAt uses
 * monthDayTime, which uses clockTime.
 */
#include "services/browser_lists/BrowserListText.h"

#include "l10n/L.h"

#include <QDateTime>

namespace {
QDateTime local(qint64 epochMs) { return QDateTime::fromMSecsSinceEpoch(epochMs); }
} // namespace

namespace BrowserListText {

QString clockTime(qint64 epochMs) {
    const QTime t = local(epochMs).time();
    return QString::number(t.hour()) + QLatin1Char(':') + QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString monthDayTime(qint64 epochMs) {
    const QDate d = local(epochMs).date();
    return QString::number(d.month()) + QLatin1Char('/') + QString::number(d.day()) + QLatin1Char(' ') +
           clockTime(epochMs);
}

QString addedAt(qint64 epochMs) { return L("添加于", "Added at") + QLatin1Char(' ') + monthDayTime(epochMs); }

QString dayLabel(qint64 epochMs, const QDate &today) {
    const QDate d = local(epochMs).date();
    if (d == today) return L("今天", "Today");
    // Year and month are compared too, so with today 2024/3/8 a visit on 2024/3/7 is yesterday,
    // while one on 2023/3/7 or 2024/2/7 falls through to its date.
    if (d.year() == today.year() && d.month() == today.month() && today.day() == d.day() + 1)
        return L("昨天", "Yesterday");
    const QString y = QString::number(d.year()), m = QString::number(d.month()), day = QString::number(d.day());
    return L(y + QStringLiteral("年") + m + QStringLiteral("月") + day + QStringLiteral("日"),
             y + QLatin1Char('/') + m + QLatin1Char('/') + day);
}

} // namespace BrowserListText
