// Markdown bodies as built documents: the style table (sizes, weights, fonts, colours, table
// borders), links that open only outside and only for http, https and mailto, images from
// the image cache folder or the network only, and the few inline HTML tags.

#include "Fakes.h"
#include "PaintSpy.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "utils/files/PathUtils.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/markdown/MarkdownDocument.h"
#include "widgets/markdown/MarkdownView.h"
#include "widgets/theme/MonospaceFont.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <cmath>
#include <memory>
#include <optional>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// The character format of the first fragment holding `text`.
QTextCharFormat formatOf(QTextDocument *doc, const QString &text) {
    // The probe must lie inside one fragment, that is, in text of a single format. A probe that
    // runs across a format change is not found, and the caller then gets a format without
    // properties. When a probe occurs twice, the earlier place in document order wins.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text)) return it.fragment().charFormat();
        }
    }
    // Inside tables and frames the block walk above still visits every block.
    return QTextCharFormat();
}
// Reads the raw pixel-size property, so a format that sets no pixel size gives 0 rather than a
// size inherited from the document's default font.
int px(const QTextCharFormat &f) { return f.property(QTextFormat::FontPixelSize).toInt(); }
// Gives the first name in the format's family list, as requested and not as matched to an
// installed font. Tests can therefore use made-up family names. A format without families gives an
// empty string.
QString family(const QTextCharFormat &f) {
    const QStringList families = f.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}
QByteArray png() {
    // The height of 20 is relied on by networkImagesOneRequest, which expects a view holding just
    // this picture to be 20 high, and by clearedViewStartsAfresh, which expects more than 20 once
    // text and a table are around it.
    QImage img(30, 20, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}
// Watches a file for any open or read (a file-access spy).
class FileSpy {
public:
    explicit FileSpy(const QString &path) {
        // Non-blocking, so that touched() returns at once when nothing happened instead of waiting
        // for an event.
        m_fd = inotify_init1(IN_NONBLOCK);
        // The watched file must already exist, because adding a watch on a missing path fails and
        // leaves valid() false. Opens made before this point are not reported.
        m_wd = inotify_add_watch(m_fd, path.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS);
    }
    // Closing the inotify descriptor also drops the watch that belongs to it.
    ~FileSpy() { close(m_fd); }
    bool valid() const { return m_fd >= 0 && m_wd >= 0; }
    bool touched() const {
        char buf[4096];
        // With no event queued the read fails and gives -1, so the result is false. A successful
        // read takes the events out of the queue, so a later call reports just what happened
        // since.
        return read(m_fd, buf, sizeof buf) > 0;
    }

private:
    int m_fd = -1, m_wd = -1;
};
} // namespace

class TestMarkdownView : public QObject {
    Q_OBJECT

    QString m_home;
    // Started once in initTestCase and shared by the tests. Its request log is emptied in init(),
    // so each test counts its own requests.
    std::unique_ptr<TestKit::FakeHttpServer> m_server;

    // Clicks the middle of the first image placeholder.
    static void clickImage(MarkdownView *v) {
        QTextCursor c(v->document());
        // Finds the picture through the document's layout instead of fixed coordinates, so it
        // works wherever the text before it puts the placeholder. Document coordinates are used
        // directly as widget coordinates, which requires the view to draw its document from its
        // own top left corner.
        for (QTextBlock b = v->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (!it.fragment().charFormat().isImageFormat()) continue;
                const QRectF block = v->document()->documentLayout()->blockBoundingRect(b);
                // A block's layout counts positions from the start of the block, while a
                // fragment's position counts from the start of the document, hence the subtraction
                // here and for the cursor's x.
                const QTextLine line = b.layout()->lineForTextPosition(it.fragment().position() - b.position());
                const qreal x = line.cursorToX(it.fragment().position() - b.position());
                // The fragment's x is its left edge, so 20 pixels are added to land inside the
                // placeholder. The line's y is relative to the block and needs the block's top
                // added.
                const QPoint at(int(block.left() + x + 20), int(block.top() + line.y() + line.height() / 2));
                QTest::mouseClick(v, Qt::LeftButton, {}, at);
                return;
            }
        }
        // This ends the helper, not the test that called it: the failure is recorded and the
        // caller goes on with its next line.
        QFAIL("no image");
    }

    static std::unique_ptr<MarkdownView> view(const QString &text, MarkdownTextStyle style = {}) {
        auto v = std::make_unique<MarkdownView>();
        v->setMarkdown(text, style);
        // The height comes from the view itself at the fixed width of 500, so the whole text fits.
        // The view is not shown here; tests that need an exposed window call show() themselves.
        v->resize(500, v->heightForWidth(500));
        return v;
    }

