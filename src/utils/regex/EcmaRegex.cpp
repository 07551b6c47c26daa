#include "utils/regex/EcmaRegex.h"

#include "utils/regex/EcmaCharSet.h"
#include "utils/regex/EcmaMatcher.h"
#include "utils/regex/EcmaTranslator.h"

#include <QRegularExpression>
#include <mutex>

QString EcmaMatch::captured(int n) const { return n >= 0 && n < groups.size() ? groups.at(n) : QString(); }

QString EcmaMatch::captured(const QString &name) const {
    auto it = names.constFind(name);
    return it == names.constEnd() ? QString() : captured(it.value());
}

bool EcmaMatch::hasCaptured(int n) const { return n >= 0 && n < matched.size() && matched.at(n); }

qsizetype EcmaMatch::capturedStart(int n) const { return n >= 0 && n < starts.size() ? starts.at(n) : -1; }

struct EcmaRegex::Compiled {
    QString source;
    EcmaFlags flags;
    QString pcre;
    QRegularExpression re;       // JIT-compiled
    QRegularExpression fallback; // interpreter, for matches deeper than the JIT stack
    int groupCount = 0;
    QHash<QString, int> names;
    QList<int> pcreGroup; // PCRE2 number of capturing group 0..n
    struct Loop {
        int hiddenGroup = 0; // PCRE2 number of the group spanning the last iteration
        int min = 0;
        int firstGroup = 0;
        int lastGroup = 0;
    };
    QList<Loop> loops;
    bool seesSurrogates = true; // see EcmaTranslation
    // Runs the pattern where PCRE2 cannot (always when `matcherOnly`); made on first use.
    std::shared_ptr<const EcmaNode> tree;
    bool matcherOnly = false;
    const EcmaMatcher &matcher() const {
        std::call_once(m_matcherOnce,
                       [this] { m_matcher = std::make_unique<const EcmaMatcher>(tree, groupCount, flags); });
        return *m_matcher;
    }

private:
    mutable std::once_flag m_matcherOnce;
    mutable std::unique_ptr<const EcmaMatcher> m_matcher;
};

namespace {

struct CacheEntry {
    std::shared_ptr<const EcmaRegex::Compiled> compiled;
    EcmaRegexError::Kind errorKind = EcmaRegexError::Kind::Syntax;
    QString error; // set when the pattern does not compile
};

constexpr qsizetype kCacheLimit = 1000;

std::mutex &cacheMutex() {
    static std::mutex m;
    return m;
}

QHash<QString, CacheEntry> &cache() {
    static QHash<QString, CacheEntry> c;
    return c;
}

CacheEntry build(const QString &pattern, const QString &flags) {
    CacheEntry entry;
    try {
        auto c = std::make_shared<EcmaRegex::Compiled>();
        c->source = pattern;
        c->flags = EcmaFlags::parse(flags, pattern);
        EcmaTranslation t = translateEcmaPattern(pattern, c->flags);
        c->pcre = t.pcre;
        c->groupCount = t.groupCount;
        c->names = t.names;
        c->tree = t.tree;
        c->seesSurrogates = t.seesSurrogates;
        c->re.setPattern(QStringLiteral("(*LIMIT_MATCH=%1)").arg(EcmaRegex::matchLimit) + t.pcre);
        // What PCRE2 refuses (a lookbehind of variable length) or would get wrong is ours.
        if (t.needsMatcher || !c->re.isValid()) {
            c->matcherOnly = true;
            entry.compiled = std::move(c);
            return entry;
        }
        const QStringList named = c->re.namedCaptureGroups(); // index: PCRE2 group number
        QHash<QString, int> numberOf;
        for (int i = 1; i < named.size(); ++i) numberOf.insert(named.at(i), i);
        c->pcreGroup.append(0);
        for (int g = 1; g <= t.groupCount; ++g) c->pcreGroup.append(numberOf.value(QStringLiteral("g%1").arg(g)));
        for (const EcmaTranslation::Loop &l : t.loops)
            c->loops.append({numberOf.value(l.hiddenName), l.min, l.firstGroup, l.lastGroup});
        c->re.optimize();
        c->fallback.setPattern(QStringLiteral("(*NO_JIT)(*LIMIT_MATCH=%1)(*LIMIT_HEAP=%2)")
                                   .arg(EcmaRegex::matchLimit)
                                   .arg(EcmaRegex::heapLimitKiB) +
                               t.pcre);
        entry.compiled = std::move(c);
    } catch (const EcmaRegexError &e) {
        entry.errorKind = e.kind();
        entry.error = e.message();
    }
    return entry;
}

CacheEntry lookup(const QString &pattern, const QString &flags) {
    const QString key = flags + QChar(u'\0') + pattern;
    {
        std::lock_guard lock(cacheMutex());
        auto it = cache().constFind(key);
        if (it != cache().constEnd()) return it.value();
    }
    CacheEntry entry = build(pattern, flags);
    std::lock_guard lock(cacheMutex());
    if (cache().size() >= kCacheLimit) cache().clear();
    cache().insert(key, entry);
    return entry;
}

// What PCRE2 is given in place of the subject. Its UTF mode reads code points and refuses
// lone surrogates, while ECMAScript reads code units without the unicode flag and lets
// either read lone surrogates. So every surrogate that is matched on its own (all of them
// without u, lone ones with u) becomes its stand-in code point (see EcmaCharSet), which the
// translated sets hold exactly when they hold that surrogate. A stand-in takes two code
// units for one, so offsets are mapped both ways. Without u a pattern that can neither
// take a surrogate nor match the empty text sees the original, pairs and all. With u, a
// subject that holds a stand-in code point itself goes to EcmaMatcher.
struct Subject {
    const QString &original;
    QString copy;
    bool copied = false;
    bool needsMatcher = false;
    bool unicode = false;
    std::vector<qsizetype> standIns; // original offsets of the surrogates moved, ascending

