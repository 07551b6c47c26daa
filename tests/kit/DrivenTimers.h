#pragma once
// A time source for the timers of platform/Timers.h that the test moves by hand: advance()
// fires every call that falls due on the way, in time order, with the fake clock moved to
// each call's time, and lets the events they post run.

#include "Fakes.h"
#include "TestKit.h"
#include "platform/Timers.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace TestKit {

class DrivenTimers : public TimerBackend {
public:
    void schedule(quint64 id, int ms, std::function<void()> fire) override {
        m_pending.push_back({id, m_now + std::max(ms, 0), std::move(fire)});
    }
    void cancel(quint64 id) override {
        std::erase_if(m_pending, [id](const Pending &p) { return p.id == id; });
    }

    // Moves time on by `ms` milliseconds (calls scheduled meanwhile that fall due fire too).
    void advance(qint64 ms) {
        const qint64 target = m_now + ms;
        flushEvents();
        for (;;) {
            auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending &a, const Pending &b) {
                return a.due != b.due ? a.due < b.due : a.id < b.id;
            });
            if (next == m_pending.end() || next->due > target) break;
            Pending due = std::move(*next);
            m_pending.erase(next);
            clock().advanceMs(due.due - m_now);
            m_now = due.due;
            due.fire();
            flushEvents();
        }
        clock().advanceMs(target - m_now);
        m_now = target;
        flushEvents();
    }
    qint64 now() const { return m_now; }
    int pendingCount() const { return int(m_pending.size()); }

private:
    struct Pending {
        quint64 id;
        qint64 due;
        std::function<void()> fire;
    };
    std::vector<Pending> m_pending;
    qint64 m_now = 0;
};

// Puts a driven time source in place for the rest of the test (restoreTimers() ends it).
inline DrivenTimers &driveTimers() {
    auto timers = std::make_unique<DrivenTimers>();
    DrivenTimers &ref = *timers;
    Timers::replaceBackendForTests(std::move(timers));
    return ref;
}
inline void restoreTimers() { Timers::replaceBackendForTests(nullptr); }

} // namespace TestKit
