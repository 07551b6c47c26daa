#pragma once
// Unicode property escapes \p{...} of ECMAScript, from the generated Unicode tables.

#include "utils/regex/EcmaCharSet.h"

#include <QString>
#include <optional>

// The code points of a property escape body: a General_Category value or alias ("Lu",
// "Letter", "gc=L"), a binary property ("Alpha", "Emoji"), or "Script=..." / "sc=...",
// "Script_Extensions=..." / "scx=...". Nothing when node does not know the name.
// Sets are built once per name and shared.
std::optional<EcmaCharSet> ecmaPropertySet(const QString &body);
