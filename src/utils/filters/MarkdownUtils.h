#pragma once
#include <QString>

class MarkdownUtils {
public:
    // Replaces every fenced code block (``` with an optional known language word) by its
    // content and trims the whole result. Any failure returns the input unchanged.
    static QString cleanCodeBlocks(const QString &text);
};
