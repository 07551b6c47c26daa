#pragma once
// Character helpers shared by the filters and the prompt code.

#include <QString>

// White space of "trim": the Unicode White_Space property plus U+FEFF.
bool isTrimSpace(char16_t c);
// Removes leading and trailing trim white space (QString::trimmed misses U+FEFF and others).
QString trimText(const QString &text);
// ECMAScript \s: white space and line terminators.
bool isEcmaWhiteSpace(char16_t c);
// Removes every code point for which `drop` holds; lone surrogates are kept.
QString removeCodePoints(const QString &text, bool (*drop)(char32_t));
