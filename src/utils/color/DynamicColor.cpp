/*
 * Turns a colour role into a tone, and the tone into an ARGB value, for one scheme. getArgb reads
 * from the role's palette the tone that getTone works out. getTone starts from the role's own tone
 * rule and corrects it either jointly with a partner role or alone against its background. Both
 * ways resolve the background role by recursion, so a chain of backgrounds must end in a role
 * without one. Nothing is stored, and the scheme is only read.
 */
#include "utils/color/DynamicColor.h"

#include "utils/color/ColorMath.h"
#include "utils/color/Contrast.h"

#include <algorithm>
#include <cmath>

namespace MaterialColor {

// Levels beyond -1 and 1 give the end values. With 4.5, 7, 11 and 21, level 0.25 is halfway from 0
// to 0.5 and gives 9.
double ContrastCurve::get(double contrastLevel) const {
    if (contrastLevel <= -1.0) return low;
    if (contrastLevel < 0.0) return lerp(low, normal, (contrastLevel - -1.0) / 1.0);
    if (contrastLevel < 0.5) return lerp(normal, medium, (contrastLevel - 0.0) / 0.5);
    if (contrastLevel < 1.0) return lerp(medium, high, (contrastLevel - 0.5) / 0.5);
    return high;
}

const TonalPalette &paletteOf(const DynamicScheme &scheme, PaletteRole role) {
    switch (role) {
    case PaletteRole::Primary: return scheme.primary;
    case PaletteRole::Secondary: return scheme.secondary;
    case PaletteRole::Tertiary: return scheme.tertiary;
    case PaletteRole::Neutral: return scheme.neutral;
    case PaletteRole::NeutralVariant: return scheme.neutralVariant;
    case PaletteRole::Error: return scheme.error;
    }
    return scheme.primary;
}

double DynamicColor::foregroundTone(double bgTone, double ratio) {
    const double lighterTone = Contrast::lighterUnsafe(bgTone, ratio);
    const double darkerTone = Contrast::darkerUnsafe(bgTone, ratio);
    const double lighterRatio = Contrast::ratioOfTones(lighterTone, bgTone);
    const double darkerRatio = Contrast::ratioOfTones(darkerTone, bgTone);
    // Light is tried first here even when dark would give more: on tone 50 with ratio 4 both reach
    // it, and light wins. With ratio 7 neither does, and dark wins with about 4.7:1 against 4.5:1.
    if (tonePrefersLightForeground(bgTone)) {
        // When neither reaches the ratio and they differ little, stay light.
        const bool negligibleDifference = std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio &&
                                          darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighterTone : darkerTone;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

bool DynamicColor::tonePrefersLightForeground(double tone) { return std::round(tone) < 60.0; }

// White on tone 49 gives about 4.6:1, on tone 50 just under 4.5:1, so 49 is the last whole tone
// that carries it.
bool DynamicColor::toneAllowsLightForeground(double tone) { return std::round(tone) <= 49.0; }

double DynamicColor::enableLightForeground(double tone) {
    if (tonePrefersLightForeground(tone) && !toneAllowsLightForeground(tone)) return 49.0;
    return tone;
}

double DynamicColor::getTone(const DynamicScheme &scheme) const {
    const bool decreasingContrast = scheme.contrastLevel < 0.0;
    const std::optional<ToneDeltaPair> pair = toneDeltaPair ? toneDeltaPair(scheme) : std::nullopt;
    const DynamicColor *bg = background ? background(scheme) : nullptr;

    if (pair && bg) {
        // In a light scheme the lighter role is the one nearer the background, in a dark scheme
        // the darker one.
        const bool aIsNearer = pair->polarity == TonePolarity::Nearer ||
                               (pair->polarity == TonePolarity::Lighter && !scheme.isDark) ||
                               (pair->polarity == TonePolarity::Darker && scheme.isDark);
        const DynamicColor &nearer = aIsNearer ? *pair->roleA : *pair->roleB;
        const DynamicColor &farther = aIsNearer ? *pair->roleB : *pair->roleA;
        // Roles are told apart by address, so the pair must point at the very objects getTone is
        // called on; a copy would be taken for the farther role.
        const bool amNearer = this == &nearer;
        const double delta = pair->delta;
        // Away from the background: lighter in dark schemes, darker in light ones.
        const double expansionDir = scheme.isDark ? 1.0 : -1.0;

        const double bgTone = bg->getTone(scheme);
        const double nContrast = nearer.contrastCurve ? nearer.contrastCurve->get(scheme.contrastLevel) : 1.0;
        const double fContrast = farther.contrastCurve ? farther.contrastCurve->get(scheme.contrastLevel) : 1.0;

        // Each role first meets its own contrast against the background ...
        const double nInitialTone = nearer.tone(scheme);
        double nTone = Contrast::ratioOfTones(bgTone, nInitialTone) >= nContrast ? nInitialTone
                                                                                 : foregroundTone(bgTone, nContrast);
        // Both roles are read through tone, not getTone: getTone on the partner would come back to
        // this pair without end.
        const double fInitialTone = farther.tone(scheme);
        double fTone = Contrast::ratioOfTones(bgTone, fInitialTone) >= fContrast ? fInitialTone
                                                                                 : foregroundTone(bgTone, fContrast);
        if (decreasingContrast) {
            nTone = foregroundTone(bgTone, nContrast);
            fTone = foregroundTone(bgTone, fContrast);
        }

        // ... then the farther one moves away, or if it cannot, the nearer one moves in.
        if ((fTone - nTone) * expansionDir < delta) {
            // Dark scheme, delta 10, tones 95 and 97: the farther one is cut off at 100, only 5
            // away, so the nearer one goes back to 90.
            fTone = clampDouble(0.0, 100.0, nTone + delta * expansionDir);
            if ((fTone - nTone) * expansionDir < delta) nTone = clampDouble(0.0, 100.0, fTone - delta * expansionDir);
        }

        // Out of the tones 50..59.
        if (50.0 <= nTone && nTone < 60.0) {
            if (expansionDir > 0.0) {
                nTone = 60.0;
                fTone = std::max(fTone, nTone + delta * expansionDir);
            } else {
                nTone = 49.0;
                fTone = std::min(fTone, nTone + delta * expansionDir);
            }
        } else if (50.0 <= fTone && fTone < 60.0) {
            if (pair->stayTogether) {
                if (expansionDir > 0.0) {
                    nTone = 60.0;
                    fTone = std::max(fTone, nTone + delta * expansionDir);
                } else {
                    nTone = 49.0;
                    fTone = std::min(fTone, nTone + delta * expansionDir);
                }
            } else {
                // The jump leads away from the nearer role, so their distance only grows.
                fTone = expansionDir > 0.0 ? 60.0 : 49.0;
            }
        }
        return amNearer ? nTone : fTone;
    }

    double answer = tone(scheme);
    // Ends the recursion, and leaves a role without background or curve at its own tone, even
    // within 50..59.
    if (!bg || !contrastCurve) return answer;

    const double bgTone = bg->getTone(scheme);
    const double desiredRatio = contrastCurve->get(scheme.contrastLevel);
    // What already has enough contrast stays; lowered contrast always moves to the ratio.
    if (Contrast::ratioOfTones(bgTone, answer) < desiredRatio || decreasingContrast)
        answer = foregroundTone(bgTone, desiredRatio);

    // On a background of tone 98, tone 49 gives about 4.4:1, so a ratio of 3 takes 49 and a ratio
    // of 4.5 takes 60.
    if (isBackground && 50.0 <= answer && answer < 60.0)
        answer = Contrast::ratioOfTones(49.0, bgTone) >= desiredRatio ? 49.0 : 60.0;
    return answer;
}

quint32 DynamicColor::getArgb(const DynamicScheme &scheme) const {
    return paletteOf(scheme, palette).tone(getTone(scheme));
}

} // namespace MaterialColor
