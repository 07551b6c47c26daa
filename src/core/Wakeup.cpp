/*
 * Implements a one-shot gate over shared state: opening sets the flag at once and emits the signal
 * from a zero timer, while waiting checks the flag before it suspends.
 */
#include "core/Wakeup.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

Wakeup::Wakeup() : m_state(std::make_shared<WakeupDetail::State>()) {}

void Wakeup::open() const {
    // Later calls return here, so the signal is scheduled once for all copies.
    if (m_state->open) return;
    m_state->open = true;
    WakeupDetail::State *state = m_state.get();
    // The state is also the timer's context object, so if it is destroyed first the callback is
    // dropped and the raw pointer is not used.
    QTimer::singleShot(0, state, [state] { emit state->opened(); });
}

QCoro::Task<> Wakeup::wait() const {
    // The coroutine frame holds its own reference, since this Wakeup may be destroyed while the
    // wait is suspended.
    const std::shared_ptr<WakeupDetail::State> state = m_state;
    if (state->open) co_return;
    co_await qCoro(state.get(), &WakeupDetail::State::opened);
}
