// The token counter's hand-written pre-split against the pattern it implements, on any text:
// the bytes read as UTF-8 (invalid sequences become U+FFFD, as they do before text reaches the
// counter) and as UTF-16 code units (which reach lone surrogates). The pieces must be the
// pattern's, and together the whole text.

#include "utils/tokens/TokenSplit.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(const QString &text) {
    const QStringList pieces = TokenSplit::pieces(text);
    if (pieces != TokenSplit::piecesByPattern(text)) std::abort();
    const QString whole = pieces.join(QString());
    if (TokenSplit::utf8Of(whole) != TokenSplit::utf8Of(text)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    check(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    QString units(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units[static_cast<qsizetype>(i / 2)] = QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    check(units);
    return 0;
}
