// HTML to Markdown: the time of the conversion (parse included) of generated pages of about
// 200 KB, 2 MB and 10 MB, in both styles. `--small-kb N`, `--medium-kb N` and `--large-kb N`
// change the sizes.

#include "BenchKit.h"
#include "services/tools/HtmlToMarkdown.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>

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
    // The pages' sizes in KB; a whole number of MB is written so.
    const int sizesKb[] = {std::max(1, BenchKit::intOption("small-kb", 200)),
                           std::max(1, BenchKit::intOption("medium-kb", 2 * 1024)),
                           std::max(1, BenchKit::intOption("large-kb", 10 * 1024))};
    for (const int kb : sizesKb) {
        const qsizetype bytes = qsizetype(kb) * 1024;
        const QString label = kb % 1024 == 0 ? QStringLiteral("%1 MB").arg(kb / 1024) : QStringLiteral("%1 KB").arg(kb);
        const QString html = page(bytes);
        const int runs = bytes > 4 * 1024 * 1024 ? 3 : 10;
        BenchKit::measure(QStringLiteral("html_markdown extract %1").arg(label), runs,
                          [&] { (void)HtmlToMarkdown::convert(html, HtmlToMarkdown::extractStyle()); });
        BenchKit::measure(QStringLiteral("html_markdown default %1").arg(label), runs,
                          [&] { (void)HtmlToMarkdown::convert(html, HtmlToMarkdown::defaultStyle()); });
    }
    return 0;
}
