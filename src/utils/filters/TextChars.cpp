/*
 * Tests UTF-16 units for white space, trims with one of those tests, and removes code points
 * chosen by a callback. The two white space tests are kept apart because their sets differ by one
 * character.
 */
#include "TextChars.h"

// Differs from isEcmaWhiteSpace only in U+0085, which counts as space here and not there.
bool isTrimSpace(char16_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimText(const QString &text) {
    qsizetype begin = 0;
    // end is exclusive; a text of nothing but white space stops with begin == end and gives an
    // empty string.
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text.at(begin).unicode())) ++begin;
    while (end > begin && isTrimSpace(text.at(end - 1).unicode())) --end;
    if (begin == 0 && end == text.size()) return text;
    return text.mid(begin, end - begin);
}

bool isEcmaWhiteSpace(char16_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

QString removeCodePoints(const QString &text, bool (*drop)(char32_t)) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        // A valid pair is judged as one code point, so D83D DE00 reaches drop once as U+1F600, and
        // both halves stay or go together.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(c, text.at(i + 1).unicode());
            if (!drop(cp)) {
                out += QChar(c);
                out += text.at(i + 1);
            }
            // Skips the low half, which would otherwise be tested again as a lone unit.
            ++i;
            continue;
        }
        if (!drop(c)) out += QChar(c);
    }
    return out;
}
