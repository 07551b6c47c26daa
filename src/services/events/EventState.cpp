/*
 * Reads event books and a chat's event state out of JSON whose shape is not guaranteed, so a
 * missing or wrongly typed part reads as nothing instead of throwing. `selectedBookId` gives the
 * id with which `findBook` picks the book and `stateMap` picks its state. A state change takes a
 * `stateMapCopy`, edits it and puts it back with `storeStateMap`. Number texts all go through
 * `readNumber`, whose result serves both `eventNumber` and `compare`. Returned pointers and
 * references lead into the caller's JSON and last only as long as it is unchanged.
 */
#include "services/events/EventState.h"

#include "core/NumberText.h"

#include <QRegularExpression>
#include <cmath>

bool EventState::flag(const Json &entry, const char *name) {
    if (!entry.is_object()) return false;
    const auto it = entry.find(name);
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

const Json &EventState::eventDataOf(const Json &chatRecord) {
    // Static, because the function returns a reference that must outlive the call.
    static const Json none;
    if (!chatRecord.is_object()) return none;
    const auto it = chatRecord.find("eventData");
    return it == chatRecord.end() ? none : *it;
}

std::optional<QString> EventState::selectedBookId(const Json &eventData) {
    if (!flag(eventData, "enabled")) return std::nullopt;
    const auto it = eventData.find("eventBookId");
    if (it == eventData.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

const Json *EventState::findBook(const std::vector<Json> &books, const QString &id) {
    const std::string key = fromQString(id);
    for (const Json &book : books) {
        if (!book.is_object()) continue;
        const auto it = book.find("id");
        // Points into the caller's vector, so it ends with the vector or with a change that moves
        // its elements.
        if (it != book.end() && it->is_string() && it->get<std::string>() == key) return &book;
    }
    return nullptr;
}

const Json &EventState::eventsOf(const Json &book) {
    static const Json empty = Json::array();
    if (!book.is_object()) return empty;
    const auto it = book.find("events");
    return it != book.end() && it->is_array() ? *it : empty;
}

std::optional<QString> EventState::eventId(const Json &event) {
    if (!event.is_object()) return std::nullopt;
    const auto it = event.find("id");
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

const Json *EventState::findEvent(const Json &book, const QString &id) {
    for (const Json &event : eventsOf(book))
        if (eventId(event) == id) return &event;
    return nullptr;
}

const Json *EventState::stateMap(const Json &eventData, const QString &bookId) {
    if (!eventData.is_object()) return nullptr;
    const auto books = eventData.find("eventBooks");
    if (books == eventData.end() || !books->is_object()) return nullptr;
    const auto book = books->find(fromQString(bookId));
    if (book == books->end() || !book->is_object()) return nullptr;
    const auto events = book->find("events");
    if (events == book->end() || !events->is_object()) return nullptr;
    // The address of the value inside `eventData`, not a copy: replacing the map there leaves the
    // pointer stale.
    return &*events;
}

Json EventState::stateMapCopy(const Json &eventData, const QString &bookId) {
    const Json *map = stateMap(eventData, bookId);
    return map ? *map : Json::object();
}

std::optional<QString> EventState::lastActiveId(const Json &map) {
    std::optional<QString> id;
    if (!map.is_object()) return id;
    // Each hit overwrites the one before, so with "a" and "b" both active the result is "b".
    for (auto it = map.begin(); it != map.end(); ++it)
        if (flag(it.value(), "is_active")) id = toQString(it.key());
    return id;
}

void EventState::storeStateMap(Json &eventData, const QString &bookId, Json map) {
    // An `eventBooks` of another type is replaced, not merged. A valid one keeps the entries of
    // the other books.
    if (!eventData.contains("eventBooks") || !eventData["eventBooks"].is_object())
        eventData["eventBooks"] = Json::object();
    Json &books = eventData["eventBooks"];
    const std::string key = fromQString(bookId);
    if (!books.contains(key) || !books[key].is_object()) books[key] = Json{{"events", Json::object()}};
    // Only `events` is replaced; other keys of an existing book entry stay.
    books[key]["events"] = std::move(map);
}

double EventState::eventNumber(const Json &event) {
    if (!event.is_object()) return 0.0;
    const auto it = event.find("number");
    if (it == event.end()) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        // The text "7" gives 7.0, " 2.5 " gives 2.5 and "abc" falls through to 0.0.
        if (const auto n = readNumber(toQString(it->get<std::string>())))
            return n->isInteger ? double(n->integer) : n->real;
    }
    return 0.0;
}

QString EventState::valueText(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_number_integer()) {
        // Unsigned values are taken first, since one above the signed 64-bit maximum would turn
        // negative as qint64.
        if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
        return numberText(value.get<qint64>());
    }
    if (value.is_number_float()) return numberText(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_null()) return QStringLiteral("null");
    return dumpJson(value);
}

std::optional<EventState::Number> EventState::readNumber(const QString &text) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression real(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString t = text.trimmed();
    Number n;
    if (integer.match(t).hasMatch()) {
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        // "9223372036854775808" passes the pattern but is one too large for qint64, so it goes on
        // to the real branch and becomes a double.
        if (ok) {
            n.isInteger = true;
            n.integer = v;
            return n;
        }
    }
    // Accepts "1." and ".5", but not "." or "1e".
    if (!real.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // A text such as "1e999" overflows a double and counts as no number.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    n.real = v;
    return n;
}

int EventState::compare(const Number &a, const Number &b) {
    // Two integers are compared exactly; as doubles, 9007199254740993 and 9007199254740992 would
    // look equal.
    if (a.isInteger && b.isInteger) return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
    const long double x = a.isInteger ? static_cast<long double>(a.integer) : static_cast<long double>(a.real);
    const long double y = b.isInteger ? static_cast<long double>(b.integer) : static_cast<long double>(b.real);
    return x < y ? -1 : (x > y ? 1 : 0);
}
