#include "TokenCounter.h"

#include "BytePairMerge.h"
#include "TokenSplit.h"
#include "platform/Assets.h"

#include <QFile>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using BytePair::kNoRank;

const char *const kSpecialTokens[] = {"<|endoftext|>", "<|fim_prefix|>", "<|fim_middle|>", "<|fim_suffix|>",
                                      "<|endofprompt|>"};

quint64 load64(const char *p) {
    quint64 v;
    std::memcpy(&v, p, 8);
    return v;
}

quint32 load32(const char *p) {
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

quint64 mix(quint64 x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    return x ^ (x >> 32);
}

// Up to eight bytes as one number (little-endian, zeros after them), read without going past
// the end.
quint64 shortKey(const char *p, size_t n) {
    if (n >= 4) return quint64(load32(p)) | quint64(load32(p + n - 4)) << ((n - 4) * 8);
    if (n == 0) return 0;
    return quint64(quint8(p[0])) | quint64(quint8(p[n / 2])) << (n / 2 * 8) | quint64(quint8(p[n - 1])) << ((n - 1) * 8);
}

quint64 hashShort(quint64 key, size_t n) { return mix(key ^ (quint64(n) * 0x9E3779B97F4A7C15ull)); }

quint64 hashLong(const char *p, size_t n) {
    quint64 h = quint64(n) * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 < n; i += 8) h = mix(h ^ load64(p + i));
    return mix(h ^ load64(p + n - 8));
}

} // namespace

// The table as an open-addressing index (the table is static data, so nothing is ever
// removed). A bucket holds a token of up to eight bytes itself, so most look-ups read one
// bucket; a longer token's bucket holds a hash tag and where its bytes are.
struct TokenCounter::Table {
    struct Bucket {
        quint64 key = 0;    // the bytes (up to 8), or the hash tag << 32 | offset into `bytes`
        quint32 length = 0; // 0 when free
        int rank = 0;
    };
    std::vector<Bucket> buckets; // a power of two in size
    std::string bytes;           // the tokens of more than eight bytes
    int count = 0;
    std::array<int, 256> byteRanks{}; // the ranks of single bytes
    std::vector<int> pairRanks;       // of two bytes, by first << 8 | second

    // The bucket of the bytes: the one holding them, or the free one where they would go.
    size_t bucketOf(const char *p, size_t n) const {
        const size_t mask = buckets.size() - 1;
        if (n <= 8) {
            const quint64 key = shortKey(p, n);
            for (size_t at = size_t(hashShort(key, n)) & mask;; at = (at + 1) & mask) {
                const Bucket &b = buckets[at];
                if (b.length == 0 || (b.length == n && b.key == key)) return at;
            }
        }
        const quint64 h = hashLong(p, n);
        const quint32 tag = quint32(h >> 32);
        for (size_t at = size_t(h) & mask;; at = (at + 1) & mask) {
            const Bucket &b = buckets[at];
            if (b.length == 0) return at;
            if (b.length == n && quint32(b.key >> 32) == tag && std::memcmp(bytes.data() + quint32(b.key), p, n) == 0)
                return at;
        }
    }

    // Adds the entry unless its bytes are already there (the first rank wins).
    void add(const char *p, size_t n, int rank) {
        if (n == 0) return;
        Bucket &b = buckets[bucketOf(p, n)];
        if (b.length != 0) return;
        if (n <= 8) {
            b.key = shortKey(p, n);
        } else {
            b.key = quint64(quint32(hashLong(p, n) >> 32)) << 32 | quint32(bytes.size());
            bytes.append(p, n);
        }
        b.length = quint32(n);
        b.rank = rank;
        ++count;
    }

    int findInBuckets(const char *p, size_t n) const {
        const Bucket &b = buckets[bucketOf(p, n)];
        return b.length == 0 ? kNoRank : b.rank;
    }

    // Fills the direct tables of one and two bytes (most of the look-ups of a merge).
    void indexShort() {
        for (size_t b = 0; b < 256; ++b) {
            const char c = char(b);
            byteRanks[b] = findInBuckets(&c, 1);
        }
        pairRanks.resize(65536);
        for (size_t b = 0; b < 65536; ++b) {
            const char two[2] = {char(b >> 8), char(b & 0xFF)};
            pairRanks[b] = findInBuckets(two, 2);
        }
    }

    int find(const char *p, size_t n) const {
        if (n == 2) return pairRanks[size_t(quint8(p[0])) << 8 | quint8(p[1])];
        if (n == 1) return byteRanks[quint8(p[0])];
        return findInBuckets(p, n);
    }

    // Appends the ranks of the text's tokens to `sink`.
    template <typename Sink>
    void encodeBytes(const QByteArray &utf8, const Sink &sink) const {
        const char *p = utf8.constData();
        const auto n = size_t(utf8.size());
        const auto rank = [this](const char *q, size_t m) { return find(q, m); };
        for (size_t at = 0; at < n;) {
            const size_t end = TokenSplit::pieceEnd(p, n, at);
            if (const int whole = find(p + at, end - at); whole != kNoRank) sink(whole);
            else BytePair::merge(p + at, end - at, rank, sink);
            at = end;
        }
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
    // About 100,000 lines of "<base64> <rank>"; room for all at under half load.
    const qsizetype lines = all.count('\n') + 1;
    size_t count = 1;
    while (count < size_t(lines) * 2) count <<= 1;
    d->buckets.assign(count, Table::Bucket{});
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
            if (ok && rank >= 0) d->add(token.data(), token.size(), rank);
        }
        p = lineEnd + 1;
    }
    if (d->count == 0) throw std::runtime_error("The cl100k_base token table is empty");
    d->indexShort();
    TokenSplit::pieceEnd(" ", 1, 0); // builds the split's tables now, not at the first count
}

TokenCounter::~TokenCounter() = default;

TokenCounter &TokenCounter::instance() {
    static TokenCounter counter;
    return counter;
}

int TokenCounter::tableSize() const { return d->count; }

int TokenCounter::rankOf(QByteArrayView bytes) const {
    if (bytes.isEmpty()) return -1;
    const int rank = d->find(bytes.data(), size_t(bytes.size()));
    return rank == kNoRank ? -1 : rank;
}

namespace {

// Refuses a text that holds a special token, naming the leftmost one.
void refuseSpecialTokens(const QString &text) {
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0; at = text.indexOf(QLatin1Char('<'), at + 1)) {
        if (at + 1 >= text.size() || text.at(at + 1) != QLatin1Char('|')) continue;
        const QStringView rest = QStringView(text).mid(at);
        for (const char *special : kSpecialTokens)
            if (rest.startsWith(QLatin1String(special)))
                throw DisallowedSpecialTokenError(
                    std::string("Encountered text corresponding to disallowed special token '") + special + "'.");
    }
}

} // namespace

QList<int> TokenCounter::encode(const QString &text) const {
    refuseSpecialTokens(text);
    const QByteArray utf8 = TokenSplit::utf8Of(text);
    QList<int> out;
    out.reserve(utf8.size() / 3);
    d->encodeBytes(utf8, [&out](int rank) { out.append(rank); });
    return out;
}

int TokenCounter::countTokens(const QString &text) const {
    refuseSpecialTokens(text);
    int count = 0;
    d->encodeBytes(TokenSplit::utf8Of(text), [&count](int) { ++count; });
    return count;
}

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
