/*
 * Cuts a reply down to the part that a mode string selects. filter takes the mode from the role
 * and hands over to filterByType, which removes status bars, live pages and reasoning, then
 * selects, then drops emoji. Selection has to follow the removals, or quotes inside a removed
 * section would be picked up as well.
 */
#include "RoleTalkFilter.h"

#include "LivePageExtractor.h"
#include "StatusBarExtractor.h"
#include "TextChars.h"
#include "ThinkTagFilter.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>
#include <QStringList>

namespace {

// Takes whole code points: the first range lies above U+FFFF, where a QString holds two units per
// character.
bool isSpokenEmoji(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FFFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF);
}

// Joins the first group of each match with spaces: "Hi" he said "bye" gives Hi bye. Empty groups
// are skipped so they add no extra space, and a text without a match gives an empty string.
QString joinGroups(const EcmaRegex &re, const QString &text) {
    QStringList parts;
    for (const EcmaMatch &m : re.matchAll(text)) {
        const QString inner = m.captured(1);
        if (!inner.isEmpty()) parts << inner;
    }
    return parts.join(QLatin1Char(' '));
}

QString selectByMode(const QString &text, const QString &type) {
    if (type == QLatin1String("inside_half_quotes") || type == QLatin1String("inside_quotes")) {
        static const EcmaRegex re = EcmaRegex::compile(QStringLiteral("\"([^\"]*)\""), QStringLiteral("g"));
        return joinGroups(re, text);
    }
    if (type == QLatin1String("inside_full_quotes")) {
        static const EcmaRegex re = EcmaRegex::compile(QStringLiteral("\u201C([^\u201D]*)\u201D"), QStringLiteral("g"));
        return joinGroups(re, text);
    }
    if (type == QLatin1String("inside_corner_brackets")) {
        static const EcmaRegex re = EcmaRegex::compile(QStringLiteral("\u300C([^\u300D]*)\u300D"), QStringLiteral("g"));
        return joinGroups(re, text);
    }
    if (type == QLatin1String("inside_zero_width_spaces")) {
        QString marked = text;
        // The written entities become the real character first, so one pattern serves and a
        // literal mark can pair with a written one.
        marked.replace(QLatin1String("&#8203;"), QStringLiteral("\u200B"))
            .replace(QLatin1String("&#x200B;"), QStringLiteral("\u200B"))
            .replace(QLatin1String("&ZeroWidthSpace;"), QStringLiteral("\u200B"));
        // Marks pair up in order, first with second and third with fourth; the text between the
        // second and third is left out.
        static const EcmaRegex re = EcmaRegex::compile(QStringLiteral("\u200B([\\s\\S]*?)\u200B"), QStringLiteral("g"));
        return joinGroups(re, marked);
    }
    // Reached for outside_brackets and for an unknown mode alike. Each kind closes only with its
    // own partner, so "(a] b)" goes as one piece, and an opener that never closes stays.
    static const EcmaRegex brackets = EcmaRegex::compile(
        QStringLiteral("\\([^\\)]*\\)|\uFF08[^\uFF09]*\uFF09|\\[[^\\]]*\\]|\\{[^\\}]*\\}"), QStringLiteral("g"));
    return brackets.replace(text, QString());
}

} // namespace

QString RoleTalkFilter::filter(const QString &text, const Json &role) {
    // This default holds when the role is not an object, or its key is absent or not a string.
    QString mode = QStringLiteral("outside_brackets");
    if (role.is_object()) {
        const auto it = role.find("speech_content_filter");
        if (it != role.end() && it->is_string()) mode = toQString(it->get<std::string>());
    }
    return filterByType(text, mode);
}

QString RoleTalkFilter::filterByType(const QString &text, const QString &type) {
    try {
        QString result = StatusBarExtractor::removeStatusBarTags(text);
        result = LivePageExtractor::removeLivePageTags(result);
        static const EcmaRegex closed = EcmaRegex::compile(QStringLiteral("<think>[\\s\\S]*?<\\/think>"),
                                                           QStringLiteral("g"));
        // Without the m flag, $ matches only at the end of the text, so an unclosed section takes
        // everything after it. It must run after the closed pattern: on "<think>a</think>b" it
        // would swallow the b too.
        static const EcmaRegex open = EcmaRegex::compile(QStringLiteral("<think>[\\s\\S]*?$"));
        result = closed.replace(result, QString());
        result = open.replace(result, QString());
        result = filterCotDetails(result);
        result = selectByMode(result, type);
        return removeCodePoints(result, isSpokenEmoji);
    } catch (const std::exception &e) {
        qDebug().noquote() << "RoleTalkFilter failed:" << e.what();
        // Gives back the untouched input, not the partly filtered result.
        return text;
    }
}
