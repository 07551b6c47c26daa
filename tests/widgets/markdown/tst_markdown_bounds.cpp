// Hostile Markdown: nesting far past any real text renders flat instead of exhausting the
// stack, and a very long body renders its first part with a working "Show more".

#include "TestKit.h"
#include "utils/files/PathUtils.h"
#include "widgets/markdown/MarkdownDocument.h"
#include "widgets/markdown/MarkdownView.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QToolButton>
#include <memory>

namespace {
struct Nesting {
    int frames = 0;    // deepest frame chain
    int listLevel = 0; // deepest list indent
    int italicRuns = 0;
};

Nesting nestingOf(QTextDocument *doc) {
    Nesting n;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        int depth = 0;
        for (QTextFrame *f = QTextCursor(b).currentFrame(); f && f != doc->rootFrame(); f = f->parentFrame()) ++depth;
        n.frames = std::max(n.frames, depth);
        if (QTextList *list = b.textList()) n.listLevel = std::max(n.listLevel, list->format().indent());
    }
    return n;
}

std::unique_ptr<MarkdownView> view(const QString &text) {
    auto v = std::make_unique<MarkdownView>();
    v->setMarkdown(text, {});
    v->resize(500, v->heightForWidth(500));
    return v;
}
} // namespace

class TestMarkdownBounds : public QObject {
    Q_OBJECT

private slots:
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        MarkdownDocument::clearCache();
    }

    void deepNestingRendersFlat_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inner");
        QTest::newRow("quotes 9000") << QString(9000, QLatin1Char('>')) + QStringLiteral(" deep text") << "deep text";
        QTest::newRow("quotes 100000") << QString(100000, QLatin1Char('>')) + QStringLiteral(" deep text") << "deep text";
        QTest::newRow("quotes over lines") << QStringLiteral("> ").repeated(40) + QStringLiteral("one\n") +
                                                  QStringLiteral("> ").repeated(40) + QStringLiteral("two")
                                           << "two";
        QTest::newRow("lists 26000") << QStringLiteral("- ").repeated(26000) + QStringLiteral("item text") << "item text";
        QTest::newRow("emphasis 12000") << QString(12000, QLatin1Char('_')) + QStringLiteral("word") +
                                               QString(12000, QLatin1Char('_'))
                                        << "word";
        QTest::newRow("links in emphasis") << QStringLiteral("*[a ").repeated(5000) + QStringLiteral("core") +
                                                  QStringLiteral("](http://x)*").repeated(5000)
                                           << "core";
        QTest::newRow("quote of list of quote")
            << QStringLiteral("> - ").repeated(8000) + QStringLiteral("mixed") << "mixed";
    }
    void deepNestingRendersFlat() {
        QFETCH(QString, text);
        QFETCH(QString, inner);
        BuiltMarkdown built = MarkdownDocument::build(text, MarkdownStyle::resolve({}));
        QVERIFY(built.document->toPlainText().contains(inner));
        const Nesting n = nestingOf(built.document.get());
        QVERIFY2(n.frames <= MarkdownDocument::kMaxBlockDepth, qPrintable(QString::number(n.frames)));
        QVERIFY2(n.listLevel <= MarkdownDocument::kMaxBlockDepth + 1, qPrintable(QString::number(n.listLevel)));
        built.document->setTextWidth(500); // lays it out: no deep recursion there either
        QVERIFY(built.document->size().height() > 0);
        // Through the view (and its cache, as a reopened chat would).
        auto v = view(text);
        QVERIFY(v->heightForWidth(500) > 0);
        v->grab();
        auto again = view(text);
        QVERIFY(again->heightForWidth(500) > 0);
    }

    void shallowNestingKeepsStructure() {
        BuiltMarkdown built = MarkdownDocument::build(QStringLiteral("> > > three\n\n- a\n  - b\n    - c"),
                                                      MarkdownStyle::resolve({}));
        const Nesting n = nestingOf(built.document.get());
        QCOMPARE(n.frames, 3);
        QCOMPARE(n.listLevel, 3);
    }

    void longLineShowsMore() {
        const QString line(1024 * 1024, QLatin1Char('x'));
        auto v = view(line);
        QVERIFY(v->isTruncated());
        QCOMPARE(v->renderedMarkdown().size(), MarkdownView::kRenderChunk);
        QVERIFY(v->document()->characterCount() <= MarkdownView::kRenderChunk + 1);
        auto *more = v->findChild<QToolButton *>(QStringLiteral("markdownShowMore"));
        QVERIFY(more);
        QVERIFY(!more->isHidden());
        QVERIFY(more->geometry().bottom() < v->heightForWidth(500));
        const int before = v->heightForWidth(500);
        QTest::mouseClick(more, Qt::LeftButton);
        QCOMPARE(v->renderedMarkdown().size(), 2 * MarkdownView::kRenderChunk);
        QVERIFY(v->heightForWidth(500) > before);
        // Growing the text (as a stream does) keeps what was opened.
        v->setMarkdown(line + QStringLiteral("yyy"), {});
        QCOMPARE(v->renderedMarkdown().size(), 2 * MarkdownView::kRenderChunk);
        // A short text shows no button.
        v->setMarkdown(QStringLiteral("short"), {});
        QVERIFY(!v->isTruncated());
        QVERIFY(more->isHidden());
        QCOMPARE(v->heightForWidth(500), view(QStringLiteral("short"))->heightForWidth(500));
    }

    void emphasisedWords() {
        QString text;
        for (int i = 0; i < 10000; ++i) text += QStringLiteral("*w%1* ").arg(i);
        // The whole paragraph builds (in one edit block, so without a layout per word).
        BuiltMarkdown built = MarkdownDocument::build(text, MarkdownStyle::resolve({}));
        QVERIFY(built.document->toPlainText().contains(QStringLiteral("w9999")));
        // The view shows a part that ends at a word, and every press adds a part.
        auto v = view(text);
        QVERIFY(v->isTruncated());
        QVERIFY(v->renderedMarkdown().endsWith(QLatin1Char(' ')));
        QVERIFY(v->renderedMarkdown().size() <= MarkdownView::kRenderChunk);
        int presses = 0;
        while (v->isTruncated() && presses < 100) {
            QTest::mouseClick(v->findChild<QToolButton *>(QStringLiteral("markdownShowMore")), Qt::LeftButton);
            ++presses;
        }
        QVERIFY(!v->isTruncated());
        QVERIFY(presses >= int(text.size() / MarkdownView::kRenderChunk));
        QVERIFY(v->document()->toPlainText().contains(QStringLiteral("w9999")));
    }

    void cutPositions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("cut");
        QTest::newRow("fits") << "abc" << 10 << 3;
        QTest::newRow("paragraph") << "aaaaaaaaa\n\nb b\nbbbbbbb" << 12 << 11;
        QTest::newRow("line") << "aaaaaaaaa\nb bbbbbbb" << 12 << 10;
        QTest::newRow("word") << "aaaaaaaaa bbbbbbbbbb" << 12 << 10;
        QTest::newRow("too early") << "a bbbbbbbbbbbbbbbbbbbb" << 12 << 12;
        QTest::newRow("surrogate") << QStringLiteral("aaa😀bbb") << 4 << 3;
    }
    void cutPositions() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(int, cut);
        QCOMPARE(MarkdownView::cutPosition(text, limit), cut);
    }
};

KOVRA_TEST_MAIN(TestMarkdownBounds)
#include "tst_markdown_bounds.moc"
