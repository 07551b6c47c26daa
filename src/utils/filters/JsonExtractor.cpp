#include "JsonExtractor.h"

#include "core/OutsideJson.h"

#include <limits>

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
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype brace = text.indexOf(QLatin1Char('{'), pos);
        const qsizetype bracket = text.indexOf(QLatin1Char('['), pos);
        if (brace < 0 && bracket < 0) break;
        const qsizetype start = brace < 0 ? bracket : bracket < 0 ? brace : std::min(brace, bracket);
        const qsizetype end = findBalancedEnd(text, start);
        if (end >= 0) {
            std::optional<Json> value = parseOutsideJson(text.mid(start, end - start + 1), OutsideJson::kMaxTextBytes);
            if (value) {
                result.append(std::move(*value));
                if (result.size() >= limit) break;
                pos = end + 1;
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
