#include "JsonExtractor.h"

#include <limits>
#include <vector>

namespace {

// What one extraction may read beyond its single pass, in characters: scans that strings make
// inexact and the texts handed to the parser. A hostile text (thousands of brackets that
// never close) stops there instead of costing the square of its length.
qsizetype budgetFor(qsizetype length) { return 8 * length + 4096; }

} // namespace

JsonExtractor::Scan::Scan(const QString &text) : m_text(text), m_budget(budgetFor(text.size())) {
    const qsizetype n = text.size();
    m_match.assign(size_t(n), kInsideString);
    // One strict reading from the start of the text. A scan from an opener that this reading
    // sees outside a string reads the rest exactly as this reading does, so its end is the
    // bracket matched here (brackets of each kind on their own, as the scan counts them).
    std::vector<qsizetype> braces, brackets;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (escaped) escaped = false;
            else if (c == QLatin1Char('\\')) escaped = true;
            else if (c == QLatin1Char('"')) inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{')) {
            m_match[size_t(i)] = -1;
            braces.push_back(i);
        } else if (c == QLatin1Char('[')) {
            m_match[size_t(i)] = -1;
            brackets.push_back(i);
        } else if (c == QLatin1Char('}') && !braces.empty()) {
            m_match[size_t(braces.back())] = i;
            braces.pop_back();
        } else if (c == QLatin1Char(']') && !brackets.empty()) {
            m_match[size_t(brackets.back())] = i;
            brackets.pop_back();
        }
    }
}

bool JsonExtractor::Scan::spend(qsizetype characters) {
    m_budget -= characters;
    return m_budget >= 0;
}

std::optional<qsizetype> JsonExtractor::Scan::balancedEnd(qsizetype start) {
    const qsizetype matched = m_match[size_t(start)];
    if (matched != kInsideString) return matched;
    // An opener inside a string of the reading above: its own scan reads strings differently.
    const qsizetype end = findBalancedEnd(m_text, start);
    if (!spend((end >= 0 ? end : m_text.size() - 1) - start + 1)) return std::nullopt;
    return end;
}

qsizetype JsonExtractor::findBalancedEnd(const QString &text, qsizetype start) {
    const QChar opener = text.at(start);
    const QChar closer = opener == QLatin1Char('{') ? QLatin1Char('}') : QLatin1Char(']');
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (escaped) escaped = false;
            else if (c == QLatin1Char('\\')) escaped = true;
            else if (c == QLatin1Char('"')) inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == opener) {
            ++depth;
        } else if (c == closer) {
            if (depth == 1) return i;
            --depth;
        }
    }
    return -1;
}

QList<Json> JsonExtractor::extract(const QString &text, qsizetype limit) {
    QList<Json> result;
    Scan scan(text);
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype brace = text.indexOf(QLatin1Char('{'), pos);
        const qsizetype bracket = text.indexOf(QLatin1Char('['), pos);
        if (brace < 0 && bracket < 0) break;
        const qsizetype start = brace < 0 ? bracket : bracket < 0 ? brace : std::min(brace, bracket);
        const std::optional<qsizetype> end = scan.balancedEnd(start);
        if (!end) break;
        if (*end >= 0) {
            if (!scan.spend(*end - start + 1)) break;
            Json value = Json::parse(text.mid(start, *end - start + 1).toStdString(), nullptr, false);
            if (!value.is_discarded()) {
                result.append(std::move(value));
                if (result.size() >= limit) break;
                pos = *end + 1;
                continue;
            }
        }
        pos = start + 1;
    }
    return result;
}

QList<Json> JsonExtractor::extractJson(const QString &text) {
    return extract(text, std::numeric_limits<qsizetype>::max());
}

std::optional<Json> JsonExtractor::extractFirstJson(const QString &text) {
    const QList<Json> all = extract(text, 1);
    if (all.isEmpty()) return std::nullopt;
    return all.first();
}
