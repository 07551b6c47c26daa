/*
 * Compiles a parsed pattern once into a flat list of instructions, then runs that list over a
 * subject with an explicit backtracking stack. The constructor also derives two filters, a
 * first-character set and a least length, with which match() passes over starts that cannot
 * succeed. For a start that remains, match() calls attempt(), whose run() loop moves a program
 * counter and a text position. While matching, new register values go through set(), which logs
 * the old ones, so taking back a choice also restores captures and loop counters. A lookaround
 * runs its body in a nested run() on the same registers, log and stack.
 */
#include "utils/regex/EcmaMatcher.h"

#include "utils/regex/EcmaRegexError.h"

#include <cstdint>

namespace {

enum class Op : std::uint8_t {
    Set,    // a: set; flag: backward
    SetRun, // greedy run of set a, min, max, forward only
    Split,  // try a, then b
    Jump,   // to a
    Save,   // register a := position
    LineStart,
    LineEnd,
    WordBoundary,
    NotWordBoundary,
    BackReference, // group a; flag: backward
    Look,          // body from here + 1 to a (its LookEnd); flag: negated
    LookEnd,
    LoopInit,  // loop a: count := 0
    Loop,      // loop a: enter the body (next) or leave to b, by min, max and flag (greedy)
    LoopBody,  // loop a: start := position; clear groups min..max
    LoopCheck, // loop a: reject an empty iteration beyond min; count += 1; to b
    Match,
};

// The fields change meaning with the op: min and max are repeat bounds in SetRun and Loop, but the
// first and last group to clear in LoopBody. A max of -1 means no bound in the former and, with
// min 0, no groups in the latter.
struct Inst {
    Op op;
    bool flag = false;
    int a = 0;
    int b = 0;
    long long min = 0;
    long long max = -1;
};

bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

} // namespace

struct EcmaMatcher::Program {
    std::vector<Inst> code;
    std::vector<EcmaCharSet> sets;
    std::vector<std::vector<bool>> asciiMembers; // per set, membership of 0..127
    EcmaFlags flags;
    EcmaCharSet word;
    int groupCount = 0;
    int loopCount = 0;
    std::optional<EcmaCharSet> firstChar; // every match starts with one of these (forward)
    long long minLength = 0;              // every match takes at least this many code units

    // Keeps a copy of the set, so running the program does not need the tree. sets and
    // asciiMembers grow together, and the returned index is valid for both.
    int addSet(const EcmaCharSet &s) {
        sets.push_back(s);
        std::vector<bool> ascii(128);
        for (char32_t c = 0; c < 128; ++c) ascii[c] = s.contains(c);
        asciiMembers.push_back(std::move(ascii));
        return int(sets.size()) - 1;
    }
    int append(Inst i) {
        code.push_back(i);
        return int(code.size()) - 1;
    }
    // Captures take registers 0 to 2 * groupCount + 1; after them each loop has two, its count and
    // the start of its current iteration. With two groups, loop 1 has its count in register 8 and
    // its start in 9.
    int loopRegister(int loop) const { return 2 * (groupCount + 1) + 2 * loop; }

