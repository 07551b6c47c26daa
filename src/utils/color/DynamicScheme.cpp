/*
 * Builds a scheme from one source colour: five palettes take their hue from it, each at a fixed
 * chroma, and the error palette ignores it.
 */
#include "utils/color/DynamicScheme.h"

#include "utils/color/ColorMath.h"

namespace MaterialColor {

DynamicScheme tonalSpot(const Hct &source, bool isDark, double contrastLevel) {
    DynamicScheme scheme;
    scheme.source = source;
    scheme.isDark = isDark;
    scheme.contrastLevel = contrastLevel;
    scheme.primary = TonalPalette(source.hue(), 36.0);
    scheme.secondary = TonalPalette(source.hue(), 16.0);
    // A source hue of 330 gives 390, which wraps to 30.
    scheme.tertiary = TonalPalette(sanitizeDegrees(source.hue() + 60.0), 24.0);
    scheme.neutral = TonalPalette(source.hue(), 6.0);
    scheme.neutralVariant = TonalPalette(source.hue(), 8.0);
    scheme.error = TonalPalette(25.0, 84.0);
    return scheme;
}

} // namespace MaterialColor
