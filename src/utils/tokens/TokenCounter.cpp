#include "TokenCounter.h"

#include "platform/Assets.h"
#include "utils/regex/EcmaProperties.h"

#include <QFile>
#include <QRegularExpression>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kNoRank = INT_MAX;

const char *const kSpecialTokens[] = {"<|endoftext|>", "<|fim_prefix|>", "<|fim_middle|>", "<|fim_suffix|>",
                                      "<|endofprompt|>"};

// The cl100k_base pre-split pattern. ECMAScript \s (the tokenizer's own definition) is
// written out, since PCRE2's \s differs (U+0085, U+180E, no U+FEFF); so are the letters and
// numbers, from the Unicode tables of node's version rather than the system PCRE2's.
QString splitPattern() {
    const QString ws = QStringLiteral("\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                                      "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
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

// Lone surrogates become U+FFFD, as the tokenizer's UTF-8 step writes them.
QString withoutLoneSurrogates(const QString &text) {
    QString out = text;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = out.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(out.at(i + 1).unicode())) {
            ++i;
        } else if (QChar::isSurrogate(c)) {
            out[i] = QChar(0xFFFD);
        }
    }
    return out;
}

} // namespace

// The table in compact form: every token's bytes in one buffer, and an open-addressing index
// over them (the table is static data, so nothing is ever removed).
struct TokenCounter::Table {
    QByteArray bytes;
    std::vector<quint32> offsets{0}; // entry i is bytes [offsets[i], offsets[i + 1])
    std::vector<int> ranks;
    std::vector<quint32> buckets; // entry + 1, 0 when free; a power of two in size
    QRegularExpression split;

    static quint64 hash(const char *p, size_t n) {
        quint64 h = 14695981039346656037ull; // FNV-1a
        for (size_t i = 0; i < n; ++i) h = (h ^ quint8(p[i])) * 1099511628211ull;
        return h;
    }

    int size() const { return int(ranks.size()); }

    // The bucket of the bytes: the one holding them, or the free one where they would go.
    size_t bucketOf(const char *p, size_t n) const {
        const size_t mask = buckets.size() - 1;
        for (size_t at = size_t(hash(p, n)) & mask;; at = (at + 1) & mask) {
            const quint32 entry = buckets[at];
            if (entry == 0) return at;
            const quint32 from = offsets[entry - 1];
            const quint32 to = offsets[entry];
            if (to - from == n && std::memcmp(bytes.constData() + from, p, n) == 0) return at;
        }
    }

    // Appends the entry unless its bytes are already there (the first rank wins).
    void add(const char *p, size_t n, int rank) {
        const size_t at = bucketOf(p, n);
        if (buckets[at] != 0) return;
        bytes.append(p, qsizetype(n));
        offsets.push_back(quint32(bytes.size()));
        ranks.push_back(rank);
        buckets[at] = quint32(ranks.size());
    }

    int find(const char *p, size_t n) const {
        const quint32 entry = buckets[bucketOf(p, n)];
        return entry == 0 ? kNoRank : ranks[entry - 1];
    }

    int rank(const std::string &piece, size_t from, size_t to) const { return find(piece.data() + from, to - from); }

    // Byte-pair merge of one piece: repeatedly joins the adjacent pair of lowest rank
    // (the leftmost on ties) and appends the ranks of the resulting parts.
    void encodePiece(const std::string &piece, QList<int> &out) const {
        if (const int whole = find(piece.data(), piece.size()); whole != kNoRank) {
            out.append(whole);
            return;
        }
        struct Part {
            size_t start;
            int rank;
        };
        std::vector<Part> parts;
        parts.reserve(piece.size() + 1);
        for (size_t i = 0; i <= piece.size(); ++i) parts.push_back({i, kNoRank});
        auto pairRank = [&](size_t i) {
            return i + 2 < parts.size() ? rank(piece, parts[i].start, parts[i + 2].start) : kNoRank;
        };
        for (size_t i = 0; i + 2 < parts.size(); ++i) parts[i].rank = pairRank(i);
        while (parts.size() > 1) {
            int best = kNoRank;
            size_t at = 0;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                if (parts[i].rank < best) {
                    best = parts[i].rank;
                    at = i;
                }
            }
            if (best == kNoRank) break;
            parts.erase(parts.begin() + qsizetype(at) + 1);
            parts[at].rank = pairRank(at);
            if (at > 0) parts[at - 1].rank = pairRank(at - 1);
        }
        for (size_t i = 0; i + 1 < parts.size(); ++i) out.append(rank(piece, parts[i].start, parts[i + 1].start));
    }
};

