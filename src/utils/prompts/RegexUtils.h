#pragma once
// The two text operations every user of regex rules shares.

#include <QString>

struct EcmaMatch;

// The replacement text for one match: "{{match}}" is the whole match, "$n" (all
// consecutive digits form n) is group n or "" when it does not exist or took no part, a
// backslash before "$n" keeps "\$n" as written. One left-to-right scan: text inserted for
// "{{match}}" is not read again.
QString expandTemplateWithGroups(const QString &replacement, const EcmaMatch &match);

// Replaces every match of `pattern` (ECMAScript, multi-line, dot-all, case-sensitive) in
// `text`. A replacement without "$" and "{{match}}" is inserted literally. Throws
// EcmaRegexError for an invalid or run-away pattern.
QString applySingleRegex(const QString &text, const QString &pattern, const QString &replacement);
