/*
 * Reduces a message to searchable words through a chain of passes, each working on the result of
 * the one before. Status bar and reasoning sections go first, while the tags that mark them are
 * still there; removeHtmlTags would erase the tags. The later passes then work on single
 * characters, and white space is tidied last.
 */
#include "ContentFilter.h"

#include "StatusBarExtractor.h"
#include "TextChars.h"
#include "ThinkTagFilter.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

namespace {

bool isIndexEmoji(char32_t c) {
    return c == 0x203C || c == 0x2049 || (c >= 0x2300 && c <= 0x23FF) || c == 0x25AA || c == 0x25AB || c == 0x25B6 ||
           c == 0x25C0 || (c >= 0x25FB && c <= 0x25FE) || (c >= 0x2600 && c <= 0x27BF) || c == 0x2934 || c == 0x2935 ||
           (c >= 0x2B00 && c <= 0x2BFF) || c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299 ||
           (c >= 0x1F000 && c <= 0x1FFFF);
}

// White space counts as meaningful so that words stay apart. Surrogate halves fall outside the
// ranges, so characters above U+FFFF are dropped.
bool isMeaningful(char16_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
           (c >= u'0' && c <= u'9') || isEcmaWhiteSpace(c);
}

} // namespace

// A "<" with no later ">" does not match; keepMeaningfulChars drops the sign itself afterwards.
QString ContentFilter::removeHtmlTags(const QString &text) {
    static const EcmaRegex tag = EcmaRegex::compile(QStringLiteral("<[^>]*>"), QStringLiteral("g"));
    return tag.replace(text, QString());
}

QString ContentFilter::removeEmojis(const QString &text) { return removeCodePoints(text, isIndexEmoji); }

QString ContentFilter::keepMeaningfulChars(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (isMeaningful(c.unicode())) out += c;
    return out;
}

QString ContentFilter::cleanWhitespace(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (const QChar c : text) {
        if (isEcmaWhiteSpace(c.unicode())) {
            if (!inSpace) out += QLatin1Char(' ');
            inSpace = true;
        } else {
            out += c;
            inSpace = false;
        }
    }
    return trimText(out);
}

QString ContentFilter::filterForIndexing(const QString &text) {
    if (text.isEmpty()) return text;
    try {
        QString result = StatusBarExtractor::removeStatusBarTags(text);
        result = ThinkTagFilter::filter(result);
        result = removeHtmlTags(result);
        result = removeEmojis(result);
        result = keepMeaningfulChars(result);
        // Dropped characters can leave spaces side by side: "a - b" arrives here as "a", two
        // spaces and "b", and leaves as "a b".
        return cleanWhitespace(result);
    } catch (const std::exception &e) {
        qDebug().noquote() << "ContentFilter - 内容过滤失败: " << e.what() << "，返回原始内容";
        return text;
    }
}
