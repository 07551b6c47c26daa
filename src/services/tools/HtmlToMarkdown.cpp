/*
 * Turns HTML into Markdown by parsing it with Gumbo and walking the tree recursively, each node
 * giving back a string that its parent joins. Block elements surround themselves generously with
 * line breaks and leave the surplus to a clean-up pass over the finished text. That pass depends
 * on marks set during the walk, such as the four-space indent and the two spaces of a hard break.
 * Large inputs can go through a worker thread with the same conversion.
 */
#include "services/tools/HtmlToMarkdown.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <gumbo.h>

namespace {

// Compared with QString::size(), so it counts 262144 UTF-16 units and not bytes.
constexpr qsizetype kWorkerThreshold = 256 * 1024;

// Holds nothing but the style; all text travels through return values, so the recursion has no
// output state to restore.
class Converter {
public:
    explicit Converter(const HtmlToMarkdown::Style &style) : m_style(style) {}

    QString run(const GumboNode *root) {
        QString out = children(root);
        static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
        // Nested blocks pile up breaks: a paragraph inside a div starts with four, and two are
        // left.
        out.replace(manyBreaks, QStringLiteral("\n\n"));
        out = trimLines(out);
        // Leading line breaks go, leading spaces stay (an indented code block may open the text).
        static const QRegularExpression lead(QStringLiteral("^[\\t\\r\\n]+"));
        static const QRegularExpression tail(QStringLiteral("\\s+$"));
        out.remove(lead);
        out.remove(tail);
        return out;
    }

private:
    // A missing attribute gives a null string, which the callers treat just like an empty one
    // through isEmpty().
    static QString attribute(const GumboNode *node, const char *name) {
        const GumboAttribute *a = gumbo_get_attribute(&node->v.element.attributes, name);
        return a ? QString::fromUtf8(a->value) : QString();
    }

    // Drops the spaces that whitespace collapsing leaves at the ends of lines, outside code.
    static QString trimLines(const QString &text) {
        QStringList lines = text.split(QLatin1Char('\n'));
        bool inFence = false;
        for (QString &line : lines) {
            // The toggle comes before the test below, so the opening fence is left untouched while
            // the closing one is already treated as ordinary text.
            if (line.startsWith(QLatin1String("```"))) inFence = !inFence;
            // Four leading spaces mark indented code or the continuation of a list item, and two
            // trailing spaces are a hard line break; trimming either would change the meaning.
            if (inFence || line.startsWith(QLatin1String("    ")) || line.endsWith(QLatin1String("  "))) continue;
            while (line.endsWith(QLatin1Char(' '))) line.chop(1);
            while (line.startsWith(QLatin1Char(' '))) line.remove(0, 1);
        }
        return lines.join(QLatin1Char('\n'));
    }

    // Follows HTML in treating line breaks in the source as spaces: "a", a newline, three spaces
    // and "b" become "a b".
    static QString collapse(const QString &text) {
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        QString out = text;
        out.replace(spaces, QStringLiteral(" "));
        return out;
    }

    static QString block(const QString &content) { return QStringLiteral("\n\n") + content + QStringLiteral("\n\n"); }

