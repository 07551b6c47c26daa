#include "JsonExtractor.h"

#include "core/OutsideJson.h"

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
    // One strict reading from the start of the text. A scan from an opener that this reading
    // sees outside a string reads the rest exactly as this reading does, so its end is the
    // bracket matched here (brackets of each kind on their own, as the scan counts them).
    std::vector<size_t> braces, brackets; // open openers, by their number
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const bool opener = c == QLatin1Char('{') || c == QLatin1Char('[');
        if (opener) {
            m_openers.push_back(i);
            m_match.push_back(inString ? kInsideString : -1);
        }
        if (inString) {
            if (escaped) escaped = false;
            else if (c == QLatin1Char('\\')) escaped = true;
            else if (c == QLatin1Char('"')) inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) inString = true;
        else if (c == QLatin1Char('{')) braces.push_back(m_openers.size() - 1);
        else if (c == QLatin1Char('[')) brackets.push_back(m_openers.size() - 1);
        else if (c == QLatin1Char('}') && !braces.empty()) {
            m_match[braces.back()] = i;
            braces.pop_back();
        } else if (c == QLatin1Char(']') && !brackets.empty()) {
            m_match[brackets.back()] = i;
            brackets.pop_back();
        }
    }
}

bool JsonExtractor::Scan::spend(qsizetype characters) {
    m_budget -= characters;
    return m_budget >= 0;
}

qsizetype JsonExtractor::Scan::nextOpener(qsizetype from) {
    while (m_next < m_openers.size() && m_openers[m_next] < from) ++m_next;
    return m_next < m_openers.size() ? m_openers[m_next] : -1;
}

std::optional<qsizetype> JsonExtractor::Scan::balancedEnd(qsizetype start) {
    nextOpener(start); // the number of the opener at start
    const qsizetype matched = m_match[m_next];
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
        const qsizetype start = scan.nextOpener(pos);
        if (start < 0) break;
        const std::optional<qsizetype> end = scan.balancedEnd(start);
        if (!end) break;
        if (*end >= 0) {
            if (!scan.spend(*end - start + 1)) break;
            std::optional<Json> value = parseOutsideJson(text.mid(start, *end - start + 1), OutsideJson::kMaxTextBytes);
            if (value) {
                result.append(std::move(*value));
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