namespace {

// Standard base64 (with or without padding) into out; false on any other character.
bool decodeBase64(const char *p, const char *end, std::string &out) {
    static const auto table = [] {
        std::array<qint8, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[size_t(quint8(alphabet[i]))] = qint8(i);
        return t;
    }();
    out.clear();
    quint32 acc = 0;
    int bits = 0;
    for (; p < end && *p != '='; ++p) {
        const qint8 v = table[size_t(quint8(*p))];
        if (v < 0) return false;
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return true;
}

} // namespace

TokenCounter::TokenCounter() : d(std::make_unique<Table>()) {
    const QString path = Assets::path(QStringLiteral("tiktoken/cl100k_base.tiktoken"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("The cl100k_base token table is missing");
    const QByteArray all = file.readAll();
    // About 100,000 lines of "<base64> <rank>"; room for all at half load.
    const qsizetype lines = all.count('\n') + 1;
    size_t count = 1;
    while (count < size_t(lines) * 2) count <<= 1;
    d->buckets.assign(count, 0);
    d->ranks.reserve(size_t(lines));
    d->offsets.reserve(size_t(lines) + 1);
    d->bytes.reserve(all.size() * 3 / 4);
    std::string token;
    const char *p = all.constData();
    const char *const end = p + all.size();
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd) lineEnd = end;
        const char *space = static_cast<const char *>(std::memchr(p, ' ', size_t(lineEnd - p)));
        if (space && space > p && decodeBase64(p, space, token)) {
            const QByteArray number = QByteArray(space + 1, qsizetype(lineEnd - space - 1)).trimmed();
            bool ok = false;
            const int rank = number.toInt(&ok);
            if (ok) d->add(token.data(), token.size(), rank);
        }
        p = lineEnd + 1;
    }
    if (d->ranks.empty()) throw std::runtime_error("The cl100k_base token table is empty");
    d->split.setPattern(splitPattern());
    d->split.setPatternOptions(QRegularExpression::UseUnicodePropertiesOption);
    d->split.optimize();
}

TokenCounter::~TokenCounter() = default;

TokenCounter &TokenCounter::instance() {
    static TokenCounter counter;
    return counter;
}

int TokenCounter::tableSize() const { return d->size(); }

QList<int> TokenCounter::encode(const QString &text) const {
    qsizetype first = -1;
    QString found;
    for (const char *special : kSpecialTokens) {
        const qsizetype at = text.indexOf(QLatin1String(special));
        if (at >= 0 && (first < 0 || at < first)) {
            first = at;
            found = QLatin1String(special);
        }
    }
    if (first >= 0)
        throw DisallowedSpecialTokenError("Encountered text corresponding to disallowed special token '" +
                                          found.toStdString() + "'.");
    QList<int> out;
    const QString clean = withoutLoneSurrogates(text);
    QRegularExpressionMatchIterator it = d->split.globalMatch(clean);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        d->encodePiece(m.capturedView(0).toUtf8().toStdString(), out);
    }
    return out;
}

int TokenCounter::countTokens(const QString &text) const { return int(encode(text).size()); }

int TokenCounter::countMessageTokens(const QString &role, const QString &content) const {
    return countTokens(role) + countTokens(content) + 3;
}

int TokenCounter::countContextTokens(const Json &messages) const {
    if (!messages.is_array()) throw std::invalid_argument("messages is not a list");
    int total = 3;
    for (const Json &message : messages) {
        if (!message.is_object()) throw std::invalid_argument("a message is not a map");
        const auto role = message.find("role");
        const auto content = message.find("content");
        if (role == message.end() || !role->is_string() || content == message.end() || !content->is_string())
            throw std::invalid_argument("a message has no text role or content");
        total += countMessageTokens(toQString(role->get<std::string>()), toQString(content->get<std::string>()));
    }
    return total;
}