    // Reads text for code, where spacing matters: nothing is collapsed, inner tags leave only
    // their text, and a br becomes a newline.
    static QString rawText(const GumboNode *node) {
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA)
            return QString::fromUtf8(node->v.text.text);
        if (node->type != GUMBO_NODE_ELEMENT) return {};
        QString out;
        const GumboVector &kids = node->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(kids.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BR) out += QLatin1Char('\n');
            else out += rawText(child);
        }
        return out;
    }

    // The type decides which member of the node's union may be read. Templates use the element
    // layout; nodes without children give an empty string.
    QString children(const GumboNode *node) {
        QString out;
        const GumboVector *kids = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) kids = &node->v.document.children;
        else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            kids = &node->v.element.children;
        if (!kids) return out;
        for (unsigned i = 0; i < kids->length; ++i) out += visit(static_cast<const GumboNode *>(kids->data[i]));
        return out;
    }

    // Underlined headings exist only for levels 1 and 2, so deeper ones use '#' in either style.
    // "Title" at level 1 becomes "Title" over "=====", and an empty heading still gets one
    // character.
    QString heading(int level, const QString &text) {
        if (!m_style.atxHeadings && level <= 2)
            return block(text + QLatin1Char('\n') +
                         QString(std::max<qsizetype>(text.size(), 1), level == 1 ? QLatin1Char('=') : QLatin1Char('-')));
        return block(QString(level, QLatin1Char('#')) + QLatin1Char(' ') + text);
    }

    // Goes through the direct children itself, because an item needs its number and indent from
    // the list around it.
    QString list(const GumboNode *node, bool ordered) {
        QString out;
        int index = 0;
        bool ok = false;
        // A missing or unreadable start leaves ok false and counting begins at 1; start="5"
        // numbers the items 5, 6, 7.
        const int start = attribute(node, "start").toInt(&ok);
        const GumboVector &kids = node->v.element.children;
        QStringList items;
        for (unsigned i = 0; i < kids.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(kids.data[i]);
            if (child->type != GUMBO_NODE_ELEMENT) continue;
            if (child->v.element.tag != GUMBO_TAG_LI) {
                // Elements that are not items keep their text, without a marker and without using
                // up a number.
                const QString other = visit(child).trimmed();
                if (!other.isEmpty()) items << other;
                continue;
            }
            QString content = children(child);
            static const QRegularExpression leading(QStringLiteral("^\\s+"));
            static const QRegularExpression trailing(QStringLiteral("\\s+$"));
            content.remove(leading);
            content.remove(trailing);
            // Must come before the indent: afterwards spaces stand between the breaks, and run()
            // no longer sees them as one run.
            content.replace(QStringLiteral("\n\n\n"), QStringLiteral("\n\n"));
            // Four spaces match the width of "-   " and "1.  ", so further lines stay part of the
            // item.
            content.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
            const QString prefix = ordered ? QString::number((ok ? start : 1) + index) + QStringLiteral(".  ")
                                           : m_style.bulletMarker + QStringLiteral("   ");
            ++index;
            items << prefix + content;
        }
        out = items.join(QLatin1Char('\n'));
        // A list that ends a list item continues that item on the next line.
        if (isLastElementOfItem(node)) return QLatin1Char('\n') + out;
        return block(out);
    }

    // Looks backwards for the last element and passes over text nodes, so whitespace after a
    // nested list does not hide it. Plain text after the list is passed over as well.
    static bool isLastElementOfItem(const GumboNode *node) {
        const GumboNode *parent = node->parent;
        if (!parent || parent->type != GUMBO_NODE_ELEMENT || parent->v.element.tag != GUMBO_TAG_LI) return false;
        const GumboVector &kids = parent->v.element.children;
        for (unsigned i = kids.length; i > 0; --i) {
            const auto *child = static_cast<const GumboNode *>(kids.data[i - 1]);
            if (child->type == GUMBO_NODE_ELEMENT) return child == node;
        }
        return false;
    }

    QString codeBlock(const GumboNode *pre) {
        QString code = rawText(pre);
        // Only one newline goes, since the closing fence brings its own; further blank lines
        // belong to the code.
        if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
        if (m_style.fencedCode) {
            QString language;
            const GumboVector &kids = pre->v.element.children;
            for (unsigned i = 0; i < kids.length; ++i) {
                const auto *child = static_cast<const GumboNode *>(kids.data[i]);
                // Only a code element directly under the pre is asked for its language: the class
                // "hljs language-cpp" gives "cpp". With several such elements the last match
                // counts.
                if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) {
                    static const QRegularExpression lang(QStringLiteral("language-(\\S+)"));
                    const auto m = lang.match(attribute(child, "class"));
                    if (m.hasMatch()) language = m.captured(1);
                }
            }
            return block(QStringLiteral("```") + language + QLatin1Char('\n') + code + QStringLiteral("\n```"));
        }
        QStringList lines = code.split(QLatin1Char('\n'));
        for (QString &line : lines) line.prepend(QStringLiteral("    "));
        return block(lines.join(QLatin1Char('\n')));
    }

    // Markdown does not accept emphasis marks with a space on their inner side, so outer spaces
    // move outside: " word " becomes " **word** ". Content of spaces alone is returned unmarked,
    // which keeps the gap between words.
    QString wrapInline(const QString &content, const QString &delimiter) {
        const QString trimmed = content.trimmed();
        if (trimmed.isEmpty()) return content;
        const QString lead = content.startsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString();
        const QString tail = content.endsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString();
        return lead + delimiter + trimmed + delimiter + tail;
    }

    // Gives the Markdown for one node and, through children(), for everything below it. Elements
    // with no case of their own vanish and leave their content.
    QString visit(const GumboNode *node) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: return collapse(QString::fromUtf8(node->v.text.text));
        case GUMBO_NODE_COMMENT: return {};
        case GUMBO_NODE_DOCUMENT: return children(node);
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: break;
        }
        const GumboTag tag = node->v.element.tag;
        switch (tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE: return {};
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        // Relies on the six heading tags being consecutive in Gumbo's enum: H3 lies 2 after H1 and
        // gives level 3. Collapsing keeps the heading on one line even with a br inside.
        case GUMBO_TAG_H6: return heading(int(tag - GUMBO_TAG_H1) + 1, collapse(children(node)).trimmed());
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_ADDRESS: return block(children(node));
        case GUMBO_TAG_TR:
        case GUMBO_TAG_DT:
        // Tables become plain lines, not Markdown tables: each row stands on its own line with a
        // space after each cell.
        case GUMBO_TAG_DD: return QStringLiteral("\n") + children(node) + QStringLiteral("\n");
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH: return children(node) + QLatin1Char(' ');
        case GUMBO_TAG_UL: return list(node, false);
        case GUMBO_TAG_OL: return list(node, true);
        // Reached only for an item that is not a direct child of a list, since list() handles its
        // own items.
        case GUMBO_TAG_LI: return block(children(node));
        case GUMBO_TAG_PRE: return codeBlock(node);
        case GUMBO_TAG_BLOCKQUOTE: {
            QString content = children(node);
            static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
            // Reduced here because the "> " prefixes will separate the breaks and hide them from
            // run().
            content.replace(manyBreaks, QStringLiteral("\n\n"));
            QStringList lines = content.trimmed().split(QLatin1Char('\n'));
            for (QString &line : lines) line = QStringLiteral("> ") + line.trimmed();
            return block(lines.join(QLatin1Char('\n')));
        }
        // The two spaces make this a hard break, and trimLines() spares lines that end this way.
        case GUMBO_TAG_BR: return QStringLiteral("  \n");
        case GUMBO_TAG_HR: return block(QStringLiteral("* * *"));
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I: return wrapInline(children(node), m_style.emDelimiter);
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_B: return wrapInline(children(node), m_style.strongDelimiter);
        case GUMBO_TAG_CODE: {
            const QString code = rawText(node);
            if (code.isEmpty()) return {};
            // Code holding a backtick needs a longer fence: a`b is written as ``a`b``.
            const QString fence = code.contains(QLatin1Char('`')) ? QStringLiteral("``") : QStringLiteral("`");
            return fence + code + fence;
        }
        case GUMBO_TAG_A: {
            const QString href = attribute(node, "href");
            const QString content = collapse(children(node)).trimmed();
            // A link without a target or without visible text is reduced to its content, as link
            // syntax would have nothing to show or point to.
            if (href.isEmpty() || content.isEmpty()) return children(node);
            const QString title = attribute(node, "title");
            return QLatin1Char('[') + content + QStringLiteral("](") + href +
                   (title.isEmpty() ? QString() : QStringLiteral(" \"") + title + QLatin1Char('"')) + QLatin1Char(')');
        }
        case GUMBO_TAG_IMG: {
            const QString src = attribute(node, "src");
            // Without a source the image is dropped along with its alternative text.
            if (src.isEmpty()) return {};
            const QString title = attribute(node, "title");
            return QStringLiteral("![") + attribute(node, "alt") + QStringLiteral("](") + src +
                   (title.isEmpty() ? QString() : QStringLiteral(" \"") + title + QLatin1Char('"')) + QLatin1Char(')');
        }
        default: return children(node);
        }
    }

    HtmlToMarkdown::Style m_style;
};

} // namespace

HtmlToMarkdown::Style HtmlToMarkdown::extractStyle() {
    Style s;
    s.atxHeadings = true;
    s.bulletMarker = QStringLiteral("-");
    s.fencedCode = true;
    s.emDelimiter = QStringLiteral("*");
    s.strongDelimiter = QStringLiteral("**");
    return s;
}

// The UTF-8 buffer has to outlive the parse tree, which points into it. The result is a QString of
// its own, so the tree can be destroyed as soon as run() returns.
QString HtmlToMarkdown::convert(const QString &html, const Style &style) {
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output) return {};
    QString out = Converter(style).run(output->document);
    // Takes the same options as the parse, because they hold the allocator functions that made the
    // tree.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return out;
}

// Takes its arguments by value, since a coroutine may outlive the caller's variables. Text below
// the threshold is converted at once on the calling thread.
QCoro::Task<QString> HtmlToMarkdown::convertAsync(QString html, Style style) {
    if (html.size() < kWorkerThreshold) co_return convert(html, style);
    // The lambda owns the text and style it works on, so the worker does not depend on this
    // coroutine's parameters.
    co_return co_await QtConcurrent::run(
        [html = std::move(html), style = std::move(style)] { return convert(html, style); });
}
