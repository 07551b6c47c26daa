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
    // What a lone surrogate of a subject is matched as (see EcmaRegex.cpp).
    static constexpr char32_t surrogateStandIn = 0xFFFF;

    void add(char32_t c) { add(c, c); }
    void add(char32_t first, char32_t last);
    void add(const EcmaCharSet &other);
    bool contains(char32_t c) const;
    bool isEmpty() const { return m_ranges.empty(); }
    bool isAll() const;
    EcmaCharSet complement() const;
    EcmaCharSet minus(const EcmaCharSet &other) const;
    // The set PCRE2 is given: without surrogate code points, which UTF mode cannot name,
    // and with the stand-in U+FFFF for lone surrogates exactly when it holds all of them.
    EcmaCharSet forMatching() const;
    // Adds every code point that is equal to a member under ECMAScript canonicalisation
    // (simple upper case without the unicode flag, simple case folding with it).
    EcmaCharSet caseClosure(bool unicode) const;
    const std::vector<Range> &ranges() const { return m_ranges; }

    // PCRE2 text: "[...]" of forMatching(); "(?!)" when that is empty.
    QString toPcre() const;
    // The ranges only, for use inside a larger PCRE2 class.
    QString toPcreClassBody() const;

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
