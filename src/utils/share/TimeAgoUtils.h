#pragma once
// Relative times ("5 minutes ago", "约 3 小时 前") in the interface language, by the
// application clock.

#include <QDateTime>
#include <QString>

class TimeAgoUtils {
public:
    // Registers the English and Chinese message sets, once per process.
    static void initialize();
    // "zh_CN" when the interface language is Chinese, otherwise "en".
    static QString getCurrentLocale();
    static QString format(const QDateTime &time);
    // The same from epoch milliseconds.
    static QString formatMillis(qint64 epochMillis);
};
