/*
 * Runs callbacks once after a delay, through a backend that can be swapped. OneShotTimer takes a
 * fresh id from nextId() for each start and holds it while the call is pending; the event loop's
 * backend maps that id to a QTimer. sleep() builds a coroutine wait out of the same parts.
 */
#include "platform/Timers.h"

#include "core/Wakeup.h"
#include "platform/Replaceable.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <map>

namespace {

class EventLoopTimers : public TimerBackend {
public:
    ~EventLoopTimers() override {
        for (auto &[id, timer] : m_timers) delete timer;
    }
    void schedule(quint64 id, int ms, std::function<void()> fire) override {
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
            auto it = m_timers.find(id);
            if (it == m_timers.end()) return;
            QTimer *spent = it->second;
            // Forgotten before fire(), which may schedule or cancel timers itself. The deletion is
            // deferred because this lambda, and fire within it, belong to the timer.
            m_timers.erase(it);
            spent->deleteLater();
            fire();
        });
        m_timers.emplace(id, timer);
        timer->start(std::max(ms, 0));
    }
    void cancel(quint64 id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

private:
    std::map<quint64, QTimer *> m_timers;
};

using Slot = Replaceable<TimerBackend, EventLoopTimers>;

} // namespace

OneShotTimer::~OneShotTimer() { stop(); }

void OneShotTimer::start(int ms, std::function<void()> fire) {
    stop();
    const quint64 id = Timers::nextId();
    m_id = id;
    Timers::backend().schedule(id, ms, [this, fire = std::move(fire)] {
        // Cleared first, so that fire() may call start() again without its new id being
        // overwritten afterwards.
        m_id = 0;
        fire();
    });
}

void OneShotTimer::stop() {
    if (m_id == 0) return;
    Timers::backend().cancel(m_id);
    m_id = 0;
}

namespace Timers {

TimerBackend &backend() { return Slot::get(); }

quint64 nextId() {
    static quint64 next = 0;
    // The first id is 1, which leaves 0 to mean no pending call.
    return ++next;
}

void replaceBackendForTests(std::unique_ptr<TimerBackend> backend) { Slot::replace(std::move(backend)); }

QCoro::Task<> sleep(int ms) {
    const Wakeup woke;
    // Lives in the coroutine's frame, so destroying the task also cancels the pending call.
    OneShotTimer timer;
    timer.start(ms, [woke] { woke.open(); });
    co_await woke.wait();
}

} // namespace Timers
