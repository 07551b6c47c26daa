// The full-screen text area: when its chip shows, what the quick inserts do to the copy,
// when the owner hears of a change, and the creator panel around the editor.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/FullScreenTextEditor.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

// Drives a TextareaWithFullScreen through its field, its chip and the full-screen editor it opens,
// and checks what reaches the owner through onChanged. The editor works on a copy: text goes in
// when it opens and comes back when it closes, with a report only if it differs. make() builds the
// usual area and records its reports in m_changes, which init() empties along with the panel
// control shared by the areas. Focus and closing take effect through the event loop, so many
// checks wait for a condition instead of reading it at once.
class TestTextareaFullScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Texts reported by areas from make(), oldest first. Areas constructed directly in a test do
    // not write here.
    QStringList m_changes;

    // Replaces whatever onChanged the caller passed, so a test with its own handler has to
    // construct the area itself. The window has no layout, which is why size and visibility are
    // set here; the window owns the area.
    TextareaWithFullScreen *make(TextareaWithFullScreen::Options options = {}) {
        options.onChanged = [this](const QString &t) { m_changes << t; };
        auto *area = new TextareaWithFullScreen(std::move(options), m_window.get());
        area->resize(300, 160);
        area->show();
        return area;
    }
    // The anchor goes to start and the cursor to end, so equal values give a bare cursor with no
    // selection.
    static void setCursor(QPlainTextEdit *field, int start, int end) {
        QTextCursor c = field->textCursor();
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        field->setTextCursor(c);
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_changes.clear();
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The control is static and outlives a test. A test that fails midway returns before its
        // own reset, and its lambdas would then refer to locals that are gone.
        TextareaWithFullScreen::setPanelControl({});
    }
    void cleanup() { m_window.reset(); }

    // A long text put in before the field is shown opens at its start, as the editors show a
    // stored description; before or after showing, at any width.
    void textPutInOpensAtItsStart_data() {
        QTest::addColumn<bool>("beforeShow");
        QTest::newRow("before the field is shown") << true;
        QTest::newRow("while shown") << false;
    }
    void textPutInOpensAtItsStart() {
        QFETCH(bool, beforeShow);
        QStringList lines;
        for (int i = 0; i < 60; ++i) lines << QStringLiteral("Line %1 of a long role description that wraps.").arg(i);
        // Constructed directly because make() would show it before the text could be put in.
        auto *area = new TextareaWithFullScreen(TextareaWithFullScreen::Options::of(QString(), QString()),
                                                m_window.get());
        if (beforeShow) area->setText(lines.join(QLatin1Char('\n')));
        area->show();
        m_window->resize(360, 600);
        // Resizing after show() makes the lines wrap anew, which must not move the view away from
        // the top.
        area->resize(340, 200);
        if (!beforeShow) area->setText(lines.join(QLatin1Char('\n')));
        QVERIFY(TestKit::flushEvents());
        // Without something to scroll, the value 0 checked next would hold for a field opened at
        // its end too.
        QVERIFY(area->field()->verticalScrollBar()->maximum() > 0);
        QCOMPARE(area->field()->verticalScrollBar()->value(), 0);
        QCOMPARE(area->field()->textCursor().position(), 0);
    }

    // The field measures its lines again once it is polished, which is after show() gave its
    // dialog a size: a style sheet's font (the theme's) then makes it taller. The dialog grows
    // with it, also one with a minimum width of its own, whose layout would not grow it: its
    // rows never lie over each other (the chip under the field over its underline).
    void dialogGrowsWithTheField_data() {
        QTest::addColumn<bool>("ownMinimumWidth");
        QTest::newRow("own minimum width") << true;
        QTest::newRow("layout's minimum") << false;
    }
    void dialogGrowsWithTheField() {
        QFETCH(bool, ownMinimumWidth);
        QDialog dialog(m_window.get());
        const DialogFrame::Frame frame = DialogFrame::on(
            &dialog, {.name = QStringLiteral("grow"), .title = QStringLiteral("Title")});
        // Set before the rows are added, so the dialog has its own minimum width by the time it is
        // laid out.
        if (ownMinimumWidth) dialog.setMinimumWidth(420);
        frame.addText(QStringLiteral("A line of the body long enough to wrap in a dialog of this width, twice over."));
        auto options = TextareaWithFullScreen::Options::of(QStringLiteral("Label"), QStringLiteral("A hint"));
        options.maxLines = 3;
        options.hideLabel = true;
        auto *area = new TextareaWithFullScreen(options, &dialog);
        frame.column->addWidget(area);
        auto *below = new QPushButton(QStringLiteral("Below"), &dialog);
        frame.column->addWidget(below);
        frame.addButton(QStringLiteral("growOk"), QStringLiteral("OK"));
        // The large font reaches the field only when it is polished, so the height read on the
        // next line is still the one for the old font.
        dialog.setStyleSheet(QStringLiteral("QPlainTextEdit { font-size: 30px; }"));
        const int unpolished = area->field()->height();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Growth of more than 20 px proves that the new font was measured: a field of 70 px has to
        // reach 91. Without this wait the checks below could pass on the old height.
        QVERIFY(TestKit::waitFor([&] { return area->field()->height() > unpolished + 20; }));
        QVERIFY(TestKit::flushEvents());
        QVERIFY2(area->height() >= area->minimumSizeHint().height(),
                 qPrintable(QStringLiteral("the field's box is %1 px high, its rows need %2")
                                .arg(area->height())
                                .arg(area->minimumSizeHint().height())));
        // Both widgets sit in the same column, so their geometries share one origin.
        // QRect::bottom() is the last row inside the rectangle, hence a strict comparison means
        // they share no row of pixels.
        QVERIFY(area->geometry().bottom() < below->geometry().top());
    }

    // The chip appears with the focus, outlives the blur for a while, and must still react in that
    // time, because pressing it is itself what can take the focus from the field.
    void chipShowsWhileFocusedAndBriefly() {
        auto *area = make();
        auto *other = new QPlainTextEdit(m_window.get());
        other->show();
        QVERIFY(!area->chipShown());
        // Keyboard focus is only delivered in an active window, so this precedes setFocus().
        m_window->activateWindow();
        area->field()->setFocus();
        QVERIFY(TestKit::waitFor([&] { return area->chipShown(); }));
        QCOMPARE(area->fullscreenChip()->text(), QStringLiteral("Fullscreen"));
        QElapsedTimer sinceBlur;
        // Started before the blur, so the measured time is never shorter than the real one and the
        // branch below errs towards repeating the blur.
        sinceBlur.start();
        other->setFocus();
        QVERIFY(area->chipShown()); // the blur does not hide it at once
        // Not a condition wait: the chip stays for kBlurDelayMs after the blur. Checked 60 ms in
        // only while that delay has not run out, which a busy machine may overrun: then the blur
        // is repeated and the press below comes at once.
        QTest::qWait(60);
        // The 30 ms margin leaves room between reading the clock and checking the chip.
        if (sinceBlur.elapsed() < TextareaWithFullScreen::kBlurDelayMs - 30) {
            QVERIFY(area->chipShown()); // still there shortly after the blur
        } else {
            // Focusing again and blurring again starts a new delay, so the press below falls
            // inside it.
            area->field()->setFocus();
            QVERIFY(TestKit::waitFor([&] { return area->chipShown(); }));
            other->setFocus();
            QVERIFY(area->chipShown());
        }
        // A press in that moment still opens the editor.
        QTest::mousePress(area->fullscreenChip(), Qt::LeftButton);
        // Read right after the press, with no release sent: the editor opens on the press, not on
        // a full click.
        QVERIFY(area->editor());
        area->editor()->completeButton()->click();
        // The editor goes away some time after the click, not within it, so its pointer is polled
        // until null.
        QVERIFY(TestKit::waitFor([&] { return !area->editor(); }));
        QVERIFY(TestKit::waitFor([&] { return !area->chipShown(); }));
    }

    void chipHidesAfterBlur() {
        auto *area = make();
        auto *other = new QPlainTextEdit(m_window.get());
        other->show();
        m_window->activateWindow();
        area->field()->setFocus();
        QVERIFY(TestKit::waitFor([&] { return area->chipShown(); }));
        other->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(!area->chipShown(), TestKit::kPatienceMs);
        // Waited for separately, so the chip widget may stay visible for a while after chipShown()
        // has turned false.
        QTRY_VERIFY_WITH_TIMEOUT(!area->fullscreenChip()->isVisible(), TestKit::kPatienceMs);
    }

    void readOnlyNeverOffersTheEditor() {
        TextareaWithFullScreen::Options o;
        o.readOnly = true;
        auto *area = make(o);
        m_window->activateWindow();
        area->field()->setFocus();
        // Not a condition wait: lets the focus handling run before checking the chip never shows.
        QTest::qWait(20);
        QVERIFY(!area->chipShown());
        QVERIFY(!area->fullscreenChip()->isVisible());
        // Calls the opener directly, past the hidden chip: read-only has to be refused there as
        // well.
        area->showFullscreenDialog();
        QVERIFY(!area->editor());
    }

    void optionsOfFillsTheUsualSet() {
        QString heard;
        const auto o = TextareaWithFullScreen::Options::of(QStringLiteral("Title"), QStringLiteral("Hint"), 3)
                           .hiddenLabel()
                           .focused()
                           .changed([&](const QString &t) { heard = t; });
        QCOMPARE(o.labelText, QStringLiteral("Title"));
        QCOMPARE(o.hintText, QStringLiteral("Hint"));
        QCOMPARE(o.maxLines, 3);
        QVERIFY(o.hideLabel && o.autofocus && !o.readOnly);
        // Not built with make(), which would replace the handler given to changed().
        auto *area = new TextareaWithFullScreen(o, m_window.get());
        area->show();
        QCOMPARE(area->field()->placeholderText(), QStringLiteral("Hint"));
        // Two key presses give two reports, "a" and then "ab"; heard keeps the last.
        QTest::keyClicks(area->field(), QStringLiteral("ab"));
        QCOMPARE(heard, QStringLiteral("ab"));
        // Without a third argument the line count is 5, and the flags and the handler stay unset.
        const auto plain = TextareaWithFullScreen::Options::of(QStringLiteral("L"), QStringLiteral("H"));
        QCOMPARE(plain.maxLines, 5);
        QVERIFY(!plain.hideLabel && !plain.autofocus && !plain.onChanged);
    }

    // Start and end are positions in "Hello", and button is an index into quickInsertButtons().
    // The expected cursor is start plus the length of the inserted text, whether or not a
    // selection was replaced.
    void quickInsert_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("cursor");
        // "{{char}}" has 8 characters, so the cursor lands at 2 + 8 = 10; the next row replaces
        // "ll" and lands there too.
        QTest::newRow("char at cursor") << 1 << 2 << 2 << "He{{char}}llo" << 10;
        QTest::newRow("char over selection") << 1 << 2 << 4 << "He{{char}}o" << 10;
        // The entity is inserted as its 16 visible characters, giving 5 + 16 = 21; a real
        // zero-width character would give 6.
        QTest::newRow("zero-width entity literally") << 3 << 5 << 5 << "Hello&ZeroWidthSpace;" << 21;
        QTest::newRow("separator without line breaks") << 4 << 0 << 0 << "===[Kovra]===Hello" << 13;
        QTest::newRow("user") << 0 << 5 << 5 << "Hello{{user}}" << 13;
        QTest::newRow("original over all") << 2 << 0 << 5 << "{{original}}" << 12;
    }
    void quickInsert() {
        QFETCH(int, button);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, expected);
        QFETCH(int, cursor);
        auto *area = make();
        area->setText(QStringLiteral("Hello"));
        area->showFullscreenDialog();
        FullScreenTextEditor *editor = area->editor();
        QVERIFY(editor);
        QCOMPARE(editor->quickInsertButtons().size(), 5);
        // The button shows the entity spelled out, 16 characters, where the character itself would
        // leave a label that looks empty.
        QCOMPARE(editor->quickInsertButtons()[3]->text().size(), 16);
        setCursor(editor->field(), start, end);
        editor->quickInsertButtons()[button]->click();
        QCOMPARE(editor->text(), expected);
        QCOMPARE(editor->field()->textCursor().position(), cursor);
        QVERIFY(!editor->field()->textCursor().hasSelection());
        // The owner's text is untouched until the editor closes.
        QCOMPARE(area->text(), QStringLiteral("Hello"));
        QVERIFY(m_changes.isEmpty());
        editor->completeButton()->click();
        QCOMPARE(area->text(), expected);
        // Exactly one report for the whole session, sent on closing. The setText() above added
        // none.
        QCOMPARE(m_changes, QStringList{expected});
    }

    void closingWithoutChangeReportsNothing_data() {
        QTest::addColumn<bool>("typeAndDelete");
        // 0 back arrow, 1 Complete, 2 reject (the window closed), 3 Esc, 4 Alt+Left, 5 the
        // mouse's back button
        QTest::addColumn<int>("way");
        QTest::newRow("unchanged, Complete") << false << 1;
        QTest::newRow("unchanged, back") << false << 0;
        QTest::newRow("typed and deleted, reject") << true << 2;
        QTest::newRow("typed and deleted, Complete") << true << 1;
        QTest::newRow("unchanged, Esc") << false << 3;
        QTest::newRow("typed and deleted, Alt+Left") << true << 4;
        QTest::newRow("unchanged, mouse back") << false << 5;
    }
    // Leaves the editor in the given way and expects no report. Typing and deleting again counts
    // as no change, so it is the final text that is compared, not whether an edit took place.
    void closingWithoutChangeReportsNothing() {
        QFETCH(bool, typeAndDelete);
        QFETCH(int, way);
        auto *area = make();
        area->setText(QStringLiteral("Hello"));
        QTextCursor c = area->field()->textCursor();
        // Puts the owner's cursor inside the text, so that finding it at 5 afterwards shows that
        // closing set the text again.
        c.setPosition(1);
        area->field()->setTextCursor(c);
        area->showFullscreenDialog();
        FullScreenTextEditor *editor = area->editor();
        QVERIFY(editor);
        if (typeAndDelete) {
            editor->field()->insertPlainText(QStringLiteral("ab"));
            // The insertion lands after "Hello", so the editor opens with its cursor at the end
            // and does not take over position 1 from the field.
            QCOMPARE(editor->text(), QStringLiteral("Helloab"));
            // textCursor() returns a copy, but deleting through it edits the document and moves
            // the field's own cursor along. The second call therefore starts after "a" and removes
            // it.
            editor->field()->textCursor().deletePreviousChar();
            editor->field()->textCursor().deletePreviousChar();
        }
        if (way >= 3) {
            // Shortcuts need the active window and the focus in the editor (the platform may
            // report the window active before the application does).
            editor->activateWindow();
            QVERIFY(TestKit::waitFor([&] { return QApplication::activeWindow() == editor; }));
            editor->field()->setFocus();
            QVERIFY(TestKit::waitFor([&] { return editor->field()->hasFocus(); }));
        }
        // The back arrow is reached by its object name, so renaming that button breaks this row.
        if (way == 0) editor->findChild<QToolButton *>(QStringLiteral("FullScreenEditorBack"))->click();
        else if (way == 1) editor->completeButton()->click();
        else if (way == 2) editor->reject();
        else if (way == 3) QTest::keyClick(editor->field(), Qt::Key_Escape);
        else if (way == 4) QTest::keyClick(editor->field(), Qt::Key_Left, Qt::AltModifier);
        else QTest::mousePress(editor, Qt::BackButton, {}, QPoint(100, 100));
        QVERIFY(m_changes.isEmpty());
        QCOMPARE(area->text(), QStringLiteral("Hello"));
        // The owner's text is still set: the cursor now sits at the end.
        QCOMPARE(area->field()->textCursor().position(), 5);
        QVERIFY(TestKit::waitFor([&] { return !area->editor(); }));
    }

    // Edits made in the field are reported one by one with the full text, while setText() by the
    // owner is silent: the count stays at 2. An owner can thus set the text from its own handler
    // without being called back.
    void typingInTheFieldReportsEveryEdit() {
        auto *area = make();
        area->field()->insertPlainText(QStringLiteral("a"));
        area->field()->insertPlainText(QStringLiteral("b"));
        QCOMPARE(m_changes, (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));
        area->setText(QStringLiteral("set by owner"));
        QCOMPARE(m_changes.size(), 2);
    }

    void panelHidesDuringTheEditor_data() {
        QTest::addColumn<bool>("openAtStart");
        QTest::newRow("open") << true;
        QTest::newRow("closed") << false;
    }
    // The control is a pair, one function that reads whether the panel is open and one that sets
    // it; both work on the local variable open, and calls records each setting.
    void panelHidesDuringTheEditor() {
        QFETCH(bool, openAtStart);
        bool open = openAtStart;
        QList<bool> calls;
        TextareaWithFullScreen::setPanelControl({[&] { return open; },
                                                 [&](bool v) {
                                                     open = v;
                                                     calls << v;
                                                 }});
        auto *area = make();
        area->showFullscreenDialog();
        QVERIFY(area->editor());
        QVERIFY(!open);
        area->editor()->completeButton()->click();
        QCOMPARE(open, openAtStart);
        // A panel open at the start is closed and then opened again. One that was closed gets no
        // call, so closing the editor does not open a panel the user had shut.
        QCOMPARE(calls, openAtStart ? (QList<bool>{false, true}) : QList<bool>{});
        // The lambdas refer to locals of this function, so the static control has to let go of
        // them before it returns.
        TextareaWithFullScreen::setPanelControl({});
    }

    // Under the application's style sheet (padding and an underline on text fields) the field
    // still offers its lines whole: a hint of three lines shows all three.
    void wholeLinesUnderTheTheme_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("3") << 3;
        QTest::newRow("5") << 5;
    }
    void wholeLinesUnderTheTheme() {
        QFETCH(int, lines);
        // Changes the whole application, so the style sheet is taken off again at the end for the
        // tests that follow.
        AppTheme::apply(*qApp, QColor(0xFFD4AF37));
        auto *area = make(TextareaWithFullScreen::Options::of(QString(), QString(), lines));
        QVERIFY(TestKit::flushEvents());
        QPlainTextEdit *field = area->field();
        // The height of the text lines plus the document's margin above and below them: three
        // lines of 20 px with a margin of 4 need 68 px.
        const int needed = QFontMetrics(field->font()).lineSpacing() * lines +
                           2 * int(field->document()->documentMargin());
        // The viewport is the part left inside padding and underline, so it shows what the lines
        // really get; the field's own height would count the decoration as room for text.
        QVERIFY2(field->viewport()->height() >= needed,
                 qPrintable(QStringLiteral("%1 px for %2 px of lines").arg(field->viewport()->height()).arg(needed)));
        qApp->setStyleSheet(QString());
    }

    void editorTitleAndDefaultLines() {
        auto *plain = make();
        plain->showFullscreenDialog();
        // With no label the title falls back to the chip's text; the labelled area below uses its
        // label instead.
        QCOMPARE(plain->editor()->windowTitle(), QStringLiteral("Fullscreen"));
        plain->editor()->completeButton()->click();
        TextareaWithFullScreen::Options o;
        o.labelText = QStringLiteral("API System Prompt");
        o.maxLines = 2;
        auto *labelled = make(o);
        labelled->showFullscreenDialog();
        QCOMPARE(labelled->editor()->windowTitle(), QStringLiteral("API System Prompt"));
        labelled->editor()->completeButton()->click();
        // Five lines by default are taller than two.
        QVERIFY(plain->field()->height() > labelled->field()->height());
        // Switched before the next area is built, so its chip and its editor take their texts in
        // Chinese. The next init() goes back to English.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        auto *zh = make();
        QCOMPARE(zh->fullscreenChip()->text(), QStringLiteral("全屏输入"));
        zh->showFullscreenDialog();
        QCOMPARE(zh->editor()->windowTitle(), QStringLiteral("全屏输入"));
        QCOMPARE(zh->editor()->completeButton()->text(), QStringLiteral("完成"));
        zh->editor()->completeButton()->click();
    }
};

KOVRA_TEST_MAIN(TestTextareaFullScreen)
#include "tst_textarea_fullscreen.moc"
