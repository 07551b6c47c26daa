// The knowledge book form on long books: the window thread's stall from a book's text
// arriving in the open form (setContent) to the first frame that shows it, for books of
// 1 MB up to --max-mb MB (32) of UTF-8, in four kinds: lines (prose of 60-character lines),
// paragraphs (prose in paragraphs of 2,000 characters), Chinese (lines of Chinese prose, three
// bytes a character) and unbroken (one paragraph without a line break opportunity). The form
// has the default window's size (400 x 800). The largest size the form takes is chosen from
// these figures (KnowledgeBookEditDialog::kMaxContentBytes).
#include "BenchKit.h"
#include "pages/knowledge/KnowledgeBookEditDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

// About `bytes` bytes of UTF-8 of one kind.
QByteArray bookOf(const QString &kind, qint64 bytes) {
    QByteArray unit;
    if (kind == QLatin1String("lines")) {
        unit = "the forest keeps its old roads, and the river its stones.\n";
    } else if (kind == QLatin1String("paragraphs")) {
        QByteArray sentence = "the forest keeps its old roads, and the river its stones. ";
        while (unit.size() < 2000) unit += sentence;
        unit += '\n';
    } else if (kind == QLatin1String("chinese")) {
        unit = QStringLiteral("森林守着它古老的道路，河流守着它的石头。\n").toUtf8();
    } else {
        unit = "x";
    }
    QByteArray out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    out.truncate(bytes);
    if (kind == QLatin1String("chinese")) out.truncate(bytes - bytes % 3); // whole characters
    return out;
}

// Milliseconds from setContent to the first painted frame with the text.
double setAndShow(const QString &text) {
    KnowledgeBookEditDialog form(KnowledgeBookEditDialog::Mode::Edit, nullptr, QStringLiteral("book.txt"));
    form.resize(400, 800);
    form.showReading(0);
    form.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    form.setContent(text);
    QCoreApplication::processEvents();
    form.repaint();
    QCoreApplication::processEvents();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();
    const int maxMb = BenchKit::intOption("max-mb", 32);
    setAndShow(QStringLiteral("warm"));
    for (const char *kind : {"lines", "paragraphs", "chinese", "unbroken"}) {
        for (int mb = 1; mb <= maxMb; mb *= 2) {
            const QString text = QString::fromUtf8(bookOf(QString::fromLatin1(kind), qint64(mb) << 20));
            std::vector<double> samples;
            for (int run = 0; run < 3; ++run) samples.push_back(setAndShow(text));
            BenchKit::report(QStringLiteral("form shows a book of %1 MB, %2").arg(mb).arg(QLatin1String(kind)), samples);
        }
        std::printf("resident after %s: %.0f MiB\n", kind, BenchKit::residentMiB());
        std::fflush(stdout);
    }
    return 0;
}
