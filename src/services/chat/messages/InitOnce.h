#pragma once
// One initialisation run shared by every caller: a caller that arrives while the run is in
// progress waits for that run instead of starting another; after a failed run the next
// caller tries again.

#include <QCoro/QCoroTask>
#include <coroutine>
#include <functional>
#include <vector>

class InitOnce {
public:
    bool done() const { return m_done; }
    bool running() const { return m_running; }

    // Runs `run` unless a run already succeeded, or waits for the run in progress. A failure
    // of the run reaches the caller that started it; callers that waited start a new run.
    QCoro::Task<> ensure(std::function<QCoro::Task<>()> run);

private:
    struct Wait {
        InitOnce *owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { owner->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    void wakeAll();

    bool m_done = false;
    bool m_running = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};
