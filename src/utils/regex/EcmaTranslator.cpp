/*
 * Turns an ECMAScript pattern into PCRE2 text and, in step with it, a tree of EcmaNode for the
 * backtracking matcher. A recursive descent parser walks the pattern once for groups and names,
 * then again from disjunction() through alternative() and term() down to single characters, each
 * level returning a Piece that its caller joins into a larger one. Characters, escapes and classes
 * all end as explicit sets in setPiece(), with case folding already applied. Along the way the
 * parser notes what PCRE2 would do differently, and run() hands these notes out with the text and
 * the tree. Invalid input leaves by an exception, so no partial result is returned.
 */
#include "utils/regex/EcmaTranslator.h"

#include "utils/regex/EcmaCharSet.h"
#include "utils/regex/EcmaProperties.h"
#include "utils/regex/EcmaRegexError.h"

#include <QChar>
#include <optional>
#include <vector>

namespace {

// Lies above the last code point, so the end of the pattern can't be mistaken for a character and
// look-ahead needs no separate bounds check.
constexpr char32_t kEnd = 0xFFFFFFFF;
constexpr quint64 kPcreMaxRepeat = 65535;
// Numbers read from the pattern stop growing here. One more step, times 16 plus 15, still fits
// easily in 64 bits, so a digit string of any length can't wrap round to a small value.
constexpr quint64 kSaturated = 0xFFFFFFFFull;

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isOctal(char32_t c) { return c >= U'0' && c <= U'7'; }
bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
int hexValue(char32_t c) {
    if (isDigit(c)) return int(c - U'0');
    if (c >= U'a' && c <= U'f') return int(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return int(c - U'A' + 10);
    return -1;
}
// The bound has to come before the cast: U+0124 cut down to a char would be 0x24, which is "$".
bool isSyntaxCharacter(char32_t c) { return c < 128 && QByteArrayView("^$\\.*+?()[]{}|/").contains(char(c)); }
bool isIdStart(char32_t c) {
    if (c == U'$' || c == U'_') return true;
    return QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter;
}
using NodePtr = std::unique_ptr<EcmaNode>;

NodePtr makeNode(EcmaNode::Type type) {
    auto n = std::make_unique<EcmaNode>();
    n->type = type;
    return n;
}

// A parsed part of the pattern: its PCRE2 text and its tree.
struct Piece {
    QString pcre;
    NodePtr node;
    // Starts as true because an empty sequence and the assertions consume nothing; setPiece() is
    // where it becomes false, and sequences, alternations and repeats derive theirs from their
    // parts.
    bool nullable = true; // may match the empty text
};

bool isIdContinue(char32_t c) {
    if (isIdStart(c) || c == 0x200C || c == 0x200D) return true;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector: return true;
    default: return false;
    }
}

// One element of a class or one class escape.
struct ClassItem {
    // Holds the characters only when isSingle is false; otherwise `single` counts and this stays
    // empty. The distinction is kept because only single characters can be the ends of a class
    // range.
    EcmaCharSet set;
    bool isSingle = false;
    char32_t single = 0;
};

class Parser {
public:
    Parser(const QString &pattern, const EcmaFlags &flags) : m_source(pattern), m_flags(flags) {
        // With the unicode flag pairs become one code point; without it the pattern is code
        // units, as node reads it. Lone surrogates stay as they are.
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const char16_t u = pattern.at(i).unicode();
            if (flags.unicode && QChar::isHighSurrogate(u) && i + 1 < pattern.size() &&
                pattern.at(i + 1).isLowSurrogate()) {
                m_s.push_back(QChar::surrogateToUcs4(u, pattern.at(i + 1).unicode()));
                ++i;
            } else {
                m_s.push_back(u);
            }
        }
    }

    // To be called once per Parser, since prescan() adds to the group count and parsing moves the
    // position and fills the lists.
    EcmaTranslation run() {
        prescan();
        EcmaTranslation out;
        Piece top = disjunction();
        // disjunction() stops at the end or at a ")" it did not open, so anything left over here
        // is an unmatched parenthesis.
        if (!atEnd()) fail("Unmatched ')'");
        out.pcre = top.pcre;
        out.tree = std::shared_ptr<const EcmaNode>(std::move(top.node));
        out.groupCount = m_groupCount;
        out.names = m_names;
        out.loops = m_loops;
        // Captures of repeated groups are put right only after PCRE2 has matched, too late for a
        // back-reference that reads one during the match. The check waits for the end of the parse
        // because a reference can stand inside a loop that is not recorded yet, as in (?:(a)\1)*,
        // or before it.
        for (int g : m_backReferences) {
            for (const EcmaTranslation::Loop &l : m_loops)
                if (g >= l.firstGroup && g <= l.lastGroup) m_needsMatcher = true;
        }
        out.needsMatcher = m_needsMatcher;
        out.seesSurrogates = m_seesSurrogates || top.nullable;
        return out;
    }

private:
    QString m_source;
    EcmaFlags m_flags;
    std::vector<char32_t> m_s;
    // Index into m_s, not into m_source: with the unicode flag a surrogate pair is one step here
    // but two code units there.
    size_t m_p = 0;
    // The total found by prescan(), known before parsing starts; m_nextGroup is the number of the
    // group opened last and catches up with it during the parse.
    int m_groupCount = 0;
    int m_nextGroup = 0;
    QHash<QString, int> m_names;
    bool m_hasNamed = false;
    QList<EcmaTranslation::Loop> m_loops;
    QList<int> m_backReferences;
    // Parsing only ever raises this flag, so one construct PCRE2 can't handle sends the whole
    // pattern to the matcher.
    bool m_needsMatcher = false;
    bool m_seesSurrogates = false;
    // A depth rather than a flag, so that leaving an inner lookbehind does not end the outer one.
    int m_lookbehindDepth = 0;
    int m_groupDepth = 0;

