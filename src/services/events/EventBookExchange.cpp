/*
 * Turns event books into export text and reads such text back, either as a whole new book or as
 * events to merge. Both readers decode the text under the same size limit, check its shape step by
 * step and report the outcome as a status instead of throwing. For a merge, `readMerge` comes
 * first and its events go to `newEvents`, which drops those the book already has and fills in the
 * rest.
 */
#include "services/events/EventBookExchange.h"

#include "core/OutsideJson.h"
#include "services/events/EventBookRules.h"
#include "utils/files/FileNameUtils.h"

#include <QSet>
#include <stdexcept>

namespace {
QString nameIn(const Json &object) {
    if (!object.is_object()) return {};
    const auto it = object.find("name");
    return it != object.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}
} // namespace

QString EventBookExchange::exportFileName(const QString &bookName, qint64 millis) {
    return FileNameUtils::sanitizeFileName(bookName + QLatin1Char('_') + QString::number(millis) +
                                           QStringLiteral(".json"));
}

QString EventBookExchange::exportText(const Json &book) {
    // Other keys of the book are left out of the file. The book must be a JSON object, since
    // `value` throws on other types; a missing id is written as null.
    Json file = Json::object();
    file["id"] = book.value("id", Json());
    file["meta"] = book.value("meta", Json::object());
    file["events"] = book.value("events", Json::array());
    return dumpJson(file);
}

QString EventBookExchange::sourceName(const Json &file) {
    QString name = file.is_object() && file.contains("meta") ? nameIn(file["meta"]) : QString();
    if (name.isEmpty()) name = nameIn(file);
    return name.isEmpty() ? QStringLiteral("未知") : name;
}

EventBookExchange::NewBookRead EventBookExchange::readNewBook(const QString &text) {
    // The status starts as Failed, so the decoder branch just has to add the message.
    NewBookRead read;
    QString error;
    const std::optional<Json> decoded = parseOutsideJson(text, OutsideJson::kMaxTextBytes, &error);
    if (!decoded) {
        read.error = error;
        return read;
    }
    // The key is tested before the constant `[]` below, which must not be used with a missing key.
    if (!decoded->is_object() || !decoded->contains("events")) {
        read.status = NewBookRead::Status::InvalidFormat;
        return read;
    }
    const Json &events = (*decoded)["events"];
    if (!events.is_array() && !events.is_null()) {
        read.status = NewBookRead::Status::InvalidFormat;
        return read;
    }
    read.status = NewBookRead::Status::Ok;
    read.sourceName = sourceName(*decoded);
    read.eventCount = events.is_array() ? qsizetype(events.size()) : 0;
    // A copy, not a move: `events` still refers into `decoded` and is read on the next line.
    read.record = *decoded;
    if (events.is_null()) read.record["events"] = Json::array();
    return read;
}

EventBookExchange::MergeRead EventBookExchange::readMerge(const QString &text) {
    MergeRead read;
    QString error;
    const std::optional<Json> decoded = parseOutsideJson(text, OutsideJson::kMaxTextBytes, &error);
    if (!decoded) {
        read.error = error;
        return read;
    }
    if (!decoded->is_object() || !decoded->contains("events")) {
        read.status = MergeRead::Status::InvalidFormat;
        return read;
    }
    const Json &events = (*decoded)["events"];
    if (!events.is_null() && !events.is_array()) {
        read.error = QStringLiteral("the events are not a list");
        return read;
    }
    // One element that is not an object refuses the whole file, so a merge never takes part of a
    // malformed list.
    if (events.is_array())
        for (const Json &e : events)
            if (!e.is_object()) {
                read.error = QStringLiteral("an event is not an object");
                return read;
            }
    // Set before the empty test, so a NoEvents result also carries the source's name.
    read.sourceName = sourceName(*decoded);
    if (events.is_null() || events.empty()) {
        read.status = MergeRead::Status::NoEvents;
        return read;
    }
    read.status = MergeRead::Status::Ok;
    read.events = events;
    return read;
}

Json EventBookExchange::newEvents(const Json &bookEvents, const Json &imported) {
    QSet<QString> ids;
    if (bookEvents.is_array())
        for (const Json &e : bookEvents) {
            // Book events without an id cannot match anything and are passed over; a present id of
            // another type stops the merge.
            if (!e.is_object() || !e.contains("id")) continue;
            const Json &id = e["id"];
            if (!id.is_string()) throw std::runtime_error("an event of the book has an id that is not text");
            ids.insert(toQString(id.get<std::string>()));
        }
    Json kept = Json::array();
    for (const Json &e : imported) {
        const auto id = e.find("id");
        // An imported event whose id is missing or not text counts as new, for example id 7
        // against a book id "7".
        if (id != e.end() && id->is_string() && ids.contains(toQString(id->get<std::string>()))) continue;
        Json event = e;
        EventBookRules::fillCompletion(event);
        kept.push_back(std::move(event));
    }
    return kept;
}
