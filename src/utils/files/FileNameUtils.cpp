/*
 * Builds a restricted file name in one pass over the UTF-16 units, then trims both ends; nothing
 * is kept between calls.
 */
#include "utils/files/FileNameUtils.h"

QString FileNameUtils::sanitizeFileName(const QString &name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '.' || (u >= 0x4E00 && u <= 0x9FA5);
        const QChar next = keep ? c : QLatin1Char('_');
        // A literal underscore beside a replaced unit merges too, so "a _b" gives "a_b"; an emoji,
        // two replaced units, leaves one underscore.
        if (next == QLatin1Char('_') && out.endsWith(QLatin1Char('_'))) continue; // collapse runs
        out.append(next);
    }
    qsizetype lead = 0;
    while (lead < out.size() && (out.at(lead) == QLatin1Char('_') || out.at(lead) == QLatin1Char('.'))) ++lead;
    out.remove(0, lead);
    while (out.endsWith(QLatin1Char('_'))) out.chop(1);
    return out.isEmpty() ? QStringLiteral("unnamed_file") : out;
}