    [[noreturn]] void fail(const char *message) const {
        throw EcmaRegexError(EcmaRegexError::Kind::Syntax,
                             QStringLiteral("Invalid regular expression: /%1/%2: %3")
                                 .arg(m_source, m_flags.toString(), QString::fromLatin1(message)));
    }

    bool atEnd() const { return m_p >= m_s.size(); }
    char32_t peek(size_t offset = 0) const { return m_p + offset < m_s.size() ? m_s[m_p + offset] : kEnd; }
    char32_t at(size_t i) const { return i < m_s.size() ? m_s[i] : kEnd; }

    // Counts the capturing groups and reads the group names before parsing, since a
    // back-reference may point forward and \k depends on whether names exist at all.
    void prescan() {
        // Parentheses in a class or after a backslash open no group: in \([(](a) only the last one
        // counts. The numbers given here must agree with those groupBody() hands out later.
        bool inClass = false;
        for (size_t i = 0; i < m_s.size(); ++i) {
            const char32_t c = m_s[i];
            if (c == U'\\') {
                ++i;
            } else if (inClass) {
                if (c == U']') inClass = false;
            } else if (c == U'[') {
                inClass = true;
            } else if (c == U'(') {
                if (at(i + 1) != U'?') {
                    // The other "(?" forms, such as (?:, (?=, (?<= and (?<!, get no number.
                    ++m_groupCount;
                } else if (at(i + 2) == U'<' && at(i + 3) != U'=' && at(i + 3) != U'!') {
                    ++m_groupCount;
                    m_hasNamed = true;
                    size_t pos = i + 3;
                    QString name;
                    // A malformed name raises no error yet; groupBody() reads it again and fails
                    // there. A repeated name keeps its first number, which is how groupBody()
                    // recognises the duplicate.
                    if (readGroupName(pos, name) && !m_names.contains(name)) m_names.insert(name, m_groupCount);
                }
            }
        }
    }

    // Reads "name>" at pos (escapes \uXXXX and \u{...} allowed); pos ends after ">".
    bool readGroupName(size_t &pos, QString &name) const {
        // When this returns false, pos may already have moved, so callers pass a copy of their
        // position and take it over only on success.
        name.clear();
        bool first = true;
        while (true) {
            char32_t c = at(pos);
            if (c == kEnd) return false;
            if (c == U'>') {
                ++pos;
                // An empty name, as in (?<>a), is refused here.
                return !first;
            }
            ++pos;
            if (c == U'\\') {
                if (at(pos) != U'u') return false;
                ++pos;
                std::optional<char32_t> v = readUnicodeEscapeBody(pos, true);
                if (!v) return false;
                c = *v;
            }
            // names are read as code points, with or without the unicode flag
            if (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(at(pos))) {
                c = QChar::surrogateToUcs4(char16_t(c), char16_t(at(pos)));
                ++pos;
            }
            if (first ? !isIdStart(c) : !isIdContinue(c)) return false;
            name += QString::fromUcs4(&c, 1);
            first = false;
        }
    }

