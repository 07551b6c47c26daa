#include "widgets/markdown/MarkdownDocument.h"

#include <QFont>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <cstring>
#include <list>
#include <optional>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

namespace {

int g_builds = 0;

void setPx(QTextCharFormat &f, int px) {
    f.clearProperty(QTextFormat::FontPointSize);
    f.setProperty(QTextFormat::FontPixelSize, px);
}
int g_hits = 0;

QString literalOf(cmark_node *node) {
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}
QString typeOf(cmark_node *node) { return QString::fromLatin1(cmark_node_get_type_string(node)); }

struct InlineTag {
    QString name;
    QTextCharFormat previous;
};

class Builder {
public:
    // With `resume`, the document holds an earlier build cut at that mark: the build goes on
    // from there (the document's own settings are already made).
    Builder(const MarkdownStyle &style, BuiltMarkdown &out, const MarkdownBlockMark *resume = nullptr)
        : m_style(style), m_out(out) {
        m_doc = m_out.document.get();
        QFont font(style.family);
        font.setPixelSize(int(std::lround(style.size)));
        if (!resume) {
            m_doc->setDefaultFont(font);
            m_doc->setDocumentMargin(0);
            m_doc->setIndentWidth(20);
            m_doc->setUndoRedoEnabled(false);
        }
        m_cursor = QTextCursor(m_doc);
        if (resume) resumeAt(*resume);
        m_base.setFont(font);
        m_base.setFontFamilies({style.family});
        setPx(m_base, int(std::lround(style.size)));
        m_base.setForeground(style.text);
        m_base.setFontWeight(QFont::Normal);
        m_base.setFontItalic(false);
    }

    // The tree was parsed from a later line of the text: its line numbers count from there.
    void setLineOffset(int lines) { m_lineOffset = lines; }

    // Builds the top-level blocks from `first` on, marking where each begins.
    void run(cmark_node *root, size_t first = 0) {
        blocksFrom(root, first);
        finish();
    }

    // Goes on with the last paragraph of the document, which `paragraph` (the top-level block
    // at `index`) extends: its inline children before `child` are the ones built already (only
    // their tags are taken again for the format), and with `textFrom` >= 0 the child at `child`
    // is a text that grew: from that offset on. Then the blocks after it as run() does.
    void appendParagraph(cmark_node *root, size_t index, cmark_node *paragraph, size_t child, qsizetype textFrom) {
        // The resumed state is the one after the last block, before its bottom margin went.
        m_cursor.setBlockFormat(m_out.marks.back().blockFormat);
        m_out.marks.pop_back();
        const int from = m_cursor.block().position();
        QTextCharFormat current = m_base;
        std::vector<InlineTag> tags;
        cmark_node *node = cmark_node_first_child(paragraph);
        // Only a tag at the paragraph's level carries a format over to the children after it.
        m_replaying = true;
        for (size_t i = 0; i < child && node; ++i, node = cmark_node_next(node)) {
            if (cmark_node_get_type(node) == CMARK_NODE_HTML_INLINE) htmlTag(literalOf(node), current, tags);
        }
        m_replaying = false;
        if (node && textFrom >= 0) {
            insert(literalOf(node).mid(textFrom), current);
            node = cmark_node_next(node);
        }
        for (; node; node = cmark_node_next(node)) inlineNode(node, current, tags);
        splitUnbroken(from);
        blocksFrom(root, index + 1);
        finish();
    }

private:
    void blocksFrom(cmark_node *root, size_t first) {
        size_t index = 0;
        for (cmark_node *child = cmark_node_first_child(root); child; child = cmark_node_next(child), ++index) {
            if (index < first) continue;
            m_out.marks.push_back(markBefore(child));
            block(child, 0);
            splitUnbroken(m_out.marks.back().position);
        }
    }

    void finish() {
        m_out.marks.push_back(markBefore(nullptr));
        const int notes = m_cursor.position();
        footnotes();
        if (!m_footnotes.empty()) splitUnbroken(notes);
        // No spacing after the last block.
        QTextBlock last = m_doc->lastBlock();
        QTextCursor c(last);
        QTextBlockFormat f = c.blockFormat();
        f.setBottomMargin(0);
        c.setBlockFormat(f);
    }

    // Where a block's text gets a new block so that no run without a line break opportunity
    // is longer than a piece (offsets into the text, ascending).
    static std::vector<int> unbrokenCuts(const QString &text) {
        const int piece = MarkdownDocument::kUnbrokenPiece;
        std::vector<int> cuts;
        int last = 0;
        auto cutUpTo = [&](int next) {
            while (next - last > piece) {
                int at = last + piece;
                // Not inside a character or before its combining marks (unless a piece is
                // nothing but marks).
                for (int back = 0; back < 32 && at > last + 1; ++back, --at) {
                    const QChar c = text.at(at);
                    if (!c.isLowSurrogate() && !c.isMark() && c.unicode() != 0x200D && text.at(at - 1).unicode() != 0x200D)
                        break;
                }
                if (text.at(at).isLowSurrogate() && at - 1 > last) --at;
                cuts.push_back(at);
                last = at;
            }
        };
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary()) {
            cutUpTo(int(at));
            last = int(at);
        }
        cutUpTo(int(text.size()));
        return cuts;
    }

