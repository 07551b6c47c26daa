#pragma once
// Measures the longest gap between ticks of a short timer while it lives: the longest time
// the event loop (and so the window) could not answer.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

namespace BenchKit {

class StallMeter {
public:
    explicit StallMeter(int tickMs = 5) {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            if (now - m_last >= kKeptGapMs) m_gaps.push_back({m_last, now});
            m_last = now;
        });
        m_timer.start(tickMs);
    }
    // Milliseconds; the gap still open counts too.
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

    // Milliseconds since the meter started, on the clock of gaps().
    qint64 now() const { return m_clock.elapsed(); }
    // The closed gaps of kKeptGapMs or more, [start, end] in now() milliseconds.
    static constexpr qint64 kKeptGapMs = 10;
    const std::vector<std::pair<qint64, qint64>> &gaps() const { return m_gaps; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    std::vector<std::pair<qint64, qint64>> m_gaps;
};

} // namespace BenchKit
