#pragma once
// The Unicode Character Database as node's RegExp sees it: property sets and case mappings
// of one pinned Unicode version, generated at build time (scripts/gen-unicode-tables.mjs
// writes EcmaUnicodeData.cpp into the build tree). Plain read-only tables.

#include <span>

class EcmaUnicodeData {
public:
    enum class Kind { GeneralCategory, Binary, Script, ScriptExtensions };
    // A property value: ranges [first, last] at rangeData()[2 * offset ...], ascending.
    struct Entry {
        Kind kind;
        const char *name; // the long name, e.g. "Uppercase_Letter", "Alphabetic", "Han"
        int offset;
        int count;
    };
    struct Alias {
        Kind kind;
        const char *alias; // e.g. "Lu", "Alpha", "Hani"
        const char *name;
    };
    struct Mapping {
        char32_t from;
        char32_t to;
    };

    static const char *unicodeVersion();
    static std::span<const Entry> entries();
    static std::span<const Alias> aliases();
    static std::span<const char32_t> rangeData();
    // Simple case folding (C and S), ascending by `from`: Canonicalize with the unicode flag.
    static std::span<const Mapping> folding();
    // Canonicalize without the unicode flag (one-unit upper case, never non-ASCII to ASCII).
    static std::span<const Mapping> plainUpper();
};
