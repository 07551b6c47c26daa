/*
 * Fills slider options for a few kinds of value; share() and temperature() are real() with some
 * arguments fixed.
 */
#include "widgets/input/SliderOptions.h"

#include <cmath>

namespace SliderOptions {

EnhancedSlider::Options count(double value, double min, double max, OnChanged onChanged, double step, int divisions) {
    EnhancedSlider::Options o;
    o.value = value;
    o.min = min;
    o.max = max;
    o.step = step;
    // A negative `divisions` means one notch a step: 0 to 100 by 5 gives 20. Rounding matters, as
    // 0.3 / 0.1 falls just under 3 and truncation would lose a notch.
    o.divisions = divisions >= 0 ? divisions : int(std::lround((max - min) / step));
    o.decimalPlaces = 0;
    o.onChanged = std::move(onChanged);
    return o;
}

EnhancedSlider::Options real(double value, double min, double max, int divisions, double step, int places,
                             OnChanged onChanged) {
    EnhancedSlider::Options o;
    o.value = value;
    o.min = min;
    o.max = max;
    o.divisions = divisions;
    o.step = step;
    o.decimalPlaces = places;
    o.onChanged = std::move(onChanged);
    return o;
}

EnhancedSlider::Options share(double value, double min, double max, int divisions, double step, OnChanged onChanged) {
    return real(value, min, max, divisions, step, 2, std::move(onChanged));
}

EnhancedSlider::Options temperature(double value, OnChanged onChanged) {
    // Range, notches and step must agree: 2 / 20 is the 0.1 step.
    return real(value, 0, 2, 20, 0.1, 1, std::move(onChanged));
}

} // namespace SliderOptions
