#include "utils/files/FileNameUtils.h"

QString FileNameUtils::sanitizeFileName(const QString &name) {
    if (name.isEmpty()) return name;
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '.' || (u >= 0x4E00 && u <= 0x9FA5);
        const QChar next = keep ? c : QLatin1Char('_');
        if (next == QLatin1Char('_') && out.endsWith(QLatin1Char('_'))) continue; // collapse runs
        out.append(next);
    }
    while (out.startsWith(QLatin1Char('_'))) out.remove(0, 1);
    while (out.endsWith(QLatin1Char('_'))) out.chop(1);
    return out.isEmpty() ? QStringLiteral("unnamed_file") : out;
}
