// The regex adapter's parser: the first byte picks the flags, the rest is the pattern. Any
// pattern must translate or fail with the adapter's error.

#include "utils/regex/EcmaRegex.h"
#include "utils/regex/EcmaTranslator.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    EcmaFlags flags;
    flags.ignoreCase = data[0] & 1;
    flags.multiline = data[0] & 2;
    flags.dotAll = data[0] & 4;
    flags.unicode = data[0] & 8;
    flags.sticky = data[0] & 16;
    flags.global = data[0] & 32;
    const QString pattern = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    try {
        (void)translateEcmaPattern(pattern, flags);
    } catch (const EcmaRegexError &) {
        // A refused pattern is the expected end of most inputs.
    }
    return 0;
}
