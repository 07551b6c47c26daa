#pragma once
// Reading a card pasted into the role editor (or picked as a JSON file): any JSON object
// with a `data` object, V2 and V3 alike; `spec` is not looked at.
#include <QString>
#include <QStringList>
#include <optional>

namespace CardPaste {

struct Fields {
    QString name, description, personality, scenario, firstMes, mesExample, systemPrompt, postHistoryInstructions;
    // A list of greetings (one card per non-blank item) ...
    std::optional<QStringList> greetingList;
    // ... or one text (one card per non-blank line); neither: the greetings stay.
    std::optional<QString> greetingLines;
};

enum class Status { Ok, MissingData, Failed };

struct Result {
    Status status = Status::Failed;
    QString error; // for Failed: the parser's message or the field error
    Fields fields;
};

// Parses the trimmed text. MissingData for an object without `data` or with `data` null;
// Failed for text that is no JSON, no object, a `data` that is no object, a field that is
// not text or beyond the card bounds of CardReader (nothing is applied then). The name goes
// through cleanOutsideName.
Result read(const QString &text);

} // namespace CardPaste
