// HTML to Markdown: the time of the conversion (parse included) of generated pages of about
// 200 KB, 2 MB and 10 MB, in both styles.

#include "BenchKit.h"
#include "services/tools/HtmlToMarkdown.h"

#include <QCoreApplication>
#include <QString>

namespace {
QString page(qsizetype bytes) {
    const QString block = QStringLiteral(
        "<div class=\"post\"><h2>Heading of a section</h2><p>Some <em>emphasised</em> and <strong>strong</strong> "
        "text with a <a href=\"https://example.org/page\">link</a>.</p><ul><li>first item</li><li>second item "
        "with <code>code</code></li></ul><pre><code>int main() {\n    return 0;\n}\n</code></pre>"
        "<script>var x = 1;</script><!-- a comment --></div>\n");
    QString out = QStringLiteral("<html><head><title>Bench</title></head><body>");
    while (out.size() < bytes) out += block;
    return out + QStringLiteral("</body></html>");
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    for (const auto &[label, bytes] : {std::pair<const char *, qsizetype>{"200 KB", 200 * 1024},
                                       {"2 MB", 2 * 1024 * 1024},
                                       {"10 MB", 10 * 1024 * 1024}}) {
        const QString html = page(bytes);
        const int runs = bytes > 4 * 1024 * 1024 ? 3 : 10;
        BenchKit::measure(QStringLiteral("html_markdown extract %1").arg(QString::fromLatin1(label)), runs,
                          [&] { (void)HtmlToMarkdown::convert(html, HtmlToMarkdown::extractStyle()); });
        BenchKit::measure(QStringLiteral("html_markdown default %1").arg(QString::fromLatin1(label)), runs,
                          [&] { (void)HtmlToMarkdown::convert(html, HtmlToMarkdown::defaultStyle()); });
    }
    return 0;
}
