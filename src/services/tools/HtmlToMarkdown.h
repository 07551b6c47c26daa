#pragma once
// HTML to Markdown on the gumbo HTML5 parser. Scripts, styles, comments and the document
// head give no text. Two styles: the converter's default (setext headings for h1 and h2, "*"
// bullets, indented code blocks, "_" emphasis) and the one the web page tool asks for when it
// extracts the main content (atx "#" headings, "-" bullets, fenced code, "*" emphasis);
// strong emphasis is "**" in both.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

class HtmlToMarkdown {
public:
    struct Style {
        bool atxHeadings = false;
        QString bulletMarker = QStringLiteral("*");
        bool fencedCode = false;
        QString emDelimiter = QStringLiteral("_");
        QString strongDelimiter = QStringLiteral("**");
    };
    static Style defaultStyle() { return Style{}; }
    static Style extractStyle();

    static QString convert(const QString &html, const Style &style);
    // The same; pages above a few hundred kilobytes are converted on a worker thread.
    static QCoro::Task<QString> convertAsync(QString html, Style style);
};
