// Hostile Markdown: nesting far past any real text renders flat instead of exhausting the
// stack, and a very long body renders its first part with a working "Show more".

#include "TestKit.h"
#include "platform/Clipboard.h"
#include "utils/files/PathUtils.h"
#include "widgets/markdown/MarkdownDocument.h"
#include "widgets/markdown/MarkdownView.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QToolButton>
#include <cmath>
#include <memory>

namespace {
// The depths are maxima taken over the blocks separately, so the deepest frame and the deepest
// list may belong to different blocks. Zero means no nesting of that kind.
struct Nesting {
    int frames = 0;    // deepest frame chain
    int listLevel = 0; // deepest list indent
    int italicRuns = 0;
};

// Visits every block and climbs from its frame to the root, which is not counted. For "> > >
// three" the climb passes three frames, giving 3. List depth is read from the list's indent
// instead, because nested lists do not form a chain of frames.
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

// The height is asked for at the same width the view then gets, so the rendered part fits without
// clipping. The view is not shown; callers that need painting call grab().
std::unique_ptr<MarkdownView> view(const QString &text) {
    auto v = std::make_unique<MarkdownView>();
    v->setMarkdown(text, {});
    v->resize(500, v->heightForWidth(500));
    return v;
}
} // namespace

// The tests work on two levels. MarkdownDocument::build() is called directly to inspect blocks,
// frames and margins, and a MarkdownView is used where truncation, selection or the button matter.
// Expected values are mostly expressed through the classes' own constants, so changing a chunk or
// piece size does not by itself require new numbers here. A fresh build serves as the reference
// wherever a view has grown in steps.
class TestMarkdownBounds : public QObject {
    Q_OBJECT

private slots:
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        // Documents cached by an earlier test would otherwise be reused, and the build under test
        // might not run.
        MarkdownDocument::clearCache();
    }

    void deepNestingRendersFlat_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inner");
        QTest::newRow("quotes 9000") << QString(9000, QLatin1Char('>')) + QStringLiteral(" deep text") << "deep text";
        QTest::newRow("quotes 100000") << QString(100000, QLatin1Char('>')) + QStringLiteral(" deep text") << "deep text";
        // Both lines repeat the 40 quote marks, so the depth limit also has to hold when a second
        // line continues the same nesting.
        QTest::newRow("quotes over lines") << QStringLiteral("> ").repeated(40) + QStringLiteral("one\n") +
                                                  QStringLiteral("> ").repeated(40) + QStringLiteral("two")
                                           << "two";
        QTest::newRow("lists 26000") << QStringLiteral("- ").repeated(26000) + QStringLiteral("item text") << "item text";
        QTest::newRow("emphasis 12000") << QString(12000, QLatin1Char('_')) + QStringLiteral("word") +
                                               QString(12000, QLatin1Char('_'))
                                        << "word";
        // Links and emphasis alternate here, so limiting one kind of nesting by itself would not
        // bound the depth.
        QTest::newRow("links in emphasis") << QStringLiteral("*[a ").repeated(5000) + QStringLiteral("core") +
                                                  QStringLiteral("](http://x)*").repeated(5000)
                                           << "core";
        // Each repeat opens a quote and a list item, which makes 16000 levels from 8000 repeats
        // and tests both limits in one document.
        QTest::newRow("quote of list of quote")
            << QStringLiteral("> - ").repeated(8000) + QStringLiteral("mixed") << "mixed";
    }
    void deepNestingRendersFlat() {
        QFETCH(QString, text);
        QFETCH(QString, inner);
        BuiltMarkdown built = MarkdownDocument::build(text, MarkdownStyle::resolve({}));
        // Flattening may drop structure but not the text, so the innermost words must still be
        // there.
        QVERIFY(built.document->toPlainText().contains(inner));
        const Nesting n = nestingOf(built.document.get());
        QVERIFY2(n.frames <= MarkdownDocument::kMaxBlockDepth, qPrintable(QString::number(n.frames)));
        // The list bound allows one level more than the frame bound.
        QVERIFY2(n.listLevel <= MarkdownDocument::kMaxBlockDepth + 1, qPrintable(QString::number(n.listLevel)));
        built.document->setTextWidth(500); // lays it out: no deep recursion there either
        QVERIFY(built.document->size().height() > 0);
        // Through the view (and its cache, as a reopened chat would).
        auto v = view(text);
        QVERIFY(v->heightForWidth(500) > 0);
        // Painting walks the document as well, so it is exercised in addition to building and
        // layout.
        v->grab();
        auto again = view(text);
        QVERIFY(again->heightForWidth(500) > 0);
    }

    // Counterpart of the deep rows: a builder that flattened everything would pass those, but here
    // three quotes and three list levels must survive exactly.
    void shallowNestingKeepsStructure() {
        BuiltMarkdown built = MarkdownDocument::build(QStringLiteral("> > > three\n\n- a\n  - b\n    - c"),
                                                      MarkdownStyle::resolve({}));
        const Nesting n = nestingOf(built.document.get());
        QCOMPARE(n.frames, 3);
        QCOMPARE(n.listLevel, 3);
    }

    void longLineShowsMore() {
        // One line of 1048576 characters with no space or line end, so there is no better place to
        // cut and the first part is exactly one chunk.
        const QString line(1024 * 1024, QLatin1Char('x'));
        auto v = view(line);
        QVERIFY(v->isTruncated());
        QCOMPARE(v->renderedMarkdown().size(), MarkdownView::kRenderChunk);
        // Its pieces' block ends aside, the document holds the first part alone.
        QVERIFY(v->document()->characterCount() <=
                MarkdownView::kRenderChunk + 1 + MarkdownView::kRenderChunk / MarkdownDocument::kUnbrokenPiece);
        // Stopping one short leaves out the document's closing block end, which is not part of the
        // text.
        QCOMPARE(MarkdownDocument::plainText(v->document(), 0, v->document()->characterCount() - 1),
                 v->renderedMarkdown());
        auto *more = v->findChild<QToolButton *>(QStringLiteral("markdownShowMore"));
        QVERIFY(more);
        QVERIFY(!more->isHidden());
        // The button has to lie within the height the view asks for, or its owner would cut it
        // off.
        QVERIFY(more->geometry().bottom() < v->heightForWidth(500));
        const int before = v->heightForWidth(500);
        QTest::mouseClick(more, Qt::LeftButton);
        QCOMPARE(v->renderedMarkdown().size(), 2 * MarkdownView::kRenderChunk);
        QVERIFY(v->heightForWidth(500) > before);
        // Growing the text (as a stream does) keeps what was opened.
        v->setMarkdown(line + QStringLiteral("yyy"), {});
        // The view already shows two chunks; falling back to one on each update would fold the
        // text again while it is still arriving.
        QCOMPARE(v->renderedMarkdown().size(), 2 * MarkdownView::kRenderChunk);
        // A short text shows no button.
        v->setMarkdown(QStringLiteral("short"), {});
        QVERIFY(!v->isTruncated());
        QVERIFY(more->isHidden());
        // Compared with a view that was never truncated, so room kept for the hidden button would
        // show up as extra height.
        QCOMPARE(v->heightForWidth(500), view(QStringLiteral("short"))->heightForWidth(500));
    }

    void emphasisedWords() {
        QString text;
        // Each word takes four characters plus its digits, so "*w0* " is 5 long and "*w9999* " is
        // 8, and the whole text comes to 78890 characters.
        for (int i = 0; i < 10000; ++i) text += QStringLiteral("*w%1* ").arg(i);
        // The whole paragraph builds (in one edit block, so without a layout per word).
        BuiltMarkdown built = MarkdownDocument::build(text, MarkdownStyle::resolve({}));
        QVERIFY(built.document->toPlainText().contains(QStringLiteral("w9999")));
        // The view shows a part that ends at a word, and every press adds a part.
        auto v = view(text);
        QVERIFY(v->isTruncated());
        // The text's only spaces follow a closing star, so a part that ends in a space cannot
        // split a word from its emphasis marks.
        QVERIFY(v->renderedMarkdown().endsWith(QLatin1Char(' ')));
        QVERIFY(v->renderedMarkdown().size() <= MarkdownView::kRenderChunk);
        int presses = 0;
        // The limit of 100 ends the loop with a failed check below if a press stops revealing
        // text.
        while (v->isTruncated() && presses < 100) {
            QTest::mouseClick(v->findChild<QToolButton *>(QStringLiteral("markdownShowMore")), Qt::LeftButton);
            ++presses;
        }
        QVERIFY(!v->isTruncated());
        // The first part needs no press and a press adds at most one chunk, so a text 2.5 chunks
        // long needs at least 2.
        QVERIFY(presses >= int(text.size() / MarkdownView::kRenderChunk));
        QVERIFY(v->document()->toPlainText().contains(QStringLiteral("w9999")));
    }

    // A run without a line break opportunity is laid out in pieces (so its lines break in time
    // linear in its length), and reads back whole: the document's text, Select all and Copy.
    void unbrokenRunsKeepTheirText_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("plain");
        // Three full pieces and a remainder of 17, so the last piece is a short one.
        const QString run(3 * MarkdownDocument::kUnbrokenPiece + 17, QLatin1Char('x'));
        QTest::newRow("line") << run << run;
        QTest::newRow("between words") << QStringLiteral("before ") + run + QStringLiteral(" after")
                                       << QStringLiteral("before ") + run + QStringLiteral(" after");
        QTest::newRow("emphasised") << QStringLiteral("*") + run + QStringLiteral("*") << run;
        // No single span here is longer than four characters, yet the words join into 3000 without
        // a break. The run's length therefore has to be counted across changes of format.
        QTest::newRow("spans") << QStringLiteral("ab**cd**ef").repeated(500) << QStringLiteral("abcdef").repeated(500);
        QTest::newRow("list item") << QStringLiteral("- ") + run << run;
        // The blank line reads back as one line end, while the borders between pieces of a run
        // must add none.
        QTest::newRow("two paragraphs") << run + QStringLiteral("\n\n") + run << run + QStringLiteral("\n") + run;
        const QString bold = QString::fromUtf8("\xF0\x9D\x90\x80"); // outside the BMP, a letter
        // Each letter takes two UTF-16 units, 3000 in all, so a cut at an odd offset would
        // separate the halves of a pair.
        QTest::newRow("surrogate pairs") << bold.repeated(1500) << bold.repeated(1500);
        // The accent is a separate unit after its "e"; a piece that started with it would lose the
        // letter it belongs to.
        QTest::newRow("combining marks") << QString::fromUtf8("e\xCC\x81").repeated(1500)
                                         << QString::fromUtf8("e\xCC\x81").repeated(1500);
    }
    void unbrokenRunsKeepTheirText() {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        BuiltMarkdown built = MarkdownDocument::build(markdown, MarkdownStyle::resolve({}));
        QTextDocument *doc = built.document.get();
        // More than two blocks proves that the run really was split; otherwise the piece checks
        // below would hold trivially for the rows with one paragraph.
        QVERIFY(doc->blockCount() > 2);
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // A block's length includes its own end, hence the minus one. Pieces may run over the
            // nominal size by up to 16 units.
            QVERIFY(b.length() - 1 <= MarkdownDocument::kUnbrokenPiece + 16);
            // No piece starts inside a character or before its marks.
            if (b.blockFormat().boolProperty(MarkdownDocument::kContinuesBlock)) {
                QVERIFY(!b.text().at(0).isLowSurrogate());
                QVERIFY(!b.text().at(0).isMark());
            }
        }
        QCOMPARE(MarkdownDocument::plainText(doc, 0, doc->characterCount() - 1), plain);
        // No space inside a run's pieces; the last piece of a paragraph keeps the paragraph's.
        BuiltMarkdown two = MarkdownDocument::build(QStringLiteral("a\n\nb"), MarkdownStyle::resolve({}));
        // The gap after a normal paragraph, measured on a document without pieces, serves as the
        // reference for the last piece of a paragraph.
        const qreal between = two.document->begin().blockFormat().bottomMargin();
        // Stops before the last block, since the margin rule depends on what follows. List blocks
        // are left out of the comparison with the plain paragraph gap.
        for (QTextBlock b = doc->begin(); b.next().isValid(); b = b.next()) {
            if (b.next().blockFormat().boolProperty(MarkdownDocument::kContinuesBlock))
                QCOMPARE(b.blockFormat().bottomMargin(), 0.0);
            else if (!b.textList() && !b.next().textList()) QCOMPARE(b.blockFormat().bottomMargin(), between);
        }
        // A list item's pieces stay one item.
        int items = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) items += b.textList() ? 1 : 0;
        // Only the first piece may belong to the list, because a marker is drawn for each block
        // that does. The rows without a list give 0.
        QVERIFY(items <= 1);

        MarkdownView v;
        v.setSelectable(true);
        v.setMarkdown(markdown, {});
        v.resize(300, v.heightForWidth(300));
        // A height over 100 at width 300 shows the run wraps instead of staying on one long line.
        QVERIFY(v.height() > 100);
        QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier);
        // Selection and copying go through the view, which must hide the borders between pieces
        // just as plainText() does.
        QCOMPARE(v.selectedText(), plain);
        QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard::instance().text(), plain);
    }

    // Pictures after a run laid out in pieces keep their place in the document.
    void picturesAfterAnUnbrokenRun_data() {
        QTest::addColumn<QString>("markdown");
        const QString run(2 * MarkdownDocument::kUnbrokenPiece + 5, QLatin1Char('x'));
        QTest::newRow("same paragraph") << run + QStringLiteral("![a](a.png)") + run + QStringLiteral("![b](b.png)");
        QTest::newRow("next paragraph") << run + QStringLiteral("\n\n![a](a.png)\n\n") + run +
                                               QStringLiteral("![b](b.png)");
    }
    void picturesAfterAnUnbrokenRun() {
        QFETCH(QString, markdown);
        BuiltMarkdown built = MarkdownDocument::build(markdown, MarkdownStyle::resolve({}));
        // QCOMPARE needs the same type on both sides, hence the size_t.
        QCOMPARE(built.images.size(), size_t(2));
        for (const MarkdownImageRef &ref : built.images) {
            QTextCursor c(built.document.get());
            c.setPosition(ref.position);
            // An inline image takes one character, and charFormat() describes the character before
            // the cursor, so the cursor must end just after the image. If block ends added by
            // splitting were missing from the recorded position, an "x" would be read instead.
            c.setPosition(ref.position + 1, QTextCursor::KeepAnchor);
            QCOMPARE(c.charFormat().toImageFormat().name(), ref.resource);
        }
    }

    // Text with break opportunities is laid out as it always was, one block a paragraph.
    void breakableParagraphsStayWhole_data() {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("words") << QStringLiteral("Some words of a long paragraph. ").repeated(300);
        // No spaces, but a line may break between these characters, so splitting has to depend on
        // break opportunities and not on spaces.
        QTest::newRow("chinese") << QString::fromUtf8("中文段落，没有空格也能换行。").repeated(400);
        QTest::newRow("chinese with emphasis") << QString::fromUtf8("中文**加粗**的段落").repeated(400);
        QTest::newRow("long link") << QStringLiteral("https://example.org/") + QString(900, QLatin1Char('a'));
    }
    void breakableParagraphsStayWhole() {
        QFETCH(QString, markdown);
        BuiltMarkdown built = MarkdownDocument::build(markdown, MarkdownStyle::resolve({}));
        QCOMPARE(built.document->blockCount(), 1);
        // The property must be absent altogether, not merely false, so that ordinary paragraphs
        // keep an unchanged block format.
        QVERIFY(!built.document->begin().blockFormat().hasProperty(MarkdownDocument::kContinuesBlock));
    }

    // "Show more" adds the next part to the document shown: nothing is built afresh, the part
    // shown stays as it was, and the whole reads as a fresh build of the text shown.
    void showMoreAppends_data() {
        QTest::addColumn<QString>("markdown");
        // Five chunks and a bit: the first part and two presses show three, so the button is still
        // needed when its height is added below.
        QTest::newRow("unbroken line") << QString(5 * MarkdownView::kRenderChunk + 3, QLatin1Char('x'));
        QTest::newRow("words") << QStringLiteral("Words with `code` and <b>bold</b> in one paragraph. ").repeated(2000);
        QTest::newRow("lines") << QStringLiteral("A line of a long paragraph,\n").repeated(3000);
        QTest::newRow("paragraphs") << QStringLiteral("A *short* paragraph.\n\n").repeated(4000);
    }
    void showMoreAppends() {
        QFETCH(QString, markdown);
        auto v = view(markdown);
        v->setSelectable(true);
        QTextDocument *doc = v->document();
        for (int press = 1; press <= 2; ++press) {
            const int shown = int(v->renderedMarkdown().size());
            const QString before = MarkdownDocument::plainText(doc, 0, doc->characterCount() - 1);
            // Taken just before the press and compared before the reference build further down, so
            // that build cannot disturb the count.
            const int builds = MarkdownDocument::builds();
            QTest::mouseClick(v->findChild<QToolButton *>(QStringLiteral("markdownShowMore")), Qt::LeftButton);
            QVERIFY(v->renderedMarkdown().size() > shown);
            // The same document object must remain in use; text appended to a replacement would
            // read the same but not pass here.
            QCOMPARE(v->document(), doc);
            QCOMPARE(MarkdownDocument::builds(), builds);
            QVERIFY(MarkdownDocument::plainText(doc, 0, doc->characterCount() - 1).startsWith(before));
            BuiltMarkdown fresh = MarkdownDocument::build(v->renderedMarkdown(), v->style());
            const QString want = MarkdownDocument::plainText(fresh.document.get(), 0,
                                                             fresh.document->characterCount() - 1);
            // Equal text could still hide a paragraph split where two parts meet, so the blocks
            // are counted too.
            QCOMPARE(doc->blockCount(), fresh.document->blockCount());
            QTest::keyClick(v.get(), Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(v->selectedText(), want);
            fresh.document->setTextWidth(500);
            // The view's height is the document's, rounded up, plus 4 and the button's preferred
            // height. A document 1200.3 high with a button of 24 gives 1201 + 4 + 24 = 1229.
            QCOMPARE(v->heightForWidth(500),
                     int(std::ceil(fresh.document->size().height())) + 4 +
                         v->findChild<QToolButton *>(QStringLiteral("markdownShowMore"))->sizeHint().height());
        }
    }

    // A next part that changes how the shown part reads (the closing mark of an emphasis, a
    // fence) builds it again: it reads as a fresh build.
    void showMoreThatChangesTheShownPart_data() {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("emphasis") << QStringLiteral("*") + QStringLiteral("emphasised words ").repeated(2000) +
                                         QStringLiteral("*");
        QTest::newRow("fence") << QStringLiteral("```\n") + QStringLiteral("code line\n").repeated(3000) +
                                      QStringLiteral("```\nAfter.");
    }
    // The stepwise result is compared with a build of the complete text, by content, block count
    // and the format of the first fragment. Text alone would not reveal a start that kept its
    // earlier formatting.
    void showMoreThatChangesTheShownPart() {
        QFETCH(QString, markdown);
        auto v = view(markdown);
        while (v->isTruncated())
            QTest::mouseClick(v->findChild<QToolButton *>(QStringLiteral("markdownShowMore")), Qt::LeftButton);
        BuiltMarkdown fresh = MarkdownDocument::build(markdown, v->style());
        QCOMPARE(v->document()->toPlainText(), fresh.document->toPlainText());
        QCOMPARE(v->document()->blockCount(), fresh.document->blockCount());
        // The first text is formatted alike (object numbers aside, which removals change).
        QTextCharFormat first = v->document()->begin().begin().fragment().charFormat();
        QTextCharFormat want = fresh.document->begin().begin().fragment().charFormat();
        first.setObjectIndex(-1);
        want.setObjectIndex(-1);
        QCOMPARE(first, want);
    }

    // Shows the order of preference. In "line" a cut after the space at index 11 would fit the
    // limit of 12, but the line end at 9 wins and gives 10. In "too early" the one space would
    // leave just 2 characters, so the cut stays at 12. In "surrogate" a limit of 4 falls inside
    // the emoji, which starts at 3, so the cut moves back to 3.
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
