/*
 * Holds one JSON object and answers questions about it or edits it in place. The constructor
 * brings the object into the shape the methods expect, with progress stored under `eventBooks`,
 * then the book id, then `events`, then the event id. Reads tolerate missing or wrongly typed
 * levels and give an empty result, while edits create or replace the levels they need. Edits of
 * event flags and the reset act on the selected book and leave other books' progress alone.
 */
#include "services/events/ChatEventBookState.h"

#include "services/events/EventState.h"

ChatEventBookState::ChatEventBookState(const Json &eventData, const std::vector<Json> &books) {
    m_data = eventData.is_object() ? eventData : Json::object();
    const auto id = m_data.find("eventBookId");
    if (m_data.contains("events") && !m_data.contains("eventBooks") && id != m_data.end() && id->is_string()) {
        Json moved = Json::object();
        moved[id->get<std::string>()] = Json{{"events", m_data["events"]}};
        m_data["eventBooks"] = std::move(moved);
        m_data.erase("events");
    }
    // Looked up afresh because the insertion and erasure above may invalidate `id` in this ordered
    // JSON object.
    const auto selected = m_data.find("eventBookId");
    // A stored null stays as it is; a value that is not text, or an id no listed book has, becomes
    // null.
    if (selected != m_data.end() && !selected->is_null() &&
        (!selected->is_string() || !EventState::findBook(books, toQString(selected->get<std::string>()))))
        m_data["eventBookId"] = nullptr;
}

bool ChatEventBookState::enabled() const { return EventState::flag(m_data, "enabled"); }

bool ChatEventBookState::autoDetect() const { return EventState::flag(m_data, "autoDetect"); }

std::optional<QString> ChatEventBookState::selectedBookId() const {
    const auto it = m_data.find("eventBookId");
    if (it == m_data.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

Json ChatEventBookState::eventState(const QString &eventId) const {
    const auto book = selectedBookId();
    if (!book) return Json::object();
    const Json *map = EventState::stateMap(m_data, *book);
    if (!map) return Json::object();
    const auto it = map->find(fromQString(eventId));
    return it != map->end() && it->is_object() ? *it : Json::object();
}

bool ChatEventBookState::saveable() const { return selectedBookId() && m_data.contains("eventBooks"); }

Json &ChatEventBookState::bookStates() {
    Json &books = m_data["eventBooks"];
    if (!books.is_object()) books = Json::object();
    return books;
}

void ChatEventBookState::setEnabled(bool on, const std::vector<Json> &books) {
    m_data["enabled"] = on;
    // The switch is already stored here, so a list without a usable first book still leaves the
    // page enabled, just without a selection.
    if (!on || selectedBookId() || books.empty()) return;
    const auto id = EventState::eventId(books.front().is_object() ? books.front() : Json::object());
    if (!id) return;
    m_data["eventBookId"] = fromQString(*id);
    // Taken after the write to `eventBookId`, because adding a key to `m_data` can move its values
    // and leave this reference dangling.
    Json &states = bookStates();
    if (!states.contains(fromQString(*id))) states[fromQString(*id)] = Json{{"events", Json::object()}};
}

void ChatEventBookState::setAutoDetect(bool on) { m_data["autoDetect"] = on; }

bool ChatEventBookState::selectBook(const QString &id) {
    const bool changed = selectedBookId() != id;
    m_data["eventBookId"] = fromQString(id);
    Json &states = bookStates();
    // Progress saved earlier for this book is kept; an empty entry is added just for a book not
    // seen before.
    if (!states.contains(fromQString(id))) states[fromQString(id)] = Json{{"events", Json::object()}};
    return changed;
}

void ChatEventBookState::updateEventStatus(const QString &eventId, const QString &flag, bool value) {
    // This runs before the selection test, so a call without a selected book still leaves an empty
    // `eventBooks`.
    if (!m_data.contains("eventBooks")) {
        m_data["eventBooks"] = Json::object();
        m_data.erase("events");
    }
    const auto book = selectedBookId();
    if (!book) return;
    Json &states = bookStates();
    Json &entry = states[fromQString(*book)];
    if (!entry.is_object()) entry = Json::object();
    if (!entry.contains("events")) entry["events"] = Json::object();
    Json &events = entry["events"];
    if (!events.is_object()) events = Json::object();
    Json &state = events[fromQString(eventId)];
    if (!state.is_object()) state = Json::object();
    // Keeps one active event per book: activating B clears A, whereas clearing a flag touches no
    // other event.
    if (flag == QLatin1String("is_active") && value)
        for (auto it = events.begin(); it != events.end(); ++it)
            if (it.key() != fromQString(eventId) && it->is_object()) (*it)["is_active"] = false;
    // Completing an event ends its activity; clearing `is_complete` later does not make it active
    // again.
    if (flag == QLatin1String("is_complete") && value) events[fromQString(eventId)]["is_active"] = false;
    events[fromQString(eventId)][fromQString(flag)] = value;
}

void ChatEventBookState::resetSelectedBook() {
    const auto book = selectedBookId();
    if (!book) return;
    const auto books = m_data.find("eventBooks");
    if (books == m_data.end() || !books->is_object() || !books->contains(fromQString(*book))) return;
    Json &entry = (*books)[fromQString(*book)];
    if (!entry.is_object()) entry = Json::object();
    entry["events"] = Json::object();
}
