/*
 * Strips reasoning markup from model output with two independent functions, one for <think> blocks
 * and one for marked <details> blocks. Both log an exception and hand back the input.
 */
#include "ThinkTagFilter.h"

#include "TextChars.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

QString ThinkTagFilter::filter(const QString &text, bool replaceNewlines) {
    if (text.isEmpty()) return text;
    try {
        static const EcmaRegex closed = EcmaRegex::compile(QStringLiteral("<think>(.*?)</think>"), QStringLiteral("gs"));
        static const EcmaRegex open = EcmaRegex::compile(QStringLiteral("<think>.*$"), QStringLiteral("s"));
        QString result = closed.replace(text, QString());
        // Must follow the closed pass, since it deletes to the end of the text.
        // "<think>a</think>Hi<think>b" becomes "Hi<think>b" and then "Hi"; in the other order the
        // answer "Hi" would be lost.
        result = open.replace(result, QString());
        // Trimming first keeps newlines at the ends from turning into spaces.
        if (replaceNewlines) result = trimText(result).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return result;
    } catch (const std::exception &e) {
        qDebug().noquote() << "ThinkTagFilter: 过滤<think>标签时出错: " << e.what();
        return text;
    }
}

QString filterCotDetails(const QString &text) {
    if (text.isEmpty()) return text;
    try {
        static const EcmaRegex block = EcmaRegex::compile(QStringLiteral("<details[^>]*>.*?</details>"),
                                                          QStringLiteral("gis"));
        static const EcmaRegex marker = EcmaRegex::compile(QStringLiteral("<fakecot\\s*/?>"), QStringLiteral("i"));
        // A block without the marker is replaced by itself, so ordinary <details> content stays as
        // it was.
        return block.replace(text,
                             [](const EcmaMatch &m) { return marker.test(m.captured(0)) ? QString() : m.captured(0); });
    } catch (const std::exception &e) {
        qDebug().noquote() << "filterCotDetails failed:" << e.what();
        return text;
    }
}
