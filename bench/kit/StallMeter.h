#pragma once
// Measures the longest gap between ticks of a short timer while it lives: the longest time
// the event loop (and so the window) could not answer.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace BenchKit {

class StallMeter {
public:
    explicit StallMeter(int tickMs = 5) {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(tickMs);
    }
    // Milliseconds; the gap still open counts too.
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace BenchKit
