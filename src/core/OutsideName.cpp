/*
 * Filters a name one UTF-16 unit at a time. The dropped ranges contain no surrogates, so
 * characters stored as pairs stay whole.
 */
#include "core/OutsideName.h"

bool isDroppedFromNames(char16_t u) {
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString cleanOutsideName(const QString &name) {
    // Finds the first unit to drop, so that a name without one is returned before any new string
    // is built.
    qsizetype first = 0;
    while (first < name.size() && !isDroppedFromNames(name.at(first).unicode())) ++first;
    if (first == name.size()) return name;
    QString out;
    out.reserve(name.size());
    out.append(QStringView(name).left(first));
    // Starts after first, since that unit is already known to be dropped.
    for (qsizetype i = first + 1; i < name.size(); ++i)
        if (!isDroppedFromNames(name.at(i).unicode())) out.append(name.at(i));
    return out;
}