    // After "\u": XXXX or, when braces are allowed (the unicode flag, group names), {hex}
    // and a surrogate pair of two escapes combined. Returns nothing when the text is not such an escape.
    std::optional<char32_t> readUnicodeEscapeBody(size_t &pos, bool braces) const {
        // On failure pos is left where it was, both here and in the four-digit form, so the caller
        // can still read the text in another way.
        if (braces && at(pos) == U'{') {
            size_t q = pos + 1;
            quint64 v = 0;
            int digits = 0;
            while (hexValue(at(q)) >= 0) {
                v = std::min<quint64>(v * 16 + quint64(hexValue(at(q))), kSaturated);
                ++q;
                ++digits;
            }
            if (digits == 0 || at(q) != U'}' || v > EcmaCharSet::maxCodePoint) return std::nullopt;
            pos = q + 1;
            return char32_t(v);
        }
        auto four = [this](size_t q) -> int {
            int v = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hexValue(at(q + size_t(k)));
                if (h < 0) return -1;
                v = v * 16 + h;
            }
            return v;
        };
        const int v = four(pos);
        if (v < 0) return std::nullopt;
        pos += 4;
        if (braces && v >= 0xD800 && v <= 0xDBFF && at(pos) == U'\\' && at(pos + 1) == U'u') {
            const int low = four(pos + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                pos += 6;
                return char32_t(0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00));
            }
        }
        return char32_t(v);
    }

    Piece disjunction() {
        Piece first = alternative();
        // A lone alternative is passed on unchanged, so an Alternation node has at least two
        // children.
        if (peek() != U'|') return first;
        Piece out;
        out.node = makeNode(EcmaNode::Type::Alternation);
        out.pcre = first.pcre;
        out.nullable = first.nullable;
        out.node->children.push_back(std::move(first.node));
        while (peek() == U'|') {
            ++m_p;
            Piece next = alternative();
            out.pcre += QLatin1Char('|') + next.pcre;
            // One alternative that can be empty is enough: a|b* may match the empty text, a|b may
            // not.
            out.nullable = out.nullable || next.nullable;
            out.node->children.push_back(std::move(next.node));
        }
        return out;
    }

    Piece alternative() {
        Piece out;
        out.node = makeNode(EcmaNode::Type::Sequence);
        // The "|" or ")" is left for the caller. An empty alternative, as in (a|), gives a
        // Sequence without children that is nullable.
        while (!atEnd() && peek() != U'|' && peek() != U')') {
            Piece t = term();
            out.pcre += t.pcre;
            // A sequence is nullable only when each of its terms is: a*b? is, a*b is not.
            out.nullable = out.nullable && t.nullable;
            out.node->children.push_back(std::move(t.node));
        }
        return out;
    }

    // Reads {n}, {n,} or {n,m} at the current position without consuming it.
    bool braceQuantifierAt(size_t pos, quint64 &min, std::optional<quint64> &max, size_t &end) const {
        if (at(pos) != U'{') return false;
        size_t q = pos + 1;
        auto number = [&](quint64 &v) {
            if (!isDigit(at(q))) return false;
            v = 0;
            while (isDigit(at(q))) {
                v = std::min<quint64>(v * 10 + quint64(at(q) - U'0'), kSaturated);
                ++q;
            }
            return true;
        };
        // {,5} ends here because the lower bound is mandatory; the brace is then no quantifier and
        // term() decides what to do with it.
        if (!number(min)) return false;
        if (at(q) == U'}') {
            max = min;
        } else if (at(q) == U',') {
            ++q;
            if (at(q) == U'}') {
                max.reset();
            } else {
                quint64 m = 0;
                if (!number(m) || at(q) != U'}') return false;
                max = m;
            }
        } else {
            return false;
        }
        end = q + 1;
        return true;
    }

    bool quantifierFollows() const {
        const char32_t c = peek();
        if (c == U'*' || c == U'+' || c == U'?') return true;
        quint64 min = 0;
        std::optional<quint64> max;
        size_t end = 0;
        return braceQuantifierAt(m_p, min, max, end);
    }

    // Called after something that can't be repeated, with the position already past it, so that ^*
    // or \b+ is refused.
    void noQuantifier() const {
        if (quantifierFollows()) fail("Nothing to repeat");
    }

    // `firstInner` is the number of the first capturing group inside the atom (0: none).
    // `capturing` tells that the atom is that group itself.
    Piece quantified(Piece atom, int firstInner = 0, bool capturing = false) {
        // Must run when the atom has been consumed whole, closing parenthesis included: the
        // position has to be at the quantifier, and m_nextGroup at the last group inside the atom.
        const char32_t c = peek();
        QString q;
        quint64 min = 0;
        std::optional<quint64> max;
        if (c == U'*' || c == U'+' || c == U'?') {
            ++m_p;
            q = QChar(char16_t(c));
            min = c == U'+' ? 1 : 0;
            if (c == U'?') max = 1;
        } else {
            size_t end = 0;
            // No quantifier: the atom goes back untouched. In a{x the brace is left to be read as
            // the next term.
            if (!braceQuantifierAt(m_p, min, max, end)) return atom;
            m_p = end;
            if (max && *max < min) fail("numbers out of order in {} quantifier");
            // PCRE2 counts to 65535 at most: larger counts are EcmaMatcher's.
            if (min > kPcreMaxRepeat || (max && *max > kPcreMaxRepeat)) m_needsMatcher = true;
            if (max && *max == min) q = QStringLiteral("{%1}").arg(min);
            else if (max) q = QStringLiteral("{%1,%2}").arg(min).arg(*max);
            else q = QStringLiteral("{%1,}").arg(min);
        }
        bool greedy = true;
        if (peek() == U'?') {
            ++m_p;
            q += QLatin1Char('?');
            greedy = false;
        }
        Piece out;
        out.node = makeNode(EcmaNode::Type::Repeat);
        out.node->min = qint64(min);
        // -1 means no upper bound.
        out.node->max = max ? qint64(*max) : -1;
        out.node->greedy = greedy;
        // firstInner is the number the next group would get before the atom was parsed, so it
        // exceeds m_nextGroup when the atom holds no group. At the start of a pattern (?:a)* has 1
        // against 0, hence no range, while (?:(a)(b))* has 1 against 2 and gets the range 1 to 2.
        out.node->firstGroup = firstInner > 0 && firstInner <= m_nextGroup ? firstInner : 0;
        out.node->lastGroup = out.node->firstGroup > 0 ? m_nextGroup : -1;
        out.nullable = atom.nullable || min == 0;
        // ECMAScript rejects an iteration beyond the minimum that matches the empty text
        // and backtracks into it; PCRE2 accepts it and ends the loop.
        if (atom.nullable && !(max && *max == min)) m_needsMatcher = true;
        out.node->children.push_back(std::move(atom.node));
        // Of the quantifiers only {1} is exempt, as it neither repeats nor skips the atom. An atom
        // that may be skipped, as with "?", is recorded too.
        if (firstInner > 0 && firstInner <= m_nextGroup && !(max && *max <= 1 && min >= 1)) {
            // ECMAScript clears the captures inside a repeated atom at each iteration; PCRE2
            // keeps the captures of earlier iterations. A hidden group records the last
            // iteration, so the adapter can correct the captures. A capturing atom is that
            // record itself.
            EcmaTranslation::Loop loop;
            // The number of loops so far makes the name unique: (a)*(?:(b))* records g1 for the
            // first loop and h2 for the second. Inner loops come before outer ones in the list,
            // since the atom is parsed before its quantifier.
            loop.hiddenName = capturing ? captureName(firstInner) : QStringLiteral("h%1").arg(m_loops.size() + 1);
            loop.min = int(min);
            loop.firstGroup = firstInner;
            loop.lastGroup = m_nextGroup;
            m_loops.append(loop);
            if (capturing) out.pcre = atom.pcre + q;
            else
                out.pcre = QStringLiteral("(?<") + loop.hiddenName + QLatin1Char('>') + atom.pcre + QLatin1Char(')') + q;
            return out;
        }
        out.pcre = atom.pcre + q;
        return out;
    }

    Piece assertion(EcmaNode::Type type, const QString &pcre) const {
        Piece out;
        out.node = makeNode(type);
        // The node consumes nothing, so the piece keeps its default of being nullable.
        out.pcre = pcre;
        return out;
    }

    // Adds no case folding of its own: callers pass a set already closed under case when the i
    // flag is on. The same set goes into the PCRE2 text and into the tree, so both engines test
    // the same characters.
    Piece setPiece(EcmaCharSet set) {
        if (!m_flags.unicode) set = set.clipped(EcmaCharSet::maxCodeUnit);
        // Sets such as "." or [^a] include the surrogates without naming them, so the finished set
        // is tested rather than the pattern text.
        if (set.intersects(0xD800, 0xDFFF)) m_seesSurrogates = true;
        Piece out;
        out.nullable = false;
        const QString text = set.toPcre(m_flags.unicode);
        // The extra group lets a quantifier that is appended afterwards repeat a group instead of
        // a bare assertion.
        out.pcre = text == QLatin1String("(?!)") ? QStringLiteral("(?:(?!))") : text;
        out.node = makeNode(EcmaNode::Type::Set);
        out.node->set = std::move(set);
        return out;
    }

    Piece term() {
        const char32_t c = peek();
        switch (c) {
        case U'^':
            ++m_p;
            noQuantifier();
            // The double negation means "no character before, or a line terminator before", so it
            // also holds at the very start. A plain lookbehind for a terminator would fail there.
            return assertion(EcmaNode::Type::LineStart, m_flags.multiline
                                                            ? QStringLiteral("(?<![^\\x{a}\\x{d}\\x{2028}\\x{2029}])")
                                                            : QStringLiteral("\\A"));
        case U'$':
            ++m_p;
            noQuantifier();
            // PCRE2's own "$" would by default also match before a final newline, which ECMAScript
            // does not allow; \z holds at the very end only.
            return assertion(EcmaNode::Type::LineEnd, m_flags.multiline
                                                          ? QStringLiteral("(?![^\\x{a}\\x{d}\\x{2028}\\x{2029}])")
                                                          : QStringLiteral("\\z"));
        case U'\\':
            // Boundaries are taken here and not in atomEscape() because they can't be quantified.
            // Inside a class \b is a backspace, which classAtom() handles.
            if (peek(1) == U'b' || peek(1) == U'B') {
                const bool negated = peek(1) == U'B';
                m_p += 2;
                noQuantifier();
                return wordBoundary(negated);
            }
            ++m_p;
            return quantified(atomEscape());
        case U'(': return group();
        case U'*':
        case U'+':
        case U'?': fail("Nothing to repeat");
        case U'{': {
            // {2} with nothing before it is an error in both modes, whereas {a is a literal brace
            // without the unicode flag.
            if (quantifierFollows()) fail("Nothing to repeat");
            if (m_flags.unicode) fail("Lone quantifier brackets");
            ++m_p;
            return quantified(literal(c));
        }
        case U'}':
        case U']':
            if (m_flags.unicode) fail("Lone quantifier brackets");
            ++m_p;
            return quantified(literal(c));
        case U'[': return quantified(characterClass());
        case U'.': {
            ++m_p;
            EcmaCharSet s;
            s.add(0, EcmaCharSet::maxCodePoint);
            // The complement runs up to the last code point; setPiece() cuts it to code units when
            // the unicode flag is off.
            if (!m_flags.dotAll) s = EcmaCharSet::lineTerminators().complement();
            return quantified(setPiece(s));
        }
        default: ++m_p; return quantified(literal(c));
        }
    }

    // Back-references go by name because hidden loop groups shift PCRE2's numbering. In
    // (?:(a))*(b)\2 the hidden h1 is PCRE2's group 1 and g1 its group 2, so the group ECMAScript
    // calls 2 is PCRE2's third.
    static QString captureName(int n) { return QStringLiteral("g%1").arg(n); }

    Piece wrap(EcmaNode::Type type, Piece body, const QString &open, int index = 0, bool negated = false) const {
        Piece out;
        out.pcre = open + body.pcre + QLatin1Char(')');
        // A capturing group is as nullable as its body, but a look-around consumes nothing
        // whatever its body matches.
        out.nullable = type == EcmaNode::Type::Group ? body.nullable : true;
        out.node = makeNode(type);
        out.node->index = index;
        out.node->negated = negated;
        out.node->children.push_back(std::move(body.node));
        return out;
    }

    // Nesting deeper than this is refused (as PCRE2 does by default): the parser, the tree
    // and the matcher all recurse once per level.
    static constexpr int kMaxGroupDepth = 250;

    Piece group() {
        // The 250th nested level still passes, with the counter at 249; the 251st is refused
        // before anything recurses further.
        if (m_groupDepth >= kMaxGroupDepth) fail("Groups nested too deeply");
        ++m_groupDepth;
        Piece piece = groupBody();
        --m_groupDepth;
        return piece;
    }

    // firstInner is taken before a capturing group claims its own number, so the range passed to
    // quantified() begins with the group itself when it captures, and with its first inner group
    // otherwise.
    Piece groupBody() {
        // at "("
        const int firstInner = m_nextGroup + 1;
        if (peek(1) != U'?') {
            m_p += 1;
            // Numbered before the body is parsed, because groups count by their opening
            // parenthesis: in ((a)b) the outer one is 1.
            const int index = ++m_nextGroup;
            if (m_lookbehindDepth > 0) m_needsMatcher = true;
            Piece body = disjunction();
            closeGroup();
            return quantified(wrap(EcmaNode::Type::Group, std::move(body),
                                   QStringLiteral("(?<") + captureName(index) + QLatin1Char('>'), index),
                              firstInner, true);
        }
        const char32_t k = peek(2);
        if (k == U'=' || k == U'!') {
            m_p += 3;
            Piece body = disjunction();
            closeGroup();
            Piece look = wrap(EcmaNode::Type::Lookahead, std::move(body), QStringLiteral("(?") + QChar(char16_t(k)), 0,
                              k == U'!');
            // Only without the unicode flag does ECMAScript let a lookahead be repeated; the group
            // put around it below gives the quantifier something to apply to.
            if (m_flags.unicode) {
                noQuantifier();
                return look;
            }
            look.pcre = QStringLiteral("(?:") + look.pcre + QLatin1Char(')');
            return quantified(std::move(look));
        }
        // Has to be tested before the named group, which starts with the same "(?<".
        if (k == U'<' && (peek(3) == U'=' || peek(3) == U'!')) {
            const char32_t kind = peek(3);
            m_p += 4;
            // Stays raised for everything in the body, however deeply nested, so captures and
            // back-references anywhere inside it are noticed.
            ++m_lookbehindDepth;
            Piece body = disjunction();
            --m_lookbehindDepth;
            closeGroup();
            noQuantifier();
            return wrap(EcmaNode::Type::Lookbehind, std::move(body), QStringLiteral("(?<") + QChar(char16_t(kind)), 0,
                        kind == U'!');
        }
        if (k == U':') {
            m_p += 3;
            Piece body = disjunction();
            closeGroup();
            // Only the text needs the parentheses; in the tree the body's node already forms a
            // unit, so no Group node is added.
            body.pcre = QStringLiteral("(?:") + body.pcre + QLatin1Char(')');
            return quantified(std::move(body), firstInner);
        }
        if (k == U'<') {
            size_t pos = m_p + 3;
            QString name;
            if (!readGroupName(pos, name)) fail("Invalid capture group name");
            m_p = pos;
            const int index = ++m_nextGroup;
            // prescan() kept the first number of each name: in (?<a>x)(?<a>y) the name stands for
            // 1, and the second group, being 2, fails here.
            if (m_names.value(name) != index) fail("Duplicate capture group name");
            if (m_lookbehindDepth > 0) m_needsMatcher = true;
            Piece body = disjunction();
            closeGroup();
            return quantified(wrap(EcmaNode::Type::Group, std::move(body),
                                   QStringLiteral("(?<") + captureName(index) + QLatin1Char('>'), index),
                              firstInner, true);
        }
        fail("Invalid group");
    }

    void closeGroup() {
        // disjunction() consumes each "|" itself, so the only other possibility at this point is
        // the end of the pattern.
        if (peek() != U')') fail("Unterminated group");
        ++m_p;
    }

    Piece wordBoundary(bool negated) const {
        const EcmaNode::Type type = negated ? EcmaNode::Type::NotWordBoundary : EcmaNode::Type::WordBoundary;
        const bool wide = m_flags.unicode && m_flags.ignoreCase;
        Piece out;
        out.node = makeNode(type);
        out.node->set = EcmaCharSet::wordChars(wide);
        if (!wide) {
            out.pcre = negated ? QStringLiteral("\\B") : QStringLiteral("\\b");
            return out;
        }
        // With u and i the word characters include U+017F and U+212A.
        const QString w = EcmaCharSet::wordChars(true).toPcre(true);
        // A boundary has a word character on exactly one side; its negation has one on both sides
        // or on neither. Negative look-arounds are used for the missing side because they also
        // hold at the ends of the subject, where no character exists.
        out.pcre = negated ? QStringLiteral("(?:(?<=%1)(?=%1)|(?<!%1)(?!%1))").arg(w)
                           : QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(w);
        return out;
    }

    Piece literal(char32_t c) {
        EcmaCharSet s;
        if (m_flags.ignoreCase) {
            // Folding is written out as a set here, so the PCRE2 text of a literal needs no
            // case-insensitive option.
            for (char32_t e : ecmaCaseEquivalents(c, m_flags.unicode)) s.add(e);
        } else {
            s.add(c);
        }
        return setPiece(s);
    }

    Piece backReference(int n) {
        const QString name = captureName(n);
        const QString ref = m_flags.ignoreCase ? QStringLiteral("(?i:\\k<%1>)").arg(name)
                                               : QStringLiteral("\\k<%1>").arg(name);
        // Only noted here; run() compares it with the loops once all of them are known.
        m_backReferences.append(n);
        // A case-insensitive comparison is PCRE2's own folding, not node's.
        if (m_flags.ignoreCase || m_lookbehindDepth > 0) m_needsMatcher = true;
        // Stays nullable even if the group itself can't be empty, since the group may not have
        // taken part.
        Piece out;
        // A group that took no part matches the empty text.
        out.pcre = QStringLiteral("(?:(?(<%1>)%2))").arg(name, ref);
        out.node = makeNode(EcmaNode::Type::BackReference);
        out.node->index = n;
        return out;
    }

    Piece setAtom(const ClassItem &item) {
        EcmaCharSet s = item.set;
        // Runs after the complement of \W or \P{...} was taken: \P{Lu} with i and u holds "a", and
        // the closure then adds "A". A negated class uses the opposite order.
        if (m_flags.ignoreCase) s = s.caseClosure(m_flags.unicode);
        return setPiece(s);
    }

    // \d \D \s \S \w \W at the current letter; consumes it.
    std::optional<ClassItem> classEscape() {
        const char32_t e = peek();
        ClassItem item;
        switch (e) {
        case U'd': item.set = EcmaCharSet::digits(); break;
        case U'D': item.set = EcmaCharSet::digits().complement(); break;
        case U's': item.set = EcmaCharSet::whiteSpace(); break;
        case U'S': item.set = EcmaCharSet::whiteSpace().complement(); break;
        case U'w': item.set = EcmaCharSet::wordChars(m_flags.unicode && m_flags.ignoreCase); break;
        case U'W': item.set = EcmaCharSet::wordChars(m_flags.unicode && m_flags.ignoreCase).complement(); break;
        case U'p':
        case U'P':
            // Without the unicode flag \p is no property escape; nothing has been consumed, so
            // characterEscape() reads it as a plain "p".
            if (!m_flags.unicode) return std::nullopt;
            return propertyEscape();
        default: return std::nullopt;
        }
        ++m_p;
        return item;
    }

    ClassItem propertyEscape() {
        const bool negated = peek() == U'P';
        ++m_p;
        if (peek() != U'{') fail("Invalid property name");
        ++m_p;
        QString body;
        while (peek() != U'}') {
            const char32_t c = peek();
            // The test for the end is what stops this loop on an unclosed \p{Lu.
            if (c == kEnd || !(isAsciiLetter(c) || isDigit(c) || c == U'_' || c == U'=')) fail("Invalid property name");
            body += QChar(char16_t(c));
            ++m_p;
        }
        ++m_p;
        std::optional<EcmaCharSet> set = ecmaPropertySet(body);
        if (!set) fail("Invalid property name");
        ClassItem item;
        item.set = negated ? set->complement() : *set;
        return item;
    }

    // Legacy octal escape without the unicode flag, at the first digit (0-7).
    char32_t legacyOctal() {
        const char32_t d0 = peek();
        ++m_p;
        char32_t v = d0 - U'0';
        if (isOctal(peek())) {
            v = v * 8 + (peek() - U'0');
            ++m_p;
            // A third digit is taken only after a first digit of 0 to 3, which keeps the value at
            // 255 or below: \377 is 255, but \400 is \40, that is 32, followed by a literal "0".
            if (d0 <= U'3' && isOctal(peek())) {
                v = v * 8 + (peek() - U'0');
                ++m_p;
            }
        }
        return v;
    }

    // Character escapes shared by atoms and classes, at the letter after the backslash.
    // Returns the code point, or nothing when the backslash stands for itself (Annex B "\c").
    std::optional<char32_t> characterEscape(bool inClass) {
        // Both callers have already refused a backslash at the end of the pattern, so there is a
        // character here.
        const char32_t e = peek();
        switch (e) {
        case U'f': ++m_p; return 0x0C;
        case U'n': ++m_p; return 0x0A;
        case U'r': ++m_p; return 0x0D;
        case U't': ++m_p; return 0x09;
        case U'v': ++m_p; return 0x0B;
        case U'c': {
            const char32_t n = peek(1);
            // The low five bits give the control character, the same for either case: "J" is 74
            // and "j" is 106, and both leave 10, a line feed. Digits and "_" are accepted only in
            // a class without the unicode flag.
            if (isAsciiLetter(n) || (inClass && !m_flags.unicode && (isDigit(n) || n == U'_'))) {
                m_p += 2;
                return n % 32;
            }
            if (m_flags.unicode) fail("Invalid unicode escape");
            return std::nullopt; // a backslash; the "c" is read as itself next
        }
        case U'x': {
            const int h1 = hexValue(peek(1));
            const int h2 = hexValue(peek(2));
            if (h1 >= 0 && h2 >= 0) {
                m_p += 3;
                return char32_t(h1 * 16 + h2);
            }
            if (m_flags.unicode) fail("Invalid escape");
            ++m_p;
            return U'x';
        }
        case U'u': {
            size_t pos = m_p + 1;
            if (std::optional<char32_t> v = readUnicodeEscapeBody(pos, m_flags.unicode)) {
                m_p = pos;
                return *v;
            }
            if (m_flags.unicode) fail("Invalid Unicode escape");
            ++m_p;
            return U'u';
        }
        case U'0':
            if (!isDigit(peek(1))) {
                ++m_p;
                return 0;
            }
            if (m_flags.unicode) fail(inClass ? "Invalid class escape" : "Invalid decimal escape");
            // Starts at the zero itself: \012 is 10, while \08 is a NUL followed by a literal "8".
            return legacyOctal();
        default: break;
        }
        if (isDigit(e)) { // 1-9 that is no back-reference
            if (m_flags.unicode) fail(inClass ? "Invalid class escape" : "Invalid escape");
            // These two are not octal digits, so they stand for themselves.
            if (e == U'8' || e == U'9') {
                ++m_p;
                return e;
            }
            return legacyOctal();
        }
        if (m_flags.unicode) {
            // With the unicode flag only characters that have a meaning in the syntax may be
            // escaped this way, plus "-" inside a class, so \a is an error.
            if (isSyntaxCharacter(e) || (inClass && e == U'-')) {
                ++m_p;
                return e;
            }
            fail("Invalid escape");
        }
        // Reached only from inside a class, as in [\k], because atomEscape() takes \k itself
        // whenever names exist.
        if (e == U'k' && m_hasNamed) fail("Invalid named reference");
        ++m_p;
        return e;
    }

    Piece atomEscape() {
        // after the backslash
        const char32_t e = peek();
        if (e == kEnd) fail("\\ at end of pattern");
        if (e >= U'1' && e <= U'9') {
            const size_t save = m_p;
            quint64 n = 0;
            while (isDigit(peek())) {
                n = std::min<quint64>(n * 10 + quint64(peek() - U'0'), kSaturated);
                ++m_p;
            }
            // The total comes from prescan(), so \1(a) is a reference although its group follows.
            // With fewer groups than the number the position goes back and the digits are read
            // anew: \10 in a pattern with one group becomes octal 8.
            if (n <= quint64(m_groupCount)) return backReference(int(n));
            m_p = save;
        }
        // In a pattern without names and without the unicode flag \k is just the letter "k".
        if (e == U'k' && (m_flags.unicode || m_hasNamed)) {
            ++m_p;
            if (peek() != U'<') fail("Invalid named reference");
            size_t pos = m_p + 1;
            QString name;
            if (!readGroupName(pos, name)) fail("Invalid capture group name");
            if (!m_names.contains(name)) fail("Invalid named capture referenced");
            m_p = pos;
            return backReference(m_names.value(name));
        }
        if (std::optional<ClassItem> item = classEscape()) return setAtom(*item);
        if (std::optional<char32_t> c = characterEscape(false)) return literal(*c);
        // Here the position is still at the "c" of an incomplete \c, so the backslash becomes a
        // literal and the "c" is the next term.
        return literal(U'\\');
    }

    ClassItem classAtom() {
        // The caller makes sure that a character is left, both for a single item and for the upper
        // end of a range.
        const char32_t c = peek();
        ++m_p;
        ClassItem item;
        item.isSingle = true;
        if (c != U'\\') {
            item.single = c;
            return item;
        }
        const char32_t e = peek();
        if (e == kEnd) fail("\\ at end of pattern");
        if (e == U'b') {
            ++m_p;
            item.single = 0x08;
            return item;
        }
        if (e == U'-' && !m_flags.unicode) {
            ++m_p;
            item.single = U'-';
            return item;
        }
        if (std::optional<ClassItem> set = classEscape()) return *set;
        if (std::optional<char32_t> v = characterEscape(true)) {
            item.single = *v;
            return item;
        }
        item.single = U'\\';
        return item;
    }

    Piece characterClass() {
        ++m_p; // "["
        const bool negated = peek() == U'^';
        if (negated) ++m_p;
        EcmaCharSet set;
        auto addItem = [&](const ClassItem &item) {
            if (item.isSingle) set.add(item.single);
            else set.add(item.set);
        };
        while (true) {
            if (atEnd()) fail("Unterminated character class");
            // Tested before any item is read, so [] is an empty set that matches nothing and [^]
            // is its complement, which matches any character.
            if (peek() == U']') {
                ++m_p;
                break;
            }
            const ClassItem a = classAtom();
            // A "-" just before the closing bracket forms no range: in [a-] the "a" is added alone
            // and the next round reads "-" as an ordinary item.
            if (peek() == U'-' && peek(1) != U']' && peek(1) != kEnd) {
                ++m_p;
                const ClassItem b = classAtom();
                // A set can't bound a range. Without the unicode flag [\d-x] therefore means the
                // digits, "-" and "x".
                if (!a.isSingle || !b.isSingle) {
                    if (m_flags.unicode) fail("Invalid character class");
                    addItem(a);
                    set.add(U'-');
                    addItem(b);
                } else {
                    if (a.single > b.single) fail("Range out of order in character class");
                    set.add(a.single, b.single);
                }
            } else {
                addItem(a);
            }
        }
        if (!m_flags.unicode) set = set.clipped(EcmaCharSet::maxCodeUnit);
        // Folding must precede negation. With the i flag [^a] grows to "a" and "A" before the
        // complement drops both; the other way round the complement would hold "A", and the
        // closure would bring "a" back.
        if (m_flags.ignoreCase) set = set.caseClosure(m_flags.unicode);
        if (negated) set = set.complement();
        return setPiece(set);
    }
};

} // namespace

