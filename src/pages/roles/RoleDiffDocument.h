#pragma once
// The drawn comparison of the AI role update: one text in a monospace font, inserted parts
// dark green on light green, deleted parts dark red on light red, the rest in the normal
// text colour.
#include "utils/diff/TextDiff.h"

#include <QColor>
#include <vector>

class QTextDocument;

class RoleDiffDocument {
public:
    RoleDiffDocument() = delete;

    static const QColor kInsertText;       // green 700
    static const QColor kInsertBackground; // green 50
    static const QColor kDeleteText;       // red 700
    static const QColor kDeleteBackground; // red 50
    static constexpr int kFontPointSize = 12;

    // Replaces the document's content with the segments.
    static void fill(QTextDocument &document, const std::vector<DiffSegment> &segments, const QColor &normalText);
};
