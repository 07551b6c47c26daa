#pragma once
// The Material Design 3 colour roles of a theme built from one seed colour.

#include <QtGlobal>
#include <utility>
#include <vector>

// Every value is an opaque ARGB colour (0xFFRRGGBB).
struct MaterialScheme {
    quint32 primary, onPrimary, primaryContainer, onPrimaryContainer;
    quint32 secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    quint32 tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    quint32 error, onError, errorContainer, onErrorContainer;
    quint32 background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant;
    quint32 outline, outlineVariant, shadow, scrim, inverseSurface, inverseOnSurface;
    quint32 inversePrimary, surfaceTint, surfaceDim, surfaceBright;
    quint32 surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
};

// The tonal-spot scheme of the seed at standard contrast. The seed's alpha is ignored.
MaterialScheme tonalSpotScheme(quint32 seedArgb, bool dark);

// Every role with its name (the field name), in the order of the struct.
std::vector<std::pair<const char *, quint32>> schemeRoles(const MaterialScheme &scheme);
