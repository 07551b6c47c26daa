// The JSON side of the card codec over any text: the card text layers (Base64 and JSON), the
// reader of role fields, the pasted card and the world-book text (in a card and as a file of
// its own). Each either reads the card or fails with its own error; nothing else may escape.
// What is read keeps the card bounds (no field past kMaxFieldChars), names hold no control
// character or override, and a world book's file name is one visible name.

#include "core/OutsideName.h"
#include "utils/cards/CardJson.h"
#include "utils/cards/CardPaste.h"
#include "utils/cards/CardReader.h"
#include "utils/cards/WorldBook.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // The same bytes as Base64: decoding and encoding again must round-trip.
    if (const auto decoded = CardJson::decodeBase64(text)) {
        if (CardJson::decodeBase64(decoded->toBase64()) != decoded) std::abort();
    }
    CardJson::decodeEmbedded(text);
    CardPaste::read(QString::fromUtf8(text));

    const std::optional<Json> card = CardJson::parse(text);
    if (!card) return 0;
    // The same JSON as a world book file of its own (a knowledge import).
    if (const auto lore = WorldBook::standaloneText(*card)) {
        if (!lore->isEmpty() && !lore->endsWith(QLatin1String("\n\n===[Kovra]===\n\n"))) std::abort();
    }
    try {
        const Json fields = CardReader::roleFields(*card);
        if (fields.size() != 10) std::abort();
        for (const auto &item : fields.items()) {
            if (!item.value().is_string()) std::abort();
            if (toQString(item.value().get<std::string>()).size() > CardReader::kMaxFieldChars) std::abort();
        }
        const QString name = toQString(fields["name"].get<std::string>());
        if (cleanOutsideName(name) != name) std::abort();
    } catch (const CardFormatError &) {
    }
    const QString matched = CardReader::duplicateCheckName(*card);
    if (cleanOutsideName(matched) != matched) std::abort();
    const Json *fields = CardReader::fieldsOf(*card);
    const Json &dataMap = fields ? *fields : *card;
    if (const Json *book = WorldBook::bookOf(dataMap)) {
        try {
            const QString name = WorldBook::fileName(WorldBook::characterName(dataMap), WorldBook::bookName(*book), 1);
            if (name.toUtf8().size() > 200 || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
                std::abort();
            WorldBook::text(WorldBook::entries(*book), WorldBook::characterName(dataMap));
        } catch (const CardFormatError &) {
        }
    }
    return 0;
}
