#include "TokenSplit.h"

#include "utils/regex/EcmaProperties.h"

#include <QHash>
#include <QRegularExpression>
#include <array>
#include <vector>

namespace {

// ECMAScript \s (the tokenizer's own definition; PCRE2's differs: U+0085, U+180E, no U+FEFF).
constexpr std::array<std::pair<char32_t, char32_t>, 10> kWhiteSpace = {{{0x09, 0x0D},
                                                                        {0x20, 0x20},
                                                                        {0xA0, 0xA0},
                                                                        {0x1680, 0x1680},
                                                                        {0x2000, 0x200A},
                                                                        {0x2028, 0x2029},
                                                                        {0x202F, 0x202F},
                                                                        {0x205F, 0x205F},
                                                                        {0x3000, 0x3000},
                                                                        {0xFEFF, 0xFEFF}}};

// What the pattern tells apart: letters, numbers, white space other than CR and LF, CR and
// LF, and everything else.
enum Class : quint8 { Other, Letter, Number, Space, Newline };

// The class of every code point: ASCII directly, the rest through blocks of 256 (the many
// blocks that are alike stored once).
struct Classes {
    std::array<quint8, 128> ascii{};
    std::vector<quint16> blockOf; // code point >> 8 -> block
    std::vector<quint8> blocks;   // 256 classes a block

    Classes() {
        std::vector<quint8> all(0x110000, Other);
        auto mark = [&](char32_t first, char32_t last, Class cls) {
            for (char32_t c = first; c <= last && c < all.size(); ++c) all[c] = cls;
        };
        const EcmaCharSet letters = *ecmaPropertySet(QStringLiteral("L"));
        const EcmaCharSet numbers = *ecmaPropertySet(QStringLiteral("N"));
        for (const EcmaCharSet::Range &r : letters.ranges()) mark(r.first, r.last, Letter);
        for (const EcmaCharSet::Range &r : numbers.ranges()) mark(r.first, r.last, Number);
        for (const auto &[first, last] : kWhiteSpace) mark(first, last, Space);
        all['\r'] = Newline;
        all['\n'] = Newline;
        // Surrogates never reach the split (they are U+FFFD by then).
        for (size_t c = 0; c < ascii.size(); ++c) ascii[c] = all[c];
        QHash<QByteArray, quint16> seen;
        blockOf.resize(all.size() >> 8);
        for (size_t b = 0; b < blockOf.size(); ++b) {
            const QByteArray block(reinterpret_cast<const char *>(all.data() + (b << 8)), 256);
            auto it = seen.constFind(block);
            if (it == seen.constEnd()) {
                it = seen.insert(block, quint16(blocks.size() >> 8));
                blocks.insert(blocks.end(), all.begin() + qsizetype(b << 8), all.begin() + qsizetype((b + 1) << 8));
            }
            blockOf[b] = it.value();
        }
    }

