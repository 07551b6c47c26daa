#pragma once
// Readers of event books and of a chat's event state (`eventData` of the chat record), shared
// by the engine, the chat's event checks and the event book pages.
//
// A state flag counts only when it is the JSON true. A book's `events` that is not a list
// reads as no events; an event without a text `id` is no event of the book.

#include "core/Json.h"

#include <QString>
#include <optional>
#include <vector>

class EventState {
public:
    EventState() = delete;

    // The flag of one state entry: true only for an object whose value is the boolean true.
    static bool flag(const Json &entry, const char *name);

    // The selected book's id when `eventData` is an object with `enabled` true and a text
    // `eventBookId`; none otherwise.
    static std::optional<QString> selectedBookId(const Json &eventData);
    // The `eventData` of a chat record, or null when it has none.
    static const Json &eventDataOf(const Json &chatRecord);

    // The book with that id along the list, or null.
    static const Json *findBook(const std::vector<Json> &books, const QString &id);
    // The book's events when they are a list, else an empty list.
    static const Json &eventsOf(const Json &book);
    // The event's `id` when it is text.
    static std::optional<QString> eventId(const Json &event);
    // The event with that id in the book, or null.
    static const Json *findEvent(const Json &book, const QString &id);

    // The state object of a book (`eventBooks` -> id -> `events`) when it is an object, else null.
    static const Json *stateMap(const Json &eventData, const QString &bookId);
    // A copy of that state object, or an empty object.
    static Json stateMapCopy(const Json &eventData, const QString &bookId);
    // The last key, in the map's order, whose entry has `is_active` true.
    static std::optional<QString> lastActiveId(const Json &stateMap);
    // Puts the state map under `eventBooks` -> id -> `events`, creating what is missing.
    static void storeStateMap(Json &eventData, const QString &bookId, Json stateMap);

    // The sort key of an event's `number`: a JSON number by value (10 and 10.0 alike), a text
    // that reads as a number by that value, anything else (or none) as 0.
    static double eventNumber(const Json &event);
    // The text form of a value: text as it is, integers in decimal, reals as numberText
    // (80.0 stays "80.0"), "true"/"false", "null", lists and objects as compact JSON.
    static QString valueText(const Json &value);
    // A trimmed text read as a number: optional sign, decimal digits, optional fraction and
    // exponent. Integers that fit 64 bits stay integers; no hexadecimal, infinity or NaN.
    struct Number {
        bool isInteger = false;
        qint64 integer = 0;
        double real = 0.0;
    };
    static std::optional<Number> readNumber(const QString &text);
    // -1, 0 or 1 by value.
    static int compare(const Number &a, const Number &b);
};
