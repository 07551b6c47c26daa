// The colour dialog's value field (valid, spoilt and corrected texts), Reset, Cancel and
// Confirm as the colour selector hands them on, its closed swatches; the font selector's
// choices and flags, the picker's manual mode, its refresh icon and the fallback list; the
// selectors' shared fold-out frame: its names, the header's toggle and what a reset empties.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/fonts/FontManagerService.h"
#include "utils/files/PathUtils.h"
#include "widgets/input/ColorPicker.h"
#include "widgets/text_style/ColorPickerDialog.h"
#include "widgets/text_style/FontPickerDialog.h"
#include "widgets/text_style/FontValue.h"
#include "widgets/text_style/TextStyleColorSelector.h"
#include "widgets/text_style/TextStyleFold.h"
#include "widgets/text_style/TextStyleFontSelector.h"
#include "widgets/toast/ToastHost.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace {
// Polls the visible top-level windows until one has both the given object name and the type W. The
// window list is read anew on each poll, so a dialog opened later is still found. When the wait
// runs out the result is null, so a caller has to check it before using it.
template <class W>
W *waitForTop(const QString &name) {
    W *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == name)
                if ((found = qobject_cast<W *>(w))) return true;
        return false;
    });
    return found;
}

// One call of a colour's onChanged, recorded as it came: the picked colour and the flag handed on
// with it.
struct Change {
    QColor colour;
    bool custom = false;
};
} // namespace

