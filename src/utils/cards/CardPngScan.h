#pragma once
// How the Roles tab finds a card in a PNG, more widely than PngProcessor: the EXIF data of
// an "eXIf" chunk, a "ccv3" text chunk, then any text chunk whose keyword contains "chara"
// or "persona". Pure and thread-safe (the page runs large files on a worker).
#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace CardPngScan {

struct Result {
    bool decodes = false;     // the bytes decode as a PNG image
    std::optional<Json> card; // the card found, if any
    // The card came from the keyword pass as a V2 card although a "ccv3" chunk was there and
    // did not decode: the V3 note belongs in its creator notes.
    bool needsV3Note = false;
};

// The passes, in order (each runs only when the ones before found nothing):
// 1. EXIF: each text value that contains "chara" or "persona", decoded as Base64 → JSON
//    object; the first that decodes. A failure to read the EXIF data finds nothing.
// 2. Text chunks ("tEXt", keyword and text read as Latin-1, in file order; a repeated
//    keyword keeps its first place and its last text): the keyword "ccv3".
// 3. The keywords that contain "chara" or "persona" (case-sensitive), in order; the first
//    whose text decodes.
Result scan(QByteArrayView bytes);
// The same, on a worker for input over PngProcessor::kWorkerThreshold.
QCoro::Task<Result> scanAsync(QByteArray bytes);

// The note for a V3 card read as V2 (English or Chinese by the current language).
QString v3Note();
// Appends "\n\n" + the note to `data.creator_notes` of a V2 card (absent counts as "").
void appendV3Note(Json &card, const QString &note);

} // namespace CardPngScan
