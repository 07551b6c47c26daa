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
#include <memory>
#include <vector>

struct MarkdownImageRef {
    int position = 0; // of the image character
    QString source;   // the reference as written
    QString resource; // the document resource name
};

struct BuiltMarkdown {
    std::unique_ptr<QTextDocument> document;
    std::vector<MarkdownImageRef> images;
};

class MarkdownDocument {
public:
    static constexpr int kPlaceholderHeight = 100;
    // Nesting the document builds: quotes, lists and items together, and inline nodes
    // (emphasis, links, ...). Deeper content shows as plain text at the deepest level.
    static constexpr int kMaxBlockDepth = 24;
    static constexpr int kMaxInlineDepth = 24;

    static BuiltMarkdown build(const QString &markdown, const MarkdownStyle &style);
    // A copy of a cached build (documents are shared per text and style, least recently used
    // dropped first).
    static BuiltMarkdown cachedBuild(const QString &markdown, const MarkdownStyle &style, const QString &styleKey);
    static void clearCache();
    static int cacheHits();
    static int builds();
};
