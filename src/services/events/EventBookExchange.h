#pragma once
// The file forms of event book exchange: the compact export of an open book and its file
// name, the reading of a file imported as a new book, and the reading and choice of the
// events that a merge adds to an open book.

#include "core/Json.h"

#include <QString>
#include <vector>

class EventBookExchange {
public:
    EventBookExchange() = delete;

    // "<name>_<milliseconds>.json", made a safe file name as a whole.
    static QString exportFileName(const QString &bookName, qint64 millis);
    // Compact JSON of {id, meta, events} of the book.
    static QString exportText(const Json &book);

    // The source book's name in a confirmation: `meta.name`, else the top-level `name`, else "未知".
    static QString sourceName(const Json &file);

    struct NewBookRead {
        enum class Status { Ok, InvalidFormat, Failed } status = Status::Failed;
        QString error;      // Failed: the decoder's message
        QString sourceName; // Ok
        qsizetype eventCount = 0;
        Json record; // Ok: the decoded object with `events` a list (null becomes [])
    };
    // An object with the key `events` whose value is a list or null; anything else is an
    // invalid format. Broken JSON fails with the decoder's message.
    static NewBookRead readNewBook(const QString &text);

    struct MergeRead {
        enum class Status { Ok, InvalidFormat, NoEvents, Failed } status = Status::Failed;
        QString error;
        QString sourceName;
        Json events = Json::array(); // Ok: the imported events, each an object
    };
    // An object with the key `events`; its value must be a list of objects (null: none).
    static MergeRead readMerge(const QString &text);
    // The imported events whose `id` is not among the book's (those without id too), in
    // file order, with the completion fill-in. Throws std::runtime_error when an event of
    // the book has an `id` that is not text.
    static Json newEvents(const Json &bookEvents, const Json &imported);
};
