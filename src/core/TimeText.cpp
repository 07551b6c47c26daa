/*
 * Converts between microseconds since the epoch and local ISO-8601 text. The QDateTime variants go
 * through the microsecond functions, so one format and one pattern serve both. QDateTime holds
 * only milliseconds, so the finer digits are carried beside it and joined as text when writing or
 * by addition when reading.
 */
#include "core/TimeText.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace TimeText {

QString fromEpochMicros(qint64 epochMicros) {
    qint64 millis = epochMicros / 1000;
    int micros = static_cast<int>(epochMicros % 1000);
    // Division truncates toward zero, so instants before 1970 need a borrow: -1 first gives millis
    // 0 and micros -1, which becomes millis -1 and micros 999.
    if (micros < 0) {
        micros += 1000;
        millis -= 1;
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Padded to three digits to continue the milliseconds: 123 ms and 4 microseconds give
    // ".123004".
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

// Multiplying whole milliseconds leaves no microsecond remainder, so this form has exactly three
// fraction digits.
QString fromDateTime(const QDateTime &time) { return fromEpochMicros(time.toMSecsSinceEpoch() * 1000); }

std::optional<qint64> toEpochMicros(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?(Z|[+-]\d{2}:?\d{2})?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    // The pattern checks only digit counts; month 13, February 30 or hour 25 is refused here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // Zeros go on the right because these are fraction digits: "5" becomes 500000, "123" becomes
    // 123000, and an absent fraction becomes 0.
    const QString fraction = m.captured(7).leftJustified(6, QLatin1Char('0'));
    const qint64 micros = fraction.toLongLong();

    QDateTime dt;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        dt = QDateTime(date, time); // local time
    } else if (zone == QLatin1String("Z")) {
        dt = QDateTime(date, time, QTimeZone::utc());
    } else {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        // For "-05:30" the digits are 0530, giving 5 * 3600 + 30 * 60 = 19800, negated on the next
        // line to -19800.
        int seconds = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
        if (zone.startsWith(QLatin1Char('-'))) seconds = -seconds;
        dt = QDateTime(date, time, QTimeZone(seconds));
    }
    if (!dt.isValid()) return std::nullopt;
    // An offset can move the instant past year 9999 (or before year 1) in local time, where the
    // written form has no four-digit year and would never read back.
    // Only instants within a day of those ends need the conversion.
    static const qint64 safeFirst = QDateTime(QDate(1, 1, 2), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    static const qint64 safeLast = QDateTime(QDate(9999, 12, 30), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const qint64 millis = dt.toMSecsSinceEpoch();
    if (millis < safeFirst || millis > safeLast) {
        const int localYear = dt.toLocalTime().date().year();
        if (localYear < 1 || localYear > 9999) return std::nullopt;
    }
    // dt was built from whole seconds, so the entire fraction, milliseconds included, is added
    // here exactly once.
    return millis * 1000 + micros;
}

std::optional<QDateTime> toDateTime(const QString &text) {
    const auto micros = toEpochMicros(text);
    if (!micros) return std::nullopt;
    // Digits below a millisecond are lost here; callers that need them use toEpochMicros.
    return QDateTime::fromMSecsSinceEpoch(*micros / 1000).toLocalTime();
}

} // namespace TimeText
