#pragma once
// Turns a card's world book into one knowledge book of the library: the text (WorldBook)
// written to a file in a new temporary folder, added to the library with an empty group,
// then the folder removed (also after a failure). Asking the user and the toasts belong to
// the caller; it learns of each step through `onStep`.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class StorageService;

namespace WorldBookImport {

enum class Step { Started, ProcessingContent, CreatingTemporaryFile, ImportingBook };
// "Importing world book, please wait...", "Processing world book content...",
// "Creating temporary file...", "Importing knowledge book..." (or their Chinese forms).
QString stepText(Step step);

enum class Outcome { Imported, NoEntries };

struct Result {
    Outcome outcome = Outcome::NoEntries;
    QString fileName; // of the added book
};

// `data` is the card's `data` map holding a non-null `character_book`. Throws for a book of
// the wrong shape (CardFormatError) or a file or storage failure; nothing is added then.
QCoro::Task<Result> run(StorageService &storage, Json data, std::function<void(Step)> onStep);

} // namespace WorldBookImport
