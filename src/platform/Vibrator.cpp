/*
 * Fills the shared slot with a vibrator that reports no motor and whose vibrate() ends at once,
 * unless another one replaces it.
 */
#include "platform/Vibrator.h"

#include "platform/Replaceable.h"

namespace {
class NoVibrator : public Vibrator {
public:
    bool hasVibrator() const override { return false; }
    QCoro::Task<> vibrate(int) override { co_return; }
};
using Slot = Replaceable<Vibrator, NoVibrator>;
} // namespace

Vibrator &Vibrator::instance() { return Slot::get(); }
void Vibrator::replace(std::unique_ptr<Vibrator> vibrator) { Slot::replace(std::move(vibrator)); }