    // Lays the unbroken runs of the blocks from `from` to the end out in pieces.
    void splitUnbroken(int from) {
        for (QTextBlock block = m_doc->findBlock(from); block.isValid(); block = block.next()) {
            if (block.length() - 1 <= MarkdownDocument::kUnbrokenPiece) continue;
            const std::vector<int> cuts = unbrokenCuts(block.text());
            if (cuts.empty()) continue;
            const int base = block.position();
            const QTextBlockFormat head = block.blockFormat();
            QTextBlockFormat rest = head;
            rest.setTopMargin(0);
            rest.setProperty(MarkdownDocument::kContinuesBlock, true);
            rest.setMarker(QTextBlockFormat::MarkerType::NoMarker);
            if (QTextList *list = block.textList()) {
                // Out of the list (no bullet of its own), at the item's text.
                rest.setObjectIndex(-1);
                rest.setIndent(head.indent() + list->format().indent());
            }
            const QTextCharFormat chars = block.charFormat();
            // Only the last piece keeps the block's space below it.
            QTextBlockFormat inner = rest;
            inner.setBottomMargin(0);
            // From the back, so that the offsets before hold (the first cut made starts the last
            // piece).
            for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
                QTextCursor c(m_doc);
                c.setPosition(base + *it);
                c.insertBlock(it == cuts.rbegin() ? rest : inner, chars);
            }
            {
                QTextCursor c(block);
                QTextBlockFormat f = c.blockFormat();
                f.setBottomMargin(0);
                c.setBlockFormat(f);
            }
            for (size_t i = 0; i < cuts.size(); ++i) block = block.next(); // on from the last piece
            // Pictures after a cut moved on by one position per cut before them.
            for (MarkdownImageRef &ref : m_out.images) {
                if (ref.position < base + cuts.front()) continue;
                ref.position += int(std::upper_bound(cuts.begin(), cuts.end(), ref.position - base) - cuts.begin());
            }
        }
    }

