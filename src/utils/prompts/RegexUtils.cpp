/*
 * Rewrites a text by one pattern and its replacement template. applySingleRegex compiles the
 * pattern and visits each match, calling expandTemplateWithGroups only when the template holds
 * something to expand. Nothing is remembered between calls.
 */
#include "RegexUtils.h"

#include "utils/regex/EcmaRegex.h"

#include <QStringView>

namespace {

// ASCII digits only, whereas QChar::isDigit also accepts those of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Returns 0 when `from` is at or past the end, so callers need no bounds check of their own.
qsizetype digitRun(const QString &s, qsizetype from) {
    qsizetype end = from;
    while (end < s.size() && isDigit(s.at(end))) ++end;
    return end - from;
}

} // namespace

QString expandTemplateWithGroups(const QString &replacement, const EcmaMatch &match) {
    static const QString matchMarker = QStringLiteral("{{match}}");
    QString out;
    out.reserve(replacement.size() + match.length);
    bool afterInsertedBackslash = false; // the last thing written was {{match}} text ending in "\"
    const qsizetype n = replacement.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = replacement.at(i);
        if (c == QLatin1Char('{') && QStringView(replacement).mid(i).startsWith(matchMarker)) {
            const QString whole = match.captured(0);
            out += whole;
            afterInsertedBackslash = whole.endsWith(QLatin1Char('\\'));
            i += matchMarker.size();
            continue;
        }
        // Only a backslash before "$" and a digit is handled here; in "\$x" both characters fall
        // through and are copied one by one.
        if (c == QLatin1Char('\\') && i + 1 < n && replacement.at(i + 1) == QLatin1Char('$')) {
            const qsizetype digits = digitRun(replacement, i + 2);
            if (digits > 0) {
                out += QStringView(replacement).mid(i, 2 + digits); // kept as written
                i += 2 + digits;
                afterInsertedBackslash = false;
                continue;
            }
        }
        if (c == QLatin1Char('$')) {
            const qsizetype digits = digitRun(replacement, i + 1);
            if (digits > 0) {
                const QStringView number = QStringView(replacement).mid(i + 1, digits);
                // With a match of "a\" the template "{{match}}$1" gives "a\$1", not the text of
                // group 1.
                if (afterInsertedBackslash) {
                    // The backslash that the match ended with escapes this reference.
                    out += QLatin1Char('$');
                    out += number;
                } else {
                    bool ok = false;
                    // "$12" with three groups inserts nothing; it is not read as "$1" followed by
                    // "2". A number too large for 64 bits becomes group 0 and so inserts the whole
                    // match, as "$0" does.
                    qint64 group = number.toLongLong(&ok);
                    if (!ok) group = 0; // too long to read
                    if (group >= 0 && group <= match.groupCount() && match.hasCaptured(int(group)))
                        out += match.captured(int(group));
                }
                i += 1 + digits;
                afterInsertedBackslash = false;
                continue;
            }
        }
        out += c;
        afterInsertedBackslash = false;
        ++i;
    }
    return out;
}

QString applySingleRegex(const QString &text, const QString &pattern, const QString &replacement) {
    const EcmaRegex re = EcmaRegex::compile(pattern, QStringLiteral("gms"));
    // Skips the scan per match when there is nothing to expand; a lone "$" still takes the slower
    // path and comes out unchanged.
    if (!replacement.contains(QLatin1Char('$')) && !replacement.contains(QLatin1String("{{match}}")))
        return re.replaceAll(text, [&](const EcmaMatch &) { return replacement; });
    return re.replaceAll(text, [&](const EcmaMatch &m) { return expandTemplateWithGroups(replacement, m); });
}
