#pragma once
// The palettes of a theme and the state (dark, contrast) that colour roles resolve in.

#include "utils/color/Hct.h"
#include "utils/color/TonalPalette.h"

namespace MaterialColor {

struct DynamicScheme {
    Hct source = Hct::fromArgb(0xFF000000u);
    bool isDark = true;
    // -1 (least) .. 0 (standard) .. 1 (most).
    double contrastLevel = 0.0;
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;
};

// The tonal-spot style: a calm primary of the seed's hue, a muted secondary, a tertiary
// turned 60° from the seed, and near-grey neutrals tinted with its hue.
DynamicScheme tonalSpot(const Hct &source, bool isDark, double contrastLevel);

} // namespace MaterialColor
