/*
 * Compares two strings and returns the equal, deleted and inserted segments that lead from one to
 * the other. The texts become UTF-32 first, then rawScript cuts off the common ends and runs dtl
 * over characters, or over lines and words when the texts are long. cleanupMerge then brings the
 * script into a normal form, and cleanupSemantic trades minimal edits for readable ones. Through
 * all steps one invariant holds: equal plus deleted text joins to the base, and equal plus
 * inserted text joins to the modified text.
 */
#include "utils/diff/TextDiff.h"

#include <QList>
#include <dtl/dtl.hpp>

#include <algorithm>
#include <list>
#include <string>
#include <unordered_map>

namespace {

using Text = std::u32string;

enum Op { kDelete = -1, kEqual = 0, kInsert = 1 };

struct Edit {
    Op op;
    Text text;
};

using Edits = std::vector<Edit>;

// Texts of at least this many code points on both sides are compared line by line first.
constexpr size_t kLineModeMin = 100;

size_t commonPrefix(const Text &a, const Text &b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Counts back from both ends without regard to a shared prefix. For "aa" and "aaa" prefix and
// suffix are both 2 and would overlap, so callers cut the prefix off first.
size_t commonSuffix(const Text &a, const Text &b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

bool endsWith(const Text &text, const Text &tail) {
    // The size test has to come first, because the unsigned subtraction would wrap for a tail
    // longer than the text. An empty tail matches.
    return tail.size() <= text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const Text &text, const Text &head) {
    return head.size() <= text.size() && text.compare(0, head.size(), head) == 0;
}

// The length of the longest suffix of `a` that is a prefix of `b`.
size_t commonOverlap(Text a, Text b) {
    const size_t aLen = a.size(), bLen = b.size();
    if (aLen == 0 || bLen == 0) return 0;
    // An overlap cannot be longer than the shorter text, so only the end of `a` and the start of
    // `b` of that length matter.
    if (aLen > bLen) a = a.substr(aLen - bLen);
    else if (aLen < bLen) b = b.substr(0, aLen);
    const size_t len = std::min(aLen, bLen);
    // Besides being a shortcut, this guarantees that the loop ends: with unequal texts a pattern
    // of full length is not found, so `length` never passes `len`.
    if (a == b) return len;
    size_t best = 0, length = 1;
    while (true) {
        // Looks for the last `length` characters of `a` in `b`. A hit at `found` means that no
        // overlap shorter than length + found remains possible, so the search jumps there. For
        // "xab" and "abx": "b" is found at 1, length becomes 2, "ab" matches and best is 2; then
        // "xab" is not found and 2 is returned.
        const Text pattern = a.substr(len - length);
        const size_t found = b.find(pattern);
        if (found == Text::npos) return best;
        length += found;
        if (found == 0 || a.compare(len - length, length, b, 0, length) == 0) {
            best = length;
            ++length;
        }
    }
}

// Building a list only through this function keeps it free of empty texts and of neighbours with
// the same op.
void append(Edits &edits, Op op, const Text &text) {
    if (text.empty()) return;
    if (!edits.empty() && edits.back().op == op) edits.back().text += text;
    else edits.push_back({op, text});
}

// The raw script of one pair of sequences through dtl; Element is char32_t or a line id.
template <class Element, class Sequence, class Emit>
void script(const Sequence &a, const Sequence &b, Emit sink) {
    dtl::Diff<Element, Sequence> diff(a, b);
    diff.compose();
    // dtl reports one element at a time, so the sink has to join runs of the same op.
    for (const auto &[element, info] : diff.getSes().getSequence()) {
        const Op op = info.type == dtl::SES_ADD ? kInsert : info.type == dtl::SES_DELETE ? kDelete : kEqual;
        sink(op, element);
    }
}

Edits characterScript(const Text &a, const Text &b) {
    Edits out;
    // With one side empty the answer is a single edit and dtl is not needed; with both empty the
    // list stays empty instead of holding an empty edit.
    if (a.empty() && b.empty()) return out;
    if (a.empty()) return {{kInsert, b}};
    if (b.empty()) return {{kDelete, a}};
    script<char32_t, Text>(a, b, [&](Op op, char32_t c) {
        if (!out.empty() && out.back().op == op) out.back().text += c;
        else out.push_back({op, Text(1, c)});
    });
    return out;
}

// Declared ahead because pieceScript tidies its coarse script with them.
void cleanupMerge(Edits &edits);
void cleanupSemantic(Edits &edits);

// Changed runs up to this many code points (both sides) are compared character by character;
// longer ones word by word first.
constexpr size_t kCharRunMax = 4000;

// Compares sequences of pieces (lines or words) by id; a run of changed pieces is handed
// to `refine` (deleted text, inserted text).
template <class Refine>
Edits pieceScript(const std::vector<Text> &piecesA, const std::vector<Text> &piecesB, bool tidy, Refine refine) {
    // Shared by both sides, so equal pieces get equal ids and dtl compares integers instead of
    // whole texts.
    std::unordered_map<Text, int> ids;
    std::vector<const Text *> byId;
    auto toIds = [&](const std::vector<Text> &pieces) {
        std::vector<int> out;
        out.reserve(pieces.size());
        for (const Text &p : pieces) {
            auto [it, added] = ids.emplace(p, int(byId.size()));
            // The pointer to the key stays valid while the map grows, since rehashing an
            // unordered_map does not move its elements.
            if (added) byId.push_back(&it->first);
            out.push_back(it->second);
        }
        return out;
    };
    const std::vector<int> a = toIds(piecesA), b = toIds(piecesB);
    Edits coarse;
    script<int, std::vector<int>>(a, b, [&](Op op, int id) { append(coarse, op, *byId[size_t(id)]); });
    // Tidying before refinement turns short equal stretches between large changes into part of the
    // change, so `refine` sees one long run instead of fragments. The cleanups may cut inside a
    // piece, so the coarse texts need not be whole lines afterwards.
    if (tidy) {
        cleanupMerge(coarse);
        cleanupSemantic(coarse);
    }
    Edits out;
    Text deleted, inserted;
    // Deletions and insertions since the last equality are collected separately, whatever their
    // order, and handed over as one pair. If only one side has text there is nothing to compare
    // and it passes through unchanged.
    auto flush = [&] {
        if (!deleted.empty() && !inserted.empty())
            for (Edit &e : refine(deleted, inserted)) append(out, e.op, e.text);
        else if (!deleted.empty()) append(out, kDelete, deleted);
        else if (!inserted.empty()) append(out, kInsert, inserted);
        deleted.clear();
        inserted.clear();
    };
    for (const Edit &e : coarse) {
        if (e.op == kDelete) deleted += e.text;
        else if (e.op == kInsert) inserted += e.text;
        else {
            flush();
            append(out, kEqual, e.text);
        }
    }
    // A change at the very end has no equality after it to trigger the flush.
    flush();
    return out;
}

// Words: runs of ASCII letters and digits, runs of white space, and every other code point
// (CJK, punctuation, emoji) alone.
std::vector<Text> words(const Text &text) {
    std::vector<Text> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i + 1;
        const auto alnum = [](char32_t c) {
            return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
        };
        // Line breaks are not included, so each stands alone: "foo  bar!" plus a line break gives
        // "foo", two spaces, "bar", "!" and the break.
        const auto space = [](char32_t c) { return c == U' ' || c == U'\t'; };
        if (alnum(text[i]))
            while (j < text.size() && alnum(text[j])) ++j;
        else if (space(text[i]))
            while (j < text.size() && space(text[j])) ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<Text> lines(const Text &text) {
    std::vector<Text> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(U'\n', start);
        // The break stays with its line and the last line may lack one, so joining the pieces
        // gives back the exact text. An empty text gives no pieces.
        end = end == Text::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// A changed run: character by character when small, else word by word and the small
// changed word runs character by character (larger ones stay whole edits).
Edits refineRun(const Text &a, const Text &b) {
    // The limit counts both sides together. A run of 3000 and 1500 code points goes to words; a
    // changed word run of 2500 and 1500 inside a longer one is exactly 4000 and still goes to
    // characters.
    if (a.size() + b.size() <= kCharRunMax) return characterScript(a, b);
    return pieceScript(words(a), words(b), false, [](const Text &x, const Text &y) {
        if (x.size() + y.size() <= kCharRunMax) return characterScript(x, y);
        return Edits{{kDelete, x}, {kInsert, y}};
    });
}

// Lines (each with its line break) compared first; changed runs of lines refined.
Edits lineMode(const Text &a, const Text &b) { return pieceScript(lines(a), lines(b), true, refineRun); }

Edits rawScript(const Text &a, const Text &b) {
    const size_t prefix = commonPrefix(a, b);
    // The suffix is measured on what the prefix leaves, so no character is counted twice. "aa"
    // against "aaa" has prefix 2, leaving "" and "a" with suffix 0: equal "aa", insert "a".
    const Text a1 = a.substr(prefix), b1 = b.substr(prefix);
    const size_t suffix = commonSuffix(a1, b1);
    const Text midA = a1.substr(0, a1.size() - suffix), midB = b1.substr(0, b1.size() - suffix);
    Edits out;
    append(out, kEqual, a.substr(0, prefix));
    // The limit applies to the trimmed middles, so a small change in a very long text is still
    // compared by characters.
    const Edits middle = midA.size() >= kLineModeMin && midB.size() >= kLineModeMin ? lineMode(midA, midB)
                                                                                    : characterScript(midA, midB);
    for (const Edit &e : middle) append(out, e.op, e.text);
    append(out, kEqual, a1.substr(a1.size() - suffix));
    return out;
}

// Drops the entries marked dead, keeping the order.
void compact(Edits &edits, const std::vector<char> &dead) {
    size_t to = 0;
    for (size_t from = 0; from < edits.size(); ++from)
        if (!dead[from]) {
            // The index test avoids moving an element onto itself, which could lose its text.
            if (to != from) edits[to] = std::move(edits[from]);
            ++to;
        }
    edits.resize(to);
}

// Joins neighbouring edits of one kind, factors common prefixes and suffixes out of
// delete/insert pairs, and slides single edits sideways where that removes an equality.
// Each pass rebuilds the list in one sweep, so long scripts stay linear.
void cleanupMerge(Edits &edits) {
    Edits out;
    out.reserve(edits.size());
    Text textDelete, textInsert;
    auto pushEqual = [&out](Text text) {
        if (text.empty()) return;
        if (!out.empty() && out.back().op == kEqual) out.back().text += text;
        else out.push_back({kEqual, std::move(text)});
    };
    // Ends a run of edits at the equality that follows it. Shared text at the front joins the
    // equality before, shared text at the back joins the one after: delete "abc" with insert "axc"
    // becomes equal "a", delete "b", insert "x", and "c" in front of the next equality. The prefix
    // is erased before the suffix is measured, so they cannot overlap.
    auto closeRun = [&](Text equality) {
        if (!textDelete.empty() && !textInsert.empty()) {
            size_t common = commonPrefix(textInsert, textDelete);
            if (common != 0) {
                pushEqual(textInsert.substr(0, common));
                textInsert.erase(0, common);
                textDelete.erase(0, common);
            }
            common = commonSuffix(textInsert, textDelete);
            if (common != 0) {
                equality = textInsert.substr(textInsert.size() - common) + equality;
                textInsert.erase(textInsert.size() - common);
                textDelete.erase(textDelete.size() - common);
            }
        }
        // The deletion goes out before the insertion; the overlap search in cleanupSemantic looks
        // for pairs in just this order.
        if (!textDelete.empty()) out.push_back({kDelete, std::move(textDelete)});
        if (!textInsert.empty()) out.push_back({kInsert, std::move(textInsert)});
        // A moved-from string has an unspecified value, so both need clearing before the next run.
        textDelete.clear();
        textInsert.clear();
        pushEqual(std::move(equality));
    };
    for (Edit &e : edits) {
        if (e.op == kInsert) textInsert += e.text;
        else if (e.op == kDelete) textDelete += e.text;
        else closeRun(std::move(e.text));
    }
    // The empty equality closes a run at the end of the script and adds nothing itself.
    closeRun(Text());
    edits = std::move(out);

    // A<ins>BA</ins>C -> <ins>AB</ins>AC, and the mirror case.
    bool changes = false;
    // Entries are only marked during the sweep, so the indexes `prev` and i + 1 stay correct until
    // compact.
    std::vector<char> dead(edits.size(), 0);
    long prev = -1;
    for (size_t i = 0; i < edits.size(); ++i) {
        if (dead[i]) continue;
        // Only an edit with an equality on each side can slide; in a delete/insert pair, moving
        // one edit alone would not be possible this way.
        if (prev >= 0 && i + 1 < edits.size() && edits[size_t(prev)].op == kEqual && edits[i + 1].op == kEqual &&
            edits[i].op != kEqual) {
            Text &before = edits[size_t(prev)].text;
            Text &edit = edits[i].text;
            Text &after = edits[i + 1].text;
            // Both equalities are non-empty here, because pushEqual drops empty text; an empty one
            // would match every edit.
            if (endsWith(edit, before)) {
                edit = before + edit.substr(0, edit.size() - before.size());
                after = before + after;
                dead[size_t(prev)] = 1;
                changes = true;
            } else if (startsWith(edit, after)) {
                // The mirror case: equal "C", insert "AB", equal "A" becomes equal "CA", insert
                // "BA", and both read "CABA".
                before += after;
                edit = edit.substr(after.size()) + after;
                dead[i + 1] = 1;
                changes = true;
            }
        }
        prev = long(i);
    }
    // Losing an equality can leave edits side by side that must be joined, so the whole pass runs
    // again until nothing slides.
    if (changes) {
        compact(edits, dead);
        cleanupMerge(edits);
    }
}

// Letters outside ASCII count as non-alphanumeric, so boundaryScore gives at least 1 next to them,
// for instance between two CJK characters.
bool isAsciiAlnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Accepts two line feeds in a row, also with a carriage return before the last one.
bool endsWithBlankLine(const Text &t) {
    const size_t n = t.size();
    return (n >= 2 && t[n - 1] == U'\n' && t[n - 2] == U'\n') ||
           (n >= 3 && t[n - 1] == U'\n' && t[n - 2] == U'\r' && t[n - 3] == U'\n');
}

bool startsWithBlankLine(const Text &t) {
    size_t i = 0;
    // Each of the two line feeds may have its own carriage return before it, so both line-ending
    // styles and a mixture match.
    for (int line = 0; line < 2; ++line) {
        if (i < t.size() && t[i] == U'\r') ++i;
        if (i >= t.size() || t[i] != U'\n') return false;
        ++i;
    }
    return true;
}

// How good a boundary between two texts is: 6 at an edge, 5 at a blank line, 4 at a line
// break, 3 after a sentence end, 2 at white space, 1 at other punctuation, 0 inside a word.
int boundaryScore(const Text &one, const Text &two) {
    // Has to precede the reads below, since back() and front() are undefined on an empty text.
    if (one.empty() || two.empty()) return 6;
    const char32_t c1 = one.back(), c2 = two.front();
    const bool nonAlnum1 = !isAsciiAlnum(c1), nonAlnum2 = !isAsciiAlnum(c2);
    const bool space1 = nonAlnum1 && isSpace(c1), space2 = nonAlnum2 && isSpace(c2);
    const bool break1 = space1 && (c1 == U'\r' || c1 == U'\n'), break2 = space2 && (c2 == U'\r' || c2 == U'\n');
    const bool blank1 = break1 && endsWithBlankLine(one), blank2 = break2 && startsWithBlankLine(two);
    if (blank1 || blank2) return 5;
    if (break1 || break2) return 4;
    // Tested before the plain white-space case, which would also match and give 2. "end." before "
    // Next" scores 3, and so does a comma before a space.
    if (nonAlnum1 && !space1 && space2) return 3;
    if (space1 || space2) return 2;
    if (nonAlnum1 || nonAlnum2) return 1;
    return 0;
}

// Slides single edits between two equalities to the best word or line boundary.
void cleanupSemanticLossless(Edits &edits) {
    std::vector<char> dead(edits.size(), 0);
    long prev = -1;
    for (size_t i = 0; i < edits.size(); ++i) {
        if (dead[i]) continue;
        if (prev < 0 || i + 1 >= edits.size() || edits[size_t(prev)].op != kEqual || edits[i + 1].op != kEqual ||
            edits[i].op == kEqual) {
            prev = long(i);
            continue;
        }
        Text equality1 = edits[size_t(prev)].text;
        Text edit = edits[i].text;
        Text equality2 = edits[i + 1].text;
        // Moves the edit as far left as it goes, so that the loop below can try every position by
        // stepping right only. For equal "The c", insert "at c", equal "ame" the common suffix is
        // " c", which gives "The", " cat", " came". One step right gives "The ", "cat ", "came",
        // which ties at score 4 and is taken; further steps score 0.
        const size_t offset = commonSuffix(equality1, edit);
        if (offset != 0) {
            const Text common = edit.substr(edit.size() - offset);
            equality1.erase(equality1.size() - offset);
            edit = common + edit.substr(0, edit.size() - offset);
            equality2 = common + equality2;
        }
        size_t bestShift = 0, shift = 0;
        int bestScore = boundaryScore(equality1, edit) + boundaryScore(edit, equality2);
        // Steps right while the edit can rotate; equality2's front is read by position.
        Text e1 = equality1, ed = edit;
        size_t e2Start = 0;
        auto e2Front = [&] { return equality2[e2Start]; };
        while (!ed.empty() && e2Start < equality2.size() && ed.front() == e2Front()) {
            e1 += ed.front();
            ed = ed.substr(1) + e2Front();
            ++e2Start;
            ++shift;
            const Text e2 = equality2.substr(e2Start, 8);
            // The score looks only at the edges of the texts (blank lines span 3 characters).
            const int score = boundaryScore(e1, ed) + boundaryScore(ed, equality2.size() > e2Start ? e2 : Text());
            // >= prefers trailing over leading white space on edits.
            if (score >= bestScore) {
                bestScore = score;
                bestShift = shift;
            }
        }
        Text bestEquality1 = equality1, bestEdit = edit;
        // Replays the winning number of steps from the leftmost position, so the loop above need
        // not copy the texts at each improvement.
        for (size_t k = 0; k < bestShift; ++k) {
            bestEquality1 += bestEdit.front();
            bestEdit = bestEdit.substr(1) + equality2[k];
        }
        const Text bestEquality2 = equality2.substr(bestShift);
        // An unchanged first equality means that the edit is back where it started, so nothing is
        // written. An equality used up by the slide is marked dead instead of staying empty.
        if (edits[size_t(prev)].text != bestEquality1) {
            if (!bestEquality1.empty()) edits[size_t(prev)].text = bestEquality1;
            else dead[size_t(prev)] = 1;
            edits[i].text = bestEdit;
            if (!bestEquality2.empty()) edits[i + 1].text = bestEquality2;
            else dead[i + 1] = 1;
        }
        prev = long(i);
    }
    compact(edits, dead);
}

// Removes equalities no longer than the edits on both sides of them, slides edits to
// boundaries, and turns large overlaps of a deletion and an insertion into equalities.
void cleanupSemantic(Edits &edits) {
    // A list, so that splitting an equality into a deletion and an insertion costs nothing.
    std::list<Edit> list(std::make_move_iterator(edits.begin()), std::make_move_iterator(edits.end()));
    bool changes = false;
    // A stack of the equalities passed so far. List iterators survive inserts elsewhere, so the
    // entries stay valid when an equality is split.
    std::vector<std::list<Edit>::iterator> equalities;
    bool haveLast = false;
    size_t lastLength = 0;
    // Edit lengths before (1) and after (2) the latest equality; reaching a new equality shifts
    // the second pair into the first.
    size_t insertions1 = 0, deletions1 = 0, insertions2 = 0, deletions2 = 0;
    auto pointer = list.begin();
    while (pointer != list.end()) {
        if (pointer->op == kEqual) {
            equalities.push_back(pointer);
            insertions1 = insertions2;
            deletions1 = deletions2;
            insertions2 = deletions2 = 0;
            lastLength = pointer->text.size();
            haveLast = true;
        } else {
            if (pointer->op == kInsert) insertions2 += pointer->text.size();
            else deletions2 += pointer->text.size();
            // The equality must be no longer than the larger edit on each side. Delete "ab", equal
            // "x", insert "cd" has 1 against 2 and 2, so "x" becomes a deletion and an insertion,
            // and merging gives delete "abx", insert "xcd".
            if (haveLast && lastLength <= std::max(insertions1, deletions1) &&
                lastLength <= std::max(insertions2, deletions2)) {
                const auto at = equalities.back();
                list.insert(at, {kDelete, at->text});
                at->op = kInsert;
                equalities.pop_back();
                // The equality before the split one now has longer edits after it and may qualify
                // too. Dropping it as well makes the walk restart one equality earlier, so the
                // lengths on both its sides are counted afresh.
                if (!equalities.empty()) equalities.pop_back();
                insertions1 = deletions1 = insertions2 = deletions2 = 0;
                haveLast = false;
                changes = true;
                if (equalities.empty()) {
                    pointer = list.begin();
                } else {
                    // Back to the previous equality: it is looked at again.
                    pointer = equalities.back();
                    // Popped because the walk pushes it again when it visits it.
                    equalities.pop_back();
                }
                continue;
            }
        }
        ++pointer;
    }
    edits.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    // Splits leave deletions and insertions interleaved; they have to be joined before edits can
    // slide or overlaps be sought.
    if (changes) cleanupMerge(edits);
    cleanupSemanticLossless(edits);

    Edits out;
    out.reserve(edits.size());
    for (size_t i = 0; i < edits.size();) {
        if (i + 1 < edits.size() && edits[i].op == kDelete && edits[i + 1].op == kInsert) {
            const Text &deletion = edits[i].text;
            const Text &insertion = edits[i + 1].text;
            // overlap1 is the end of the deletion repeated at the start of the insertion, overlap2
            // the reverse. The larger counts if it covers at least half of either edit. Delete
            // "abcxxx", insert "xxxdef" has overlap1 = 3 and becomes delete "abc", equal "xxx",
            // insert "def".
            const size_t overlap1 = commonOverlap(deletion, insertion);
            const size_t overlap2 = commonOverlap(insertion, deletion);
            if (overlap1 >= overlap2 && (2 * overlap1 >= deletion.size() || 2 * overlap1 >= insertion.size())) {
                out.push_back({kDelete, deletion.substr(0, deletion.size() - overlap1)});
                out.push_back({kEqual, insertion.substr(0, overlap1)});
                out.push_back({kInsert, insertion.substr(overlap1)});
            } else if (overlap1 < overlap2 && (2 * overlap2 >= deletion.size() || 2 * overlap2 >= insertion.size())) {
                // The order flips here, because the shared text ends the insertion and starts the
                // deletion: delete "xxxabc", insert "defxxx" becomes insert "def", equal "xxx",
                // delete "abc".
                out.push_back({kInsert, insertion.substr(0, insertion.size() - overlap2)});
                out.push_back({kEqual, deletion.substr(0, overlap2)});
                out.push_back({kDelete, deletion.substr(overlap2)});
            } else {
                out.push_back(std::move(edits[i]));
                out.push_back(std::move(edits[i + 1]));
            }
            i += 2;
            continue;
        }
        out.push_back(std::move(edits[i]));
        ++i;
    }
    // An overlap that covers a whole edit leaves it empty.
    std::erase_if(out, [](const Edit &e) { return e.text.empty(); });
    edits = std::move(out);
}

// With one element per code point, no cut in the diff can separate the two halves of a surrogate
// pair.
Text toText(const QString &s) {
    const QList<uint> ucs = s.toUcs4();
    Text out;
    out.reserve(size_t(ucs.size()));
    for (uint c : ucs) out.push_back(char32_t(c));
    return out;
}

QString fromText(const Text &t) { return QString::fromUcs4(t.data(), qsizetype(t.size())); }

} // namespace

// cleanupMerge runs first because cleanupSemantic expects joined edits with each deletion ahead of
// its insertion. Two empty strings give an empty list, and identical ones a single Equal segment.
std::vector<DiffSegment> TextDiff::compute(const QString &base, const QString &modified) {
    Edits edits = rawScript(toText(base), toText(modified));
    cleanupMerge(edits);
    cleanupSemantic(edits);
    std::vector<DiffSegment> out;
    out.reserve(edits.size());
    for (const Edit &e : edits) {
        const DiffSegment::Op op = e.op == kInsert   ? DiffSegment::Insert
                                   : e.op == kDelete ? DiffSegment::Delete
                                                     : DiffSegment::Equal;
        out.push_back({op, fromText(e.text)});
    }
    return out;
}

// Leaving out the insertions rebuilds the base side, which relies on the segments being in their
// original order and complete.
QString TextDiff::baseText(const std::vector<DiffSegment> &segments) {
    QString out;
    for (const DiffSegment &s : segments)
        if (s.op != DiffSegment::Insert) out += s.text;
    return out;
}

// The counterpart of baseText: leaving out the deletions rebuilds the modified side.
QString TextDiff::modifiedText(const std::vector<DiffSegment> &segments) {
    QString out;
    for (const DiffSegment &s : segments)
        if (s.op != DiffSegment::Delete) out += s.text;
    return out;
}
