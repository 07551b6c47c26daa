/*
 * Holds sets of code points as sorted ranges that neither overlap nor touch, and writes them as
 * PCRE syntax. add() keeps that order, and the searches, complement() and isAll() depend on it. On
 * the way to a pattern, toPcre() first has forMatching() move surrogates to a substitute range,
 * then picks the shorter of a positive and a negated class. Case handling rests on two static
 * tables, one per mode, which caseClosure() and the free functions at the end share.
 */
#include "utils/regex/EcmaCharSet.h"

#include "utils/regex/EcmaUnicodeData.h"

#include <QChar>
#include <algorithm>
#include <unordered_map>

namespace {

constexpr char32_t surrogateFirst = 0xD800;
constexpr char32_t surrogateLast = 0xDFFF;

// The case-equivalence classes with more than one member, per mode.
struct CaseTable {
    std::unordered_map<char32_t, char32_t> canonical;            // only non-trivial entries
    std::unordered_map<char32_t, std::vector<char32_t>> classes; // canonical -> members

    // Groups the mapping's sources by target, then adds the target itself: from a → A comes the
    // class {A, a}, with A as canonical form of both. A character in no mapping gets no entry.
    explicit CaseTable(bool unicode) {
        // Without the unicode flag matching works on 16-bit units, so pairs reaching beyond 0xFFFF
        // are left out.
        const char32_t last = unicode ? EcmaCharSet::maxCodePoint : 0xFFFF;
        std::unordered_map<char32_t, std::vector<char32_t>> all;
        for (const EcmaUnicodeData::Mapping &m : unicode ? EcmaUnicodeData::folding() : EcmaUnicodeData::plainUpper()) {
            if (m.from <= last && m.to <= last) all[m.to].push_back(m.from);
        }
        for (auto &[k, members] : all) {
            members.push_back(k);
            std::sort(members.begin(), members.end());
            // The target may already be present if the data maps it to itself.
            members.erase(std::unique(members.begin(), members.end()), members.end());
            // Has to run before the next line moves `members` away.
            for (char32_t m : members) canonical[m] = k;
            classes.emplace(k, std::move(members));
        }
    }
};

// The first call builds both tables, whichever mode it asks for; later calls only pick one.
const CaseTable &caseTable(bool unicode) {
    static const CaseTable plain(false);
    static const CaseTable full(true);
    return unicode ? full : plain;
}

QString hex(char32_t c) { return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16); }

} // namespace

// Rebuilds the list in one pass: ranges wholly before the new one are copied, those that overlap
// or touch it are absorbed into `n`, and `n` is written before the first range wholly after it.
// Adding 4-5 to {1-3, 7-9} gives {1-5, 7-9}. A reversed range is ignored.
void EcmaCharSet::add(char32_t first, char32_t last) {
    if (first > last) return;
    std::vector<Range> out;
    out.reserve(m_ranges.size() + 1);
    Range n{first, last};
    bool placed = false;
    for (const Range &r : m_ranges) {
        // The + 1 makes neighbours merge, so a set has exactly one representation.
        if (r.last + 1 < n.first) {
            out.push_back(r);
        } else if (n.last + 1 < r.first) {
            if (!placed) {
                out.push_back(n);
                placed = true;
            }
            out.push_back(r);
        } else {
            n.first = std::min(n.first, r.first);
            n.last = std::max(n.last, r.last);
        }
    }
    // Reached with `n` unwritten when no range lies after it, as in an empty set.
    if (!placed) out.push_back(n);
    m_ranges = std::move(out);
}

void EcmaCharSet::add(const EcmaCharSet &other) {
    for (const Range &r : other.m_ranges) add(r.first, r.last);
}

bool EcmaCharSet::contains(char32_t c) const {
    // Finds the first range starting after `c`; the one before it is the only range that could
    // hold `c`.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), c,
                               [](char32_t v, const Range &r) { return v < r.first; });
    if (it == m_ranges.begin()) return false;
    --it;
    return c <= it->last;
}