    void compile(const EcmaNode &n, bool backward) {
        using T = EcmaNode::Type;
        switch (n.type) {
        case T::Empty: return;
        case T::Sequence:
            if (backward) {
                // The rightmost child stands next to the current position, so it has to be matched
                // first.
                for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) compile(**it, true);
            } else {
                for (const auto &c : n.children) compile(*c, false);
            }
            return;
        // Each alternative but the last gets a Split before it and a Jump past the whole node
        // after it. For a|b|c, counted from the first instruction, this gives Split 1,3; a; Jump
        // 7; Split 4,6; b; Jump 7; c. Targets are filled in later by index, since append() may
        // move the vector's storage.
        case T::Alternation: {
            std::vector<int> jumps;
            for (size_t i = 0; i < n.children.size(); ++i) {
                int split = -1;
                if (i + 1 < n.children.size()) split = append({Op::Split});
                if (split >= 0) code[size_t(split)].a = split + 1;
                compile(*n.children[i], backward);
                if (split >= 0) {
                    jumps.push_back(append({Op::Jump}));
                    code[size_t(split)].b = int(code.size());
                }
            }
            for (int j : jumps) code[size_t(j)].a = int(code.size());
            return;
        }
        case T::Set: append({Op::Set, backward, addSet(n.set)}); return;
        case T::LineStart: append({Op::LineStart}); return;
        case T::LineEnd: append({Op::LineEnd}); return;
        case T::WordBoundary: append({Op::WordBoundary}); return;
        case T::NotWordBoundary: append({Op::NotWordBoundary}); return;
        case T::Group:
            // Moving backwards, the end of the group is reached first, so register 2 * index + 1
            // is saved before 2 * index.
            append({Op::Save, false, 2 * n.index + (backward ? 1 : 0)});
            compile(*n.children[0], backward);
            append({Op::Save, false, 2 * n.index + (backward ? 0 : 1)});
            return;
        case T::Lookahead:
        case T::Lookbehind: {
            const int look = append({Op::Look, n.negated});
            // The direction comes from the lookaround itself and not from its surroundings, so a
            // lookahead inside a lookbehind still reads forwards.
            compile(*n.children[0], n.type == T::Lookbehind);
            append({Op::LookEnd});
            code[size_t(look)].a = int(code.size());
            return;
        }
        case T::BackReference: append({Op::BackReference, backward, n.index}); return;
        case T::Repeat: {
            if (n.max == 0) return;
            const EcmaNode &body = *n.children[0];
            // A single set holds no groups and takes a character each time, so neither captures to
            // clear nor empty iterations need handling. Backtracking then costs one Choice for the
            // whole run instead of one per character.
            if (body.type == T::Set && n.greedy && !backward) {
                append({Op::SetRun, false, addSet(body.set), 0, n.min, n.max});
                return;
            }
            // The layout is LoopInit, Loop, LoopBody, body, LoopCheck, and LoopCheck goes back to
            // Loop. As LoopInit resets the count, an inner loop starts from 0 again in each outer
            // iteration.
            const int loop = loopCount++;
            append({Op::LoopInit, false, loop});
            const int head = append({Op::Loop, n.greedy, loop, 0, n.min, n.max});
            append({Op::LoopBody, false, loop, 0, n.firstGroup, n.lastGroup});
            compile(body, backward);
            append({Op::LoopCheck, false, loop, head, n.min});
            code[size_t(head)].b = int(code.size());
            return;
        }
        }
    }
};

