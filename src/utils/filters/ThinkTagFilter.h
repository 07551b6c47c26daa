#pragma once
// Removes reasoning blocks (<think>…</think>, and an unclosed <think> up to the end) from
// model output. Tags are matched in lower case only; a lone </think> stays.

#include <QString>

class ThinkTagFilter {
public:
    // With replaceNewlines the result is trimmed and every "\n" becomes one space.
    // Any failure returns the input unchanged.
    static QString filter(const QString &text, bool replaceNewlines = false);
};

// Removes every <details> block that carries the chain-of-thought marker <fakecot>.
QString filterCotDetails(const QString &text);
