#pragma once
// Character-level comparison of two texts: an edit script from the base text to the
// modified text (dtl's O(NP) algorithm over code points, so a surrogate pair is never cut),
// tidied by the semantic clean-up of the diff-match-patch kind, which trades tiny
// coincidental equalities for readable whole-word edits.

#include <QString>
#include <vector>

struct DiffSegment {
    enum Op { Equal, Delete, Insert };
    Op op = Equal;
    QString text;
    bool operator==(const DiffSegment &other) const { return op == other.op && text == other.text; }
};

class TextDiff {
public:
    TextDiff() = delete;

    // The tidied segments; none for two empty texts. Long texts are first compared line by
    // line and only the changed runs of lines character by character.
    static std::vector<DiffSegment> compute(const QString &base, const QString &modified);

    // The equal and deleted segments (the base text), the equal and inserted ones (the
    // modified text).
    static QString baseText(const std::vector<DiffSegment> &segments);
    static QString modifiedText(const std::vector<DiffSegment> &segments);

    // Both texts together at or above this many UTF-16 units can block a window for more
    // than about 50 ms (2 KB of role JSON with 30 % changed takes about 80 ms in an
    // optimised build): callers compare them off the UI thread.
    static constexpr qsizetype kBackgroundThreshold = 2048;
};
