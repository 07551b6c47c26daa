#pragma once
// WCAG contrast ratios between tones (HCT tone = L*), and tones that reach a ratio.

namespace MaterialColor::Contrast {

// 1..21; tones are clamped to 0..100.
double ratioOfTones(double toneA, double toneB);
double ratioOfYs(double y1, double y2);

// A tone lighter (darker) than `tone` with at least `ratio` against it; -1 if none.
double lighter(double tone, double ratio);
double darker(double tone, double ratio);
// As above, but 100 (0) when the ratio cannot be reached.
double lighterUnsafe(double tone, double ratio);
double darkerUnsafe(double tone, double ratio);

} // namespace MaterialColor::Contrast
