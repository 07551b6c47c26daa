/*
 * Counts the holders of each busy flag and tells the page when a flag flips. A scope adds 1 on
 * construction and -1 when it ends, so with two scopes on Processing the listener hears the first
 * start and the last end, not the steps between.
 */
#include "services/chat/pipeline/ChatBusy.h"

#include <utility>

void ChatBusyState::add(Busy part, int step) {
    const bool before[2] = {processing(), requesting()};
    if (int(part) & int(Busy::Processing)) m_processing += step;
    if (int(part) & int(Busy::Requesting)) m_requesting += step;
    if ((before[0] != processing() || before[1] != requesting()) && onChanged) {
        const std::function<void()> notify = onChanged; // the listener may replace itself
        notify();
    }
}

ChatBusyScope::ChatBusyScope(const std::shared_ptr<ChatBusyState> &state, Busy part)
    : m_state(state), m_part(part), m_holds(bool(state)) {
    if (state) state->add(part, 1);
}

ChatBusyScope::ChatBusyScope(ChatBusyScope &&other) noexcept
    : m_state(std::move(other.m_state)), m_part(other.m_part), m_holds(std::exchange(other.m_holds, false)) {}

ChatBusyScope &ChatBusyScope::operator=(ChatBusyScope &&other) noexcept {
    if (this == &other) return *this;
    // The part held so far is given back before the other scope's is taken over; otherwise its
    // count would stay up.
    end();
    m_state = std::move(other.m_state);
    m_part = other.m_part;
    m_holds = std::exchange(other.m_holds, false);
    return *this;
}

void ChatBusyScope::end() {
    // Cleared before the count changes, so an end() called again from the listener does nothing
    // and the part is given back once.
    if (!std::exchange(m_holds, false)) return;
    // A listener that throws must not escape a destructor.
    try {
        if (const auto state = m_state.lock()) state->add(m_part, -1);
    } catch (...) {
    }
    m_state.reset();
}
