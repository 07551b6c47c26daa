#pragma once
// The one writer and the one parser of stored times: ISO-8601 local time without zone,
// milliseconds, plus microseconds when they are not zero
// ("2024-03-05T09:07:00.123", "2024-03-05T09:07:00.123456").

#include <QDateTime>
#include <QString>
#include <optional>

namespace TimeText {

// Writes a local time given as microseconds since the epoch.
QString fromEpochMicros(qint64 epochMicros);
QString fromDateTime(const QDateTime &time);

// Reads 0, 3 or 6 fraction digits (any count from 0 to 6 in fact), "T" or a space between
// date and time, and an optional "Z" or "+hh:mm" / "-hh:mm" offset, which is converted to
// local time. Returns microseconds since the epoch; std::nullopt for text of another form and for
// an instant whose local year is outside 1 to 9999 (it could not be written back).
std::optional<qint64> toEpochMicros(const QString &text);
std::optional<QDateTime> toDateTime(const QString &text);

} // namespace TimeText
