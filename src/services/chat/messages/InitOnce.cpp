/*
 * Lets coroutines share one initialisation run; woken waiters recheck m_done, so after a failure
 * the first one resumed starts the next run.
 */
#include "services/chat/messages/InitOnce.h"

#include <exception>

QCoro::Task<> InitOnce::ensure(std::function<QCoro::Task<>()> run) {
    while (!m_done) {
        if (m_running) {
            co_await Wait{this};
            continue;
        }
        m_running = true;
        std::exception_ptr error;
        try {
            co_await run();
            m_done = true;
        } catch (...) {
            error = std::current_exception();
        }
        m_running = false;
        wakeAll();
        if (error) std::rethrow_exception(error);
    }
}

void InitOnce::wakeAll() {
    std::vector<std::coroutine_handle<>> waiters;
    // Emptied before resuming, because a resumed waiter may start a new run and others may queue
    // in m_waiters during the loop.
    waiters.swap(m_waiters);
    for (auto handle : waiters) handle.resume();
}