// Each test gets its own window from init(), and the selectors are created as its children, so no
// test deletes one itself. Dialogs and pickers built on the stack only borrow the window as their
// parent and go before it.
class TestTextStyleSelectors : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> m_window;

    // Builds a selector whose five colours all report into one list. The callbacks hold a
    // reference to that list, so it must live for as long as a colour can still change. The
    // selector belongs to the window, and the caller must not delete it.
    TextStyleColorSelector *colourSelector(QList<Change> &changes, bool customItalic, bool customBold) {
        TextStyleColorSelector::Options o;
        o.title = QStringLiteral("User message text color");
        // The inner callback refers to the caller's list itself and not to anything inside this
        // lambda, so it stays usable after this function has returned.
        const auto colour = [&changes](QRgb value, QRgb fallback) {
            TextStyleColorSelector::Colour c;
            c.value = QColor::fromRgba(value);
            c.defaultValue = QColor::fromRgba(fallback);
            c.onChanged = [&changes](const QColor &picked, bool custom) { changes << Change{picked, custom}; };
            return c;
        };
        o.normal = colour(0xFF112233, 0xFFFFFFFF);
        o.italic = colour(0xFF445566, 0xFFFFFFFF);
        o.bold = colour(0xFF778899, 0xFFFFFFFF);
        // The blockquote colour starts out equal to its default. Confirming it unchanged therefore
        // shows whether the custom flag follows the button pressed or a comparison of colours.
        o.blockquote = colour(0xFF000000, 0xFF000000);
        o.nickname = colour(0xFF010101, 0xFF000000);
        o.customItalic = customItalic;
        o.customBold = customBold;
        auto *selector = new TextStyleColorSelector(o, m_window.get());
        m_window->show();
        return selector;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // The fold takes its names from the prefix: "Sample" gives SampleHeader and SampleBody. The
    // click callback here only counts, and the body's visibility is set through the second
    // argument of reset().
    void foldTogglesAndResets() {
        QWidget owner;
        int toggles = 0;
        const TextStyleFold fold = TextStyleFold::build(&owner, QStringLiteral("Sample"), [&] { ++toggles; });
        QCOMPARE(fold.header->objectName(), QStringLiteral("SampleHeader"));
        QCOMPARE(fold.body->objectName(), QStringLiteral("SampleBody"));
        QCOMPARE(fold.header->parentWidget(), &owner);
        QCOMPARE(fold.body->parentWidget(), &owner);
        // The owner has to be shown, because isVisible() on the body further down is false while a
        // parent is hidden.
        owner.show();
        QTest::mouseClick(fold.header, Qt::LeftButton);
        QCOMPARE(toggles, 1);

        // A reset shows the title and empties the previews and the rows of the last state.
        fold.previews->addWidget(new QLabel(QStringLiteral("Aa"), fold.header));
        // One item in each layout makes the zero counts after the reset mean something.
        fold.rows->addWidget(new QLabel(QStringLiteral("row"), fold.body));
        fold.reset(QStringLiteral("Title"), true);
        QCOMPARE(fold.title->text(), QStringLiteral("Title"));
        QCOMPARE(fold.previews->count(), 0);
        QCOMPARE(fold.rows->count(), 0);
        QVERIFY(fold.body->isVisible());
        QVERIFY(!fold.arrow->icon().isNull());
        fold.reset(QStringLiteral("Title"), false);
        // isHidden() looks at the body's own state, so it can't pass merely because the owner is
        // not on screen.
        QVERIFY(fold.body->isHidden());
    }

    // The language is set before each test and not once, because shownNames() ends in Chinese
    // while other tests compare English titles and messages.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 800);
    }
    // Also runs after a failed check, which leaves a test at once and may leave its dialog open.
    // Such dialogs are rejected while their parent window still exists; then the window goes, and
    // the events still pending are processed before the next test starts.
    void cleanup() {
        // The font list override is static and would otherwise carry over into the next test.
        TextStyleFontSelector::setSystemFontListForTests({});
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Each row starts from the colour #FF102030. A text that is not accepted must leave that
    // colour in place and have the field rewritten to it. The colour column is lower case because
    // QColor::name() writes it so, while the field shows upper case.
    void valueField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("colour"); // ARGB after the edit
        QTest::addColumn<QString>("field");  // after submitting
        // Six digits carry no alpha, so the colour becomes opaque: #ff8800 gives ff for alpha and
        // then ff8800.
        QTest::newRow("six digits") << "#ff8800"
                                    << "#ffff8800"
                                    << "#FFFF8800";
        // With eight digits the alpha comes first: 80 is the alpha and FF8800 the colour.
        QTest::newRow("eight digits") << "#80FF8800"
                                      << "#80ff8800"
                                      << "#80FF8800";
        // Five and seven digits lie on either side of the accepted six, so a check for a minimum
        // length alone would not do.
        QTest::newRow("five digits") << "#12345"
                                     << "#ff102030"
                                     << "#FF102030";
        QTest::newRow("seven digits") << "#1234567"
                                      << "#ff102030"
                                      << "#FF102030";
        // The six digits are valid by themselves; only the missing hash spoils the text.
        QTest::newRow("no hash") << "ff8800"
                                 << "#ff102030"
                                 << "#FF102030";
        // The length is right here, but G is not a hexadecimal digit.
        QTest::newRow("not hexadecimal") << "#GG8800"
                                         << "#ff102030"
                                         << "#FF102030";
    }
    // Goes through the two steps of an edit in order: the text updates the picker's colour if it
    // can be read, then submitting rewrites the field from the colour that holds.
    void valueField() {
        QFETCH(QString, typed);
        QFETCH(QString, colour);
        QFETCH(QString, field);
        ColorPickerDialog dialog(QStringLiteral("Select color"), QColor::fromRgba(0xFF102030), Qt::white, {},
                                 m_window.get());
        dialog.field()->setText(typed);
        // setText() emits textChanged but not textEdited, so the text is passed on by hand and the
        // test does not depend on which of the two the dialog listens to.
        dialog.updateColorFromText(typed);
        QCOMPARE(dialog.pickerColor().name(QColor::HexArgb), colour);
        // For "#12345" the picker still holds the starting colour, so the field is corrected to
        // "#FF102030". For "#ff8800" the same step only adds the alpha and the upper case.
        dialog.validateAndCorrectInput();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.field()->text(), field, TestKit::kPatienceMs);
    }

    // Typing runs through "#0", "#00" and so on up to "#00ff00", which is green. The backspace
    // leaves "#00ff0", five digits that are not a colour, so Confirm must hand back the green and
    // neither the broken text nor the black it started with.
    void theLastValidColourIsConfirmed() {
        ColorPickerDialog dialog(QStringLiteral("t"), Qt::black, Qt::white, {}, m_window.get());
        dialog.show();
        QTest::keyClicks(dialog.field(), QString()); // focus
        dialog.field()->clear();
        QTest::keyClicks(dialog.field(), QStringLiteral("#00ff00"));
        QTest::keyClick(dialog.field(), Qt::Key_Backspace);
        dialog.findChild<QPushButton *>(QStringLiteral("ColorConfirm"))->click();
        QCOMPARE(dialog.result()->name(QColor::HexArgb), QStringLiteral("#ff00ff00"));
    }

    // The opposite direction to valueField(): a colour set in the picker appears in the field,
    // with its alpha of 80 kept in front.
    void thePickerRewritesTheField() {
        ColorPickerDialog dialog(QStringLiteral("t"), Qt::black, Qt::white, {}, m_window.get());
        dialog.picker()->setColor(QColor::fromRgba(0x8012ABCD));
        QCOMPARE(dialog.field()->text(), QStringLiteral("#8012ABCD"));
        // The dialog is never shown here, so isVisible() would be false for every child.
        // isVisibleTo() asks whether the child would show along with the dialog.
        QVERIFY(!dialog.picker()->findChild<QWidget *>(QStringLiteral("ColorPickerValues"))->isVisibleTo(&dialog));
    }

    // Confirm reports a custom colour even when it equals the default, Reset reports the same
    // colour as not custom, and Cancel reports nothing. The custom value in the cancel row is not
    // compared.
    void confirmResetAndCancelThroughTheSelector_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("changes");
        QTest::addColumn<bool>("custom");
        QTest::newRow("confirm equal to the default") << "ColorConfirm" << 1 << true;
        QTest::newRow("reset") << "ColorReset" << 1 << false;
        QTest::newRow("cancel") << "ColorCancel" << 0 << false;
    }
    void confirmResetAndCancelThroughTheSelector() {
        QFETCH(QString, button);
        QFETCH(int, changes);
        QFETCH(bool, custom);
        QList<Change> got;
        TextStyleColorSelector *selector = colourSelector(got, false, false);
        selector->setOpen(true);
        selector->findChild<QToolButton *>(QStringLiteral("ColorSwatch_blockquote"))->click();
        // The dialog is a window of its own, so it is looked up among the top-level windows, and
        // waited for because it need not be up when the click returns.
        auto *dialog = waitForTop<ColorPickerDialog>(QStringLiteral("ColorPickerDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select blockquote background color"));
        dialog->findChild<QPushButton *>(button)->click();
        // Lets a change that is handed on only after the dialog closes arrive. In the cancel row
        // it also gives an unwanted change the time to show up.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(got.size(), changes);
        // After a cancel the list is empty and has no first entry to look at.
        if (changes) {
            QCOMPARE(got[0].custom, custom);
            QCOMPARE(got[0].colour.rgba(), QRgb(0xFF000000));
        }
    }

    // Custom italic and custom bold add one swatch each to the header, so two become four. All
    // five colours are set in both cases, so the count follows the flags and not the colours
    // given.
    void theClosedPanelShowsItsSwatches() {
        QList<Change> got;
        QCOMPARE(colourSelector(got, false, false)->headerSwatches().size(), 2);
        QCOMPARE(colourSelector(got, true, true)->headerSwatches().size(), 4);
    }

    // Confirming "Default" gives a flag of false, unlike the colour dialog, where a confirmed
    // default still counts as custom.
    void fontChoicesAndTheirFlags_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("custom");
        QTest::newRow("Default") << "Default"
                                 << "Default" << false;
        QTest::newRow("Arial") << "Arial"
                               << "Arial" << true;
        QTest::newRow("reset") << "reset"
                               << "Default" << false;
    }
    void fontChoicesAndTheirFlags() {
        QFETCH(QString, choice);
        QFETCH(QString, value);
        QFETCH(bool, custom);
        QList<std::pair<QString, bool>> got;
        TextStyleFontSelector::Options o;
        o.title = QStringLiteral("User message font");
        // Georgia is the value of none of the rows, so a result can't be mistaken for the starting
        // font.
        o.normal.value = QStringLiteral("Georgia");
        o.normal.onChanged = [&got](const QString &f, bool c) { got << std::pair{f, c}; };
        auto *selector = new TextStyleFontSelector(o, m_window.get());
        m_window->show();
        selector->setOpen(true);
        selector->findChild<QPushButton *>(QStringLiteral("FontBox_normal"))->click();
        auto *picker = waitForTop<FontPickerDialog>(QStringLiteral("FontPickerDialog"));
        QVERIFY(picker);
        QCOMPARE(picker->previewFont(), QStringLiteral("Georgia"));
        // Reset hands its choice on by itself, with no Confirm after it; a chosen font needs
        // Confirm.
        if (choice == QLatin1String("reset")) {
            picker->findChild<QPushButton *>(QStringLiteral("FontResetDefault"))->click();
        } else {
            picker->choose(choice);
            picker->findChild<QPushButton *>(QStringLiteral("FontConfirm"))->click();
        }
        QVERIFY(TestKit::flushEvents());
        // Must come before last(), which may not be called on an empty list. Only the last call is
        // compared, so the test does not fix how many calls a choice makes.
        QVERIFY(!got.isEmpty());
        QCOMPARE(got.last().first, value);
        QCOMPARE(got.last().second, custom);
    }

    // Manual text is trimmed before use: blanks alone mean "Default", and "  Arial " means
    // "Arial". Changing the mode to Preset returns to the font the picker was opened with.
    void manualBlanksAndTheRefreshIcon() {
        int resets = 0;
        FontPickerDialog::Options o;
        o.title = QStringLiteral("t");
        o.currentFont = QStringLiteral("Georgia");
        o.onReset = [&resets](const QString &) { ++resets; };
        FontPickerDialog picker(o, m_window.get());
        picker.setInputMode(FontPickerDialog::Manual);
        auto *field = picker.findChild<QLineEdit *>(QStringLiteral("ManualFontField"));
        QCOMPARE(field->text(), QStringLiteral("Georgia"));
        picker.setManualText(QStringLiteral("   "));
        QCOMPARE(picker.previewFont(), QStringLiteral("Default"));
        picker.setManualText(QStringLiteral("  Arial "));
        QCOMPARE(picker.previewFont(), QStringLiteral("Arial"));
        picker.setInputMode(FontPickerDialog::Preset); // a typed name is discarded
        QCOMPARE(picker.previewFont(), QStringLiteral("Georgia"));
        // The refresh icon acts at once: it calls onReset and puts the preview on "Default",
        // without closing the picker or setting a result.
        picker.findChild<QToolButton *>(QStringLiteral("FontPickerRefresh"))->click();
        QCOMPARE(resets, 1);
        QCOMPARE(picker.previewFont(), QStringLiteral("Default"));
        QVERIFY(picker.isVisible() || !picker.result()); // still open, nothing handed back
        // Cancel after a refresh neither hands back a font nor calls onReset a second time, so the
        // count stays at one.
        picker.findChild<QPushButton *>(QStringLiteral("FontCancel"))->click();
        QVERIFY(!picker.result());
        QCOMPARE(resets, 1);
    }

    // Follows one font file through the picker: added, a second attempt cancelled, then chosen and
    // deleted. The toast on screen after each step tells how it ended.
    void customFontsAreAddedAndDeletedInThePicker() {
        const QString fixture = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf");
        if (!QFile::exists(fixture)) QSKIP("the fixture font is not installed");
        PathUtils::init();
        // The font service is one object for the whole process, so what an earlier test left in it
        // is dropped before the picker asks for the custom fonts.
        FontManagerService::instance().resetForTests();
        ToastHost *host = WidgetTest::mountToasts(m_window.get());
        int reloads = 0;
        FontPickerDialog::Options o;
        o.title = QStringLiteral("t");
        o.currentFont = QStringLiteral("Default");
        o.reloadCustomFonts = [&reloads] { ++reloads; };
        FontPickerDialog picker(o, m_window.get());
        m_window->show();
        picker.show();
        picker.setInputMode(FontPickerDialog::Custom);
        QVERIFY(picker.findChild<QWidget *>(QStringLiteral("NoCustomFonts")));
        // Only one answer is queued. The first addCustomFont() uses it up, so the second finds
        // none and is treated as cancelled.
        TestKit::filePicker().openAnswers << QStringList{fixture};
        TestKit::wait(picker.addCustomFont());
        // The font goes by the file's name without folder and extension.
        QCOMPARE(picker.localCustomFonts(), QStringList{"DejaVuMathTeXGyre"});
        QCOMPARE(reloads, 1);
        QCOMPARE(host->current()->message(), QStringLiteral("Font added successfully"));
        TestKit::wait(picker.addCustomFont()); // the picker cancelled
        QCOMPARE(host->current()->message(), QStringLiteral("Font selection cancelled"));
        // The font is made the current one first, so that deleting it also shows the preview
        // falling back to "Default".
        picker.choose(QStringLiteral("DejaVuMathTeXGyre"));
        bool done = false;
        // The deletion waits for the answer to its question, so it is started without waiting;
        // otherwise nobody could press Yes. The picker and the flag are passed as parameters
        // because a coroutine keeps its parameters, whereas a lambda's captures would go with the
        // temporary lambda. Both must outlive the coroutine.
        fireAndForget([](FontPickerDialog *p, bool *flag) -> QCoro::Task<> {
            co_await p->deleteCustomFont(QStringLiteral("DejaVuMathTeXGyre"));
            *flag = true;
        }(&picker, &done));
        auto *ask = waitForTop<QDialog>(QStringLiteral("DeleteFontDialog"));
        QVERIFY(ask);
        QCOMPARE(ask->findChild<QLabel *>(QStringLiteral("DeleteFontDialogText"))->text(),
                 QStringLiteral("Are you sure you want to delete the font \"DejaVuMathTeXGyre\"? This cannot be undone."));
        ask->findChild<QPushButton *>(QStringLiteral("DeleteFontDialogYes"))->click();
        // Waits for the coroutine to run to its end; the checks below look at what it has changed.
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(picker.localCustomFonts().isEmpty());
        QCOMPARE(picker.previewFont(), QStringLiteral("Default"));
        QCOMPARE(host->current()->message(), QStringLiteral("Font deleted successfully"));
        // The toasts were mounted by this test alone, as init() does not do it, so they are
        // unmounted here while the window still exists.
        WidgetTest::unmountToasts();
    }

    // An exception from the system's font list must not leave the selector; it then offers the
    // fixed fallback names.
    void aFailingSystemListGivesTheFixedNames() {
        TextStyleFontSelector::setSystemFontListForTests([]() -> QStringList { throw std::runtime_error("no list"); });
        TextStyleFontSelector selector({}, m_window.get());
        QCOMPARE(selector.availableFonts(), TextStyleFontSelector::fallbackFonts());
        QCOMPARE(selector.availableFonts().size(), 15);
        TextStyleFontSelector::setSystemFontListForTests([] { return QStringList{"Zeta", "Alpha"}; });
        // A new selector is made after the list has changed, so nothing the first one may have
        // kept can affect the result.
        TextStyleFontSelector listed({}, m_window.get());
        // The three built-in names come first and the system's names follow in the order given:
        // Zeta stays before Alpha, so the selector does not sort them.
        QCOMPARE(listed.availableFonts(), (QStringList{"Default", "LXGWWenKai", "I.Ming", "Zeta", "Alpha"}));
    }

    void shownNames() {
        QCOMPARE(FontValue::displayName("Default", "Default"), QStringLiteral("Default Font"));
        QCOMPARE(FontValue::displayName("LXGWWenKai", "Default"), QStringLiteral("LXGW WenKai"));
        // The same function gives a name in the current language, so I.Ming appears under its
        // Chinese name after the switch. The next init() sets English again.
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(FontValue::displayName("I.Ming", "Default"), QStringLiteral("一点明朝体"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc has to be included after it.
KOVRA_TEST_MAIN(TestTextStyleSelectors)
#include "tst_text_style_selectors.moc"
