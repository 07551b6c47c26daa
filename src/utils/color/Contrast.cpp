/*
 * Finds tones (L* values) that reach a wanted contrast ratio against a given tone. Tones are
 * converted to luminance Y, where the ratio is defined, and the result is converted back. lighter
 * and darker return -1 when no tone fits; the Unsafe variants replace that with the end of the
 * scale.
 */
#include "utils/color/Contrast.h"

#include "utils/color/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace MaterialColor::Contrast {

namespace {
// Tone results are nudged by this much so that rounding never lands below the ratio.
constexpr double kToneMargin = 0.4;
// Ratios this close to the request count as reached.
constexpr double kRatioTolerance = 0.04;
} // namespace

// Order does not matter, and Y of 0 against 100 gives the maximum, 105 / 5 = 21.
double ratioOfYs(double y1, double y2) { return (std::max(y1, y2) + 5.0) / (std::min(y1, y2) + 5.0); }

double ratioOfTones(double toneA, double toneB) {
    toneA = clampDouble(0.0, 100.0, toneA);
    toneB = clampDouble(0.0, 100.0, toneB);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

double lighter(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) return -1.0;
    const double darkY = yFromLstar(tone);
    // Solves the ratio for the lighter Y: tone 40 at ratio 3 gives about 16.25 × 3 - 5 = 43.8, or
    // tone 72.5 with the margin.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > kRatioTolerance) return -1.0;
    const double result = lstarFromY(lightY) + kToneMargin;
    // Tone 50 at ratio 4.5 would need Y of about 100.4, so it ends here with -1.
    if (result < 0.0 || result > 100.0) return -1.0;
    return result;
}

double darker(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > kRatioTolerance) return -1.0;
    const double result = lstarFromY(darkY) - kToneMargin;
    // An unreachable ratio makes darkY, and with it the tone, negative: tone 50 at ratio 7 gives
    // about -15.
    if (result < 0.0 || result > 100.0) return -1.0;
    return result;
}

// The fallback of 100 may miss the requested ratio.
double lighterUnsafe(double tone, double ratio) {
    const double safe = lighter(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

double darkerUnsafe(double tone, double ratio) {
    const double safe = darker(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

} // namespace MaterialColor::Contrast