namespace {

// Gives a set that the first character of a match must belong to, or nullopt when none can be
// told, and then match() does not filter by character. For \bfoo|[0-9] it is f and the digits; for
// a*b it is nullopt, because the repeat may take nothing.
std::optional<EcmaCharSet> firstCharOf(const EcmaNode &n) {
    using T = EcmaNode::Type;
    switch (n.type) {
    case T::Set: return n.set;
    case T::Group: return firstCharOf(*n.children[0]);
    case T::Repeat: return n.min >= 1 ? firstCharOf(*n.children[0]) : std::nullopt;
    case T::Sequence:
        for (const auto &c : n.children) {
            // These take no character and stay at the same position, so the next child still
            // decides the first character.
            if (c->type == T::LineStart || c->type == T::WordBoundary || c->type == T::NotWordBoundary) continue;
            return firstCharOf(*c);
        }
        return std::nullopt;
    case T::Alternation: {
        EcmaCharSet all;
        for (const auto &c : n.children) {
            std::optional<EcmaCharSet> s = firstCharOf(*c);
            if (!s) return std::nullopt;
            all.add(*s);
        }
        return all;
    }
    default: return std::nullopt;
    }
}

// The fewest code units a match takes (saturated).
long long minLengthOf(const EcmaNode &n) {
    using T = EcmaNode::Type;
    constexpr long long cap = 1LL << 40;
    switch (n.type) {
    // A code point beyond 0xFFFF takes two units, but the bound has to hold for every member of
    // the set.
    case T::Set: return 1;
    case T::Group: return minLengthOf(*n.children[0]);
    case T::Repeat: {
        const long long body = minLengthOf(*n.children[0]);
        // For (?:ab){3} this is 3 * 2 = 6. Comparing n.min with cap / body first keeps the product
        // from overflowing for huge counts.
        return body == 0 || n.min == 0 ? 0 : (n.min > cap / body ? cap : n.min * body);
    }
    case T::Sequence: {
        long long sum = 0;
        for (const auto &c : n.children) sum = std::min(cap, sum + minLengthOf(*c));
        return sum;
    }
    case T::Alternation: {
        long long least = cap;
        for (const auto &c : n.children) least = std::min(least, minLengthOf(*c));
        return least;
    }
    default: return 0;
    }
}

// A point to return to. A pc of 0 or more is resumed as it is; a negative one stands for the
// SetRun at -pc - 1, where the extra 1 keeps instruction 0 distinguishable. undo is the height of
// the register log when the choice was made.
struct Choice {
    int pc;
    qsizetype pos;
    size_t undo;
    qsizetype limit; // SetRun: the least position to give back to
};

class Run {
public:
    Run(const EcmaMatcher::Program &p, const QString &s)
        : m_p(p), m_s(s.constData()), m_n(s.size()), m_regs(size_t(2 * (p.groupCount + 1) + 2 * p.loopCount), -1) {}

    bool limitHit = false;

    // Tries a match that begins exactly at start. Registers, log and stack begin anew, but m_steps
    // carries on, so one budget covers all starts of a search together.
    bool attempt(qsizetype start, EcmaMatcher::Captures *captures) {
        std::fill(m_regs.begin(), m_regs.end(), -1);
        m_undo.clear();
        m_stack.clear();
        qsizetype end = 0;
        if (!run(0, start, end)) return false;
        if (captures) {
            captures->assign(m_regs.begin(), m_regs.begin() + 2 * (m_p.groupCount + 1));
            (*captures)[0] = start;
            (*captures)[1] = end;
        }
        return true;
    }

private:
    const EcmaMatcher::Program &m_p;
    const QChar *m_s;
    qsizetype m_n;
    std::vector<qsizetype> m_regs;
    std::vector<std::pair<int, qsizetype>> m_undo;
    std::vector<Choice> m_stack;
    qint64 m_steps = 0;

    void set(int reg, qsizetype v) {
        m_undo.emplace_back(reg, m_regs[size_t(reg)]);
        m_regs[size_t(reg)] = v;
    }
    void undoTo(size_t height) {
        while (m_undo.size() > height) {
            m_regs[size_t(m_undo.back().first)] = m_undo.back().second;
            m_undo.pop_back();
        }
    }
    // The same budget as PCRE2's: matchLimit steps, and heapLimitKiB for the choices and
    // the register changes kept for backtracking.
    bool step() {
        constexpr size_t heapLimit = size_t(EcmaLimits::heapLimitKiB) * 1024;
        // Called before a choice is recorded and before one is taken back; instructions in between
        // are not counted. limitHit tells callers that false means an abort and not a failed
        // match.
        if (++m_steps > EcmaLimits::matchLimit ||
            m_stack.size() * sizeof(Choice) + m_undo.size() * sizeof(m_undo[0]) > heapLimit) {
            limitHit = true;
            return false;
        }
        return true;
    }
    void push(int pc, qsizetype pos, qsizetype limit = 0) { m_stack.push_back({pc, pos, m_undo.size(), limit}); }

