/*
 * Formats a byte count as megabytes, with no state.
 */
#include "utils/files/SizeText.h"

#include <cmath>

QString SizeText::megabytesUp(qint64 bytes, QChar space) {
    constexpr qint64 kMegabyte = qint64(1) << 20;
    const QString unit = QString(space) + QStringLiteral("MB");
    if (bytes % kMegabyte == 0) return QString::number(bytes / kMegabyte) + unit;
    // 67108865 bytes are just over 640 tenths; ceil makes that 641, printed as 64.1.
    return QString::number(std::ceil(double(bytes) * 10 / double(kMegabyte)) / 10, 'f', 1) + unit;
}
