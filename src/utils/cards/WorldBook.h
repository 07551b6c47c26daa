#pragma once
// A card's world book (`data.character_book`) as the text of one knowledge book.
//
// Entries: a list, or an object keyed by uid (taken in its order). An entry is skipped when
// its `enabled` is present and not true, or its `disable` is true. Its keys come from `keys`
// (a list), else from `key` (a list); null or absent give no keys.
#include "core/Json.h"

#include <QString>
#include <optional>
#include <vector>

namespace WorldBook {

// The world book of a card's `data`; nullptr when absent or null.
const Json *bookOf(const Json &data);

// The entries of a book. Throws CardFormatError when the book is no object or its
// `entries` is neither a list nor an object (absent or null: none).
std::vector<Json> entries(const Json &book);

// `name` of the book (through cleanOutsideName); "Unnamed world book" / "未命名世界书" when
// absent or null.
QString bookName(const Json &book);
// `name` of the card's data (through cleanOutsideName); "" without one.
QString characterName(const Json &data);

// One block per taken entry: "About " (Chinese: "关于 ") + the keys joined with "|", "\n",
// the content with "{{char}}" replaced by the character name, "\n\n===[Kovra]===\n\n".
// Throws CardFormatError for an entry that is no object, keys that are not a list of texts
// or a taken entry without text content.
QString text(const std::vector<Json> &entries, const QString &characterName);

// A world book kept as a file of its own, as a knowledge import is handed it: an object whose
// `entries` is a list (a card's `character_book`) or an object keyed by uid (a SillyTavern
// world info file), not empty, every entry an object with a `content` text and a `keys` or
// `key` list. Its text as a card's book gives it (text() above), "{{char}}" kept as written
// since no character is there to name; nullopt for any other JSON or a book text() refuses.
std::optional<QString> standaloneText(const Json &file);

// A name made safe as part of a file name: "/", "\", NUL, control characters and <>:"|?*
// become "_"; cut to at most 90 UTF-8 bytes at a character boundary.
QString safeNamePart(const QString &name);
// safeNamePart(character) + "-" + safeNamePart(book) + "-" + millis + ".txt" without leading
// dots (never a hidden file).
QString fileName(const QString &characterName, const QString &bookName, qint64 millis);

} // namespace WorldBook
