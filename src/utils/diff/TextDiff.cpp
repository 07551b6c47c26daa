#include "utils/diff/TextDiff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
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

size_t commonSuffix(const Text &a, const Text &b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

bool endsWith(const Text &text, const Text &tail) {
    return tail.size() <= text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const Text &text, const Text &head) {
    return head.size() <= text.size() && text.compare(0, head.size(), head) == 0;
}

// The length of the longest suffix of `a` that is a prefix of `b`.
size_t commonOverlap(Text a, Text b) {
    const size_t aLen = a.size(), bLen = b.size();
    if (aLen == 0 || bLen == 0) return 0;
    if (aLen > bLen) a = a.substr(aLen - bLen);
    else if (aLen < bLen) b = b.substr(0, aLen);
    const size_t len = std::min(aLen, bLen);
    if (a == b) return len;
    size_t best = 0, length = 1;
    while (true) {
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
    for (const auto &[element, info] : diff.getSes().getSequence()) {
        const Op op = info.type == dtl::SES_ADD ? kInsert : info.type == dtl::SES_DELETE ? kDelete : kEqual;
        sink(op, element);
    }
}

Edits characterScript(const Text &a, const Text &b) {
    Edits out;
    if (a.empty() && b.empty()) return out;
    if (a.empty()) return {{kInsert, b}};
    if (b.empty()) return {{kDelete, a}};
    script<char32_t, Text>(a, b, [&](Op op, char32_t c) {
        if (!out.empty() && out.back().op == op) out.back().text += c;
        else out.push_back({op, Text(1, c)});
    });
    return out;
}

void cleanupMerge(Edits &edits);
void cleanupSemantic(Edits &edits);

// Changed runs up to this many code points (both sides) are compared character by character;
// longer ones word by word first.
constexpr size_t kCharRunMax = 4000;

// Compares sequences of pieces (lines or words) by id; a run of changed pieces is handed
// to `refine` (deleted text, inserted text).
template <class Refine>
Edits pieceScript(const std::vector<Text> &piecesA, const std::vector<Text> &piecesB, bool tidy, Refine refine) {
    std::unordered_map<Text, int> ids;
    std::vector<const Text *> byId;
    auto toIds = [&](const std::vector<Text> &pieces) {
        std::vector<int> out;
        out.reserve(pieces.size());
        for (const Text &p : pieces) {
            auto [it, added] = ids.emplace(p, int(byId.size()));
            if (added) byId.push_back(&it->first);
            out.push_back(it->second);
        }
        return out;
    };
    const std::vector<int> a = toIds(piecesA), b = toIds(piecesB);
    Edits coarse;
    script<int, std::vector<int>>(a, b, [&](Op op, int id) { append(coarse, op, *byId[size_t(id)]); });
    if (tidy) {
        cleanupMerge(coarse);
        cleanupSemantic(coarse);
    }
    Edits out;
    Text deleted, inserted;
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
        end = end == Text::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// A changed run: character by character when small, else word by word and the small
// changed word runs character by character (larger ones stay whole edits).
Edits refineRun(const Text &a, const Text &b) {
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
    const Text a1 = a.substr(prefix), b1 = b.substr(prefix);
    const size_t suffix = commonSuffix(a1, b1);
    const Text midA = a1.substr(0, a1.size() - suffix), midB = b1.substr(0, b1.size() - suffix);
    Edits out;
    append(out, kEqual, a.substr(0, prefix));
    const Edits middle = midA.size() >= kLineModeMin && midB.size() >= kLineModeMin ? lineMode(midA, midB)
                                                                                    : characterScript(midA, midB);
    for (const Edit &e : middle) append(out, e.op, e.text);
    append(out, kEqual, a1.substr(a1.size() - suffix));
    return out;
}

// Joins neighbouring edits of one kind, factors common prefixes and suffixes out of
// delete/insert pairs, and slides single edits sideways where that removes an equality.
void cleanupMerge(Edits &edits) {
    edits.push_back({kEqual, Text()});
    size_t pointer = 0, countDelete = 0, countInsert = 0;
    Text textDelete, textInsert;
    while (pointer < edits.size()) {
        switch (edits[pointer].op) {
        case kInsert:
            ++countInsert;
            textInsert += edits[pointer].text;
            ++pointer;
            break;
        case kDelete:
            ++countDelete;
            textDelete += edits[pointer].text;
            ++pointer;
            break;
        case kEqual:
            if (countDelete + countInsert > 1) {
                if (countDelete != 0 && countInsert != 0) {
                    size_t common = commonPrefix(textInsert, textDelete);
                    if (common != 0) {
                        const size_t before = pointer - countDelete - countInsert;
                        if (before > 0 && edits[before - 1].op == kEqual) {
                            edits[before - 1].text += textInsert.substr(0, common);
                        } else {
                            edits.insert(edits.begin(), {kEqual, textInsert.substr(0, common)});
                            ++pointer;
                        }
                        textInsert.erase(0, common);
                        textDelete.erase(0, common);
                    }
                    common = commonSuffix(textInsert, textDelete);
                    if (common != 0) {
                        edits[pointer].text = textInsert.substr(textInsert.size() - common) + edits[pointer].text;
                        textInsert.erase(textInsert.size() - common);
                        textDelete.erase(textDelete.size() - common);
                    }
                }
                pointer -= countDelete + countInsert;
                edits.erase(edits.begin() + long(pointer), edits.begin() + long(pointer + countDelete + countInsert));
                if (!textDelete.empty()) {
                    edits.insert(edits.begin() + long(pointer), {kDelete, textDelete});
                    ++pointer;
                }
                if (!textInsert.empty()) {
                    edits.insert(edits.begin() + long(pointer), {kInsert, textInsert});
                    ++pointer;
                }
                ++pointer;
            } else if (pointer != 0 && edits[pointer - 1].op == kEqual) {
                edits[pointer - 1].text += edits[pointer].text;
                edits.erase(edits.begin() + long(pointer));
            } else {
                ++pointer;
            }
            countInsert = countDelete = 0;
            textDelete.clear();
            textInsert.clear();
            break;
        }
    }
    if (!edits.empty() && edits.back().text.empty()) edits.pop_back();

    bool changes = false;
    pointer = 1;
    while (edits.size() >= 3 && pointer < edits.size() - 1) {
        Edit &prev = edits[pointer - 1];
        Edit &cur = edits[pointer];
        Edit &next = edits[pointer + 1];
        if (prev.op == kEqual && next.op == kEqual) {
            if (endsWith(cur.text, prev.text)) {
                cur.text = prev.text + cur.text.substr(0, cur.text.size() - prev.text.size());
                next.text = prev.text + next.text;
                edits.erase(edits.begin() + long(pointer - 1));
                changes = true;
            } else if (startsWith(cur.text, next.text)) {
                prev.text += next.text;
                cur.text = cur.text.substr(next.text.size()) + next.text;
                edits.erase(edits.begin() + long(pointer + 1));
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) cleanupMerge(edits);
}

bool isAsciiAlnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

bool endsWithBlankLine(const Text &t) {
    const size_t n = t.size();
    return (n >= 2 && t[n - 1] == U'\n' && t[n - 2] == U'\n') ||
           (n >= 3 && t[n - 1] == U'\n' && t[n - 2] == U'\r' && t[n - 3] == U'\n');
}

bool startsWithBlankLine(const Text &t) {
    size_t i = 0;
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
    if (one.empty() || two.empty()) return 6;
    const char32_t c1 = one.back(), c2 = two.front();
    const bool nonAlnum1 = !isAsciiAlnum(c1), nonAlnum2 = !isAsciiAlnum(c2);
    const bool space1 = nonAlnum1 && isSpace(c1), space2 = nonAlnum2 && isSpace(c2);
    const bool break1 = space1 && (c1 == U'\r' || c1 == U'\n'), break2 = space2 && (c2 == U'\r' || c2 == U'\n');
    const bool blank1 = break1 && endsWithBlankLine(one), blank2 = break2 && startsWithBlankLine(two);
    if (blank1 || blank2) return 5;
    if (break1 || break2) return 4;
    if (nonAlnum1 && !space1 && space2) return 3;
    if (space1 || space2) return 2;
    if (nonAlnum1 || nonAlnum2) return 1;
    return 0;
}

// Slides single edits between two equalities to the best word or line boundary.
void cleanupSemanticLossless(Edits &edits) {
    size_t pointer = 1;
    while (edits.size() >= 3 && pointer < edits.size() - 1) {
        if (edits[pointer - 1].op == kEqual && edits[pointer + 1].op == kEqual) {
            Text equality1 = edits[pointer - 1].text;
            Text edit = edits[pointer].text;
            Text equality2 = edits[pointer + 1].text;
            const size_t offset = commonSuffix(equality1, edit);
            if (offset != 0) {
                const Text common = edit.substr(edit.size() - offset);
                equality1.erase(equality1.size() - offset);
                edit = common + edit.substr(0, edit.size() - offset);
                equality2 = common + equality2;
            }
            Text bestEquality1 = equality1, bestEdit = edit, bestEquality2 = equality2;
            int bestScore = boundaryScore(equality1, edit) + boundaryScore(edit, equality2);
            while (!edit.empty() && !equality2.empty() && edit.front() == equality2.front()) {
                equality1 += edit.front();
                edit = edit.substr(1) + equality2.front();
                equality2.erase(0, 1);
                const int score = boundaryScore(equality1, edit) + boundaryScore(edit, equality2);
                // >= prefers trailing over leading white space on edits.
                if (score >= bestScore) {
                    bestScore = score;
                    bestEquality1 = equality1;
                    bestEdit = edit;
                    bestEquality2 = equality2;
                }
            }
            if (edits[pointer - 1].text != bestEquality1) {
                if (!bestEquality1.empty()) {
                    edits[pointer - 1].text = bestEquality1;
                } else {
                    edits.erase(edits.begin() + long(pointer - 1));
                    --pointer;
                }
                edits[pointer].text = bestEdit;
                if (!bestEquality2.empty()) {
                    edits[pointer + 1].text = bestEquality2;
                } else {
                    edits.erase(edits.begin() + long(pointer + 1));
                    --pointer;
                }
            }
        }
        ++pointer;
    }
}

// Removes equalities no longer than the edits on both sides of them, slides edits to
// boundaries, and turns large overlaps of a deletion and an insertion into equalities.
void cleanupSemantic(Edits &edits) {
    bool changes = false;
    std::vector<size_t> equalities;
    const Text *lastEquality = nullptr;
    Text lastEqualityText;
    long pointer = 0;
    size_t insertions1 = 0, deletions1 = 0, insertions2 = 0, deletions2 = 0;
    while (pointer < long(edits.size())) {
        const Edit &e = edits[size_t(pointer)];
        if (e.op == kEqual) {
            equalities.push_back(size_t(pointer));
            insertions1 = insertions2;
            deletions1 = deletions2;
            insertions2 = deletions2 = 0;
            lastEqualityText = e.text;
            lastEquality = &lastEqualityText;
        } else {
            if (e.op == kInsert) insertions2 += e.text.size();
            else deletions2 += e.text.size();
            if (lastEquality && lastEquality->size() <= std::max(insertions1, deletions1) &&
                lastEquality->size() <= std::max(insertions2, deletions2)) {
                const size_t at = equalities.back();
                edits.insert(edits.begin() + long(at), {kDelete, lastEqualityText});
                edits[at + 1].op = kInsert;
                equalities.pop_back();
                if (!equalities.empty()) equalities.pop_back();
                pointer = equalities.empty() ? -1 : long(equalities.back());
                insertions1 = deletions1 = insertions2 = deletions2 = 0;
                lastEquality = nullptr;
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) cleanupMerge(edits);
    cleanupSemanticLossless(edits);

    size_t at = 1;
    while (at < edits.size()) {
        if (edits[at - 1].op == kDelete && edits[at].op == kInsert) {
            const Text deletion = edits[at - 1].text;
            const Text insertion = edits[at].text;
            const size_t overlap1 = commonOverlap(deletion, insertion);
            const size_t overlap2 = commonOverlap(insertion, deletion);
            if (overlap1 >= overlap2) {
                if (2 * overlap1 >= deletion.size() || 2 * overlap1 >= insertion.size()) {
                    edits.insert(edits.begin() + long(at), {kEqual, insertion.substr(0, overlap1)});
                    edits[at - 1].text = deletion.substr(0, deletion.size() - overlap1);
                    edits[at + 1].text = insertion.substr(overlap1);
                    ++at;
                }
            } else if (2 * overlap2 >= deletion.size() || 2 * overlap2 >= insertion.size()) {
                edits.insert(edits.begin() + long(at), {kEqual, deletion.substr(0, overlap2)});
                edits[at - 1] = {kInsert, insertion.substr(0, insertion.size() - overlap2)};
                edits[at + 1] = {kDelete, deletion.substr(overlap2)};
                ++at;
            }
            ++at;
        }
        ++at;
    }
    // An overlap that covers a whole edit leaves it empty.
    edits.erase(std::remove_if(edits.begin(), edits.end(), [](const Edit &e) { return e.text.empty(); }), edits.end());
}

Text toText(const QString &s) {
    const QList<uint> ucs = s.toUcs4();
    Text out;
    out.reserve(size_t(ucs.size()));
    for (uint c : ucs) out.push_back(char32_t(c));
    return out;
}

QString fromText(const Text &t) { return QString::fromUcs4(t.data(), qsizetype(t.size())); }

} // namespace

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

QString TextDiff::baseText(const std::vector<DiffSegment> &segments) {
    QString out;
    for (const DiffSegment &s : segments)
        if (s.op != DiffSegment::Insert) out += s.text;
    return out;
}

QString TextDiff::modifiedText(const std::vector<DiffSegment> &segments) {
    QString out;
    for (const DiffSegment &s : segments)
        if (s.op != DiffSegment::Delete) out += s.text;
    return out;
}