    Subject(const QString &s, const EcmaRegex::Compiled &c) : original(s), unicode(c.flags.unicode) {
        const qsizetype n = s.size();
        const QChar *d = s.constData();
        for (qsizetype i = 0; i < n; ++i) {
            if (!d[i].isSurrogate()) continue;
            const bool pair = d[i].isHighSurrogate() && i + 1 < n && d[i + 1].isLowSurrogate();
            if (unicode && pair) {
                const char32_t cp = QChar::surrogateToUcs4(d[i], d[i + 1]);
                if (cp >= EcmaCharSet::surrogateStandInBase && cp <= EcmaCharSet::surrogateStandInLast) {
                    needsMatcher = true;
                    return;
                }
                ++i;
                continue;
            }
            if (!unicode && pair && !c.seesSurrogates) {
                ++i;
                continue;
            }
            standIns.push_back(i);
        }
        if (standIns.empty()) return;
        copied = true;
        copy = QString(n + qsizetype(standIns.size()), Qt::Uninitialized);
        QChar *out = copy.data();
        qsizetype from = 0;
        for (const qsizetype at : standIns) {
            std::copy(d + from, d + at, out);
            out += at - from;
            const char32_t standIn = EcmaCharSet::surrogateStandInBase + (d[at].unicode() - 0xD800);
            *out++ = QChar(QChar::highSurrogate(standIn));
            *out++ = QChar(QChar::lowSurrogate(standIn));
            from = at + 1;
        }
        std::copy(d + from, d + n, out);
    }
    const QString &text() const { return copied ? copy : original; }
    // original offset -> offset in the copy: one more for every stand-in before it
    qsizetype mapped(qsizetype offset) const {
        if (!copied) return offset;
        return offset + (std::lower_bound(standIns.begin(), standIns.end(), offset) - standIns.begin());
    }
    // offset in the copy (never inside a stand-in) -> original offset
    qsizetype unmapped(qsizetype offset) const {
        if (!copied) return offset;
        // stand-in k covers [standIns[k] + k, standIns[k] + k + 2) of the copy
        qsizetype lo = 0;
        qsizetype hi = qsizetype(standIns.size());
        while (lo < hi) {
            const qsizetype mid = (lo + hi) / 2;
            if (standIns[size_t(mid)] + mid + 2 <= offset) lo = mid + 1;
            else hi = mid;
        }
        return offset - lo;
    }
};

qsizetype advanceIndex(const QString &s, qsizetype index, bool unicode) {
    if (unicode && index + 1 < s.size() && s.at(index).isHighSurrogate() && s.at(index + 1).isLowSurrogate())
        return index + 2;
    return index + 1;
}

} // namespace

