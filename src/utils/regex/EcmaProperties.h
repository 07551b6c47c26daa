#pragma once
// Unicode property names of ECMAScript \p{...} and their PCRE2 spelling.

#include "utils/regex/EcmaCharSet.h"

#include <QString>

// The PCRE2 name ("Lu", "L", "L&") of a General_Category value or alias, or "" when unknown.
QString ecmaGeneralCategory(const QString &value);
// Whether ECMAScript knows the binary property (name or alias).
bool isEcmaBinaryProperty(const QString &name);
// The code points of a General_Category value in PCRE2 spelling; built once per value.
EcmaCharSet generalCategorySet(const QString &gc);
