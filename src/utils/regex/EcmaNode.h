#pragma once
// The parsed form of an ECMAScript pattern, as EcmaMatcher runs it. Sets are final: case
// closure is applied, and without the unicode flag they hold code units (0..0xFFFF) only.

#include "utils/regex/EcmaCharSet.h"

#include <memory>
#include <vector>

struct EcmaNode {
    enum class Type {
        Empty,
        Sequence,    // children in order
        Alternation, // children, tried left to right
        Set,         // one character of `set`
        LineStart,   // ^ (multiline: after a line terminator too)
        LineEnd,     // $
        WordBoundary,
        NotWordBoundary,
        Group,      // capturing group `index` around children[0]
        Lookahead,  // children[0]; `negated`
        Lookbehind, // children[0], matched backwards; `negated`
        BackReference,
        Repeat, // children[0] between `min` and `max` (-1: no bound) times; `greedy`
    };

    Type type = Type::Empty;
    std::vector<std::unique_ptr<EcmaNode>> children;
    EcmaCharSet set;
    int index = 0; // group or back-reference number
    bool negated = false;
    long long min = 0;
    long long max = -1;
    bool greedy = true;
    int firstGroup = 0; // capturing groups inside a repeated atom (0: none)
    int lastGroup = -1;
};