EcmaFlags EcmaFlags::parse(const QString &flags, const QString &patternForMessage) {
    EcmaFlags f;
    auto bad = [&]() {
        throw EcmaRegexError(EcmaRegexError::Kind::Syntax,
                             QStringLiteral("Invalid flags supplied to RegExp constructor '%1'").arg(flags));
    };
    for (QChar ch : flags) {
        bool *slot = nullptr;
        switch (ch.unicode()) {
        case u'd': slot = &f.hasIndices; break;
        case u'g': slot = &f.global; break;
        case u'i': slot = &f.ignoreCase; break;
        case u'm': slot = &f.multiline; break;
        case u's': slot = &f.dotAll; break;
        case u'u': slot = &f.unicode; break;
        case u'y': slot = &f.sticky; break;
        case u'v':
            // Has its own kind, because the flag is valid ECMAScript, unlike an unknown letter.
            throw EcmaRegexError(EcmaRegexError::Kind::Unsupported,
                                 QStringLiteral("Unsupported regular expression: /%1/%2: the v flag is not supported")
                                     .arg(patternForMessage, flags));
        default: bad();
        }
        // A flag already set means the letter occurs twice, as in "gg", which ECMAScript refuses.
        // The pointer can't be null here, since bad() throws for an unknown letter.
        if (*slot) bad();
        *slot = true;
    }
    return f;
}

QString EcmaFlags::toString() const {
    // The order is fixed whatever the input was: flags given as "yg" come back as "gy".
    QString s;
    if (hasIndices) s += QLatin1Char('d');
    if (global) s += QLatin1Char('g');
    if (ignoreCase) s += QLatin1Char('i');
    if (multiline) s += QLatin1Char('m');
    if (dotAll) s += QLatin1Char('s');
    if (unicode) s += QLatin1Char('u');
    if (sticky) s += QLatin1Char('y');
    return s;
}

EcmaTranslation translateEcmaPattern(const QString &pattern, const EcmaFlags &flags) {
    // A new Parser for each call keeps the position, the counters and the notes of one pattern
    // away from the next.
    return Parser(pattern, flags).run();
}
