#pragma once
// The part of a reply that is spoken in a role's voice, chosen by the role's
// `speech_content_filter` mode.

#include "core/Json.h"

#include <QString>

class RoleTalkFilter {
public:
    // Mode from the role record; absent or null means "outside_brackets".
    static QString filter(const QString &text, const Json &role);
    // Modes: inside_half_quotes, inside_quotes (the same), inside_full_quotes,
    // inside_corner_brackets, inside_zero_width_spaces; any other value is outside_brackets.
    static QString filterByType(const QString &text, const QString &type);
};