// Searching by range end works because disjoint ranges sorted by start are sorted by end as well.
bool EcmaCharSet::intersects(char32_t first, char32_t last) const {
    // the first range that ends at or after `first`
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                               [](const Range &r, char32_t v) { return r.last < v; });
    return it != m_ranges.end() && it->first <= last;
}

bool EcmaCharSet::isAll() const {
    return m_ranges.size() == 1 && m_ranges[0].first == 0 && m_ranges[0].last == maxCodePoint;
}

// Collects the gaps between ranges, already in order, so they are pushed without add(). The digits
// give {0-0x2F, 0x3A-maxCodePoint}; a set that reaches maxCodePoint leaves `next` past it and gets
// no final gap.
EcmaCharSet EcmaCharSet::complement() const {
    EcmaCharSet out;
    char32_t next = 0;
    for (const Range &r : m_ranges) {
        if (r.first > next) out.m_ranges.push_back({next, r.first - 1});
        next = r.last + 1;
    }
    if (next <= maxCodePoint) out.m_ranges.push_back({next, maxCodePoint});
    return out;
}

EcmaCharSet EcmaCharSet::minus(const EcmaCharSet &other) const {
    // A minus B is the complement of (the complement of A) plus B.
    EcmaCharSet c = complement();
    c.add(other);
    return c.complement();
}

EcmaCharSet EcmaCharSet::clipped(char32_t last) const {
    EcmaCharSet out;
    for (const Range &r : m_ranges) {
        if (r.first > last) break;
        out.m_ranges.push_back({r.first, std::min(r.last, last)});
    }
    return out;
}

// Shifts surrogates to the range at surrogateStandInBase, keeping their offsets: 0xD800 goes to
// the base, 0xDFFF to the base + 0x7FF. A range that crosses them is split, so 0xD000-0xE000
// yields 0xD000-0xD7FF, the shifted block and 0xE000.
EcmaCharSet EcmaCharSet::forMatching(bool unicode) const {
    EcmaCharSet out;
    EcmaCharSet standIns;
    for (const Range &r : m_ranges) {
        char32_t first = r.first;
        char32_t last = r.last;
        if (last >= surrogateFirst && first <= surrogateLast) {
            const char32_t sf = std::max(first, surrogateFirst);
            const char32_t sl = std::min(last, surrogateLast);
            standIns.add(surrogateStandInBase + (sf - surrogateFirst), surrogateStandInBase + (sl - surrogateFirst));
            if (first < surrogateFirst) out.add(first, surrogateFirst - 1);
            if (last > surrogateLast) out.add(surrogateLast + 1, last);
        } else {
            out.add(first, last);
        }
    }
    // Drops real characters that lie in the substitute range, so they are not confused with
    // surrogates. The shifted ones are added only afterwards, or this step would erase them too.
    if (unicode) {
        EcmaCharSet real;
        real.add(surrogateStandInBase, surrogateStandInLast);
        out = out.minus(real);
    }
    out.add(standIns);
    return out;
}

EcmaCharSet EcmaCharSet::caseClosure(bool unicode) const {
    EcmaCharSet out = *this;
    if (isEmpty() || isAll()) return out;
    for (const auto &[k, members] : caseTable(unicode).classes) {
        // One member brings in its whole class: in unicode mode k adds K and the Kelvin sign. The
        // test looks at the original set, not at `out`, so the table's iteration order does not
        // matter.
        if (std::any_of(members.begin(), members.end(), [this](char32_t m) { return contains(m); })) {
            for (char32_t m : members) out.add(m);
        }
    }
    return out;
}

namespace {

QString classBody(const std::vector<EcmaCharSet::Range> &ranges) {
    QString out;
    for (const EcmaCharSet::Range &r : ranges) {
        out += pcreLiteral(r.first);
        if (r.last != r.first) {
            // Two neighbours are written without a hyphen: a to b becomes "ab", a to c "a-c".
            if (r.last != r.first + 1) out += QLatin1Char('-');
            out += pcreLiteral(r.last);
        }
    }
    return out;
}

} // namespace

