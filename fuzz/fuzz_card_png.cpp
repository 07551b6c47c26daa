// The PNG side of the card codec over any bytes: the chunk walk, extraction, embedding, the
// EXIF reader and the Roles tab's passes. Invariants: a card found is an object; what
// embedding writes is a PNG whose only card is the one embedded, and embedding it again
// writes the same bytes.

#include "utils/cards/CardPngScan.h"
#include "utils/cards/ExifReader.h"
#include "utils/cards/PngChunks.h"
#include "utils/cards/PngProcessor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const PngChunks::Walk walk = PngChunks::walk(bytes);
    for (const PngChunks::Chunk &chunk : walk.chunks) {
        if (chunk.end() > bytes.size()) std::abort();
        PngChunks::crcMatches(bytes, chunk);
        PngChunks::textEntry(bytes, chunk);
    }
    // The same bytes read as EXIF data (a TIFF structure) must not fail either.
    ExifReader::textValues(bytes);

    const std::optional<Json> card = PngProcessor::extractJsonFromPng(bytes);
    if (card && !card->is_object()) std::abort();
    const CardPngScan::Result scan = CardPngScan::scan(bytes);
    if (scan.card && (!scan.card->is_object() || !scan.decodes)) std::abort();

    const Json embedded = Json{{"spec", "chara_card_v2"}, {"data", {{"name", "fuzz"}}}};
    QByteArray out;
    try {
        out = PngProcessor::embedJsonInPng(bytes, embedded, QStringLiteral("fuzz.png"));
    } catch (const CardCodecError &) {
        return 0;
    }
    if (PngProcessor::extractJsonFromPng(out) != std::optional<Json>(embedded)) std::abort();
    const PngChunks::Walk written = PngChunks::walk(out);
    if (!written.endFound || written.chunks.last().end() != out.size()) std::abort();
    int cards = 0;
    for (const PngChunks::Chunk &chunk : written.chunks)
        if (const auto text = PngChunks::textEntry(out, chunk); text && PngProcessor::isCardKeyword(text->keyword))
            ++cards;
    if (cards != 1) std::abort();
    if (PngProcessor::embedJsonInPng(out, embedded, {}) != out) std::abort();
    return 0;
}
