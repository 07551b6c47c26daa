#pragma once
// Single-shot timers of the event loop. Everything that waits a fixed time on behalf of a
// service (a debounce, a start check, a pause between steps) goes through here, so tests can
// put in a backend whose time they move themselves (Timers::replaceBackendForTests).

#include <QCoro/QCoroTask>
#include <QtGlobal>
#include <functional>
#include <memory>

class TimerBackend {
public:
    virtual ~TimerBackend() = default;
    // Calls `fire` once on the event loop after `ms` milliseconds (0 or less: the next pass).
    // Ids are unique in the process (Timers::nextId), so a backend swapped in meanwhile never
    // mistakes another timer's id for one of its own.
    virtual void schedule(quint64 id, int ms, std::function<void()> fire) = 0;
    // Drops a pending call; an unknown or spent id is ignored.
    virtual void cancel(quint64 id) = 0;
};

// A timer with at most one pending call: start() again replaces it; destroying it cancels it.
class OneShotTimer {
public:
    OneShotTimer() = default;
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer &) = delete;
    OneShotTimer &operator=(const OneShotTimer &) = delete;

    void start(int ms, std::function<void()> fire);
    void stop();
    bool isActive() const { return m_id != 0; }

private:
    quint64 m_id = 0;
};

namespace Timers {
TimerBackend &backend();
quint64 nextId();
// Replaces the time source (nullptr restores the event loop's). Calls pending on the old one
// are dropped with it.
void replaceBackendForTests(std::unique_ptr<TimerBackend> backend);
// Ends after `ms` milliseconds; destroying the awaiting task cancels the wait.
QCoro::Task<> sleep(int ms);
} // namespace Timers
