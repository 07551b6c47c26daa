#pragma once
// A colour role: a palette and a tone rule that may keep a contrast ratio against a
// background role and a tone distance from a partner role.

#include "utils/color/DynamicScheme.h"

#include <optional>

namespace MaterialColor {

// Minimum contrast ratios at contrast levels -1, 0, 0.5 and 1; linear in between.
struct ContrastCurve {
    double low = 1.0;
    double normal = 1.0;
    double medium = 1.0;
    double high = 1.0;

    double get(double contrastLevel) const;
};

enum class PaletteRole { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };

// How role A's tone relates to role B's: nearer to the background, farther from it, or
// lighter / darker.
enum class TonePolarity { Darker, Lighter, Nearer, Farther };

struct DynamicColor;

// Keeps two roles at least `delta` tones apart.
struct ToneDeltaPair {
    const DynamicColor *roleA = nullptr;
    const DynamicColor *roleB = nullptr;
    double delta = 0.0;
    TonePolarity polarity = TonePolarity::Nearer;
    // Keep both roles on the same side of the tones 50..59, where neither black nor white
    // text reads well.
    bool stayTogether = false;
};

struct DynamicColor {
    using ToneRule = double (*)(const DynamicScheme &);
    using RoleRule = const DynamicColor *(*)(const DynamicScheme &);
    using PairRule = std::optional<ToneDeltaPair> (*)(const DynamicScheme &);

    const char *name = "";
    PaletteRole palette = PaletteRole::Primary;
    ToneRule tone = nullptr;
    // Something else is drawn on it: it avoids the tones 50..59.
    bool isBackground = false;
    RoleRule background = nullptr;
    std::optional<ContrastCurve> contrastCurve = std::nullopt;
    PairRule toneDeltaPair = nullptr;

    double getTone(const DynamicScheme &scheme) const;
    quint32 getArgb(const DynamicScheme &scheme) const;

    // A tone with about `ratio` against bgTone, light or dark as bgTone suits.
    static double foregroundTone(double bgTone, double ratio);
    // Tones below 60 read best with light text on them.
    static bool tonePrefersLightForeground(double tone);
    static bool toneAllowsLightForeground(double tone);
    // Moves a tone that prefers light text but cannot give it 4.5:1 down to 49.
    static double enableLightForeground(double tone);
};

const TonalPalette &paletteOf(const DynamicScheme &scheme, PaletteRole role);

} // namespace MaterialColor
