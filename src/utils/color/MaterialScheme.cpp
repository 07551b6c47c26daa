/*
 * Fills a MaterialScheme from a seed colour and lists its values by name, both driven by the
 * single table kRoles. Each table row ties a field's name to its place in the struct and to the
 * accessor that yields its colour rule. Writing and reading walk the same rows, so a new role
 * needs a struct field, an accessor and one row here.
 */
#include "utils/color/MaterialScheme.h"

#include "utils/color/MaterialDynamicColors.h"

namespace {

using MaterialColor::DynamicColor;
using quint32Field = quint32 MaterialScheme::*;

struct RoleEntry {
    const char *name;
    quint32Field field;
    const DynamicColor &(*role)();
};

// Stringizes the identifier and reuses it for field and accessor, so the three parts of a row
// cannot drift apart.
#define KOVRA_SCHEME_ROLE(name)                                                                                        \
    RoleEntry { #name, &MaterialScheme::name, &MaterialColor::Roles::name }

const RoleEntry kRoles[] = {
    KOVRA_SCHEME_ROLE(primary),
    KOVRA_SCHEME_ROLE(onPrimary),
    KOVRA_SCHEME_ROLE(primaryContainer),
    KOVRA_SCHEME_ROLE(onPrimaryContainer),
    KOVRA_SCHEME_ROLE(secondary),
    KOVRA_SCHEME_ROLE(onSecondary),
    KOVRA_SCHEME_ROLE(secondaryContainer),
    KOVRA_SCHEME_ROLE(onSecondaryContainer),
    KOVRA_SCHEME_ROLE(tertiary),
    KOVRA_SCHEME_ROLE(onTertiary),
    KOVRA_SCHEME_ROLE(tertiaryContainer),
    KOVRA_SCHEME_ROLE(onTertiaryContainer),
    KOVRA_SCHEME_ROLE(error),
    KOVRA_SCHEME_ROLE(onError),
    KOVRA_SCHEME_ROLE(errorContainer),
    KOVRA_SCHEME_ROLE(onErrorContainer),
    KOVRA_SCHEME_ROLE(background),
    KOVRA_SCHEME_ROLE(onBackground),
    KOVRA_SCHEME_ROLE(surface),
    KOVRA_SCHEME_ROLE(onSurface),
    KOVRA_SCHEME_ROLE(surfaceVariant),
    KOVRA_SCHEME_ROLE(onSurfaceVariant),
    KOVRA_SCHEME_ROLE(outline),
    KOVRA_SCHEME_ROLE(outlineVariant),
    KOVRA_SCHEME_ROLE(shadow),
    KOVRA_SCHEME_ROLE(scrim),
    KOVRA_SCHEME_ROLE(inverseSurface),
    KOVRA_SCHEME_ROLE(inverseOnSurface),
    KOVRA_SCHEME_ROLE(inversePrimary),
    KOVRA_SCHEME_ROLE(surfaceTint),
    KOVRA_SCHEME_ROLE(surfaceDim),
    KOVRA_SCHEME_ROLE(surfaceBright),
    KOVRA_SCHEME_ROLE(surfaceContainerLowest),
    KOVRA_SCHEME_ROLE(surfaceContainerLow),
    KOVRA_SCHEME_ROLE(surfaceContainer),
    KOVRA_SCHEME_ROLE(surfaceContainerHigh),
    KOVRA_SCHEME_ROLE(surfaceContainerHighest),
};

#undef KOVRA_SCHEME_ROLE

// Dividing by sizeof(quint32) counts the fields only while each one is a quint32; both sides are
// 37 now.
static_assert(sizeof(kRoles) / sizeof(kRoles[0]) == sizeof(MaterialScheme) / sizeof(quint32),
              "every field of MaterialScheme has a role");

} // namespace

MaterialScheme tonalSpotScheme(quint32 seedArgb, bool dark) {
    // The OR forces full alpha, so 0x00336699 and 0x80336699 both become 0xFF336699 and give the
    // same scheme.
    const MaterialColor::DynamicScheme scheme = MaterialColor::tonalSpot(
        MaterialColor::Hct::fromArgb(seedArgb | 0xFF000000u), dark, 0.0);
    MaterialScheme result{};
    for (const RoleEntry &entry : kRoles) result.*entry.field = entry.role().getArgb(scheme);
    return result;
}

std::vector<std::pair<const char *, quint32>> schemeRoles(const MaterialScheme &scheme) {
    std::vector<std::pair<const char *, quint32>> roles;
    roles.reserve(std::size(kRoles));
    // The names are string literals, so the returned pointers outlive the vector and the scheme.
    for (const RoleEntry &entry : kRoles) roles.emplace_back(entry.name, scheme.*entry.field);
    return roles;
}
