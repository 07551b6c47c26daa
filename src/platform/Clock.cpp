/*
 * Reads wall-clock time as microseconds since the Unix epoch; now() and nowText() derive from that
 * one reading, so a replaced clock governs both.
 */
#include "platform/Clock.h"

#include "core/TimeText.h"
#include "platform/Replaceable.h"

#include <chrono>

namespace {
class SystemClock : public Clock {
public:
    qint64 epochMicros() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};
using Slot = Replaceable<Clock, SystemClock>;
} // namespace

const Clock &Clock::instance() { return Slot::get(); }
void Clock::replace(std::unique_ptr<Clock> clock) { Slot::replace(std::move(clock)); }
// Drops the part below a millisecond: 1234567 microseconds become 1234 ms.
QDateTime Clock::now() { return QDateTime::fromMSecsSinceEpoch(nowMillis()); }
QString Clock::nowText() { return TimeText::fromEpochMicros(nowMicros()); }
