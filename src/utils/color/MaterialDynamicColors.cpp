/*
 * Defines the colour roles as data for DynamicColor::getTone: a palette, a preferred tone for dark
 * and light schemes, and where needed a background role, a contrast curve and a partner. Each
 * accessor builds its role on the first call and returns the same object from then on, which
 * getTone relies on when it tells partners apart by address. Roles refer to each other through
 * functions that run only when a tone is resolved, so two roles may name each other. Text resolves
 * through its container, and the container through a surface.
 */
#include "utils/color/MaterialDynamicColors.h"

namespace MaterialColor::Roles {

namespace {

using S = const DynamicScheme &;

// Contrast needs of text and icons on their containers, of accents on surfaces, and of
// containers and outlines against the surface.
constexpr ContrastCurve kText = {4.5, 7.0, 11.0, 21.0};
// Contrast level 0.25 is halfway between 4.5 and 7 and asks for 5.75:1.
constexpr ContrastCurve kContainerText = {3.0, 4.5, 7.0, 11.0};
// The last two values are equal, so accents ask for no more beyond level 0.5.
constexpr ContrastCurve kAccent = {3.0, 4.5, 7.0, 7.0};
// Any two tones reach 1:1, so at level 0 this leaves a container's own tone alone.
constexpr ContrastCurve kContainer = {1.0, 1.0, 3.0, 4.5};
constexpr ContrastCurve kOnBackground = {3.0, 3.0, 4.5, 7.0};
constexpr ContrastCurve kOutline = {1.5, 3.0, 4.5, 7.0};
constexpr ContrastCurve kOutlineVariant = {1.0, 1.0, 3.0, 4.5};

// Wraps highestSurface to return a pointer, so that it fits the background field directly.
const DynamicColor *highest(S s) { return &highestSurface(s); }

// A tone that depends on the contrast level like a contrast curve does.
double byContrast(S s, ContrastCurve curve) { return curve.get(s.contrastLevel); }

// An accent and its container stay 10 tones apart, the container nearer the surface.
ToneDeltaPair accentPair(const DynamicColor &container, const DynamicColor &accent) {
    // The container comes first because Nearer speaks of roleA. With stayTogether false, an accent
    // that falls within 50..59 jumps out alone and its container stays.
    return ToneDeltaPair{&container, &accent, 10.0, TonePolarity::Nearer, false};
}

} // namespace

// The hardest surface to read on: text is light in dark schemes, where surfaceBright is lighter
// than the surface containers, and dark in light schemes, where surfaceDim is darker than they
// are. Text that reaches its ratio here reaches it on those containers too.
const DynamicColor &highestSurface(S s) { return s.isDark ? surfaceBright() : surfaceDim(); }

// Has no background of its own, so getTone returns these tones unchanged and a chain of
// backgrounds can end here.
const DynamicColor &background() {
    static const DynamicColor role{
        .name = "background",
        .palette = PaletteRole::Neutral,
        .tone = [](S s) { return s.isDark ? 6.0 : 98.0; },
        .isBackground = true,
    };
    return role;
}

// The preferred tones give more than 14:1 on background, above the 7:1 asked at most. They
// therefore stay at level 0 and up, and move only when contrast is lowered.
const DynamicColor &onBackground() {
    static const DynamicColor role{
        .name = "onBackground",
        .palette = PaletteRole::Neutral,
        .tone = [](S s) { return s.isDark ? 90.0 : 10.0; },
        .background = [](S) { return &background(); },
        .contrastCurve = kOnBackground,
    };
    return role;
}

// Resolves to the same colour as background, with its tones fixed at each contrast level.
const DynamicColor &surface() {
    static const DynamicColor role{
        .name = "surface",
        .palette = PaletteRole::Neutral,
        .tone = [](S s) { return s.isDark ? 6.0 : 98.0; },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &surfaceDim() {
    static const DynamicColor role{
        .name = "surfaceDim",
        .palette = PaletteRole::Neutral,
        .tone =
            [](S s) {
                // Darkens with rising contrast in light schemes: level 0.75 gives 77.5. The first
                // two values are equal, so lowered contrast changes nothing.
                return s.isDark ? 6.0 : byContrast(s, {87.0, 87.0, 80.0, 75.0});
            },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &surfaceBright() {
    static const DynamicColor role{
        .name = "surfaceBright",
        .palette = PaletteRole::Neutral,
        .tone =
            [](S s) {
                // Lightens with rising contrast in dark schemes, up to 34, and so raises the
                // demand on whatever uses highest as its background.
                return s.isDark ? byContrast(s, {24.0, 24.0, 29.0, 34.0}) : 98.0;
            },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &surfaceContainerLowest() {
    static const DynamicColor role{
        .name = "surfaceContainerLowest",
        .palette = PaletteRole::Neutral,
        .tone =
            [](S s) {
                // Runs against the other containers: in dark schemes it sinks to black as contrast
                // rises, which widens the steps between surfaces.
                return s.isDark ? byContrast(s, {4.0, 4.0, 2.0, 0.0}) : 100.0;
            },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &surfaceContainerLow() {
    static const DynamicColor role{
        .name = "surfaceContainerLow",
        .palette = PaletteRole::Neutral,
        .tone =
            [](S s) {
                // Light schemes hold 96 up to level 0.5 and then move to 95, with 95.5 at level
                // 0.75.
                return s.isDark ? byContrast(s, {10.0, 10.0, 11.0, 12.0}) : byContrast(s, {96.0, 96.0, 96.0, 95.0});
            },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &surfaceContainer() {
    static const DynamicColor role{
        .name = "surfaceContainer",
        .palette = PaletteRole::Neutral,
        .tone =
            [](S s) {
                // Moves away from the tone of surface as contrast rises: at level 1 it is 14 tones
                // off in dark schemes (20 against 6) and 8 in light ones (90 against 98).
                return s.isDark ? byContrast(s, {12.0, 12.0, 16.0, 20.0}) : byContrast(s, {94.0, 94.0, 92.0, 90.0});
            },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &surfaceContainerHigh() {
    static const DynamicColor role{
        .name = "surfaceContainerHigh",
        .palette = PaletteRole::Neutral,
        .tone =
            [](S s) {
                // Keeps its place between the containers on either side at each level; at level 1
                // in dark schemes they stand at 20, 25 and 30.
                return s.isDark ? byContrast(s, {17.0, 17.0, 21.0, 25.0}) : byContrast(s, {92.0, 92.0, 88.0, 85.0});
            },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &surfaceContainerHighest() {
    static const DynamicColor role{
        .name = "surfaceContainerHighest",
        .palette = PaletteRole::Neutral,
        .tone =
            [](S s) {
                // Must stay below surfaceBright in dark schemes and above surfaceDim in light
                // ones, or highestSurface no longer gives the hardest case. At level 1 that is 30
                // against 34, and 80 against 75.
                return s.isDark ? byContrast(s, {22.0, 22.0, 26.0, 30.0}) : byContrast(s, {90.0, 90.0, 84.0, 80.0});
            },
        .isBackground = true,
    };
    return role;
}

// At level 0 tone 90 on 24 gives about 8.9:1, enough for 7. At level 1 the 21:1 can't be reached,
// so the text turns fully white or black.
const DynamicColor &onSurface() {
    static const DynamicColor role{
        .name = "onSurface",
        .palette = PaletteRole::Neutral,
        .tone = [](S s) { return s.isDark ? 90.0 : 10.0; },
        .background = highest,
        .contrastCurve = kText,
    };
    return role;
}

// Its tones don't react to the contrast level. Dark tone 30 is lighter than surfaceBright's 24 at
// level 0, so text measured against highest has less contrast here.
const DynamicColor &surfaceVariant() {
    static const DynamicColor role{
        .name = "surfaceVariant",
        .palette = PaletteRole::NeutralVariant,
        .tone = [](S s) { return s.isDark ? 30.0 : 90.0; },
        .isBackground = true,
    };
    return role;
}

const DynamicColor &onSurfaceVariant() {
    static const DynamicColor role{
        .name = "onSurfaceVariant",
        .palette = PaletteRole::NeutralVariant,
        .tone = [](S s) { return s.isDark ? 80.0 : 30.0; },
        .background = highest,
        .contrastCurve = kContainerText,
    };
    return role;
}

// Light in dark schemes and dark in light ones, so what is drawn on it must name it as background
// instead of highest.
const DynamicColor &inverseSurface() {
    static const DynamicColor role{
        .name = "inverseSurface",
        .palette = PaletteRole::Neutral,
        .tone = [](S s) { return s.isDark ? 90.0 : 20.0; },
        .isBackground = true,
    };
    return role;
}

// Measured against inverseSurface: 20 on 90 gives about 10.2:1 in dark schemes. That is enough for
// 7 at level 0 but not for 11 at level 0.5, where the text darkens.
const DynamicColor &inverseOnSurface() {
    static const DynamicColor role{
        .name = "inverseOnSurface",
        .palette = PaletteRole::Neutral,
        .tone = [](S s) { return s.isDark ? 20.0 : 95.0; },
        .background = [](S) { return &inverseSurface(); },
        .contrastCurve = kText,
    };
    return role;
}

// Light tone 50 gives about 3.2:1 on surfaceDim, just above the 3 asked at level 0. It lies within
// 50..59 and may stay there because isBackground is not set.
const DynamicColor &outline() {
    static const DynamicColor role{
        .name = "outline",
        .palette = PaletteRole::NeutralVariant,
        .tone = [](S s) { return s.isDark ? 60.0 : 50.0; },
        .background = highest,
        .contrastCurve = kOutline,
    };
    return role;
}

// Keeps its tones at level 0, where 1:1 is enough. At level 0.5 in light schemes surfaceDim has
// the same tone 80, so the line must darken to reach 3:1.
const DynamicColor &outlineVariant() {
    static const DynamicColor role{
        .name = "outlineVariant",
        .palette = PaletteRole::NeutralVariant,
        .tone = [](S s) { return s.isDark ? 30.0 : 80.0; },
        .background = highest,
        .contrastCurve = kOutlineVariant,
    };
    return role;
}

// Without background and curve, getTone returns 0 at each contrast level, in dark and light
// schemes alike.
const DynamicColor &shadow() {
    static const DynamicColor role{
        .name = "shadow",
        .palette = PaletteRole::Neutral,
        .tone = [](S) { return 0.0; },
    };
    return role;
}

// Black at each level, like shadow. Any transparency has to be added where it is used, as the role
// holds only a tone.
const DynamicColor &scrim() {
    static const DynamicColor role{
        .name = "scrim",
        .palette = PaletteRole::Neutral,
        .tone = [](S) { return 0.0; },
    };
    return role;
}

// Starts from the same tones as primary but has no curve or partner, so it stays at 80 or 40 when
// contrast moves primary.
const DynamicColor &surfaceTint() {
    static const DynamicColor role{
        .name = "surfaceTint",
        .palette = PaletteRole::Primary,
        .tone = [](S s) { return s.isDark ? 80.0 : 40.0; },
        .isBackground = true,
    };
    return role;
}

// The farther half of its pair. In light schemes tone 40 gives about 4.6:1 on surfaceDim at level
// 0 and stays; at level 0.5 it has to darken to about 23 for 7:1.
const DynamicColor &primary() {
    static const DynamicColor role{
        .name = "primary",
        .palette = PaletteRole::Primary,
        .tone = [](S s) { return s.isDark ? 80.0 : 40.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kAccent,
        .toneDeltaPair = [](S) { return std::optional(accentPair(primaryContainer(), primary())); },
    };
    return role;
}

// Follows primary wherever contrast moves it. On light tone 40 white gives only about 6.5:1 of the
// 7 asked, but black gives less, so it stays white.
const DynamicColor &onPrimary() {
    static const DynamicColor role{
        .name = "onPrimary",
        .palette = PaletteRole::Primary,
        .tone = [](S s) { return s.isDark ? 20.0 : 100.0; },
        .background = [](S) { return &primary(); },
        .contrastCurve = kText,
    };
    return role;
}

// Must name the same pair and the same background as primary. getTone computes both tones on
// either call, and the two calls agree only if they start from the same data.
const DynamicColor &primaryContainer() {
    static const DynamicColor role{
        .name = "primaryContainer",
        .palette = PaletteRole::Primary,
        .tone = [](S s) { return s.isDark ? 30.0 : 90.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kContainer,
        .toneDeltaPair = [](S) { return std::optional(accentPair(primaryContainer(), primary())); },
    };
    return role;
}

// The preferred tones mirror each other, 90 on 30 and 30 on 90, and both give about 7.2:1 at level
// 0, where 4.5 is asked.
const DynamicColor &onPrimaryContainer() {
    static const DynamicColor role{
        .name = "onPrimaryContainer",
        .palette = PaletteRole::Primary,
        .tone = [](S s) { return s.isDark ? 90.0 : 30.0; },
        .background = [](S) { return &primaryContainer(); },
        .contrastCurve = kContainerText,
    };
    return role;
}

// The accent for inverseSurface: 40 on 90 gives about 5:1 in dark schemes, 80 on 20 about 7.7:1 in
// light ones. It has no container, hence no pair.
const DynamicColor &inversePrimary() {
    static const DynamicColor role{
        .name = "inversePrimary",
        .palette = PaletteRole::Primary,
        .tone = [](S s) { return s.isDark ? 40.0 : 80.0; },
        .background = [](S) { return &inverseSurface(); },
        .contrastCurve = kAccent,
    };
    return role;
}

// Has the same tone as primary at each contrast level, since hue and chroma play no part in
// getTone; only the palette sets the two apart.
const DynamicColor &secondary() {
    static const DynamicColor role{
        .name = "secondary",
        .palette = PaletteRole::Secondary,
        .tone = [](S s) { return s.isDark ? 80.0 : 40.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kAccent,
        .toneDeltaPair = [](S) { return std::optional(accentPair(secondaryContainer(), secondary())); },
    };
    return role;
}

// In dark schemes at level 0.5 secondary rises to about 88. Tone 20 then gives less than the 11:1
// asked, so this darkens to about 15.
const DynamicColor &onSecondary() {
    static const DynamicColor role{
        .name = "onSecondary",
        .palette = PaletteRole::Secondary,
        .tone = [](S s) { return s.isDark ? 20.0 : 100.0; },
        .background = [](S) { return &secondary(); },
        .contrastCurve = kText,
    };
    return role;
}

// In dark schemes at level 0.5, 3:1 on surfaceBright's 29 needs about tone 59.5. That falls within
// 50..59, so getTone lifts it to 60.
const DynamicColor &secondaryContainer() {
    static const DynamicColor role{
        .name = "secondaryContainer",
        .palette = PaletteRole::Secondary,
        .tone = [](S s) { return s.isDark ? 30.0 : 90.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kContainer,
        .toneDeltaPair = [](S) { return std::optional(accentPair(secondaryContainer(), secondary())); },
    };
    return role;
}

// Can change sides with its container. Once that stands at 60, light text gives at most about
// 3.2:1, so the tone goes from 90 to 0, which gives about 6.6:1 of the 7 asked.
const DynamicColor &onSecondaryContainer() {
    static const DynamicColor role{
        .name = "onSecondaryContainer",
        .palette = PaletteRole::Secondary,
        .tone = [](S s) { return s.isDark ? 90.0 : 30.0; },
        .background = [](S) { return &secondaryContainer(); },
        .contrastCurve = kContainerText,
    };
    return role;
}

// At level -1 the 3:1 asked falls at about 54 in dark schemes and 52 in light ones. Both lie
// within 50..59, so getTone moves them to 60 and 49.
const DynamicColor &tertiary() {
    static const DynamicColor role{
        .name = "tertiary",
        .palette = PaletteRole::Tertiary,
        .tone = [](S s) { return s.isDark ? 80.0 : 40.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kAccent,
        .toneDeltaPair = [](S) { return std::optional(accentPair(tertiaryContainer(), tertiary())); },
    };
    return role;
}

// At level 1 this is pure black or white: 21:1 exists only between those two, so foregroundTone
// falls back to the end of the scale with more contrast.
const DynamicColor &onTertiary() {
    static const DynamicColor role{
        .name = "onTertiary",
        .palette = PaletteRole::Tertiary,
        .tone = [](S s) { return s.isDark ? 20.0 : 100.0; },
        .background = [](S) { return &tertiary(); },
        .contrastCurve = kText,
    };
    return role;
}

// At level -1 the ratio is 1, and lowered contrast drops the preferred tone, so the container
// takes about the same tone as the surface behind it.
const DynamicColor &tertiaryContainer() {
    static const DynamicColor role{
        .name = "tertiaryContainer",
        .palette = PaletteRole::Tertiary,
        .tone = [](S s) { return s.isDark ? 30.0 : 90.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kContainer,
        .toneDeltaPair = [](S) { return std::optional(accentPair(tertiaryContainer(), tertiary())); },
    };
    return role;
}

// Not a background, so it may rest within 50..59: at level -1 in dark schemes 3:1 on a container
// of about 24 is reached near tone 54.
const DynamicColor &onTertiaryContainer() {
    static const DynamicColor role{
        .name = "onTertiaryContainer",
        .palette = PaletteRole::Tertiary,
        .tone = [](S s) { return s.isDark ? 90.0 : 30.0; },
        .background = [](S) { return &tertiaryContainer(); },
        .contrastCurve = kContainerText,
    };
    return role;
}

// In a tonalSpot scheme its palette has a fixed hue and chroma, so the colour depends on dark mode
// and contrast but not on the source.
const DynamicColor &error() {
    static const DynamicColor role{
        .name = "error",
        .palette = PaletteRole::Error,
        .tone = [](S s) { return s.isDark ? 80.0 : 40.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kAccent,
        .toneDeltaPair = [](S) { return std::optional(accentPair(errorContainer(), error())); },
    };
    return role;
}

// Resolving it runs getTone three times, for this role, error and the highest surface, as no
// result is kept.
const DynamicColor &onError() {
    static const DynamicColor role{
        .name = "onError",
        .palette = PaletteRole::Error,
        .tone = [](S s) { return s.isDark ? 20.0 : 100.0; },
        .background = [](S) { return &error(); },
        .contrastCurve = kText,
    };
    return role;
}

// The pair is made anew on each call from references to the two static roles, so its pointers stay
// valid after the call.
const DynamicColor &errorContainer() {
    static const DynamicColor role{
        .name = "errorContainer",
        .palette = PaletteRole::Error,
        .tone = [](S s) { return s.isDark ? 30.0 : 90.0; },
        .isBackground = true,
        .background = highest,
        .contrastCurve = kContainer,
        .toneDeltaPair = [](S) { return std::optional(accentPair(errorContainer(), error())); },
    };
    return role;
}

// Its ratio is measured against the container after that has been moved for contrast and distance,
// not against the container's preferred 30 or 90.
const DynamicColor &onErrorContainer() {
    static const DynamicColor role{
        .name = "onErrorContainer",
        .palette = PaletteRole::Error,
        .tone = [](S s) { return s.isDark ? 90.0 : 30.0; },
        .background = [](S) { return &errorContainer(); },
        .contrastCurve = kContainerText,
    };
    return role;
}

} // namespace MaterialColor::Roles
