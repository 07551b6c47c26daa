#pragma once
// One hub's `cards.json` reply read into cards: the body counts as JSON only when the server
// declares a JSON type; the first hub's document carries the catalogue's version and build.
// Pure and thread-safe, so a large catalogue is read on a worker.
#include "utils/card_hub/CharacterCard.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace CardHubDocument {

// The largest `cards.json` (and resource file) read.
inline constexpr qint64 kMaxBytes = 16LL * 1024 * 1024;

// "application/json", "text/json" or a type ending in "+json" (parameters ignored, any case).
bool isJsonContentType(QByteArrayView contentType);

struct Result {
    // The hub's cards in file order (shared with the catalogue and the grid, never changed).
    std::vector<std::shared_ptr<const CharacterCard>> cards;
    // False for a reply without body or without `cards`: nothing to merge, and for the last
    // hub a failure.
    bool hasCards = false;
    // The first hub's build number (an integer, or a text holding one), when it gave one.
    std::optional<qint64> build;
    // What the version check found worth a diagnostic line ("" when nothing).
    QString versionNote;
};

// Reads one reply. `firstHub` runs the version check (the body must then be an object).
// Throws CardHubError when the hub fails: a body that is not declared JSON, JSON that does not
// parse or is no object, `cards` that is not a list, or one card that breaks the rules.
Result read(QByteArrayView body, bool declaredJson, bool firstHub, const QString &hubUrl, qint64 maxBytes = kMaxBytes);

} // namespace CardHubDocument
