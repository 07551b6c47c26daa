// A reply that grows while it streams is built again only from its first changed top-level
// block: at every split point (inside code fences, lists, tables, quotes, headings, inline
// spans) the extended document equals a fresh build of the same text in text, block
// structure, formats and height; a view and a whole message text fed chunk by chunk draw the
// same pixels as one given the final text at once. Text with footnotes or link reference
// definitions is built afresh. A lone list marker (a document without text) shows without a
// crash.

#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/markdown/MarkdownDocument.h"
#include "widgets/markdown/MarkdownView.h"

#include <QAbstractTextDocumentLayout>
#include <QDebug>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

namespace {
QString formatText(const QTextFormat &format) {
    QString out;
    QDebug d(&out);
    d.nospace();
    const QMap<int, QVariant> props = format.properties();
    for (auto it = props.constBegin(); it != props.constEnd(); ++it) {
        // Object numbers differ once objects were removed; list membership is dumped itself.
        if (it.key() == QTextFormat::ObjectIndex) continue;
        d << it.key() << '=' << it.value() << ';';
    }
    return out;
}

void dumpFrame(QTextFrame *frame, QStringList &out, int depth) {
    const QString pad(depth * 2, QLatin1Char(' '));
    if (auto *table = qobject_cast<QTextTable *>(frame)) {
        out << pad + QStringLiteral("table %1x%2 ").arg(table->rows()).arg(table->columns()) +
                   formatText(table->format());
        for (int r = 0; r < table->rows(); ++r) {
            for (int c = 0; c < table->columns(); ++c)
                out << pad + QStringLiteral(" cell %1,%2 ").arg(r).arg(c) + formatText(table->cellAt(r, c).format());
        }
    } else {
        out << pad + QStringLiteral("frame ") + formatText(frame->frameFormat());
    }
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *child = it.currentFrame()) {
            dumpFrame(child, out, depth + 1);
            continue;
        }
        const QTextBlock b = it.currentBlock();
        QString line = pad + QStringLiteral(" block ") + formatText(b.blockFormat()) + QStringLiteral(" | ") +
                       formatText(b.charFormat());
        if (QTextList *list = b.textList())
            line += QStringLiteral(" | list %1 item %2/%3")
                        .arg(formatText(list->format()))
                        .arg(list->itemNumber(b))
                        .arg(list->count());
        out << line;
        for (auto f = b.begin(); !f.atEnd(); ++f)
            out << pad + QStringLiteral("  '") + f.fragment().text() + QStringLiteral("' ") +
                       formatText(f.fragment().charFormat());
    }
}

// The document as text, block structure and formats.
QStringList dump(QTextDocument *doc) {
    QStringList out;
    dumpFrame(doc->rootFrame(), out, 0);
    return out;
}

MarkdownStyle style() {
    MarkdownTextStyle input;
    return MarkdownStyle::resolve(input);
}

const char *const kTexts[][2] = {
    {"paragraphs", "First paragraph with **bold** and *italic* text.\n\nSecond one, `code` and a "
                   "[link](https://example.org \"title\").\nA soft break.  \nA hard break.\n\nThird."},
    {"fences", "Before.\n\n```python\ndef f(x):\n    return x * 2\n```\n\nBetween.\n\n~~~\nunclosed tilde "
               "fence\nstill code"},
    {"lists", "1. one\n2. two\n   - nested *a*\n   - nested b\n\n     loose paragraph\n3. three\n\n- [ ] task\n- "
              "[x] done\n\nAfter the lists."},
    {"tables", "| Name | Qty | Note |\n|:---|---:|:---:|\n| apple | 3 | red |\n| pear | 10 | *ripe* |\n\nText "
               "then\na | b\n--- | ---\nc | d\n"},
    {"quotes", "> A quote that goes on\nlazily on the next line\n>\n> - a list in it\n\nOut of it.\n\n> second"},
    {"headings", "Title\n=====\n\n## Second level\n\nSub\n---\n\n---\n\n### Third"},
    {"html", "Some <b>bold html</b> and <i>italic</i><br>next line.\n\n<div>\nblock html\n</div>\n\nEnd "
             "<sup>1</sup>."},
    {"images", "![pic](https://example.org/a.png) after the image\n\nText ![inline](x.png) and on.\n\nDone."},
    {"cjk", "中文段落，包含**加粗**与*斜体*，以及一个[链接](https://example.org)。\n\n第二段。"},
    // Blank lines inside blocks that go on past them (loose lists, fences, indented code).
    {"blank lines", "- a\n\n- b\n\n  still b\n\nafter\n\n```\ncode\n\nmore\n```\n\n    indented\n\n    on\n\nText\n\n"
                    "> quote\n\n> again\n\n1. one\n\n   two\n3. three\n\nend"},
    {"mixed", "# Report\n\nSome text.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```\n> quote\n\n1. x\n2. "
              "y\n\n***\n\nThe end."},
};
} // namespace