public:
private:
    MarkdownBlockMark markBefore(cmark_node *node) const {
        MarkdownBlockMark m;
        if (node) {
            m.type = int(cmark_node_get_type(node));
            m.startLine = cmark_node_get_start_line(node) + m_lineOffset;
            m.startColumn = cmark_node_get_start_column(node);
            m.endLine = cmark_node_get_end_line(node) + m_lineOffset;
            m.endColumn = cmark_node_get_end_column(node);
        }
        m.position = m_cursor.position();
        m.images = int(m_out.images.size());
        m.fresh = m_fresh;
        m.afterFrame = m_afterFrame;
        m.afterImage = m_afterImage;
        m.blockFormat = m_cursor.blockFormat();
        m.blockCharFormat = m_cursor.blockCharFormat();
        m.imageParagraph = m_imageParagraph;
        m.imageParagraphChars = m_imageParagraphChars;
        return m;
    }
    void resumeAt(const MarkdownBlockMark &m) {
        m_cursor.setPosition(m.position);
        m_fresh = m.fresh;
        m_afterFrame = m.afterFrame;
        m_afterImage = m.afterImage;
        m_imageParagraph = m.imageParagraph;
        m_imageParagraphChars = m.imageParagraphChars;
    }

    QTextCharFormat codeFormat() const {
        QTextCharFormat f;
        f.setFontFamilies({m_style.codeFamily});
        setPx(f, int(std::lround(m_style.size * MarkdownStyle::kCodeScale)));
        f.setForeground(m_style.code);
        f.setFontFixedPitch(true);
        return f;
    }
    QTextCharFormat headingFormat(int level) const {
        QTextCharFormat f = m_base;
        setPx(f, int(std::lround(m_style.size * MarkdownStyle::kHeadingScale[std::clamp(level, 1, 6) - 1])));
        f.setFontWeight(700);
        return f;
    }

    // Starts a new block (the document's first block is used as it is).
    void newBlock(const QTextBlockFormat &format, const QTextCharFormat &charFormat) {
        m_afterImage = false;
        if (m_fresh) {
            m_fresh = false;
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(charFormat);
        } else {
            m_cursor.insertBlock(format, charFormat);
        }
    }
    QTextBlockFormat blockFormat(int indent) const {
        QTextBlockFormat f;
        f.setBottomMargin(8);
        f.setIndent(indent);
        f.setAlignment(Qt::AlignLeading | Qt::AlignAbsolute);
        return f;
    }
    // A frame (quote, code block, rule) and back out of it afterwards.
    template <class Fill>
    void inFrame(const QTextFrameFormat &format, Fill fill) {
        if (m_fresh) m_fresh = false;
        QTextFrame *frame = m_cursor.insertFrame(format);
        const bool wasFresh = m_fresh;
        m_fresh = true; // the frame's first block
        fill();
        m_fresh = wasFresh;
        m_cursor = frame->lastCursorPosition();
        m_cursor.movePosition(QTextCursor::NextBlock);
        m_afterFrame = true;
    }

    void block(cmark_node *node, int indent) {
        const cmark_node_type type = cmark_node_get_type(node);
        const bool container = type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST;
        if (container && m_depth >= MarkdownDocument::kMaxBlockDepth) {
            flatBlocks(node, indent);
            return;
        }
        if (container) ++m_depth;
        blockOfType(node, type, indent);
        if (container) --m_depth;
    }

    void blockOfType(cmark_node *node, cmark_node_type type, int indent) {
        switch (type) {
        case CMARK_NODE_PARAGRAPH: {
            if (m_pendingListBlock) {
                m_pendingListBlock = false;
                // The item's first paragraph is the list block itself.
            } else {
                startParagraph(blockFormat(indent), m_base);
            }
            inlines(node, m_base);
            break;
        }
        case CMARK_NODE_HEADING: {
            const int level = cmark_node_get_heading_level(node);
            QTextBlockFormat f = blockFormat(indent);
            f.setHeadingLevel(level);
            f.setTopMargin(4);
            startParagraph(f, headingFormat(level));
            inlines(node, headingFormat(level));
            break;
        }
        case CMARK_NODE_CODE_BLOCK: {
            QTextFrameFormat ff;
            ff.setBackground(m_style.quoteBackground);
            ff.setPadding(8);
            ff.setMargin(0);
            ff.setBottomMargin(8);
            ff.setBorder(0);
            const QString code = literalOf(node);
            inFrame(ff, [&] {
                QString text = code;
                if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
                const QStringList lines = text.split(QLatin1Char('\n'));
                for (const QString &line : lines) {
                    QTextBlockFormat bf;
                    bf.setNonBreakableLines(false);
                    newBlock(bf, codeFormat());
                    m_cursor.insertText(line, codeFormat());
                }
            });
            break;
        }
        case CMARK_NODE_BLOCK_QUOTE: {
            QTextFrameFormat ff;
            ff.setBackground(m_style.quoteBackground);
            ff.setPadding(8);
            ff.setLeftMargin(indent * 20);
            ff.setBottomMargin(8);
            ff.setBorder(0);
            inFrame(ff, [&] {
                for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
                    block(child, 0);
                trimLastMargin();
            });
            break;
        }
        case CMARK_NODE_LIST: {
            QTextListFormat lf;
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            lf.setStyle(ordered
                            ? QTextListFormat::ListDecimal
                            : (indent == 0 ? QTextListFormat::ListDisc
                                           : (indent == 1 ? QTextListFormat::ListCircle : QTextListFormat::ListSquare)));
            lf.setIndent(indent + 1);
            QTextList *list = nullptr;
            for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
                QTextBlockFormat bf = blockFormat(0);
                bf.setBottomMargin(2);
                if (typeOf(item) == QLatin1String("tasklist")) {
                    bf.setMarker(cmark_gfm_extensions_get_tasklist_item_checked(item)
                                     ? QTextBlockFormat::MarkerType::Checked
                                     : QTextBlockFormat::MarkerType::Unchecked);
                }
                QTextCharFormat bullet = m_base;
                bullet.setForeground(m_style.bullet);
                startParagraph(bf, bullet);
                if (!list) list = m_cursor.createList(lf);
                else list->add(m_cursor.block());
                m_pendingListBlock = true;
                for (cmark_node *child = cmark_node_first_child(item); child; child = cmark_node_next(child))
                    block(child, indent + 1);
                m_pendingListBlock = false;
            }
            // Space after the list.
            QTextBlockFormat f = m_cursor.blockFormat();
            f.setBottomMargin(8);
            m_cursor.setBlockFormat(f);
            break;
        }
        case CMARK_NODE_THEMATIC_BREAK: rule(); break;
        case CMARK_NODE_HTML_BLOCK: {
            startParagraph(blockFormat(indent), m_base);
            QString text = literalOf(node);
            while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
            m_cursor.insertText(text.replace(QLatin1Char('\n'), QChar::LineSeparator), m_base);
            break;
        }
        case CMARK_NODE_FOOTNOTE_DEFINITION: m_footnotes.push_back(node); break;
        default:
            if (typeOf(node) == QLatin1String("table")) table(node, indent);
            else {
                for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
                    block(child, indent);
            }
            break;
        }
    }

    // A horizontal rule: a block of its own with Qt's trailing ruler (drawn in the view's
    // rule colour).
    void rule() {
        QTextBlockFormat bf;
        bf.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
        bf.setTopMargin(4);
        bf.setBottomMargin(8);
        QTextCharFormat tiny = m_base;
        setPx(tiny, 4);
        startParagraph(bf, tiny);
    }

    void startParagraph(const QTextBlockFormat &format, const QTextCharFormat &charFormat) {
        if (m_afterFrame && !m_fresh) {
            // The block right after a frame is empty: use it.
            m_afterFrame = false;
            if (m_cursor.block().length() <= 1) {
                m_cursor.setBlockFormat(format);
                m_cursor.setBlockCharFormat(charFormat);
                return;
            }
        }
        m_afterFrame = false;
        newBlock(format, charFormat);
    }

    void trimLastMargin() {
        QTextBlockFormat f = m_cursor.blockFormat();
        f.setBottomMargin(0);
        m_cursor.setBlockFormat(f);
    }

    void table(cmark_node *node, int indent) {
        const int cols = std::max<int>(1, cmark_gfm_extensions_get_table_columns(node));
        int rows = 0;
        for (cmark_node *r = cmark_node_first_child(node); r; r = cmark_node_next(r)) ++rows;
        if (rows == 0) return;
        const uint8_t *align = cmark_gfm_extensions_get_table_alignments(node);
        QTextTableFormat tf;
        tf.setBorder(MarkdownStyle::kTableBorder);
        tf.setBorderBrush(m_style.tableBorder);
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(false);
        tf.setCellPadding(6);
        tf.setCellSpacing(0);
        tf.setLeftMargin(indent * 20);
        tf.setBottomMargin(8);
        tf.setAlignment(Qt::AlignLeft);
        if (m_fresh) m_fresh = false;
        QTextTable *t = m_cursor.insertTable(rows, cols, tf);
        int r = 0;
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row), ++r) {
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
            QTextCharFormat cf = m_base;
            cf.setForeground(m_style.tableText);
            if (header) cf.setFontWeight(700);
            int c = 0;
            for (cmark_node *cell = cmark_node_first_child(row); cell && c < cols; cell = cmark_node_next(cell), ++c) {
                QTextCursor cc = t->cellAt(r, c).firstCursorPosition();
                QTextBlockFormat bf;
                const char a = align ? char(align[c]) : 0;
                bf.setAlignment(a == 'c' ? Qt::AlignHCenter : (a == 'r' ? Qt::AlignRight : Qt::AlignLeft));
                cc.setBlockFormat(bf);
                std::swap(cc, m_cursor);
                inlines(cell, cf);
                std::swap(cc, m_cursor);
            }
        }
        m_cursor = t->lastCursorPosition();
        m_cursor.movePosition(QTextCursor::NextBlock);
        m_afterFrame = true;
    }

    void inlines(cmark_node *parent, const QTextCharFormat &format) {
        std::vector<InlineTag> tags;
        QTextCharFormat current = format;
        for (cmark_node *node = cmark_node_first_child(parent); node; node = cmark_node_next(node))
            inlineNode(node, current, tags);
    }

    void insert(const QString &text, const QTextCharFormat &f) {
        if (m_replaying) return; // only the formats are taken again
        if (m_afterImage) {
            // Text after an image goes on in a block of its own.
            m_afterImage = false;
            m_cursor.insertBlock(m_imageParagraph, m_imageParagraphChars);
        }
        m_cursor.insertText(text, f);
    }

    void inlineNode(cmark_node *node, QTextCharFormat &current, std::vector<InlineTag> &tags) {
        if (m_inlineDepth >= MarkdownDocument::kMaxInlineDepth && cmark_node_first_child(node)) {
            insert(flatText(node), current);
            return;
        }
        ++m_inlineDepth;
        inlineOfType(node, current, tags);
        --m_inlineDepth;
    }

    void inlineOfType(cmark_node *node, QTextCharFormat &current, std::vector<InlineTag> &tags) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT: insert(literalOf(node), current); break;
        case CMARK_NODE_SOFTBREAK:
            insert(m_style.hardBreaks ? QString(QChar::LineSeparator) : QStringLiteral(" "), current);
            break;
        case CMARK_NODE_LINEBREAK: insert(QString(QChar::LineSeparator), current); break;
        case CMARK_NODE_CODE: {
            QTextCharFormat f = current;
            f.merge(codeFormat());
            insert(literalOf(node), f);
            break;
        }
        case CMARK_NODE_EMPH: {
            QTextCharFormat f = current;
            emphasis(f);
            children(node, f);
            break;
        }
        case CMARK_NODE_STRONG: {
            QTextCharFormat f = current;
            strong(f);
            children(node, f);
            break;
        }
        case CMARK_NODE_LINK: {
            QTextCharFormat f = current;
            f.setAnchor(true);
            f.setAnchorHref(QString::fromUtf8(cmark_node_get_url(node)));
            f.setForeground(m_style.link);
            f.setFontUnderline(true);
            f.setUnderlineColor(m_style.link);
            const char *title = cmark_node_get_title(node);
            if (title && *title) f.setToolTip(QString::fromUtf8(title));
            children(node, f);
            break;
        }
        case CMARK_NODE_IMAGE: image(QString::fromUtf8(cmark_node_get_url(node)), current); break;
        case CMARK_NODE_HTML_INLINE: htmlTag(literalOf(node), current, tags); break;
        case CMARK_NODE_FOOTNOTE_REFERENCE: {
            const QString label = literalOf(node);
            int number = m_footnoteNumbers.value(label, 0);
            if (!number) {
                number = int(m_footnoteNumbers.size()) + 1;
                m_footnoteNumbers.insert(label, number);
            }
            QTextCharFormat f = current;
            f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
            f.setForeground(m_style.link);
            insert(QString::number(number), f);
            break;
        }
        default:
            if (typeOf(node) == QLatin1String("strikethrough")) {
                QTextCharFormat f = current;
                f.setFontStrikeOut(true);
                children(node, f);
            } else {
                children(node, current);
            }
            break;
        }
    }

    void children(cmark_node *node, const QTextCharFormat &format) {
        std::vector<InlineTag> tags;
        QTextCharFormat current = format;
        for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            inlineNode(child, current, tags);
    }

    // Emphasis and strong text keep their own colour and font, and read as italic and bold
    // also when both fonts are the theme's.
    void emphasis(QTextCharFormat &f) const {
        f.setForeground(m_style.emphasis);
        f.setFontFamilies({m_style.italicFamily});
        f.setFontItalic(true);
    }
    void strong(QTextCharFormat &f) const {
        f.setForeground(m_style.strong);
        f.setFontFamilies({m_style.boldFamily});
        f.setFontWeight(QFont::Bold);
    }

    void htmlTag(const QString &raw, QTextCharFormat &current, std::vector<InlineTag> &tags) {
        static const QRegularExpression tagRe(QStringLiteral(R"(^<(/?)([A-Za-z]+)(?:\s[^<>]*)?(/?)>$)"));
        const QRegularExpressionMatch m = tagRe.match(raw);
        static const QStringList known{QStringLiteral("br"),  QStringLiteral("b"),   QStringLiteral("strong"),
                                       QStringLiteral("i"),   QStringLiteral("em"),  QStringLiteral("u"),
                                       QStringLiteral("s"),   QStringLiteral("del"), QStringLiteral("sub"),
                                       QStringLiteral("sup"), QStringLiteral("kbd")};
        const QString name = m.hasMatch() ? m.captured(2).toLower() : QString();
        if (!m.hasMatch() || !known.contains(name)) {
            insert(raw, current);
            return;
        }
        const bool closing = !m.captured(1).isEmpty();
        if (name == QLatin1String("br")) {
            if (closing) insert(raw, current);
            else insert(QString(QChar::LineSeparator), current);
            return;
        }
        if (closing) {
            for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
                if (it->name != name) continue;
                current = it->previous;
                tags.erase(std::next(it).base(), tags.end());
                return;
            }
            insert(raw, current); // a closer without its opener stays text
            return;
        }
        if (!m.captured(3).isEmpty()) return; // <b/> opens nothing
        tags.push_back({name, current});
        if (name == QLatin1String("b") || name == QLatin1String("strong")) strong(current);
        else if (name == QLatin1String("i") || name == QLatin1String("em")) emphasis(current);
        else if (name == QLatin1String("u")) current.setFontUnderline(true);
        else if (name == QLatin1String("s") || name == QLatin1String("del")) current.setFontStrikeOut(true);
        else if (name == QLatin1String("sub")) current.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        else if (name == QLatin1String("sup")) current.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        else if (name == QLatin1String("kbd")) {
            current.merge(codeFormat());
            current.setBackground(m_style.quoteBackground);
        }
    }

    // An image is a block of its own.
    void image(const QString &source, const QTextCharFormat &current) {
        if (m_replaying) return;
        const QTextBlockFormat paragraph = m_cursor.blockFormat();
        const QTextCharFormat blockChars = m_cursor.blockCharFormat();
        if (m_afterImage) {
            m_afterImage = false;
            m_cursor.insertBlock(m_imageParagraph, m_imageParagraphChars);
        }
        const bool emptyBlock = m_cursor.block().length() <= 1 && m_cursor.atBlockStart();
        if (!emptyBlock) {
            QTextBlockFormat f = paragraph;
            f.setBottomMargin(4);
            m_cursor.setBlockFormat(f);
            m_cursor.insertBlock(paragraph, blockChars);
        }
        QTextBlockFormat imageBlock;
        imageBlock.setBottomMargin(4);
        m_cursor.setBlockFormat(imageBlock);
        MarkdownImageRef ref;
        ref.source = source;
        ref.resource = QStringLiteral("kovra-image:%1").arg(m_out.images.size());
        ref.position = m_cursor.position();
        QTextImageFormat f;
        f.setName(ref.resource);
        f.setWidth(1);
        f.setHeight(MarkdownDocument::kPlaceholderHeight);
        m_cursor.insertImage(f);
        m_out.images.push_back(ref);
        m_afterImage = true;
        m_imageParagraph = paragraph;
        m_imageParagraphChars = blockChars;
        (void)current;
    }

    // Content nested past the bounds is walked without recursion (cmark's iterator) and shown
    // as plain paragraphs in the current container, so no stored text can exhaust the stack.
    void flatBlocks(cmark_node *root, int indent) {
        cmark_iter *iter = cmark_iter_new(root);
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            if (ev != CMARK_EVENT_ENTER) continue;
            cmark_node *node = cmark_iter_get_node(iter);
            const cmark_node_type type = cmark_node_get_type(node);
            const bool leaf = type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING ||
                              type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK;
            if (!leaf && typeOf(node) != QLatin1String("table_cell")) continue;
            m_pendingListBlock = false;
            startParagraph(blockFormat(indent), m_base);
            QString text = type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ? literalOf(node)
                                                                                          : flatText(node);
            while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
            insert(text.replace(QLatin1Char('\n'), QChar::LineSeparator), m_base);
            cmark_iter_reset(iter, node, CMARK_EVENT_EXIT); // its inlines are taken
        }
        cmark_iter_free(iter);
    }

    // The text of an inline subtree, without recursion.
    static QString flatText(cmark_node *root) {
        QString out;
        cmark_iter *iter = cmark_iter_new(root);
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            if (ev != CMARK_EVENT_ENTER) continue;
            cmark_node *node = cmark_iter_get_node(iter);
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE: out += literalOf(node); break;
            case CMARK_NODE_SOFTBREAK: out += QLatin1Char(' '); break;
            case CMARK_NODE_LINEBREAK: out += QChar::LineSeparator; break;
            default: break;
            }
        }
        cmark_iter_free(iter);
        return out;
    }

    void footnotes() {
        if (m_footnotes.empty()) return;
        rule();
        QTextCharFormat small = m_base;
        setPx(small, int(std::lround(m_style.size * 0.85)));
        // The parser puts the referenced definitions last, in the order of their references.
        int n = 0;
        for (cmark_node *def : m_footnotes) {
            ++n;
            bool first = true;
            for (cmark_node *child = cmark_node_first_child(def); child; child = cmark_node_next(child)) {
                if (cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
                    QTextBlockFormat bf = blockFormat(0);
                    bf.setBottomMargin(4);
                    startParagraph(bf, small);
                    if (first) insert(QString::number(n) + QStringLiteral(". "), small);
                    first = false;
                    inlines(child, small);
                } else {
                    block(child, 1);
                }
            }
        }
    }

    const MarkdownStyle &m_style;
    BuiltMarkdown &m_out;
    int m_lineOffset = 0;
    QTextDocument *m_doc;
    QTextCursor m_cursor;
    QTextCharFormat m_base;
    bool m_fresh = true;
    bool m_afterFrame = false;
    bool m_pendingListBlock = false;
    bool m_afterImage = false;
    int m_depth = 0;       // open quotes and lists
    int m_inlineDepth = 0; // open inline nodes
    bool m_replaying = false;
    QTextBlockFormat m_imageParagraph;
    QTextCharFormat m_imageParagraphChars;
    std::vector<cmark_node *> m_footnotes;
    QHash<QString, int> m_footnoteNumbers;
};

