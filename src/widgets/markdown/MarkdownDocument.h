#pragma once
// GitHub-flavoured Markdown (cmark-gfm: tables, strikethrough, autolinks, task lists, tag
// filter, footnotes) turned into a QTextDocument with the message style. The document is built
// from the syntax tree here; model text never reaches Qt's HTML or Markdown importers, which
// would load <img src> from local files. A few inline HTML tags render (br, b, strong, i, em,
// u, s, del, sub, sup, kbd, attributes ignored); every other tag and every HTML block shows as
// literal text. Images become placeholders named "kovra-image:<n>" that the view fills.

#include "widgets/markdown/MarkdownStyle.h"

#include <QString>
#include <QTextDocument>
#include <QTextFormat>
#include <memory>
#include <vector>

struct MarkdownImageRef {
    int position = 0; // of the image character
    QString source;   // the reference as written
    QString resource; // the document resource name
};

// Where a top-level block of a build begins: its source span, and the builder's state before
// it (document position, flags, the formats of the block at that position), so that a text
// which grows at its end can be built again from its first changed block on. The last mark
// of a build is the state after its last block (type -1).
struct MarkdownBlockMark {
    int type = -1;
    int startLine = 0, startColumn = 0, endLine = 0, endColumn = 0;
    int position = 0;
    int images = 0;
    bool fresh = false, afterFrame = false, afterImage = false;
    QTextBlockFormat blockFormat;
    QTextCharFormat blockCharFormat;
    QTextBlockFormat imageParagraph;
    QTextCharFormat imageParagraphChars;
};

struct BuiltMarkdown {
    std::unique_ptr<QTextDocument> document;
    QString source; // the text it was built from
    std::vector<MarkdownImageRef> images;
    std::vector<MarkdownBlockMark> marks;
};

class MarkdownDocument {
public:
    // Keeps the glyphs the layout of each block from `fromPosition` on shapes: Qt drops them
    // when a layout ends and shapes the lines again at every paint, a third of drawing a text.
    static void keepShapedGlyphs(QTextDocument *document, int fromPosition = 0);
    static constexpr int kPlaceholderHeight = 100;
    // Nesting the document builds: quotes, lists and items together, and inline nodes
    // (emphasis, links, ...). Deeper content shows as plain text at the deepest level.
    static constexpr int kMaxBlockDepth = 24;
    static constexpr int kMaxInlineDepth = 24;
    // A run of text without a line break opportunity is laid out in blocks of at most this many
    // characters: Qt's line breaking scans the rest of an unbroken run for every line it makes,
    // which makes one long run quadratic. The blocks that go on with a run carry
    // kContinuesBlock and read back without a break (see plainText).
    static constexpr int kUnbrokenPiece = 1024;
    static constexpr int kContinuesBlock = QTextFormat::UserProperty + 1;
    // The text between two document positions as the reader sees it: a run laid out in several
    // blocks reads as one, other block ends read as "\n".
    static QString plainText(const QTextDocument *document, int from, int to);

    static BuiltMarkdown build(const QString &markdown, const MarkdownStyle &style);
    // A copy of a cached build (documents are shared per text and style, least recently used
    // dropped first).
    static BuiltMarkdown cachedBuild(const QString &markdown, const MarkdownStyle &style, const QString &styleKey);
    // Brings `built`, a build of an earlier text that `markdown` starts with, up to `markdown` in
    // place: the top-level blocks whose source is unchanged keep their part of the document, the
    // rest is removed and built again (the result equals a fresh build of `markdown`). Returns
    // false and leaves `built` as it was when the text cannot be extended (footnotes or link
    // reference definitions, which change blocks above them); build afresh then.
    static bool extend(BuiltMarkdown &built, const QString &markdown, const MarkdownStyle &style);
    // How many top-level blocks the last extend built again.
    static int lastExtendBlocks();
    // The document position from which the last extend built again.
    static int lastExtendPosition();
    static void clearCache();
    static int cacheHits();
    static int builds();
};
