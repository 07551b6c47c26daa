#pragma once
// The working state of a chat's event book page: a normalised copy of the chat record's
// `eventData` and the changes the user makes to it (switches, book choice, event flags,
// reset). Each change is a function over this state, so it can be applied to the state the
// page shows and again to the freshly stored record before it is written.

#include "core/Json.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class ChatEventBookState {
public:
    ChatEventBookState() = default;
    // Normalises the record's `eventData` as the page does when it opens: an object copy
    // (else empty), a legacy `events` map moved under `eventBooks`, and a selection of a book
    // that is not in the list cleared.
    ChatEventBookState(const Json &eventData, const std::vector<Json> &books);

    const Json &data() const { return m_data; }
    bool enabled() const;
    bool autoDetect() const;
    std::optional<QString> selectedBookId() const;
    // The state entry of an event of the selected book (an empty object when it has none).
    Json eventState(const QString &eventId) const;
    // Both a selected book and `eventBooks`: what a save needs.
    bool saveable() const;

    // Event books on or off; switched on without a selection, the first listed book is chosen.
    void setEnabled(bool on, const std::vector<Json> &books);
    void setAutoDetect(bool on);
    // True when the choice differs from the one before (only then is the page saved).
    bool selectBook(const QString &id);
    // One flag (`is_unlocked`, `is_complete`, `is_active`) of one event of the selected book.
    void updateEventStatus(const QString &eventId, const QString &flag, bool value);
    // Empties the selected book's progress.
    void resetSelectedBook();

    using Change = std::function<void(ChatEventBookState &)>;

private:
    Json &bookStates();
    Json m_data = Json::object();
};
