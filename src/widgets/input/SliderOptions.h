#pragma once
// The slider options of each kind of setting, so a screen states the range and what a change
// does rather than every field of EnhancedSlider::Options.

#include "widgets/input/EnhancedSlider.h"

#include <functional>

namespace SliderOptions {

using OnChanged = std::function<void(double)>;

// A count: whole numbers from min to max in steps of `step`; one notch a step unless
// `divisions` gives the notches.
EnhancedSlider::Options count(double value, double min, double max, OnChanged onChanged, double step = 1,
                              int divisions = -1);
// A real number shown with `places` decimals, moved by `step`, with `divisions` notches.
EnhancedSlider::Options real(double value, double min, double max, int divisions, double step, int places,
                             OnChanged onChanged);
// A share from min to max (an opacity, a threshold) in hundredths: two decimals.
EnhancedSlider::Options share(double value, double min, double max, int divisions, double step, OnChanged onChanged);
// The model temperature: 0 to 2 in tenths.
EnhancedSlider::Options temperature(double value, OnChanged onChanged);

} // namespace SliderOptions