EcmaRegex::EcmaRegex(std::shared_ptr<const Compiled> compiled) : d(std::move(compiled)) {}

EcmaRegex EcmaRegex::compile(const QString &pattern, const QString &flags) {
    CacheEntry entry = lookup(pattern, flags);
    if (!entry.compiled) throw EcmaRegexError(entry.errorKind, entry.error);
    return EcmaRegex(entry.compiled);
}

std::optional<EcmaRegex> EcmaRegex::tryCompile(const QString &pattern, const QString &flags, QString *error) {
    CacheEntry entry = lookup(pattern, flags);
    if (!entry.compiled) {
        if (error) *error = entry.error;
        return std::nullopt;
    }
    return EcmaRegex(entry.compiled);
}

void EcmaRegex::clearCache() {
    std::lock_guard lock(cacheMutex());
    cache().clear();
}

QString EcmaRegex::source() const { return d->source; }
QString EcmaRegex::flags() const { return d->flags.toString(); }
bool EcmaRegex::global() const { return d->flags.global; }
bool EcmaRegex::ignoreCase() const { return d->flags.ignoreCase; }
bool EcmaRegex::multiline() const { return d->flags.multiline; }
bool EcmaRegex::dotAll() const { return d->flags.dotAll; }
bool EcmaRegex::unicode() const { return d->flags.unicode; }
bool EcmaRegex::sticky() const { return d->flags.sticky; }
int EcmaRegex::groupCount() const { return d->groupCount; }
QHash<QString, int> EcmaRegex::groupNames() const { return d->names; }
QString EcmaRegex::pcrePattern() const { return d->re.pattern(); }

namespace {

[[noreturn]] void runaway(const EcmaRegex::Compiled &c) {
    throw EcmaRegexError(EcmaRegexError::Kind::Runaway,
                         QStringLiteral("Regular expression /%1/%2 stopped at the match limit (it backtracks "
                                        "without end on this text)")
                             .arg(c.source, c.flags.toString()));
}

EcmaMatch makeMatch(const EcmaRegex::Compiled &c, const QString &original, const QList<qsizetype> &starts,
                    const QList<qsizetype> &lengths) {
    EcmaMatch out;
    out.index = starts.at(0);
    out.length = lengths.at(0);
    out.names = c.names;
    const int count = c.groupCount + 1;
    out.groups.reserve(count);
    out.starts.reserve(count);
    out.matched.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (starts[i] < 0) {
            out.groups.append(QString());
            out.starts.append(-1);
            out.matched.append(false);
        } else {
            out.groups.append(original.mid(starts[i], lengths[i]));
            out.starts.append(starts[i]);
            out.matched.append(true);
        }
    }
    return out;
}

std::optional<EcmaMatch> execWithMatcher(const EcmaRegex::Compiled &c, const QString &original, qsizetype from,
                                         bool sticky) {
    if (from < 0) from = 0;
    if (from > original.size()) return std::nullopt;
    EcmaMatcher::Captures caps;
    switch (c.matcher().match(original, from, sticky, &caps)) {
    case EcmaMatcher::Result::NoMatch: return std::nullopt;
    case EcmaMatcher::Result::LimitHit: runaway(c);
    case EcmaMatcher::Result::Match: break;
    }
    const int count = c.groupCount + 1;
    QList<qsizetype> starts(count, -1);
    QList<qsizetype> lengths(count, 0);
    for (int i = 0; i < count; ++i) {
        const qsizetype s = caps[size_t(2 * i)];
        const qsizetype e = caps[size_t(2 * i + 1)];
        if (s >= 0 && e >= 0) {
            starts[i] = s;
            lengths[i] = e - s;
        }
    }
    return makeMatch(c, original, starts, lengths);
}