class TestMarkdownExtend : public QObject {
    Q_OBJECT

    // Builds `text` prefix by prefix (steps of `step` characters), checking each extended
    // build against a fresh one.
    static void streamAndCompare(const QString &text, int step) {
        const MarkdownStyle s = style();
        BuiltMarkdown built = MarkdownDocument::build(QString(), s);
        for (int end = 0; end < text.size();) {
            end = std::min<int>(int(text.size()), end + step);
            if (end < text.size() && text.at(end - 1).isHighSurrogate()) ++end;
            const QString prefix = text.left(end);
            if (!MarkdownDocument::extend(built, prefix, s)) built = MarkdownDocument::build(prefix, s);
            BuiltMarkdown fresh = MarkdownDocument::build(prefix, s);
            const QStringList got = dump(built.document.get());
            const QStringList want = dump(fresh.document.get());
            if (got != want) {
                qWarning().noquote() << "at" << end << "of" << prefix << "\n--- extended\n"
                                     << got.join(QLatin1Char('\n')) << "\n--- fresh\n"
                                     << want.join(QLatin1Char('\n'));
            }
            QCOMPARE(got, want);
            QCOMPARE(built.images.size(), fresh.images.size());
            for (size_t i = 0; i < fresh.images.size(); ++i) {
                QCOMPARE(built.images[i].position, fresh.images[i].position);
                QCOMPARE(built.images[i].resource, fresh.images[i].resource);
            }
            built.document->setTextWidth(300);
            fresh.document->setTextWidth(300);
            QCOMPARE(built.document->size(), fresh.document->size());
        }
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }

