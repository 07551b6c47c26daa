#pragma once
// A file's size in megabytes for a message about a bound: whole megabytes as they are, else
// rounded up to a tenth, so a file just over a bound never reads as the bound itself
// ("64 MB", "64.1 MB").
#include <QChar>
#include <QString>

namespace SizeText {

// `space` stands between the number and "MB" (a no-break space keeps them on one line).
QString megabytesUp(qint64 bytes, QChar space = QLatin1Char(' '));

} // namespace SizeText
