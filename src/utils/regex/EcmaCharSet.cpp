#include "utils/regex/EcmaCharSet.h"

#include <QChar>
#include <algorithm>
#include <unordered_map>

namespace {

constexpr char32_t surrogateFirst = 0xD800;
constexpr char32_t surrogateLast = 0xDFFF;

// Code points whose full upper-case mapping has more than one character: String's
// toUpperCase gives several characters, so ECMAScript keeps them as they are.
bool hasMultiCharUpper(char32_t c) {
    static constexpr char32_t singles[] = {0x00DF, 0x0149, 0x01F0, 0x0390, 0x03B0, 0x0587, 0x1F50, 0x1F52, 0x1F54,
                                           0x1F56, 0x1FB6, 0x1FB7, 0x1FBC, 0x1FC6, 0x1FC7, 0x1FCC, 0x1FD2, 0x1FD3,
                                           0x1FD6, 0x1FD7, 0x1FE6, 0x1FE7, 0x1FF6, 0x1FF7, 0x1FFC};
    static constexpr EcmaCharSet::Range ranges[] = {{0x1E96, 0x1E9A}, {0x1F80, 0x1FAF}, {0x1FB2, 0x1FB4},
                                                    {0x1FC2, 0x1FC4}, {0x1FE2, 0x1FE4}, {0x1FF2, 0x1FF4},
                                                    {0xFB00, 0xFB06}, {0xFB13, 0xFB17}};
    if (std::find(std::begin(singles), std::end(singles), c) != std::end(singles)) return true;
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const EcmaCharSet::Range &r) { return c >= r.first && c <= r.last; });
}

char32_t computeCanonical(char32_t c, bool unicode) {
    if (unicode) return QChar::toCaseFolded(c);
    if (c > 0xFFFF || (c >= surrogateFirst && c <= surrogateLast) || hasMultiCharUpper(c)) return c;
    const char32_t upper = QChar::toUpper(c);
    if (upper > 0xFFFF || (c >= 128 && upper < 128)) return c;
    return upper;
}

// The case-equivalence classes with more than one member, per mode.
struct CaseTable {
    std::unordered_map<char32_t, char32_t> canonical;            // only non-trivial entries
    std::unordered_map<char32_t, std::vector<char32_t>> classes; // canonical -> members

    explicit CaseTable(bool unicode) {
        const char32_t last = unicode ? EcmaCharSet::maxCodePoint : 0xFFFF;
        std::unordered_map<char32_t, std::vector<char32_t>> all;
        for (char32_t c = 0; c <= last; ++c) {
            const char32_t k = computeCanonical(c, unicode);
            if (k != c) {
                all[k].push_back(c);
            }
        }
        for (auto &[k, members] : all) {
            members.push_back(k);
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
            for (char32_t m : members) canonical[m] = k;
            classes.emplace(k, std::move(members));
        }
    }
};

const CaseTable &caseTable(bool unicode) {
    static const CaseTable plain(false);
    static const CaseTable full(true);
    return unicode ? full : plain;
}

QString hex(char32_t c) { return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16); }

} // namespace

void EcmaCharSet::add(char32_t first, char32_t last) {
    if (first > last) return;
    std::vector<Range> out;
    out.reserve(m_ranges.size() + 1);
    Range n{first, last};
    bool placed = false;
    for (const Range &r : m_ranges) {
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
    if (!placed) out.push_back(n);
    m_ranges = std::move(out);
}

void EcmaCharSet::add(const EcmaCharSet &other) {
    for (const Range &r : other.m_ranges) add(r.first, r.last);
}

bool EcmaCharSet::contains(char32_t c) const {
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), c,
                               [](char32_t v, const Range &r) { return v < r.first; });
    if (it == m_ranges.begin()) return false;
    --it;
    return c <= it->last;
}

bool EcmaCharSet::isAll() const {
    return m_ranges.size() == 1 && m_ranges[0].first == 0 && m_ranges[0].last == maxCodePoint;
}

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

EcmaCharSet EcmaCharSet::forMatching() const {
    EcmaCharSet out;
    for (const Range &r : m_ranges) {
        if (r.last < surrogateFirst || r.first > surrogateLast) {
            out.m_ranges.push_back(r);
            continue;
        }
        if (r.first < surrogateFirst) out.m_ranges.push_back({r.first, surrogateFirst - 1});
        if (r.last > surrogateLast) out.m_ranges.push_back({surrogateLast + 1, r.last});
    }
    // Lone surrogates are matched as U+FFFF: the stand-in belongs to a set exactly when
    // every surrogate does (".", negated classes, \S, [\uD800-\uDFFF] with u).
    bool allSurrogates = false;
    for (const Range &r : m_ranges)
        allSurrogates = allSurrogates || (r.first <= surrogateFirst && r.last >= surrogateLast);
    EcmaCharSet result;
    for (const Range &r : out.m_ranges) {
        if (r.first <= surrogateStandIn && r.last >= surrogateStandIn) {
            if (r.first < surrogateStandIn) result.add(r.first, surrogateStandIn - 1);
            if (r.last > surrogateStandIn) result.add(surrogateStandIn + 1, r.last);
        } else {
            result.add(r.first, r.last);
        }
    }
    if (allSurrogates) result.add(surrogateStandIn);
    return result;
}

EcmaCharSet EcmaCharSet::caseClosure(bool unicode) const {
    EcmaCharSet out = *this;
    if (isEmpty() || isAll()) return out;
    for (const auto &[k, members] : caseTable(unicode).classes) {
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
            if (r.last != r.first + 1) out += QLatin1Char('-');
            out += pcreLiteral(r.last);
        }
    }
    return out;
}

} // namespace

QString EcmaCharSet::toPcreClassBody() const { return classBody(forMatching().m_ranges); }

QString EcmaCharSet::toPcre() const {
    const EcmaCharSet clean = forMatching();
    if (clean.isEmpty()) return QStringLiteral("(?!)");
    if (clean.m_ranges.size() == 1 && clean.m_ranges[0].first == clean.m_ranges[0].last)
        return pcreLiteral(clean.m_ranges[0].first);
    // A mostly full set (".", \S, [^a]) is shorter, and faster, as a negated class.
    std::vector<Range> rest;
    for (const Range &r : clean.complement().m_ranges) {
        if (r.last < surrogateFirst || r.first > surrogateLast) {
            rest.push_back(r);
            continue;
        }
        if (r.first < surrogateFirst) rest.push_back({r.first, surrogateFirst - 1});
        if (r.last > surrogateLast) rest.push_back({surrogateLast + 1, r.last});
    }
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

std::vector<char32_t> ecmaCaseEquivalents(char32_t c, bool unicode) {
    const CaseTable &table = caseTable(unicode);
    auto it = table.canonical.find(c);
    if (it == table.canonical.end()) return {c};
    return table.classes.at(it->second);
}

QString pcreLiteral(char32_t c) {
    if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))
        return QString(QChar(char16_t(c)));
    return hex(c);
}