    void equalsFreshBuild_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("step");
        for (const auto &t : kTexts) {
            for (int step : {1, 3, 7}) {
                QTest::newRow(QStringLiteral("%1/%2").arg(QLatin1String(t[0])).arg(step).toUtf8().constData())
                    << QString::fromUtf8(t[1]) << step;
            }
        }
    }
    void equalsFreshBuild() {
        QFETCH(QString, text);
        QFETCH(int, step);
        streamAndCompare(text, step);
    }

    // A paragraph with runs laid out in pieces, streamed: every prefix equals a fresh build.
    void unbrokenRunStreamed_data() {
        QTest::addColumn<QString>("text");
        const QString run(2 * MarkdownDocument::kUnbrokenPiece + 300, QLatin1Char('y'));
        QTest::newRow("paragraph") << QStringLiteral("Intro ") + run + QStringLiteral(" tail *em* ") + run;
        QTest::newRow("lines") << run + QStringLiteral("\n") + run + QStringLiteral("  \nend");
        QTest::newRow("list") << QStringLiteral("- ") + run + QStringLiteral("\n- next");
        QTest::newRow("quote") << QStringLiteral("> ") + run + QStringLiteral("\n\nafter ") + run;
    }
    void unbrokenRunStreamed() {
        QFETCH(QString, text);
        streamAndCompare(text, 211);
    }

    // The first chunk of a list reply is a lone marker: a document without text, shown twice
    // (the second time from the document cache).
    void loneListMarker_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("dash") << QStringLiteral("-");
        QTest::newRow("star") << QStringLiteral("* ");
        QTest::newRow("ordered") << QStringLiteral("1.");
        QTest::newRow("task") << QStringLiteral("- [ ]");
    }
    void loneListMarker() {
        QFETCH(QString, text);
        MarkdownDocument::clearCache();
        for (int i = 0; i < 2; ++i) {
            MarkdownView view;
            view.setMarkdown(text, MarkdownTextStyle());
            view.resize(200, view.heightForWidth(200));
            QVERIFY(!view.grab().isNull());
            QCOMPARE(view.document()->toPlainText(), MarkdownDocument::build(text, style()).document->toPlainText());
        }
    }

    void onlyTheTailIsBuiltAgain() {
        const MarkdownStyle s = style();
        QString text;
        for (int i = 0; i < 30; ++i) text += QStringLiteral("Paragraph %1 with some words.\n\n").arg(i);
        text += QStringLiteral("```\nopen fence");
        BuiltMarkdown built = MarkdownDocument::build(text, s);
        QVERIFY(MarkdownDocument::extend(built, text + QStringLiteral(" grows"), s));
        QCOMPARE(MarkdownDocument::lastExtendBlocks(), 1);
        QVERIFY(MarkdownDocument::extend(built, text + QStringLiteral(" grows\n```\n\nNew paragraph"), s));
        QCOMPARE(MarkdownDocument::lastExtendBlocks(), 2);
    }

    void definitionsBuildAfresh_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("link reference") << QStringLiteral("See [the site].\n\n[the site]: https://example.org");
        QTest::newRow("footnote") << QStringLiteral("A claim[^1].\n\n[^1]: The source.");
        QTest::newRow("in a list") << QStringLiteral("- [x]: https://example.org\n\n[x]");
    }
    void definitionsBuildAfresh() {
        QFETCH(QString, text);
        const MarkdownStyle s = style();
        BuiltMarkdown built = MarkdownDocument::build(text.left(3), s);
        QVERIFY(!MarkdownDocument::extend(built, text, s));
        // The caller's fresh build shows the definitions' effect.
        streamAndCompare(text, 2);
    }

    // A view fed chunk by chunk draws what a view given the whole text draws, at the width a
    // bubble gives it after asking for its preferred width.
    void viewDrawsTheSame() {
        MarkdownTextStyle input;
        QString text;
        for (const auto &t : kTexts) text += QString::fromUtf8(t[1]) + QStringLiteral("\n\n");
        MarkdownView streamed;
        for (int end = 5; end <= text.size(); end += 11) {
            streamed.setMarkdown(text.left(end), input);
            streamed.preferredWidth(420);
        }
        streamed.setMarkdown(text, input);
        MarkdownView whole;
        whole.setMarkdown(text, input);
        for (MarkdownView *v : {&streamed, &whole}) {
            const int w = v->preferredWidth(420);
            v->resize(w, v->heightForWidth(w));
        }
        QCOMPARE(streamed.size(), whole.size());
        QCOMPARE(dump(streamed.document()), dump(whole.document()));
        QCOMPARE(streamed.grab().toImage(), whole.grab().toImage());
    }

    // The height a view reports at the width under its preferred one is the height of a
    // document laid out at exactly that width.
    void heightAtNarrowerWidth_data() {
        QTest::addColumn<QString>("text");
        for (const auto &t : kTexts) QTest::newRow(t[0]) << QString::fromUtf8(t[1]);
        QTest::newRow("short lines") << QStringLiteral("short\n\nlines only\n\n- a\n- b");
    }
    void heightAtNarrowerWidth() {
        QFETCH(QString, text);
        MarkdownView view;
        view.setMarkdown(text, MarkdownTextStyle());
        for (int max : {180, 300, 420}) {
            const int w = view.preferredWidth(max);
            const int h = view.heightForWidth(w);
            BuiltMarkdown fresh = MarkdownDocument::build(text, style());
            fresh.document->setTextWidth(w);
            // Image placeholders take their width from the layout: compare documents without.
            if (!fresh.images.empty()) continue;
            QCOMPARE(h, int(std::ceil(fresh.document->size().height())));
        }
    }

    // Fifty replies of lists, code fences, tables, think blocks, details and status bars,
    // streamed in uneven chunks through the whole message text: the final bubble equals a
    // bubble given the final text (segments, documents, pixels).
    void repliesStreamedEqualWhole_data() {
        QTest::addColumn<QString>("reply");
        const QStringList pieces{
            QStringLiteral("Here is a plan:\n\n1. First step with **bold** text\n2. Second step\n   - nested "
                           "*item*\n   - another `code`\n3. Third\n\n"),
            QStringLiteral("```python\ndef f(x):\n    return x * 2\n```\n\n"),
            QStringLiteral("| Name | Qty | Note |\n|:---|---:|:---:|\n| apple | 3 | red |\n| pear | 10 | *ripe* "
                           "|\n\n"),
            QStringLiteral("> A quote that goes on\nlazily on the next line\n\n"),
            QStringLiteral("Title\n=====\n\nText under a setext heading.\n\n"),
            QStringLiteral("---\n\n"),
            QStringLiteral("- [ ] open task\n- [x] done task\n\n"),
            QStringLiteral("中文段落，包含**加粗**与*斜体*，以及一个[链接](https://example.org)。\n\n"),
            QStringLiteral("A paragraph that becomes a table\nhead | b\n--- | ---\ncell | 2\n\n"),
            QStringLiteral("Some <b>bold html</b> and <i>italic</i><br>next line.\n\n"),
            QStringLiteral("<details><summary>More</summary>\nHidden *details* text\n</details>\n\n"),
            QStringLiteral("A longer paragraph that wraps over several lines in a bubble of this width, with "
                           "words enough to need a few line breaks before it ends.\n\n"),
        };
        for (int i = 0; i < 50; ++i) {
            QString reply;
            if (i % 3 == 0) reply += QStringLiteral("<think>Let me weigh reply %1.\nFirst the ask.</think>\n\n").arg(i);
            const int count = 3 + i % 3;
            for (int j = 0; j < count; ++j) reply += pieces[(i * 7 + j * 5) % pieces.size()];
            if (i % 5 == 2) reply += QStringLiteral("```\nunclosed fence at the end\nmore code");
            if (i % 4 == 1) reply += QStringLiteral("<statusBar>HP: %1 | MP: 5</statusBar>").arg(i);
            QTest::newRow(QStringLiteral("reply %1").arg(i).toUtf8().constData()) << reply;
        }
    }
    void repliesStreamedEqualWhole() {
        QFETCH(QString, reply);
        MarkdownBubbleText streamed;
        for (int end = 0, k = 0; end < reply.size(); ++k) {
            end = std::min<int>(int(reply.size()), end + 1 + (k * 37) % 23);
            streamed.setContent(reply.left(end));
            const int w = streamed.preferredWidth(360);
            streamed.resize(w, streamed.heightForWidth(w));
        }
        MarkdownBubbleText whole(reply);
        for (MarkdownBubbleText *t : {&streamed, &whole}) {
            const int w = t->preferredWidth(360);
            t->resize(w, t->heightForWidth(w));
        }
        QCOMPARE(streamed.segments(), whole.segments());
        const QList<QWidget *> a = streamed.segmentWidgets(), b = whole.segmentWidgets();
        QCOMPARE(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            auto *va = qobject_cast<MarkdownView *>(a[i]);
            auto *vb = qobject_cast<MarkdownView *>(b[i]);
            QCOMPARE(bool(va), bool(vb));
            if (va) QCOMPARE(dump(va->document()), dump(vb->document()));
        }
        QCOMPARE(streamed.size(), whole.size());
        QCOMPARE(streamed.grab().toImage(), whole.grab().toImage());
    }
};

QTEST_MAIN(TestMarkdownExtend)
#include "tst_markdown_extend.moc"