    bool inSet(int set, char32_t c) const {
        if (c < 128) return m_p.asciiMembers[size_t(set)][c];
        return m_p.sets[size_t(set)].contains(c);
    }
    // The character at pos (forward) and its width; 0 at the end.
    int readForward(qsizetype pos, char32_t &c) const {
        if (pos >= m_n) return 0;
        const char16_t u = m_s[pos].unicode();
        if (m_p.flags.unicode && QChar::isHighSurrogate(u) && pos + 1 < m_n && m_s[pos + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(u, m_s[pos + 1].unicode());
            return 2;
        }
        c = u;
        return 1;
    }
    // Reads the character that ends at pos and joins a pair only when both halves lie before it. A
    // lone surrogate comes back as its own unit with width 1.
    int readBackward(qsizetype pos, char32_t &c) const {
        if (pos <= 0) return 0;
        const char16_t u = m_s[pos - 1].unicode();
        if (m_p.flags.unicode && QChar::isLowSurrogate(u) && pos >= 2 && m_s[pos - 2].isHighSurrogate()) {
            c = QChar::surrogateToUcs4(m_s[pos - 2].unicode(), u);
            return 2;
        }
        c = u;
        return 1;
    }
    bool isWord(qsizetype pos) const {
        if (pos < 0 || pos >= m_n) return false;
        return m_p.word.contains(m_s[pos].unicode());
    }
    // Matches a group's text again and moves pos past it, or to its start when backward. For
    // (ab)\1 on "abab" the group spans 0 to 2, so len is 2, units 2 and 3 are compared and pos
    // becomes 4.
    bool backReference(int group, bool backward, qsizetype &pos) const {
        const qsizetype s = m_regs[size_t(2 * group)];
        const qsizetype e = m_regs[size_t(2 * group + 1)];
        // A group that took no part, or is still open, matches the empty text and leaves pos
        // alone.
        if (s < 0 || e < 0) return true;
        const qsizetype len = e - s;
        const qsizetype from = backward ? pos - len : pos;
        if (from < 0 || from + len > m_n) return false;
        if (!m_p.flags.ignoreCase) {
            for (qsizetype i = 0; i < len; ++i)
                if (m_s[s + i] != m_s[from + i]) return false;
        } else {
            qsizetype i = 0;
            while (i < len) {
                char32_t a = 0;
                char32_t b = 0;
                const int wa = readForward(s + i, a);
                const int wb = readForward(from + i, b);
                if (wa != wb || ecmaCanonicalize(a, m_p.flags.unicode) != ecmaCanonicalize(b, m_p.flags.unicode))
                    return false;
                i += wa;
            }
        }
        pos = backward ? from : from + len;
        return true;
    }

    // Runs from pc until Match or the LookEnd of the body it starts in; the choices it
    // leaves are dropped, the register changes kept.
    bool run(int pc, qsizetype pos, qsizetype &end) {
        // Choices below base belong to an enclosing run() that waits on a lookaround; this call
        // must neither take nor drop them.
        const size_t base = m_stack.size();
        while (true) {
            bool ok = true;
            const Inst &in = m_p.code[size_t(pc)];
            switch (in.op) {
            case Op::Set: {
                char32_t c = 0;
                const int w = in.flag ? readBackward(pos, c) : readForward(pos, c);
                ok = w > 0 && inSet(in.a, c);
                if (ok) {
                    pos += in.flag ? -w : w;
                    ++pc;
                }
                break;
            }
            case Op::SetRun: {
                long long count = 0;
                qsizetype p = pos;
                qsizetype limit = pos;
                while (in.max < 0 || count < in.max) {
                    char32_t c = 0;
                    const int w = readForward(p, c);
                    if (w == 0 || !inSet(in.a, c)) break;
                    p += w;
                    ++count;
                    // From the min-th character on, the run may shrink back to here but no
                    // further. For a{2,} on "aaaa" limit is 2 and p is 4, so backtracking offers 3
                    // and then 2.
                    if (count == in.min) limit = p;
                }
                ok = count >= in.min;
                if (ok) {
                    if (in.min == 0) limit = pos;
                    if (p > limit) {
                        if (!step()) return false;
                        push(-pc - 1, p, limit);
                    }
                    pos = p;
                    ++pc;
                }
                break;
            }
            case Op::Split:
                if (!step()) return false;
                push(in.b, pos);
                pc = in.a;
                break;
            case Op::Jump: pc = in.a; break;
            case Op::Save:
                set(in.a, pos);
                ++pc;
                break;
            case Op::LineStart:
                ok = pos == 0 || (m_p.flags.multiline && isLineTerminator(m_s[pos - 1].unicode()));
                ++pc;
                break;
            case Op::LineEnd:
                ok = pos == m_n || (m_p.flags.multiline && isLineTerminator(m_s[pos].unicode()));
                ++pc;
                break;
            case Op::WordBoundary:
            case Op::NotWordBoundary:
                ok = (isWord(pos - 1) != isWord(pos)) == (in.op == Op::WordBoundary);
                ++pc;
                break;
            case Op::BackReference:
                ok = backReference(in.a, in.flag, pos);
                ++pc;
                break;
            case Op::Look: {
                const size_t undo = m_undo.size();
                qsizetype ignored = 0;
                const bool matched = run(pc + 1, pos, ignored);
                // This has to come before the result is used: an aborted body also returns false,
                // which a negated lookaround would take as success.
                if (limitHit) return false;
                // Captures set inside survive only a positive lookaround that matched. Their old
                // values stay in the log, so backtracking past the lookaround still restores them.
                if (in.flag || !matched) undoTo(undo);
                ok = matched != in.flag;
                pc = in.a;
                break;
            }
            case Op::LookEnd:
            case Op::Match:
                // Dropping the body's choices makes a lookaround atomic: a later failure does not
                // search its body for another way to match.
                m_stack.resize(base);
                end = pos;
                return true;
            case Op::LoopInit:
                set(m_p.loopRegister(in.a), 0);
                ++pc;
                break;
            case Op::Loop: {
                const qsizetype count = m_regs[size_t(m_p.loopRegister(in.a))];
                if (count < in.min) {
                    ++pc;
                } else if (in.max >= 0 && count >= in.max) {
                    pc = in.b;
                } else {
                    if (!step()) return false;
                    // The branch not taken is pushed: a greedy loop enters the body and keeps the
                    // exit for later, a lazy one does the reverse.
                    if (in.flag) {
                        push(in.b, pos);
                        ++pc;
                    } else {
                        push(pc + 1, pos);
                        pc = in.b;
                    }
                }
                break;
            }
            case Op::LoopBody:
                set(m_p.loopRegister(in.a) + 1, pos);
                // For (?:(a)|(b))+ on "ab", the first iteration sets group 1 to 0..1. The second
                // clears it here and sets group 2 to 1..2, so group 1 ends up unset.
                for (long long g = in.min; g <= in.max; ++g) {
                    if (m_regs[size_t(2 * g)] >= 0) set(int(2 * g), -1);
                    if (m_regs[size_t(2 * g + 1)] >= 0) set(int(2 * g + 1), -1);
                }
                ++pc;
                break;
            case Op::LoopCheck: {
                const int reg = m_p.loopRegister(in.a);
                const qsizetype count = m_regs[size_t(reg)];
                // count does not yet include the iteration just finished. An empty one is accepted
                // while the minimum is unmet and refused after that, which also stops loops that
                // would not advance. For (a*)* on "b" the first iteration is refused at 0, and
                // backtracking leaves group 1 unset.
                ok = !(count >= in.min && pos == m_regs[size_t(reg) + 1]);
                if (ok) {
                    set(reg, count + 1);
                    pc = in.b;
                }
                break;
            }
            }
            if (ok) continue;
            // backtrack
            while (true) {
                // Register changes made before this call's first choice may remain; the Look case
                // undoes them, and attempt() starts from cleared registers.
                if (m_stack.size() == base) return false;
                if (!step()) return false;
                Choice &c = m_stack.back();
                undoTo(c.undo);
                if (c.pc >= 0) {
                    pc = c.pc;
                    pos = c.pos;
                    m_stack.pop_back();
                    break;
                }
                // a greedy run gives back one character
                qsizetype p = c.pos;
                // With the unicode flag a pair is given back whole, and the test against c.limit
                // keeps that step from passing the shortest run allowed.
                p -= (m_p.flags.unicode && p - 2 >= c.limit && m_s[p - 1].isLowSurrogate() && m_s[p - 2].isHighSurrogate())
                         ? 2
                         : 1;
                // Gives the instruction after the SetRun: one at 4 is stored as -5 and goes on at
                // 5.
                pc = -c.pc - 1 + 1;
                pos = p;
                // The entry stays on the stack, shortened, until the least length has been
                // offered. Its undo height remains right, because each retry is rolled back to it
                // first.
                if (p > c.limit) c.pos = p;
                else m_stack.pop_back();
                break;
            }
        }
    }
};

} // namespace

EcmaMatcher::EcmaMatcher(std::shared_ptr<const EcmaNode> tree, int groupCount, const EcmaFlags &flags)
    : m_program(std::make_unique<Program>()) {
    m_program->flags = flags;
    m_program->groupCount = groupCount;
    m_program->word = EcmaCharSet::wordChars(flags.unicode && flags.ignoreCase);
    m_program->compile(*tree, false);
    // Compiled code falls through at its end, so Match has to follow it directly.
    m_program->append({Op::Match});
    m_program->firstChar = firstCharOf(*tree);
    m_program->minLength = minLengthOf(*tree);
}

// Defined here because unique_ptr needs the complete Program type to delete it.
EcmaMatcher::~EcmaMatcher() = default;

// A negative from counts as 0, and one past the end gives NoMatch without an attempt. start may
// equal the length, so the empty text at the end can match.
EcmaMatcher::Result EcmaMatcher::match(const QString &subject, qsizetype from, bool anchored, Captures *captures) const {
    Run run(*m_program, subject);
    const qsizetype n = subject.size();
    const bool unicode = m_program->flags.unicode;
    from = std::max<qsizetype>(from, 0);
    // a search from between the halves of a pair starts at the pair, as node's does
    if (unicode && from > 0 && from < n && subject.at(from).isLowSurrogate() && subject.at(from - 1).isHighSurrogate())
        --from;
    for (qsizetype start = from; start <= n;) {
        // Later starts leave even less text, so the search can end here.
        if (n - start < m_program->minLength) break;
        bool candidate = true;
        if (m_program->firstChar) {
            char32_t c = 0;
            int w = 0;
            if (start < n) {
                const char16_t u = subject.at(start).unicode();
                w = 1;
                c = u;
                if (unicode && QChar::isHighSurrogate(u) && start + 1 < n && subject.at(start + 1).isLowSurrogate())
                    c = QChar::surrogateToUcs4(u, subject.at(start + 1).unicode());
            }
            // w stays 0 at the end of the text, where a pattern that needs a first character
            // cannot match.
            candidate = w > 0 && m_program->firstChar->contains(c);
        }
        if (candidate && run.attempt(start, captures)) return Result::Match;
        if (run.limitHit) return Result::LimitHit;
        if (anchored) break;
        // With the unicode flag a pair is one character, so no attempt starts between its halves.
        if (unicode && start + 1 < n && subject.at(start).isHighSurrogate() && subject.at(start + 1).isLowSurrogate())
            start += 2;
        else ++start;
    }
    return Result::NoMatch;
}
