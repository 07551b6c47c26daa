#pragma once
// Sets of code points for the ECMAScript regex translator: class contents, the ECMAScript
// escape sets and case-insensitive closure, written out as PCRE2 class text.

#include <QString>
#include <vector>

class EcmaCharSet {
public:
    struct Range {
        char32_t first;
        char32_t last;
    };

    static constexpr char32_t maxCodePoint = 0x10FFFF;
    static constexpr char32_t maxCodeUnit = 0xFFFF;
    // What PCRE2 sees in place of a surrogate code unit that matching takes on its own (every
    // surrogate without the unicode flag, a lone one with it): the code point
    // surrogateStandInBase + (unit - 0xD800), in a plane that has nothing assigned. A subject
    // holding such a code point itself is matched by EcmaMatcher instead (see EcmaRegex.cpp).
    static constexpr char32_t surrogateStandInBase = 0xD0000;
    static constexpr char32_t surrogateStandInLast = surrogateStandInBase + 0x7FF;

    void add(char32_t c) { add(c, c); }
    void add(char32_t first, char32_t last);
    void add(const EcmaCharSet &other);
    bool contains(char32_t c) const;
    bool intersects(char32_t first, char32_t last) const;
    bool isEmpty() const { return m_ranges.empty(); }
    bool isAll() const;
    EcmaCharSet complement() const;
    EcmaCharSet minus(const EcmaCharSet &other) const;
    // The members up to `last` only.
    EcmaCharSet clipped(char32_t last) const;
    // The set PCRE2 is given: surrogates, which UTF mode cannot name, moved to their
    // stand-ins; with the unicode flag the real stand-in code points taken out.
    EcmaCharSet forMatching(bool unicode) const;
    // Adds every code point that is equal to a member under ECMAScript canonicalisation
    // (simple upper case without the unicode flag, simple case folding with it).
    EcmaCharSet caseClosure(bool unicode) const;
    const std::vector<Range> &ranges() const { return m_ranges; }

    // PCRE2 text: "[...]" of forMatching(); "(?!)" when that is empty.
    QString toPcre(bool unicode) const;
    // The ranges only, for a class of a PCRE2 pattern written elsewhere (surrogates left out).
    QString toPcreRanges() const;

    // The ECMAScript sets.
    static EcmaCharSet digits();                          // \d
    static EcmaCharSet wordChars(bool unicodeIgnoreCase); // \w (with ſ and K when u and i)
    static EcmaCharSet whiteSpace();                      // \s: WhiteSpace and LineTerminator
    static EcmaCharSet lineTerminators();

private:
    std::vector<Range> m_ranges; // sorted, disjoint, not adjacent
};

// ECMAScript Canonicalize(ch) for case-insensitive matching.
char32_t ecmaCanonicalize(char32_t c, bool unicode);
// Every code point whose canonical form equals that of c, c included, ascending.
std::vector<char32_t> ecmaCaseEquivalents(char32_t c, bool unicode);

// A code point as a PCRE2 literal: ASCII letters and digits as they are, else \x{...}.
QString pcreLiteral(char32_t c);