// The first match at or after `from`, or only at `from` when `sticky`.
std::optional<EcmaMatch> execOn(const EcmaRegex::Compiled &c, const Subject &subject, qsizetype from, bool sticky) {
    if (c.matcherOnly || subject.needsMatcher) return execWithMatcher(c, subject.original, from, sticky);
    const QString &text = subject.text();
    if (from < 0) from = 0;
    if (from > subject.original.size()) return std::nullopt;
    from = subject.mapped(from);
    const qsizetype n = text.size();
    // UTF mode cannot start between the halves of a pair. With the unicode flag the search
    // starts at the pair, as node's does; without it the pattern cannot take the low half
    // nor match the empty text there (else the copy would hold no pairs).
    if (from > 0 && from < n && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate()) {
        if (c.flags.unicode) {
            --from;
        } else {
            if (sticky) return std::nullopt;
            ++from;
        }
    }
    QRegularExpression::MatchOptions options = QRegularExpression::DontCheckSubjectStringMatchOption;
    if (sticky) options |= QRegularExpression::AnchorAtOffsetMatchOption;
    QRegularExpressionMatch m = c.re.match(text, from, QRegularExpression::NormalMatch, options);
    if (!m.isValid()) // the JIT stack or the match limit ran out: the interpreter has a heap
        m = c.fallback.match(text, from, QRegularExpression::NormalMatch, options);
    if (!m.isValid()) runaway(c);
    if (!m.hasMatch()) return std::nullopt;
    const int count = c.groupCount + 1;
    QList<qsizetype> starts(count, -1);
    QList<qsizetype> lengths(count, 0);
    for (int i = 0; i < count; ++i) {
        const int g = c.pcreGroup.at(i);
        if (g <= m.lastCapturedIndex() && m.capturedStart(g) >= 0) {
            starts[i] = m.capturedStart(g);
            lengths[i] = m.capturedLength(g);
        }
    }
    // Captures of an earlier iteration of a repeated atom took no part. When the last
    // iteration matched the empty text beyond the minimum, ECMAScript would not have made
    // it: its captures took no part, and those before it belong to the iteration before.
    for (const EcmaRegex::Compiled::Loop &l : c.loops) {
        const qsizetype hStart = l.hiddenGroup <= m.lastCapturedIndex() ? m.capturedStart(l.hiddenGroup) : -1;
        const bool rejected = hStart >= 0 && m.capturedLength(l.hiddenGroup) == 0 && l.min == 0;
        for (int g = l.firstGroup; g <= l.lastGroup; ++g) {
            if (starts[g] < 0) continue;
            if (hStart < 0 || (rejected ? starts[g] >= hStart : starts[g] < hStart)) starts[g] = -1;
        }
    }
    if (subject.copied) {
        for (int i = 0; i < count; ++i) {
            if (starts[i] < 0) continue;
            const qsizetype s = subject.unmapped(starts[i]);
            lengths[i] = subject.unmapped(starts[i] + lengths[i]) - s;
            starts[i] = s;
        }
    }
    return makeMatch(c, subject.original, starts, lengths);
}

QList<EcmaMatch> allMatches(const EcmaRegex::Compiled &c, const Subject &subject) {
    QList<EcmaMatch> out;
    const qsizetype n = subject.original.size();
    qsizetype pos = 0;
    while (pos <= n) {
        std::optional<EcmaMatch> m = execOn(c, subject, pos, c.flags.sticky);
        if (!m) break;
        pos = m->end();
        if (m->length == 0) pos = advanceIndex(subject.original, pos, c.flags.unicode);
        out.append(std::move(*m));
    }
    return out;
}

QString splice(const QString &original, const QList<EcmaMatch> &matches,
               const std::function<QString(const EcmaMatch &)> &replacer) {
    if (matches.isEmpty()) return original;
    QString out;
    out.reserve(original.size());
    qsizetype last = 0;
    for (const EcmaMatch &m : matches) {
        out += QStringView(original).mid(last, m.index - last);
        out += replacer(m);
        last = m.end();
    }
    out += QStringView(original).mid(last);
    return out;
}

} // namespace

std::optional<EcmaMatch> EcmaRegex::exec(const QString &subject, qsizetype from) const {
    return execOn(*d, Subject(subject, *d), from, d->flags.sticky);
}

QList<EcmaMatch> EcmaRegex::matchAll(const QString &subject) const { return allMatches(*d, Subject(subject, *d)); }