    quint8 of(char32_t c) const {
        return c < 0x110000 ? blocks[(size_t(blockOf[c >> 8]) << 8) | (c & 0xFF)] : quint8(Other);
    }
};

const Classes &classes() {
    static const Classes table;
    return table;
}

struct Point {
    quint8 cls;
    quint8 len;
};

// The class and length of the code point at p[i] (valid UTF-8).
inline Point pointAt(const Classes &c, const uchar *p, size_t i) {
    const uchar b = p[i];
    if (b < 0x80) return {c.ascii[b], 1};
    if (b < 0xE0) return {c.of(char32_t(b & 0x1F) << 6 | (p[i + 1] & 0x3F)), 2};
    if (b < 0xF0) return {c.of(char32_t(b & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F)), 3};
    return {c.of(char32_t(b & 0x07) << 18 | char32_t(p[i + 1] & 0x3F) << 12 | char32_t(p[i + 2] & 0x3F) << 6 |
                 (p[i + 3] & 0x3F)),
            4};
}

// The end of the run of code points of class `cls` from j.
inline size_t runOf(const Classes &c, const uchar *p, size_t n, size_t j, quint8 cls) {
    while (j < n) {
        if (p[j] < 0x80) {
            if (c.ascii[p[j]] != cls) break;
            ++j;
            continue;
        }
        const Point x = pointAt(c, p, j);
        if (x.cls != cls) break;
        j += x.len;
    }
    return j;
}

// `[^\s\p{L}\p{N}]+[\r\n]*` continued from j.
inline size_t othersThenNewlines(const Classes &c, const uchar *p, size_t n, size_t j) {
    j = runOf(c, p, n, j, Other);
    while (j < n && (p[j] == '\r' || p[j] == '\n')) ++j;
    return j;
}

QString patternText() {
    QString ws;
    for (const auto &[first, last] : kWhiteSpace)
        ws += first == last ? pcreLiteral(first) : pcreLiteral(first) + QLatin1Char('-') + pcreLiteral(last);
    const QString s = QLatin1Char('[') + ws + QLatin1Char(']');
    const QString notS = QStringLiteral("[^") + ws + QLatin1Char(']');
    const QString letters = ecmaPropertySet(QStringLiteral("L"))->toPcreRanges();
    const QString numbers = ecmaPropertySet(QStringLiteral("N"))->toPcreRanges();
    return QStringLiteral("'(?:[sS]|[tT]|[rR][eE]|[vV][eE]|[mM]|[lL][lL]|[dD])"
                          "|[^\\r\\n%3%4]?[%3]+"
                          "|[%4]{1,3}"
                          "| ?[^%1%3%4]+[\\r\\n]*"
                          "|%2*[\\r\\n]+"
                          "|%2+(?!%5)"
                          "|%2+")
        .arg(ws, s, letters, numbers, notS);
}

// Lone surrogates as U+FFFD, as utf8Of writes them.
QString withoutLoneSurrogates(const QString &text) {
    QString out = text;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = out.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(out.at(i + 1).unicode())) ++i;
        else if (QChar::isSurrogate(c)) out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace

namespace TokenSplit {

QByteArray utf8Of(const QString &text) {
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    QByteArray out(n * 3, Qt::Uninitialized); // three bytes a unit at most (a pair takes four)
    auto *o = reinterpret_cast<uchar *>(out.data());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            *o++ = uchar(c);
        } else if (c < 0x800) {
            *o++ = uchar(0xC0 | (c >> 6));
            *o++ = uchar(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t cp = QChar::surrogateToUcs4(c, s[++i]);
            *o++ = uchar(0xF0 | (cp >> 18));
            *o++ = uchar(0x80 | ((cp >> 12) & 0x3F));
            *o++ = uchar(0x80 | ((cp >> 6) & 0x3F));
            *o++ = uchar(0x80 | (cp & 0x3F));
        } else {
            const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
            *o++ = uchar(0xE0 | (u >> 12));
            *o++ = uchar(0x80 | ((u >> 6) & 0x3F));
            *o++ = uchar(0x80 | (u & 0x3F));
        }
    }
    out.truncate(o - reinterpret_cast<uchar *>(out.data()));
    return out;
}

size_t pieceEnd(const char *text, size_t n, size_t i) {
    const Classes &c = classes();
    const auto *p = reinterpret_cast<const uchar *>(text);
    const uchar b0 = p[i];
    // '(?:[sS]|[tT]|[rR][eE]|[vV][eE]|[mM]|[lL][lL]|[dD]): | 0x20 lowers exactly these letters.
    if (b0 == '\'' && i + 1 < n) {
        const uchar b1 = p[i + 1] | 0x20;
        if (b1 == 's' || b1 == 't' || b1 == 'm' || b1 == 'd') return i + 2;
        if (i + 2 < n) {
            const uchar b2 = p[i + 2] | 0x20;
            if ((b1 == 'r' && b2 == 'e') || (b1 == 'v' && b2 == 'e') || (b1 == 'l' && b2 == 'l')) return i + 3;
        }
    }
    const Point first = pointAt(c, p, i);
    const size_t next = i + first.len;
    if (first.cls == Letter) return runOf(c, p, n, next, Letter); // \p{L}+
    if (first.cls == Number) {                                    // \p{N}{1,3}
        size_t j = next;
        for (int k = 1; k < 3 && j < n; ++k) {
            const Point x = pointAt(c, p, j);
            if (x.cls != Number) break;
            j += x.len;
        }
        return j;
    }
    if (first.cls != Newline && next < n) {
        const Point second = pointAt(c, p, next);
        // [^\r\n\p{L}\p{N}]\p{L}+
        if (second.cls == Letter) return runOf(c, p, n, next + second.len, Letter);
        // ' ?[^\s\p{L}\p{N}]+[\r\n]*'
        if (first.cls == Other) return othersThenNewlines(c, p, n, next);
        if (b0 == ' ' && second.cls == Other) return othersThenNewlines(c, p, n, next + second.len);
    } else if (first.cls == Other) {
        return next;
    }
    // White space: \s*[\r\n]+ takes it up to its last CR or LF; else \s+(?!\S) all of it at
    // the end of the text and all but its last code point before other text; else \s+.
    size_t j = i;
    size_t last = i;
    size_t newlineEnd = 0;
    int count = 0;
    while (j < n) {
        const Point x = pointAt(c, p, j);
        if (x.cls != Space && x.cls != Newline) break;
        if (x.cls == Newline) newlineEnd = j + 1;
        last = j;
        j += x.len;
        ++count;
    }
    if (newlineEnd != 0) return newlineEnd;
    if (j == n || count < 2) return j;
    return last;
}

QStringList pieces(const QString &text) {
    // Cut from the text itself (QString::fromUtf8 would drop a piece's leading U+FEFF): a lead
    // byte of four is two UTF-16 units, a continuation byte none, any other byte one.
    const QString clean = withoutLoneSurrogates(text);
    const QByteArray bytes = utf8Of(clean);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    QStringList out;
    const auto n = size_t(bytes.size());
    qsizetype unit = 0;
    for (size_t at = 0; at < n;) {
        const size_t end = pieceEnd(bytes.constData(), n, at);
        qsizetype units = 0;
        for (size_t i = at; i < end; ++i) units += p[i] >= 0xF0 ? 2 : ((p[i] & 0xC0) == 0x80 ? 0 : 1);
        out << clean.mid(unit, units);
        unit += units;
        at = end;
    }
    return out;
}

QStringList piecesByPattern(const QString &text) {
    static const QRegularExpression pattern = [] {
        QRegularExpression re(patternText(), QRegularExpression::UseUnicodePropertiesOption);
        re.optimize();
        return re;
    }();
    QStringList out;
    QRegularExpressionMatchIterator it = pattern.globalMatch(withoutLoneSurrogates(text));
    while (it.hasNext()) out << it.next().captured(0);
    return out;
}

} // namespace TokenSplit
