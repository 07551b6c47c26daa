/*
 * Turns a past instant into a phrase such as "5 minutes ago", in English or Chinese. formatMillis
 * fills the table of message sets on first use, picks one by the current language, measures the
 * age against Clock and takes the first threshold row that fits. The table and its filled flag are
 * shared by the whole process.
 */
#include "utils/share/TimeAgoUtils.h"

#include "l10n/LocaleService.h"
#include "platform/Clock.h"

#include <QHash>
#include <QStringList>
#include <cmath>

namespace {

// One message set: prefix, suffix and the phrases of the table's rows.
struct Messages {
    QString prefix, suffix;
    QString lessThanOneMinute, aboutAMinute, aboutAnHour, aDay, aboutAMonth, aboutAYear;
    // Plain function pointers, so the lambdas assigned to them must capture nothing.
    QString (*minutes)(long long);
    QString (*hours)(long long);
    QString (*days)(long long);
    QString (*months)(long long);
    QString (*years)(long long);
};

// A function-local static is built on first call, so it does not depend on the initialisation
// order of other globals.
QHash<QString, Messages> &registry() {
    static QHash<QString, Messages> sets;
    return sets;
}

bool &initialised() {
    static bool done = false;
    return done;
}

Messages english() {
    Messages m;
    m.prefix = QString();
    m.suffix = QStringLiteral("ago");
    m.lessThanOneMinute = QStringLiteral("a moment");
    m.aboutAMinute = QStringLiteral("a minute");
    m.aboutAnHour = QStringLiteral("about an hour");
    m.aDay = QStringLiteral("a day");
    m.aboutAMonth = QStringLiteral("about a month");
    m.aboutAYear = QStringLiteral("about a year");
    m.minutes = [](long long n) { return QStringLiteral("%1 minutes").arg(n); };
    m.hours = [](long long n) { return QStringLiteral("%1 hours").arg(n); };
    m.days = [](long long n) { return QStringLiteral("%1 days").arg(n); };
    m.months = [](long long n) { return QStringLiteral("%1 months").arg(n); };
    m.years = [](long long n) { return QStringLiteral("%1 years").arg(n); };
    return m;
}

Messages chinese() {
    Messages m;
    m.prefix = QString();
    m.suffix = QStringLiteral("前");
    m.lessThanOneMinute = QStringLiteral("少于一分钟");
    m.aboutAMinute = QStringLiteral("约1分钟");
    m.aboutAnHour = QStringLiteral("约1小时");
    m.aDay = QStringLiteral("约1天");
    m.aboutAMonth = QStringLiteral("约1个月");
    m.aboutAYear = QStringLiteral("约1年");
    m.minutes = [](long long n) { return QStringLiteral("%1 分").arg(n); };
    m.hours = [](long long n) { return QStringLiteral("约 %1 小时").arg(n); };
    m.days = [](long long n) { return QStringLiteral("约 %1 日").arg(n); };
    m.months = [](long long n) { return QStringLiteral("约 %1 月").arg(n); };
    m.years = [](long long n) { return QStringLiteral("约 %1 年").arg(n); };
    return m;
}

// Rounded to the nearest whole number, halves away from zero.
long long rounded(double value) { return std::llround(value); }

} // namespace

void TimeAgoUtils::initialize() {
    if (initialised()) return;
    registry().insert(QStringLiteral("en"), english());
    registry().insert(QStringLiteral("zh_CN"), chinese());
    initialised() = true;
}

QString TimeAgoUtils::getCurrentLocale() {
    const auto current = LocaleService::instance().currentLocale();
    const QString code = current ? *current : LocaleService::getSystemLocale();
    // Cuts at the first underscore, then at the first hyphen, so "zh_TW" and "zh-Hant-TW" both
    // give "zh" and share the one Chinese set.
    const QString language = code.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    return language == QLatin1String("zh") ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

// Epoch milliseconds name an instant, so the time zone held by the QDateTime does not affect the
// age.
QString TimeAgoUtils::format(const QDateTime &time) { return formatMillis(time.toMSecsSinceEpoch()); }

QString TimeAgoUtils::formatMillis(qint64 epochMillis) {
    initialize();
    // operator[] would insert an empty set with null function pointers for an unknown key, so
    // getCurrentLocale must return only keys that initialize registers.
    const Messages &m = registry()[getCurrentLocale()];
    const double seconds = double(Clock::nowMillis() - epochMillis) / 1000.0;
    const double minutes = seconds / 60;
    const double hours = minutes / 60;
    const double days = hours / 24;
    const double months = days / 30;
    const double years = days / 365;

    QString phrase;
    // The order matters, as each row relies on the earlier ones having failed. 90 seconds is 1.5
    // minutes and rounds to "2 minutes"; 100 days is 3.33 months and gives "3 months". A time
    // ahead of the clock has negative seconds and takes this first row.
    if (seconds < 45) phrase = m.lessThanOneMinute;
    else if (seconds < 90) phrase = m.aboutAMinute;
    else if (minutes < 45) phrase = m.minutes(rounded(minutes));
    else if (minutes < 90) phrase = m.aboutAnHour;
    else if (hours < 24) phrase = m.hours(rounded(hours));
    else if (hours < 48) phrase = m.aDay;
    else if (days < 30) phrase = m.days(rounded(days));
    else if (days < 60) phrase = m.aboutAMonth;
    else if (days < 365) phrase = m.months(rounded(months));
    else if (years < 2) phrase = m.aboutAYear;
    else phrase = m.years(rounded(years));

    QStringList parts;
    for (const QString &part : {m.prefix, phrase, m.suffix}) {
        // Both sets have an empty prefix; skipping it avoids a leading space.
        if (!part.isEmpty()) parts << part;
    }
    return parts.join(QLatin1Char(' '));
}