cmark_parser *newParser() {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"}) {
        if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, ext);
    }
    return parser;
}

struct CacheEntry {
    std::shared_ptr<BuiltMarkdown> built;
    std::list<QString>::iterator order;
};
constexpr int kCacheCapacity = 256;
// Hashes of the texts built once (see cachedBuild).
QSet<size_t> &seenTexts() {
    static QSet<size_t> seen;
    return seen;
}
QHash<QString, CacheEntry> &cacheMap() {
    static QHash<QString, CacheEntry> map;
    return map;
}
std::list<QString> &cacheOrder() {
    static std::list<QString> order;
    return order;
}

BuiltMarkdown copyOf(const BuiltMarkdown &b) {
    BuiltMarkdown out;
    out.document.reset(b.document->clone());
    out.source = b.source;
    out.images = b.images;
    out.marks = b.marks;
    return out;
}

int g_extendBlocks = 0;
int g_extendPosition = 0;

// Link reference and footnote definitions change how blocks above them read; a text with
// anything that looks like one (also inside quotes and list items) is built afresh.
bool mayHoldDefinitions(const QString &markdown) {
    if (!markdown.contains(QLatin1String("]:"))) return false;
    static const QRegularExpression definition(QStringLiteral(R"((?m)^[ \t>*+\-0-9.)]*\[[^\]\n]*\]:)"));
    return definition.match(markdown).hasMatch();
}

