/*
 * Declares one accessor per colour role, each returning a reference to a DynamicColor instead of a
 * finished colour. A caller resolves that DynamicColor against a scheme, as tonalSpotScheme does
 * with getArgb(scheme), so the same role serves light and dark themes.
 */
#pragma once
// The colour roles of Material Design 3 and their tone rules.

#include "utils/color/DynamicColor.h"

namespace MaterialColor::Roles {

// Takes the scheme as an argument, so unlike the accessors below it does not fit the no-argument
// role pointer of RoleEntry.
const DynamicColor &highestSurface(const DynamicScheme &scheme);

// KOVRA_SCHEME_ROLE uses one identifier for both accessor and MaterialScheme field, so rename them
// together.
const DynamicColor &background();
const DynamicColor &onBackground();
const DynamicColor &surface();
const DynamicColor &surfaceDim();
const DynamicColor &surfaceBright();
const DynamicColor &surfaceContainerLowest();
const DynamicColor &surfaceContainerLow();
const DynamicColor &surfaceContainer();
const DynamicColor &surfaceContainerHigh();
const DynamicColor &surfaceContainerHighest();
const DynamicColor &onSurface();
const DynamicColor &surfaceVariant();
const DynamicColor &onSurfaceVariant();
const DynamicColor &inverseSurface();
const DynamicColor &inverseOnSurface();
const DynamicColor &outline();
const DynamicColor &outlineVariant();
const DynamicColor &shadow();
const DynamicColor &scrim();
const DynamicColor &surfaceTint();
const DynamicColor &primary();
const DynamicColor &onPrimary();
const DynamicColor &primaryContainer();
const DynamicColor &onPrimaryContainer();
const DynamicColor &inversePrimary();
const DynamicColor &secondary();
const DynamicColor &onSecondary();
const DynamicColor &secondaryContainer();
const DynamicColor &onSecondaryContainer();
const DynamicColor &tertiary();
const DynamicColor &onTertiary();
const DynamicColor &tertiaryContainer();
const DynamicColor &onTertiaryContainer();
const DynamicColor &error();
const DynamicColor &onError();
const DynamicColor &errorContainer();
const DynamicColor &onErrorContainer();

} // namespace MaterialColor::Roles