bool EcmaRegex::test(const QString &subject) const {
    return execOn(*d, Subject(subject, *d), 0, d->flags.sticky).has_value();
}

QString EcmaRegex::replace(const QString &subject, const std::function<QString(const EcmaMatch &)> &replacer) const {
    if (d->flags.global) return replaceAll(subject, replacer);
    const Subject s(subject, *d);
    QList<EcmaMatch> matches;
    if (std::optional<EcmaMatch> m = execOn(*d, s, 0, d->flags.sticky)) matches.append(std::move(*m));
    return splice(subject, matches, replacer);
}

QString EcmaRegex::replace(const QString &subject, const QString &replacement) const {
    return replace(subject, [&](const EcmaMatch &m) { return substitute(replacement, m, subject); });
}

QString EcmaRegex::replaceAll(const QString &subject, const std::function<QString(const EcmaMatch &)> &replacer) const {
    return splice(subject, allMatches(*d, Subject(subject, *d)), replacer);
}

QString EcmaRegex::replaceAll(const QString &subject, const QString &replacement) const {
    return replaceAll(subject, [&](const EcmaMatch &m) { return substitute(replacement, m, subject); });
}

QList<std::optional<QString>> EcmaRegex::split(const QString &subject) const {
    const Subject s(subject, *d);
    const qsizetype size = subject.size();
    QList<std::optional<QString>> out;
    if (size == 0) {
        if (!execOn(*d, s, 0, true)) out.append(subject);
        return out;
    }
    // The leftmost match from q on is the first that a sticky splitter finds at q, q + 1, ...
    qsizetype p = 0;
    qsizetype q = 0;
    while (q < size) {
        std::optional<EcmaMatch> m = execOn(*d, s, q, false);
        if (!m || m->index >= size) break;
        const qsizetype e = std::min(m->end(), size);
        if (e == p) {
            q = advanceIndex(subject, m->index, d->flags.unicode);
            continue;
        }
        out.append(subject.mid(p, m->index - p));
        for (int g = 1; g <= m->groupCount(); ++g) {
            if (m->hasCaptured(g)) out.append(m->captured(g));
            else out.append(std::nullopt);
        }
        p = e;
        q = p;
    }
    out.append(subject.mid(p));
    return out;
}

QString EcmaRegex::substitute(const QString &replacement, const EcmaMatch &match, const QString &subject) {
    if (!replacement.contains(QLatin1Char('$'))) return replacement;
    const int captureCount = match.groupCount();
    const qsizetype n = replacement.size();
    QString out;
    out.reserve(n);
    auto digit = [&](qsizetype i) { return i < n && replacement.at(i).isDigit() && replacement.at(i).unicode() < 128; };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = replacement.at(i);
        if (c != QLatin1Char('$') || i + 1 >= n) {
            out += c;
            continue;
        }
        const QChar next = replacement.at(i + 1);
        if (next == QLatin1Char('$')) {
            out += QLatin1Char('$');
            ++i;
        } else if (next == QLatin1Char('&')) {
            out += match.captured(0);
            ++i;
        } else if (next == QLatin1Char('`')) {
            out += QStringView(subject).left(match.index);
            ++i;
        } else if (next == QLatin1Char('\'')) {
            out += QStringView(subject).mid(std::min(match.end(), subject.size()));
            ++i;
        } else if (digit(i + 1)) {
            int digits = digit(i + 2) ? 2 : 1;
            int index = replacement.at(i + 1).digitValue();
            if (digits == 2) {
                const int two = index * 10 + replacement.at(i + 2).digitValue();
                if (two > captureCount) digits = 1; // a one-digit reference followed by a literal digit
                else index = two;
            }
            if (index >= 1 && index <= captureCount) out += match.captured(index);
            else out += QStringView(replacement).mid(i, 1 + digits);
            i += digits;
        } else if (next == QLatin1Char('<') && !match.names.isEmpty()) {
            const qsizetype close = replacement.indexOf(QLatin1Char('>'), i + 2);
            if (close < 0) {
                out += QLatin1String("$<");
                ++i;
            } else {
                out += match.captured(replacement.mid(i + 2, close - i - 2));
                i = close;
            }
        } else {
            out += c;
        }
    }
    return out;
}