bool sameSpan(const MarkdownBlockMark &m, cmark_node *node, int lineOffset) {
    return m.type == int(cmark_node_get_type(node)) && m.startLine == cmark_node_get_start_line(node) + lineOffset &&
           m.startColumn == cmark_node_get_start_column(node) &&
           m.endLine == cmark_node_get_end_line(node) + lineOffset && m.endColumn == cmark_node_get_end_column(node);
}

// Where parsing may start again for a text that grew at its end: the latest top-level block
// that begins after a blank line, two lines or more before the last line of the earlier text
// (that line may have grown). A blank line closes every block but the ones it lies in, and
// the block's first line started a top-level block in the earlier text and is unchanged, so a
// fresh parse from there reads the same, and the blocks before stay as they are. Tables are
// not resumed at (they are told by the line after their first, and report the start of the
// paragraph they grew from). Gives the mark's index and the text offset of its first line, or
// 0 and 0 (parse it all).
std::pair<size_t, qsizetype> resumePoint(const std::vector<MarkdownBlockMark> &marks, const QString &markdown) {
    const size_t known = marks.size() - 1;
    if (known < 2 || markdown.contains(QLatin1Char('\r'))) return {0, 0};
    for (size_t i = 0; i < known; ++i) {
        if (marks[i].type == int(CMARK_NODE_FOOTNOTE_DEFINITION)) return {0, 0};
    }
    const int lastLine = marks[known - 1].endLine;
    // Line starts up to the last line that could serve.
    std::vector<qsizetype> starts{0};
    for (qsizetype at = 0; int(starts.size()) < lastLine;) {
        at = markdown.indexOf(QLatin1Char('\n'), at);
        if (at < 0) break;
        starts.push_back(++at);
    }
    auto lineAt = [&](int line) {
        const qsizetype begin = starts[size_t(line - 1)];
        const qsizetype end = markdown.indexOf(QLatin1Char('\n'), begin);
        return QStringView(markdown).mid(begin, (end < 0 ? markdown.size() : end) - begin);
    };
    for (size_t k = known - 1; k > 0; --k) {
        const MarkdownBlockMark &m = marks[k];
        // Types past the core's last block type are the extensions' (the table).
        if (m.startLine + 1 >= lastLine || m.type > int(CMARK_NODE_FOOTNOTE_DEFINITION)) continue;
        if (m.startLine < 2 || m.startLine > int(starts.size()) || marks[k - 1].endLine >= m.startLine - 1) continue;
        if (!lineAt(m.startLine - 1).trimmed().isEmpty()) continue;
        return {k, starts[size_t(m.startLine - 1)]};
    }
    return {0, 0};
}