// Returns the ranges without brackets, for use inside a class. Surrogates are dropped because PCRE
// in UTF mode rejects them as code points.
QString EcmaCharSet::toPcreRanges() const {
    EcmaCharSet surrogates;
    surrogates.add(surrogateFirst, surrogateLast);
    return classBody(minus(surrogates).m_ranges);
}

QString EcmaCharSet::toPcre(bool unicode) const {
    const EcmaCharSet clean = forMatching(unicode);
    // An empty class cannot be written, as PCRE takes the "]" in "[]" for a member; an empty
    // negative lookahead fails everywhere instead.
    if (clean.isEmpty()) return QStringLiteral("(?!)");
    if (clean.m_ranges.size() == 1 && clean.m_ranges[0].first == clean.m_ranges[0].last)
        return pcreLiteral(clean.m_ranges[0].first);
    // A mostly full set (".", \S, [^a]) is shorter, and faster, as a negated class.
    std::vector<Range> rest;
    // forMatching() moved the surrogates out of `clean`, so they turn up in its complement and are
    // cut out of the negated class here.
    for (const Range &r : clean.complement().m_ranges) {
        if (r.last < surrogateFirst || r.first > surrogateLast) {
            rest.push_back(r);
            continue;
        }
        if (r.first < surrogateFirst) rest.push_back({r.first, surrogateFirst - 1});
        if (r.last > surrogateLast) rest.push_back({surrogateLast + 1, r.last});
    }
    // Nothing but surrogates is excluded, so a dot will do; the inline flag makes it match line
    // ends without affecting the rest of the pattern.
    if (rest.empty()) return QStringLiteral("(?s:.)");
    const QString positive = classBody(clean.m_ranges);
    const QString negative = classBody(rest);
    if (negative.size() < positive.size()) return QStringLiteral("[^") + negative + QLatin1Char(']');
    return QLatin1Char('[') + positive + QLatin1Char(']');
}

EcmaCharSet EcmaCharSet::digits() {
    EcmaCharSet s;
    s.add(U'0', U'9');
    return s;
}

EcmaCharSet EcmaCharSet::wordChars(bool unicodeIgnoreCase) {
    EcmaCharSet s;
    s.add(U'0', U'9');
    s.add(U'A', U'Z');
    s.add(U'_');
    s.add(U'a', U'z');
    if (unicodeIgnoreCase) {
        s.add(0x017F); // LATIN SMALL LETTER LONG S folds to s
        s.add(0x212A); // KELVIN SIGN folds to k
    }
    return s;
}

EcmaCharSet EcmaCharSet::lineTerminators() {
    EcmaCharSet s;
    s.add(U'\n');
    s.add(U'\r');
    s.add(0x2028, 0x2029);
    return s;
}

// Includes the line terminators, as \s does in ECMAScript, and 0xFEFF, the byte order mark.
EcmaCharSet EcmaCharSet::whiteSpace() {
    EcmaCharSet s;
    s.add(0x09, 0x0D); // tab, line feed, vertical tab, form feed, carriage return
    s.add(0x20);
    s.add(0xA0);
    s.add(0x1680);
    s.add(0x2000, 0x200A);
    s.add(0x2028, 0x2029);
    s.add(0x202F);
    s.add(0x205F);
    s.add(0x3000);
    s.add(0xFEFF);
    return s;
}

char32_t ecmaCanonicalize(char32_t c, bool unicode) {
    const auto &table = caseTable(unicode).canonical;
    auto it = table.find(c);
    return it == table.end() ? c : it->second;
}

// The result includes `c` itself. at() finds its key because the constructor fills both maps from
// the same classes.
std::vector<char32_t> ecmaCaseEquivalents(char32_t c, bool unicode) {
    const CaseTable &table = caseTable(unicode);
    auto it = table.canonical.find(c);
    if (it == table.canonical.end()) return {c};
    return table.classes.at(it->second);
}

// Escapes everything but ASCII letters and digits by number, so "-", "]" or "^" has no special
// meaning inside or outside a class: "-" becomes \x{2d}.
QString pcreLiteral(char32_t c) {
    if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))
        return QString(QChar(char16_t(c)));
    return hex(c);
}
