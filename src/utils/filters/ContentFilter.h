#pragma once
#include <QString>

class ContentFilter {
public:
    // The plain words of a message for the full-text index: no status bar, reasoning,
    // markup or emoji; only CJK ideographs, ASCII letters and digits and single spaces.
    // Any failure returns the input unchanged.
    static QString filterForIndexing(const QString &text);

private:
    static QString removeHtmlTags(const QString &text);
    static QString removeEmojis(const QString &text);
    static QString keepMeaningfulChars(const QString &text);
    static QString cleanWhitespace(const QString &text);
};