// Whether two inline subtrees read the same (types, texts and link targets).
bool sameInlines(cmark_node *a, cmark_node *b) {
    cmark_iter *ia = cmark_iter_new(a);
    cmark_iter *ib = cmark_iter_new(b);
    bool same = true;
    for (;;) {
        const cmark_event_type ea = cmark_iter_next(ia), eb = cmark_iter_next(ib);
        if (ea != eb) {
            same = false;
            break;
        }
        if (ea == CMARK_EVENT_DONE) break;
        cmark_node *na = cmark_iter_get_node(ia), *nb = cmark_iter_get_node(ib);
        if (cmark_node_get_type(na) != cmark_node_get_type(nb) ||
            std::strcmp(cmark_node_get_type_string(na), cmark_node_get_type_string(nb)) != 0) {
            same = false;
            break;
        }
        auto text = [](const char *t) { return t ? t : ""; };
        if (ea == CMARK_EVENT_ENTER &&
            (std::strcmp(text(cmark_node_get_literal(na)), text(cmark_node_get_literal(nb))) != 0 ||
             std::strcmp(text(cmark_node_get_url(na)), text(cmark_node_get_url(nb))) != 0 ||
             std::strcmp(text(cmark_node_get_title(na)), text(cmark_node_get_title(nb))) != 0)) {
            same = false;
            break;
        }
    }
    cmark_iter_free(ia);
    cmark_iter_free(ib);
    return same;
}

