#include "TokenCounter.h"

#include "platform/Assets.h"
#include "utils/regex/EcmaProperties.h"

#include <QFile>
#include <QRegularExpression>
#include <climits>
#include <string>
#include <unordered_map>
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

struct TokenCounter::Table {
    std::unordered_map<std::string, int> ranks;
    QRegularExpression split;

    int rank(const std::string &bytes, size_t from, size_t to) const {
        const auto it = ranks.find(bytes.substr(from, to - from));
        return it == ranks.end() ? kNoRank : it->second;
    }

    // Byte-pair merge of one piece: repeatedly joins the adjacent pair of lowest rank
    // (the leftmost on ties) and appends the ranks of the resulting parts.
    void encodePiece(const std::string &piece, QList<int> &out) const {
        if (const auto it = ranks.find(piece); it != ranks.end()) {
            out.append(it->second);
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

TokenCounter::TokenCounter() : d(std::make_unique<Table>()) {
    const QString path = Assets::path(QStringLiteral("tiktoken/cl100k_base.tiktoken"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("The cl100k_base token table is missing");
    const QByteArray all = file.readAll();
    d->ranks.reserve(110000);
    for (const QByteArray &line : all.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0) continue;
        const QByteArray token = QByteArray::fromBase64(line.left(space));
        bool ok = false;
        const int rank = line.mid(space + 1).trimmed().toInt(&ok);
        if (ok) d->ranks.emplace(token.toStdString(), rank);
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

int TokenCounter::tableSize() const { return int(d->ranks.size()); }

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
