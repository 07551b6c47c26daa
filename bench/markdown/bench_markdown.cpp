// Markdown rendering of hostile bodies: the build of the document alone, and the view as a
// bubble shows it (build of the first part, layout at 500 px, one paint), for nested quotes,
// emphasised words at growing counts (near linear is the goal) and long unbroken lines.

#include "BenchKit.h"
#include "widgets/markdown/MarkdownDocument.h"
#include "widgets/markdown/MarkdownView.h"

#include <QApplication>
#include <QString>

namespace {
QString words(int n) {
    QString text;
    for (int i = 0; i < n; ++i) text += QStringLiteral("*w%1* ").arg(i);
    return text;
}

void both(const QString &label, const QString &text, int runs) {
    const MarkdownStyle style = MarkdownStyle::resolve({});
    BenchKit::measure(QStringLiteral("markdown build %1").arg(label), runs, [&] {
        BuiltMarkdown built = MarkdownDocument::build(text, style);
        built.document->setTextWidth(500);
        (void)built.document->size();
    });
    BenchKit::measure(QStringLiteral("markdown view %1").arg(label), runs, [&] {
        MarkdownDocument::clearCache();
        MarkdownView view;
        view.setMarkdown(text, {});
        view.resize(500, view.heightForWidth(500));
        (void)view.grab();
    });
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    both(QStringLiteral("quotes 9000 deep"), QString(9000, QLatin1Char('>')) + QStringLiteral(" x"), 5);
    both(QStringLiteral("quotes 100000 deep"), QString(100000, QLatin1Char('>')) + QStringLiteral(" x"), 3);
    for (int n : {2500, 5000, 10000, 20000}) both(QStringLiteral("emphasised words %1").arg(n), words(n), 3);
    for (int kb : {256, 1024})
        both(QStringLiteral("unbroken line %1 KB").arg(kb), QString(kb * 1024, QLatin1Char('x')), 3);
    return 0;
}