// How a paragraph that grew at its end goes on from the one built: the index of its first
// inline child not built yet and, when that child is a text that grew, the length of the text
// built (-1 otherwise). Empty when the earlier paragraph does not read as the start of the new.
std::optional<std::pair<size_t, qsizetype>> paragraphGrowth(cmark_node *was, cmark_node *now) {
    std::vector<cmark_node *> before, after;
    for (cmark_node *c = cmark_node_first_child(was); c; c = cmark_node_next(c)) before.push_back(c);
    for (cmark_node *c = cmark_node_first_child(now); c; c = cmark_node_next(c)) after.push_back(c);
    if (before.empty() || before.size() > after.size()) return std::nullopt;
    for (size_t i = 0; i + 1 < before.size(); ++i) {
        if (!sameInlines(before[i], after[i])) return std::nullopt;
    }
    const size_t last = before.size() - 1;
    if (cmark_node_get_type(before[last]) == CMARK_NODE_TEXT && cmark_node_get_type(after[last]) == CMARK_NODE_TEXT) {
        const QString built = literalOf(before[last]), grown = literalOf(after[last]);
        if (!grown.startsWith(built)) return std::nullopt;
        return std::pair{last, qsizetype(built.size())};
    }
    if (!sameInlines(before[last], after[last])) return std::nullopt;
    return std::pair{last + 1, qsizetype(-1)};
}

cmark_node *parse(QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    cmark_parser *parser = newParser();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return root;
}
} // namespace

BuiltMarkdown MarkdownDocument::build(const QString &markdown, const MarkdownStyle &style) {
    ++g_builds;
    BuiltMarkdown out;
    out.document = std::make_unique<QTextDocument>();
    out.source = markdown;
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser *parser = newParser();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *root = cmark_parser_finish(parser);
    if (root) {
        // One edit block for the whole build: outside one, every insertion lays out its block
        // again to place the cursor, which makes a long paragraph quadratic.
        QTextCursor edit(out.document.get());
        edit.beginEditBlock();
        Builder builder(style, out);
        builder.run(root);
        edit.endEditBlock();
        cmark_node_free(root);
    }
    cmark_parser_free(parser);
    return out;
}

BuiltMarkdown MarkdownDocument::cachedBuild(const QString &markdown, const MarkdownStyle &style, const QString &styleKey) {
    const QString key = styleKey + QChar(0) + markdown;
    auto &map = cacheMap();
    auto &order = cacheOrder();
    if (auto it = map.find(key); it != map.end()) {
        ++g_hits;
        order.splice(order.begin(), order, it->order);
        return copyOf(*it->built);
    }
    // A text is kept from its second build on: keeping it costs a copy of the document, which
    // costs nearly as much as the build, and most texts of a chat are built once.
    QSet<size_t> &seen = seenTexts();
    const size_t hash = qHash(key);
    if (!seen.contains(hash)) {
        if (seen.size() > 4 * kCacheCapacity) seen.clear();
        seen.insert(hash);
        return build(markdown, style);
    }
    BuiltMarkdown fresh = build(markdown, style);
    // A document without text (a lone list marker) is not copied: Qt's copy of an empty
    // document takes its list number over into a document without that list, and crashes.
    if (fresh.document->isEmpty()) return fresh;
    auto built = std::make_shared<BuiltMarkdown>(std::move(fresh));
    order.push_front(key);
    map.insert(key, CacheEntry{built, order.begin()});
    while (int(map.size()) > kCacheCapacity) {
        map.remove(order.back());
        order.pop_back();
    }
    return copyOf(*built);
}

