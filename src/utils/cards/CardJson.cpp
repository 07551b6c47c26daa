#include "utils/cards/CardJson.h"

#include "core/OutsideJson.h"

#include <array>

namespace CardJson {

namespace {

// 0..63 for the letters of both alphabets, kBlank for ignored blanks, kPad for "=", kBad else.
constexpr quint8 kBad = 0xFF, kBlank = 0xFE, kPad = 0xFD;

constexpr std::array<quint8, 256> decodeTable() {
    std::array<quint8, 256> t{};
    for (auto &v : t) v = kBad;
    for (int i = 0; i < 26; ++i) {
        t[size_t('A' + i)] = quint8(i);
        t[size_t('a' + i)] = quint8(26 + i);
    }
    for (int i = 0; i < 10; ++i) t[size_t('0' + i)] = quint8(52 + i);
    t[size_t('+')] = t[size_t('-')] = 62;
    t[size_t('/')] = t[size_t('_')] = 63;
    t[size_t(' ')] = t[size_t('\t')] = t[size_t('\r')] = t[size_t('\n')] = kBlank;
    t[size_t('=')] = kPad;
    return t;
}
constexpr std::array<quint8, 256> kTable = decodeTable();

} // namespace

std::optional<QByteArray> decodeBase64(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    quint32 acc = 0;
    int held = 0;    // sextets in acc
    int padding = 0; // "=" seen; only blanks and "=" may follow the first
    for (const char ch : text) {
        const quint8 v = kTable[quint8(ch)];
        if (v == kBlank) continue;
        if (v == kPad) {
            ++padding;
            continue;
        }
        if (v == kBad || padding > 0) return std::nullopt;
        acc = (acc << 6) | v;
        if (++held == 4) {
            const char three[3] = {char(acc >> 16), char(acc >> 8), char(acc)};
            out.append(three, 3);
            acc = 0;
            held = 0;
        }
    }
    // A final group of 1 sextet encodes nothing; padding, when present, completes the group.
    if (held == 1) return std::nullopt;
    if (padding > 0 && (held == 0 || held + padding != 4)) return std::nullopt;
    // Bits below the last whole byte are ignored, as lenient decoders do.
    if (held == 2) {
        out.append(char(acc >> 4));
    } else if (held == 3) {
        const char two[2] = {char(acc >> 10), char(acc >> 2)};
        out.append(two, 2);
    }
    return out;
}

std::optional<Json> parse(QByteArrayView utf8, QString *error) {
    if (utf8.startsWith(QByteArrayView("\xEF\xBB\xBF"))) utf8 = utf8.sliced(3);
    return parseOutsideJson(utf8, kMaxCardBytes, error);
}

std::optional<Json> decodeEmbedded(QByteArrayView base64Text) {
    const auto bytes = decodeBase64(base64Text);
    if (!bytes) return std::nullopt;
    auto card = parse(*bytes);
    if (!card || !card->is_object()) return std::nullopt;
    return card;
}

QByteArray encodeEmbedded(const Json &card) { return QByteArray::fromStdString(card.dump()).toBase64(); }

} // namespace CardJson