private slots:
    void initTestCase() {
        m_server = std::make_unique<TestKit::FakeHttpServer>();
        QVERIFY(m_server->start());
        // The delay keeps the picture in its loading state long enough for tests to observe it, to
        // click a second view, or to clear the view before the answer comes. The other picture is
        // answered without it.
        m_server->on("GET", QStringLiteral("/a.png"), TestKit::Response::text(png(), 200, "image/png").delayed(50));
        m_server->on("GET", QStringLiteral("/b.png"), TestKit::Response::text(png(), 200, "image/png"));
    }
    void init() {
        // Runs before each test. A new home folder, emptied document and image caches and emptied
        // logs of requests and opened links make the counts and image states independent of the
        // order of the tests. Without the cache reset, a picture loaded by one test could show at
        // once in the next.
        m_home = TestKit::freshHome();
        PathUtils::init();
        MarkdownDocument::clearCache();
        ImageCache::clear();
        m_server->clearRequests();
        TestKit::urlLauncher().opened.clear();
    }

    void headings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        // Expected pixel sizes for a body size of 20: the levels step down through 30, 26, 24 and
        // 22, and the two lowest have the body size itself, so their weight alone sets them apart
        // from plain text.
        QTest::newRow("h1") << "# H1x" << 30;
        QTest::newRow("h2") << "## H2x" << 26;
        QTest::newRow("h3") << "### H3x" << 24;
        QTest::newRow("h4") << "#### H4x" << 22;
        QTest::newRow("h5") << "##### H5x" << 20;
        QTest::newRow("h6") << "###### H6x" << 20;
    }
    void headings() {
        QFETCH(QString, text);
        QFETCH(int, size);
        MarkdownTextStyle style;
        style.fontSize = 20;
        auto v = view(text, style);
        // Cuts the Markdown markers off the probe, since they are not part of the built text: "##
        // H2x" is looked up as "H2x".
        const QTextCharFormat f = formatOf(v->document(), text.mid(text.indexOf(QLatin1Char('H'))));
        QCOMPARE(px(f), size);
        QCOMPARE(f.fontWeight(), 700);
    }

    void emphasisAndStrong() {
        MarkdownTextStyle style;
        style.fontSize = 20;
        style.textColor = QColor::fromRgba(0xFFFFFFFF);
        style.italicTextFont = QStringLiteral("Serif X");
        style.boldTextFont = QStringLiteral("Bold Y");
        auto v = view(QStringLiteral("*emx* and **stx**"), style);
        const QTextCharFormat em = formatOf(v->document(), QStringLiteral("emx"));
        QVERIFY(em.fontItalic());
        QCOMPARE(family(em), QStringLiteral("Serif X"));
        // With an opaque text colour (alpha 255) emphasis is drawn fainter, at alpha 166.
        QCOMPARE(em.foreground().color().alpha(), 166);
        const QTextCharFormat st = formatOf(v->document(), QStringLiteral("stx"));
        QCOMPARE(st.fontWeight(), 700);
        QCOMPARE(family(st), QStringLiteral("Bold Y"));

        // The counterpart of the case above: a text colour that is already translucent reaches
        // emphasis unchanged, with its alpha of 0x80 and not faded a second time. The whole colour
        // is compared, so a change of hue would fail too.
        style.textColor = QColor::fromRgba(0x80FFFFFF);
        auto half = view(QStringLiteral("*emx*"), style);
        QCOMPARE(formatOf(half->document(), QStringLiteral("emx")).foreground().color().rgba(), 0x80FFFFFFu);
    }

    // A reply mixing every inline form and two blocks: each reads as its form, with the
    // theme's fonts (no font of its own for emphasis or strong text).
    void replyForms_data() {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("form");
        QTest::newRow("bold") << "boldx"
                              << "bold";
        QTest::newRow("italic") << "italx"
                                << "italic";
        QTest::newRow("code") << "codex"
                              << "code";
        QTest::newRow("strike") << "strikex"
                                << "strike";
        QTest::newRow("link") << "linkx"
                              << "link";
        QTest::newRow("list item") << "itemx"
                                   << "list";
        QTest::newRow("code block") << "blockx"
                                    << "code";
        QTest::newRow("plain") << "plainx"
                               << "plain";
    }
    void replyForms() {
        QFETCH(QString, probe);
        QFETCH(QString, form);
        MarkdownTextStyle style;
        style.fontSize = 20;
        // One text serves all rows, so each form is checked in the company of the others. A format
        // leaking from one form into its neighbour fails the row of that neighbour.
        auto v = view(QStringLiteral("plainx **boldx** *italx* `codex` ~~strikex~~ [linkx](https://example.org)\n\n"
                                     "- itemx\n- two\n\n```\nblockx\n```\n"),
                      style);
        const QTextCharFormat f = formatOf(v->document(), probe);
        QVERIFY2(f.isValid(), qPrintable(probe));
        // Each property is compared with whether the row expects it, so a row also checks what its
        // probe must not be: "boldx" has to be bold and at the same time not italic, struck out, a
        // link or fixed pitch. For "plainx" and "itemx" all five have to be false.
        QCOMPARE(f.fontWeight() == QFont::Bold, form == QLatin1String("bold"));
        QCOMPARE(f.fontItalic(), form == QLatin1String("italic"));
        QCOMPARE(f.fontStrikeOut(), form == QLatin1String("strike"));
        QCOMPARE(f.isAnchor(), form == QLatin1String("link"));
        QCOMPARE(f.fontFixedPitch(), form == QLatin1String("code"));
        if (form == QLatin1String("link")) QCOMPARE(f.anchorHref(), QStringLiteral("https://example.org"));
        // List membership belongs to the block and not to the character format, so the probe's
        // block is looked up in the document. Outside a list textList() is null.
        if (form == QLatin1String("list")) {
            QTextCursor c = v->document()->find(probe);
            QVERIFY(c.block().textList());
        }
    }

    void inlineCode_data() {
        QTest::addColumn<QString>("normalFont");
        QTest::addColumn<QString>("codeFamily");
        // The checked fixed-pitch face of the theme, not the generic name that a locale may
        // resolve to a proportional face.
        QTest::newRow("default") << "Default" << MonospaceFont::family();
        // A normal font chosen by name is used for inline code as well; the monospace face stands
        // in for code just when the normal font is "Default".
        QTest::newRow("named") << "Noto Sans"
                               << "Noto Sans";
    }
    void inlineCode() {
        QFETCH(QString, normalFont);
        QFETCH(QString, codeFamily);
        MarkdownTextStyle style;
        style.fontSize = 20;
        style.normalTextFont = normalFont;
        auto v = view(QStringLiteral("a `cx` b"), style);
        const QTextCharFormat f = formatOf(v->document(), QStringLiteral("cx"));
        // Inline code is set smaller than the text around it: 16 pixels for a body size of 20.
        QCOMPARE(px(f), 16);
        QCOMPARE(family(f), codeFamily);
    }

    void tableBorders() {
        auto v = view(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n"));
        QTextTable *table = nullptr;
        for (QTextFrame *f : v->document()->rootFrame()->childFrames()) {
            // The cast gives null for a frame that is not a table, so the loop either stops at the
            // first table or leaves the pointer null, which the check below catches before it is
            // used.
            if ((table = qobject_cast<QTextTable *>(f))) break;
        }
        QVERIFY(table);
        QCOMPARE(table->format().border(), 0.8);
        // The header and one body row. The line of dashes is syntax and adds no row.
        QCOMPARE(table->rows(), 2);
        QCOMPARE(table->cellAt(0, 0).firstCursorPosition().charFormat().fontWeight(), 700);
    }

    void links_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");
        // The second column is the address that must reach the launcher; an empty one means that
        // the click must open nothing.
        QTest::newRow("mailto") << "[m](mailto:a@b.c)"
                                << "mailto:a@b.c";
        QTest::newRow("https") << "[w](https://example.org/x)"
                               << "https://example.org/x";
        QTest::newRow("file") << "[f](file:///etc/passwd)"
                              << "";
        QTest::newRow("javascript") << "[j](javascript:alert(1))"
                                    << "";
    }
    void links() {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        auto v = view(text);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        // The link's first character.
        QPoint at;
        for (int x = 0; x < 60 && at.isNull(); ++x) {
            if (!v->anchorAt(QPoint(x, 8)).isEmpty()) at = QPoint(x + 1, 8);
        }
        QVERIFY(!at.isNull());
        // A refused link has to log this warning. The expectation must be set before the click,
        // and the test also fails if the message does not come.
        if (opened.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not launch ")));
        QTest::mouseClick(v.get(), Qt::LeftButton, {}, at);
        if (opened.isEmpty()) {
            QVERIFY(TestKit::urlLauncher().opened.isEmpty());
        } else {
            QCOMPARE(TestKit::urlLauncher().opened.size(), 1);
            QCOMPARE(TestKit::urlLauncher().opened.first().toString(), opened);
        }
    }

    void localImages() {
        QDir().mkpath(m_home + QStringLiteral("/image_cache"));
        QImage(10, 10, QImage::Format_ARGB32).save(m_home + QStringLiteral("/x.png"));
        QImage(40, 30, QImage::Format_ARGB32).save(m_home + QStringLiteral("/image_cache/ok.png"));
        // Created after the picture is saved, so that writing the file does not count as touching
        // it.
        FileSpy spy(m_home + QStringLiteral("/x.png"));
        QVERIFY(spy.valid());
        auto missing = view(QStringLiteral("![](rel://image_cache/missing.png)"));
        QCOMPARE(missing->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Placeholder});
        // A picture that can't be found still takes up at least the placeholder's height.
        QVERIFY(missing->heightForWidth(500) >= MarkdownDocument::kPlaceholderHeight);
        // The address begins with the allowed folder but climbs out of it to the x.png beside it,
        // a real picture that would load if the path were followed.
        auto escape = view(QStringLiteral("![](rel://image_cache/../x.png)"));
        QCOMPARE(escape->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Placeholder});
        auto file = view(QStringLiteral("![](file://%1/x.png)").arg(m_home));
        QCOMPARE(file->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Placeholder});
        // The placeholder state alone would not tell a refused file from one that was opened and
        // then dropped; the spy shows that neither address led to an open or a read.
        QVERIFY(!spy.touched());
        auto ok = view(QStringLiteral("![](rel://image_cache/ok.png)"));
        QCOMPARE(ok->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Shown});
    }

    void networkImagesOneRequest() {
        const QString md = QStringLiteral("![](%1)").arg(m_server->url(QStringLiteral("/a.png")).toString());
        auto a = view(md);
        auto b = view(md);
        QCOMPARE(a->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::ClickToLoad});
        // Both views ask for the same address while the first answer is still delayed.
        clickImage(a.get());
        clickImage(b.get());
        QCOMPARE(a->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Loading});
        QVERIFY(TestKit::waitFor([&] {
            return a->imageStates().first() == MarkdownView::ImageState::Shown &&
                   b->imageStates().first() == MarkdownView::ImageState::Shown;
        }));
        // Two clicks led to one request, so the second view joined the download already under way.
        QCOMPARE(m_server->requests().size(), 1);
        // Capped to the text width, at natural size otherwise.
        QCOMPARE(a->heightForWidth(500), 20);
        // A picture the user already loaded shows at once in a new view, with no request.
        auto c = view(md);
        QCOMPARE(c->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Shown});
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A remote picture (a tracking pixel, say) is not fetched when the text is shown, nor when
    // it is shown again, nor on a click beside it: only a click on its placeholder loads it.
    void remoteImageWaitsForClick() {
        const QString md =
            QStringLiteral("Hello\n\n![](%1)\n\nafter").arg(m_server->url(QStringLiteral("/b.png")).toString());
        auto v = view(md);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        // Builds a second view of the same text while the first is on screen, so that showing a
        // text again is covered by the check for requests below.
        auto again = view(md);
        QCOMPARE(v->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::ClickToLoad});
        QTest::mouseClick(v.get(), Qt::LeftButton, {}, QPoint(5, 3)); // on the text
        // Not a condition wait: gives a stray image request time to reach the server; none may.
        QTest::qWait(100);
        QVERIFY(m_server->requests().isEmpty());
        clickImage(v.get());
        QVERIFY(TestKit::waitFor([&] { return v->imageStates().first() == MarkdownView::ImageState::Shown; }));
        QCOMPARE(m_server->requests().size(), 1);
        // The path confirms that the single request came from the clicked placeholder.
        QCOMPARE(m_server->requests().first().path, QStringLiteral("/b.png"));
    }

    // A view emptied for another text (a reused bubble) draws and measures nothing, survives a
    // resize, ignores a picture still loading for the old text, and renders the same text
    // again in full when handed it.
    // Heights asked at other widths (a layout's hints) are kept per width, so asking again
    // lays nothing out; a new content or style is never answered from them.
    void heightsAtOtherWidths_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("fontSize");
        // A 40-letter word followed by 600 letters with no place to break, which is wider than
        // every width asked for below.
        const QString longRun = QString(40, QLatin1Char('w')) + QLatin1Char(' ') + QString(600, QLatin1Char('x'));
        QTest::newRow("unbroken run, new text") << longRun << (longRun + QStringLiteral(" more *words* here")) << 16;
        QTest::newRow("paragraphs, grown text")
            << QStringLiteral("one two three four five six seven eight nine ten")
            << QStringLiteral("one two three four five six seven eight nine ten\n\neleven twelve") << 16;
        // The text stays equal here, so just the change of style can tell the view that its kept
        // heights no longer hold.
        QTest::newRow("same text, larger font") << longRun << longRun << 24;
    }
    void heightsAtOtherWidths() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, fontSize);
        auto v = view(before);
        // The reference: a new view that has not been asked for any height before, so its answer
        // can't come from heights kept for another text, style or width.
        const auto fresh = [](const QString &text, int w, std::optional<qreal> size) {
            MarkdownTextStyle style;
            style.fontSize = size;
            MarkdownView other;
            other.setMarkdown(text, style);
            return other.heightForWidth(w);
        };
        const int own = v->heightForWidth(500);
        for (int w : {180, 333}) {
            QCOMPARE(v->heightForWidth(w), fresh(before, w, MarkdownTextStyle().fontSize));
            // The document is left at the width last laid out, which shows that this height came
            // from a layout at that width.
            QCOMPARE(int(v->document()->textWidth()), w);
        }
        // Asked again: answered without laying the text out once more.
        for (int w : {180, 500, 333}) QCOMPARE(v->heightForWidth(w), fresh(before, w, MarkdownTextStyle().fontSize));
        QCOMPARE(int(v->document()->textWidth()), 333);
        QCOMPARE(v->heightForWidth(500), own);
        MarkdownTextStyle style;
        style.fontSize = fontSize;
        v->setMarkdown(after, style);
        // The widths are those already asked for with the old text, so a kept height that outlived
        // the change would be returned here and differ from the reference.
        for (int w : {180, 333, 500}) QCOMPARE(v->heightForWidth(w), fresh(after, w, qreal(fontSize)));
        QVERIFY(v->heightForWidth(180) != own);
    }

    void clearedViewStartsAfresh() {
        const QString md = QStringLiteral("Before\n\n![](%1)\n\n| a |\n|---|\n| 1 |")
                               .arg(m_server->url(QStringLiteral("/a.png")).toString());
        auto v = view(md);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        // Set so that clear() has something to undo; selection is expected to be off again
        // afterwards.
        v->setSelectable(true);
        clickImage(v.get());
        // The delayed answer matters here: the view has to be cleared while its picture is still
        // on the way.
        QCOMPARE(v->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Loading});
        v->clear();
        QVERIFY(v->markdown().isEmpty());
        QVERIFY(!v->isSelectable());
        QVERIFY(v->imageStates().isEmpty());
        QCOMPARE(v->heightForWidth(500), 0);
        v->resize(300, 40); // laid out again at once: it shows
        QApplication::processEvents();
        // Waits on the loader's cache and not on the view, since an emptied view has no image
        // state that could change. Once the width is known the old picture has arrived.
        QVERIFY(TestKit::waitFor([&] {
            return ImageLoader::instance().cached(m_server->url(QStringLiteral("/a.png")).toString()).width() > 0;
        }));
        // Lets a notice of the arrival that is still queued reach the view, which must not bring
        // the old picture back.
        QApplication::processEvents();
        QVERIFY(v->imageStates().isEmpty());
        // Hands over exactly the text shown before clear(). If the view still remembered it as its
        // current text, it could take this for no change and stay empty. The picture is in the
        // loader's cache by now, so it shows without a click.
        v->setMarkdown(md, {});
        QCOMPARE(v->renderedMarkdown(), md);
        QCOMPARE(v->imageStates(), QList<MarkdownView::ImageState>{MarkdownView::ImageState::Shown});
        QVERIFY(v->document()->toPlainText().contains(QStringLiteral("Before")));
        // The picture alone is 20 high, so a greater height means that the paragraph and the table
        // are laid out again too.
        QVERIFY(v->heightForWidth(500) > 20);
    }

    void htmlImageIsText() {
        const QString md = QStringLiteral("<img src=\"%1\">").arg(m_server->url(QStringLiteral("/b.png")).toString());
        auto v = view(md);
        QVERIFY(v->imageStates().isEmpty());
        // The tag stays in the text as written instead of vanishing, so the reader sees what the
        // reply contained.
        QVERIFY(v->document()->toPlainText().contains(QStringLiteral("<img src=")));
        // Not a condition wait: gives a stray image request time to reach the server; none may.
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void inlineHtml_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        // toPlainText() gives a newline both for a line break inside a paragraph and for a new
        // paragraph, so this row checks that the text is split, not which of the two was used.
        QTest::newRow("br") << "a<br>b"
                            << "a\nb";
        QTest::newRow("sub") << "H<sub>2</sub>O"
                             << "H2O";
        // Tags outside the known few, closers without an opener and whole HTML blocks are kept
        // letter by letter, as this row and the next two show.
        QTest::newRow("unknown tag") << "<span>x</span>"
                                     << "<span>x</span>";
        QTest::newRow("unmatched closer") << "a</b>"
                                          << "a</b>";
        QTest::newRow("html block") << "<div>\nhello\n</div>"
                                    << "<div>\nhello\n</div>";
    }
    void inlineHtml() {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        auto v = view(text);
        QCOMPARE(v->document()->toPlainText(), plain);
    }

    void subscriptAndBold() {
        auto v = view(QStringLiteral("H<sub>2</sub>O <b>bx</b>"));
        QCOMPARE(formatOf(v->document(), QStringLiteral("2")).verticalAlignment(), QTextCharFormat::AlignSubScript);
        // The family is compared with the one the default style resolves to, so the check does not
        // depend on which font that is.
        QCOMPARE(family(formatOf(v->document(), QStringLiteral("bx"))), MarkdownStyle::resolve({}).boldFamily);
    }

    // A chunk that grows the last paragraph without a new line paints the view from the block
    // before it on (from the top of the frame around it, when it is in one), not all of it;
    // what the window shows then equals a view of the whole text.
    void streamedChunkPaintsItsTail_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Puts enough text above the growing end that a repaint of the tail starts more than 40
        // pixels down, which is how the test tells it from a repaint of the whole view.
        const QString head = QStringLiteral("# Title\n\nFirst paragraph.\n\n- a list\n- of two\n\nSecond paragraph.\n\n");
        QTest::newRow("paragraph") << head + QStringLiteral("Last") << head + QStringLiteral("Last one");
        QTest::newRow("new block") << head + QStringLiteral("Last") << head + QStringLiteral("Last\n\n> quoted");
        // A block inside a frame paints from the frame's top on (its ground grows with it).
        QTest::newRow("in a code block") << head + QStringLiteral("```python\nfor i in range(3):\n    pri")
                                         << head + QStringLiteral("```python\nfor i in range(3):\n    print(i)");
        QTest::newRow("new line in a code block")
            << head + QStringLiteral("```\nx = 1") << head + QStringLiteral("```\nx = 1\ny = 2");
        QTest::newRow("in a quote") << head + QStringLiteral("> A quote that goes")
                                    << head + QStringLiteral("> A quote that goes on");
        // Goes without the common head: the table stands at the very top, so the 40 pixel limit
        // can't apply and the test compares with the table's own top instead.
        QTest::newRow("after a table") << QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\nText")
                                       << QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\nText goes on");
    }
    void streamedChunkPaintsItsTail() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        auto show = [](const QString &text) {
            auto window = std::make_unique<QWidget>();
            window->resize(400, 400);
            auto *view = new MarkdownView(window.get());
            view->setMarkdown(text, MarkdownTextStyle());
            // The size is fixed and does not follow the text, so a longer text causes no resize,
            // which would repaint more than the changed tail.
            view->setGeometry(0, 0, 380, 380);
            window->show();
            // The window owns the view as its child, so the plain pointer is valid just as long as
            // the returned window is kept.
            return std::pair(std::move(window), view);
        };
        auto [streamed, view] = show(before);
        QVERIFY(QTest::qWaitForWindowExposed(streamed.get()));
        // The first full paint has to be over before the spy is attached, or it would be counted
        // as part of the chunk's repaint.
        QVERIFY(TestKit::flushEvents());
        TestKit::PaintSpy painted(view);
        view->setMarkdown(after, MarkdownTextStyle());
        QVERIFY(TestKit::waitFor([&] { return !painted.region().isEmpty(); }));
        // Lets further paints that are still pending reach the spy, so the region covers
        // everything the chunk caused.
        QVERIFY(TestKit::flushEvents());
        if (QTest::currentDataTag() == QLatin1String("after a table")) {
            // The block before the change is the table's last cell: from the table's top on.
            QTextDocument *doc = view->document();
            const QList<QTextFrame *> frames = doc->rootFrame()->childFrames();
            QVERIFY(!frames.isEmpty());
            const QRectF table = doc->documentLayout()->frameBoundingRect(frames.first());
            // The frame's top may be fractional while a paint region has whole pixels, so it is
            // rounded down to the pixel that contains it.
            QCOMPARE(painted.region().boundingRect().top(), int(std::floor(table.top())));
            QCOMPARE(painted.region().boundingRect().bottom(), view->rect().bottom());
        } else {
            QVERIFY2(painted.region().boundingRect().top() > 40,
                     qPrintable(QString::number(painted.region().boundingRect().top())));
            // The repaint runs to the bottom of the view, beyond the end of the text, because
            // whatever lies below the change may have moved.
            QCOMPARE(painted.region().boundingRect().bottom(), view->rect().bottom());
        }
        auto [whole, fresh] = show(after);
        QVERIFY(QTest::qWaitForWindowExposed(whole.get()));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(fresh->heightForWidth(380), view->heightForWidth(380));
        // Reads the window's pixels from the screen. Grabbing the widget would render it anew in
        // full and hide stale pixels left by a repaint that was too small.
        const QImage a = streamed->screen()->grabWindow(streamed->winId()).toImage();
        const QImage b = whole->screen()->grabWindow(whole->winId()).toImage();
        // Two failed grabs would compare as equal, so an empty picture has to be ruled out first.
        QVERIFY(!a.isNull());
        QCOMPARE(a, b);
    }
};

KOVRA_TEST_MAIN(TestMarkdownView)
#include "tst_markdown_view.moc"