bool MarkdownDocument::extend(BuiltMarkdown &built, const QString &markdown, const MarkdownStyle &style) {
    if (!built.document || built.marks.empty() || mayHoldDefinitions(markdown)) return false;
    // Only the text from the resume point on is parsed again: the cost of a chunk follows the
    // length of the last blocks, not of the reply.
    const auto [kept, from] = resumePoint(built.marks, markdown);
    const int lineOffset = kept > 0 ? built.marks[kept].startLine - 1 : 0;
    const QByteArray utf8 = QStringView(markdown).mid(from).toUtf8();
    cmark_parser *parser = newParser();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    if (!root) return false;
    std::vector<cmark_node *> blocks;
    bool footnotes = false;
    for (cmark_node *child = cmark_node_first_child(root); child; child = cmark_node_next(child)) {
        blocks.push_back(child);
        footnotes |= cmark_node_get_type(child) == CMARK_NODE_FOOTNOTE_DEFINITION;
    }
    if (footnotes) {
        cmark_node_free(root);
        return false;
    }
    // The first top-level block whose source differs; the blocks before it stay.
    const size_t known = built.marks.size() - 1;
    size_t first = kept;
    while (first < known && first - kept < blocks.size() && sameSpan(built.marks[first], blocks[first - kept], lineOffset))
        ++first;
    const MarkdownBlockMark mark = built.marks[first];
    g_extendBlocks = int(blocks.size() - (first - kept));
    // The last block is a paragraph that grew at its end (a long body shown part by part, a
    // streamed paragraph): what is built of it stays, and the rest is added after it.
    if (first + 1 == known && first - kept < blocks.size() && !built.source.isEmpty() &&
        mark.type == int(CMARK_NODE_PARAGRAPH) && markdown.startsWith(built.source)) {
        cmark_node *now = blocks[first - kept];
        cmark_node *earlier = parse(QStringView(built.source).mid(from));
        cmark_node *was = earlier ? cmark_node_last_child(earlier) : nullptr;
        const auto growth = was && cmark_node_get_type(now) == CMARK_NODE_PARAGRAPH &&
                                    cmark_node_get_type(was) == CMARK_NODE_PARAGRAPH &&
                                    cmark_node_get_start_line(now) == cmark_node_get_start_line(was) &&
                                    cmark_node_get_start_column(now) == cmark_node_get_start_column(was) &&
                                    cmark_node_get_start_line(was) + lineOffset == mark.startLine
                                ? paragraphGrowth(was, now)
                                : std::nullopt;
        if (earlier) cmark_node_free(earlier);
        if (growth) {
            MarkdownBlockMark &paragraph = built.marks[first];
            paragraph.endLine = cmark_node_get_end_line(now) + lineOffset;
            paragraph.endColumn = cmark_node_get_end_column(now);
            QTextCursor edit(built.document.get());
            edit.beginEditBlock();
            const MarkdownBlockMark after = built.marks.back();
            Builder builder(style, built, &after);
            builder.setLineOffset(lineOffset);
            g_extendPosition = built.document->findBlock(after.position).position();
            builder.appendParagraph(root, first - kept, now, growth->first, growth->second);
            keepShapedGlyphs(built.document.get(), g_extendPosition);
            edit.endEditBlock();
            cmark_node_free(root);
            built.source = markdown;
            return true;
        }
    }
    g_extendPosition = mark.position;
    QTextCursor edit(built.document.get());
    edit.beginEditBlock();
    QTextCursor cut(built.document.get());
    cut.setPosition(mark.position);
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    cut.setBlockFormat(mark.blockFormat);
    cut.setBlockCharFormat(mark.blockCharFormat);
    built.images.resize(size_t(mark.images));
    built.marks.resize(first);
    Builder builder(style, built, &mark);
    builder.setLineOffset(lineOffset);
    builder.run(root, first - kept);
    // Before the edit ends: the document lays the new blocks out then.
    keepShapedGlyphs(built.document.get(), mark.position);
    edit.endEditBlock();
    cmark_node_free(root);
    built.source = markdown;
    return true;
}

QString MarkdownDocument::plainText(const QTextDocument *document, int from, int to) {
    QTextCursor c(const_cast<QTextDocument *>(document));
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    const QString text = c.selectedText();
    QString out;
    out.reserve(text.size());
    // A separator before a block that goes on with a run is left out.
    qsizetype copied = 0;
    for (QTextBlock b = document->findBlock(from).next(); b.isValid() && b.position() <= to; b = b.next()) {
        if (!b.blockFormat().boolProperty(kContinuesBlock)) continue;
        const qsizetype at = b.position() - 1 - from;
        if (at < copied || at >= text.size() || text.at(at) != QChar::ParagraphSeparator) continue;
        out += QStringView(text).mid(copied, at - copied);
        copied = at + 1;
    }
    out += QStringView(text).mid(copied);
    out.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

void MarkdownDocument::keepShapedGlyphs(QTextDocument *document, int fromPosition) {
    for (QTextBlock block = document->findBlock(fromPosition); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

int MarkdownDocument::lastExtendBlocks() { return g_extendBlocks; }
int MarkdownDocument::lastExtendPosition() { return g_extendPosition; }

void MarkdownDocument::clearCache() {
    seenTexts().clear();
    cacheMap().clear();
    cacheOrder().clear();
}

int MarkdownDocument::cacheHits() { return g_hits; }
int MarkdownDocument::builds() { return g_builds; }
