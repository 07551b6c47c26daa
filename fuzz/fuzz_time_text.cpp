// The one parser of stored times: any text. A time that reads is written and read again,
// which must give the same instant.

#include "core/TimeText.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<qint64> micros = TimeText::toEpochMicros(text);
    (void)TimeText::toDateTime(text);
    if (!micros) return 0;
    const QString written = TimeText::fromEpochMicros(*micros);
    const std::optional<qint64> again = TimeText::toEpochMicros(written);
    // A local time written in a daylight-saving fold may read as the other instant of the fold.
    if (!again || std::llabs(*again - *micros) > 3600LL * 1000 * 1000) std::abort();
    return 0;
}
