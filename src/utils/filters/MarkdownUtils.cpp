/*
 * Takes the fences off code blocks in one scan from left to right. pos marks the end of what has
 * been handled, and cursor moves past the language word and blank lines to the start of the
 * content.
 */
#include "MarkdownUtils.h"

#include "TextChars.h"

#include <QStringView>
#include <array>

namespace {

// Language words dropped after the opening backticks (case-sensitive; the longest wins).
constexpr std::array<const char16_t *, 21> kLanguages = {
    u"json", u"xml", u"javascript", u"java", u"swift", u"dart", u"kotlin",   u"python", u"ruby", u"csharp", u"cpp",
    u"c",    u"php", u"go",         u"html", u"css",   u"yaml", u"markdown", u"md",     u"bash", u"shell"};

} // namespace

QString MarkdownUtils::cleanCodeBlocks(const QString &text) {
    if (text.isEmpty()) return text;
    static const QString fence = QStringLiteral("```");
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = text.indexOf(fence, pos);
        if (open < 0) break;
        qsizetype cursor = open + 3;
        qsizetype best = 0;
        for (const char16_t *word : kLanguages) {
            const QStringView w(word);
            // After the backticks of a css block, "c" sets best to 1 and "css" raises it to 3, so
            // the order of the array does not matter.
            if (w.size() > best && QStringView(text).mid(cursor).startsWith(w)) best = w.size();
        }
        cursor += best;
        qsizetype run = cursor;
        qsizetype lastBreak = -1;
        while (run < text.size() && isEcmaWhiteSpace(text.at(run).unicode())) {
            if (text.at(run) == QLatin1Char('\n')) lastBreak = run;
            ++run;
        }
        // Cutting after the last line break, not after the whole run, keeps the first code line's
        // indentation. With no break in the run, its spaces stay as content.
        if (lastBreak >= 0) cursor = lastBreak + 1;
        const qsizetype close = text.indexOf(fence, cursor);
        if (close < 0) break; // no later fence can close either: the rest stays as it is
        out += QStringView(text).mid(pos, open - pos);
        out += QStringView(text).mid(cursor, close - cursor);
        pos = close + 3;
    }
    // Also carries an unclosed fence, since pos still stands before it.
    out += QStringView(text).mid(pos);
    return trimText(out);
}
