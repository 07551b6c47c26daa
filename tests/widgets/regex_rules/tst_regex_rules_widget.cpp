// The regex rule editor with a recording host: the rule dialog's checks in order, the
// test box, the callbacks of every list change, positions of edited and added rules, the
// group fallback and the depth chips.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/regex_rules/RegexRuleDialog.h"
#include "widgets/regex_rules/RegexRulesWidget.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <memory>

using WidgetTest::toast;

namespace {
// Only the fields the tests compare are set; the rest keep the defaults of RegexScript. Leaving
// out group stores an empty optional, so the rule belongs to no group and adds no name to the
// group list.
RegexScript rule(const QString &id, const QString &name, const QString &find, std::optional<QString> group = {}) {
    RegexScript s;
    s.id = id;
    s.scriptName = name;
    s.findRegex = find;
    s.group = group;
    return s;
}
} // namespace

// Each test builds the widget with make(), drives it or its dialog directly, then reads two
// records: m_calls for which callbacks ran and in what order, m_lists for the rule list each
// change reported.
class TestRegexRulesWidget : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host, so it is valid only between init() and cleanup().
    QWidget *m_window = nullptr;
    // Created by make() with m_window as its parent and never deleted here; cleanup() just clears
    // the pointer once the host is gone.
    RegexRulesWidget *m_widget = nullptr;
    // Callback names in the order they arrive. Tests with several steps clear it between them,
    // because the comparisons are against the whole list.
    QStringList m_calls;
    // One entry per reported change, each the full list and not just the selected group's rules.
    // Calling last() needs at least one entry, so tests read it only after an action that must
    // report.
    QList<QList<RegexScript>> m_lists;

    // Needs the window from init(). The list callback uses m_widget, which is assigned only once
    // the constructor returns, so the widget must not report a change while it is being
    // constructed.
    void make(QList<RegexScript> scripts, bool enabled = true) {
        RegexRulesWidget::Options o;
        o.scripts = scripts;
        o.regexEnabled = enabled;
        // The setScripts() call in here must not report a change itself: it would come straight
        // back into this callback, and the exact comparisons with "scripts", "autosave" would no
        // longer hold.
        o.onScriptsChanged = [this](const QList<RegexScript> &l) {
            m_calls << "scripts";
            m_lists << l;
            // The host hands the new list back, as a rebuild would.
            m_widget->setScripts(l);
        };
        // The new state is part of the entry, so a test can tell which way the switch went.
        o.onRegexEnabledChanged = [this](bool on) { m_calls << (on ? "enabled:true" : "enabled:false"); };
        o.onAutoSave = [this] { m_calls << "autosave"; };
        m_widget = new RegexRulesWidget(o, m_window);
        m_widget->show();
    }
    // Returns the dialog without waiting, so addRegexScript() has to create it before it returns.
    // Tests that do not save close it with reject().
    RegexRuleDialog *openNew() {
        m_widget->addRegexScript();
        return m_widget->ruleDialog();
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // Set again before every test because toasts, labels and the "All" group are compared as
        // English text.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_calls.clear();
        m_lists.clear();
        m_host = std::make_unique<WidgetTestHost>(QSize(420, 800), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
    }
    void cleanup() {
        m_window = nullptr;
        // Destroys the window and the widget under it. The callbacks capture this test object,
        // which outlives both.
        m_host.reset();
        m_widget = nullptr;
    }

    // Rows with more than one fault pin the order of the checks, since only the first failing
    // check may give the message: blank name or pattern, then category, then regex syntax, then
    // depths.
    void saveChecks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("find");
        QTest::addColumn<bool>("notebookKey");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("minDepth");
        QTest::addColumn<QString>("maxDepth");
        QTest::addColumn<QString>("message"); // "" = saved
        // Two spaces instead of an empty string, so the check has to ignore surrounding blanks.
        QTest::newRow("empty name") << "  "
                                    << "a" << false << ""
                                    << ""
                                    << ""
                                    << "Rule name and find pattern cannot be empty";
        // Pattern, category and minimum depth are all wrong here; the blank pattern must win.
        QTest::newRow("empty pattern first") << "n"
                                             << " " << true << " "
                                             << "-1"
                                             << ""
                                             << "Rule name and find pattern cannot be empty";
        // "(" is also an invalid regex, so this message shows that the category is checked before
        // the pattern is compiled.
        QTest::newRow("category before regex") << "n"
                                               << "(" << true << "  "
                                               << ""
                                               << ""
                                               << "Data Category";
        // The depth of -1 is wrong too but must not be reported yet. The expected text is only a
        // prefix, because the details of the regex error follow it.
        QTest::newRow("bad regex") << "n"
                                   << "(" << false << ""
                                   << "-1"
                                   << ""
                                   << "Regex format error: ";
        QTest::newRow("negative depth") << "n"
                                        << "a" << false << ""
                                        << "-1"
                                        << ""
                                        << "Minimum depth must be a non-negative integer";
        QTest::newRow("letters") << "n"
                                 << "a" << false << ""
                                 << "abc"
                                 << ""
                                 << "Minimum depth must be a non-negative integer";
        // Guards against a parser that stops at the dot and accepts 1.
        QTest::newRow("fraction") << "n"
                                  << "a" << false << ""
                                  << "1.5"
                                  << ""
                                  << "Minimum depth must be a non-negative integer";
        QTest::newRow("bad max") << "n"
                                 << "a" << false << ""
                                 << ""
                                 << "x"
                                 << "Maximum depth must be a non-negative integer";
        // Each bound is valid by itself; only the comparison 3 > 2 fails.
        QTest::newRow("min above max") << "n"
                                       << "a" << false << ""
                                       << "3"
                                       << "2"
                                       << "Minimum depth cannot be greater than maximum depth";
        // A range of one depth, 2 to 2, is allowed, so the comparison has to be strict.
        QTest::newRow("equal passes") << "n"
                                      << "a" << false << ""
                                      << "2"
                                      << "2"
                                      << "";
        QTest::newRow("spaces around a depth") << "n"
                                               << "a" << false << ""
                                               << " 4 "
                                               << ""
                                               << "";
        // The category is required only while the notebook key is on; with it off, blanks are
        // accepted and the saved rule gets "character".
        QTest::newRow("blank category with the key off") << "n"
                                                         << "a" << false << "   "
                                                         << ""
                                                         << ""
                                                         << "";
    }
    void saveChecks() {
        QFETCH(QString, name);
        QFETCH(QString, find);
        QFETCH(bool, notebookKey);
        QFETCH(QString, category);
        QFETCH(QString, minDepth);
        QFETCH(QString, maxDepth);
        QFETCH(QString, message);
        make({});
        RegexRuleDialog *d = openNew();
        QVERIFY(d);
        d->nameField()->setText(name);
        d->findField()->setPlainText(find);
        // Has to come before the category is set: switching the key on fills a blank category with
        // "character". In the opposite order the blank category of the "category before regex" row
        // would be overwritten and its check never reached.
        d->notebookKeySwitch()->setChecked(notebookKey);
        d->categoryField()->setText(category);
        d->minDepthField()->setText(minDepth);
        d->maxDepthField()->setText(maxDepth);
        d->saveButton()->click();
        if (message.isEmpty()) {
            // The list must be reported before the save is requested, and each exactly once.
            QCOMPARE(m_calls, (QStringList{"scripts", "autosave"}));
            const RegexScript saved = m_lists.last().last();
            // Every row that saves has a blank category, so this is the fallback value.
            QCOMPARE(saved.notebookCategory, QStringLiteral("character"));
            // Only the " 4 " row gets here; it shows that the depth is trimmed before it is
            // parsed.
            if (minDepth.trimmed() == "4") QCOMPARE(saved.minDepth, std::optional<qint64>(4));
        } else {
            QVERIFY2(toast().startsWith(message), qPrintable(toast()));
            QVERIFY(m_calls.isEmpty());
            // A refused save leaves the dialog open with the input as typed, so the user can
            // correct it.
            QVERIFY(d->isVisible());
            QCOMPARE(d->nameField()->text(), name);
            d->reject();
        }
    }

    // Name, pattern and group are trimmed, but the replacement keeps its spaces because they are
    // part of the text it inserts: " [$1] " is saved unchanged.
    void builtRule() {
        make({});
        RegexRuleDialog *d = openNew();
        d->nameField()->setText(QStringLiteral("  Name  "));
        d->findField()->setPlainText(QStringLiteral("  \\d+ "));
        d->replaceField()->setPlainText(QStringLiteral(" [$1] "));
        d->groupField()->setText(QStringLiteral("  g1  "));
        d->saveButton()->click();
        const RegexScript r = m_lists.last().last();
        QCOMPARE(r.scriptName, QStringLiteral("Name"));
        QCOMPARE(r.findRegex, QStringLiteral("\\d+"));
        QCOMPARE(r.replaceString, QStringLiteral(" [$1] "));
        QCOMPARE(r.group, std::optional<QString>(QStringLiteral("g1")));
        QCOMPARE(r.id.size(), 36);
        // The test touches neither of these in the dialog, so they are the defaults of a new rule.
        QVERIFY(r.enabled);
        QCOMPARE(r.placement, RegexPlacement(RegexPlacement::beforeToApi));
    }

    // Switching on fills a category that holds only blanks; switching off leaves whatever is
    // there, so "scene" survives.
    void notebookKeySwitchFillsCategory() {
        make({});
        RegexRuleDialog *d = openNew();
        d->categoryField()->setText(QStringLiteral("  "));
        d->notebookKeySwitch()->setChecked(true);
        QCOMPARE(d->categoryField()->text(), QStringLiteral("character"));
        d->categoryField()->setText(QStringLiteral("scene"));
        d->notebookKeySwitch()->setChecked(false);
        QCOMPARE(d->categoryField()->text(), QStringLiteral("scene"));
        d->reject();
    }

    void test_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        // Every match is replaced and $1 is expanded for each one: 1 becomes [1] and 22 becomes
        // [22].
        QTest::newRow("groups") << "(\\d+)"
                                << "[$1]"
                                << "a1b22"
                                << "a[1]b[22]"
                                << "Regex replacement test successful";
        // Without a match the sample is copied to the output unchanged; only the message tells the
        // difference.
        QTest::newRow("no match") << "x"
                                  << ""
                                  << "abc"
                                  << "abc"
                                  << "Regex pattern didn't match anything";
        QTest::newRow("no pattern") << "  "
                                    << ""
                                    << "abc"
                                    << ""
                                    << "Please enter a regex pattern first";
        QTest::newRow("no sample") << "a"
                                   << ""
                                   << ""
                                   << ""
                                   << "Please enter test text";
        QTest::newRow("bad pattern") << "("
                                     << ""
                                     << "abc"
                                     << ""
                                     << "Regex error: ";
    }
    void test() {
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(QString, sample);
        QFETCH(QString, output);
        QFETCH(QString, message);
        make({});
        RegexRuleDialog *d = openNew();
        d->findField()->setPlainText(pattern);
        d->replaceField()->setPlainText(replacement);
        d->sampleField()->setPlainText(sample);
        // Stands for the result of an earlier run, so a field that was not rewritten or cleared is
        // noticed.
        d->outputField()->setPlainText(QStringLiteral("old"));
        d->findChild<QPushButton *>(QStringLiteral("RegexTestButton"))->click();
        QVERIFY2(toast().startsWith(message), qPrintable(toast()));
        // An empty expected output means "not compared", so the rows without a pattern or sample
        // say nothing about the field. The bad pattern row is checked separately on the next line
        // and must clear "old".
        if (!output.isEmpty()) QCOMPARE(d->outputField()->toPlainText(), output);
        if (message.startsWith("Regex error")) QCOMPARE(d->outputField()->toPlainText(), QString());
        QVERIFY(m_calls.isEmpty());
        d->reject();
    }

    void everyListChangeThenAutoSave() {
        make({rule("1", "a", "a", QStringLiteral("g")), rule("2", "b", "b")});
        m_widget->setScriptEnabled(1, false);
        QCOMPARE(m_calls, (QStringList{"scripts", "autosave"}));
        QVERIFY(!m_lists.last()[1].enabled);
        m_calls.clear();
        // Removes "a" and leaves only "b", which was disabled above, so enableAll(true) has a real
        // change to report.
        m_widget->deleteRegexScript(0);
        QCOMPARE(m_calls, (QStringList{"scripts", "autosave"}));
        QCOMPARE(toast(), QStringLiteral("Regex rule deleted"));
        m_calls.clear();
        m_widget->enableAll(true);
        QCOMPARE(m_calls, (QStringList{"scripts", "autosave"}));
        m_calls.clear();
        m_widget->enabledSwitch()->setChecked(false);
        // The main switch reports through its own callback alone, with neither a list change nor a
        // save request.
        QCOMPARE(m_calls, QStringList{"enabled:false"});
    }

    // Both rules start disabled, so the result shows which ones were touched. The reported list
    // still holds both although only "g" is selected.
    void enableAllOnlyTouchesTheSelectedGroup() {
        auto a = rule("1", "a", "a", QStringLiteral("g"));
        a.enabled = false;
        auto b = rule("2", "b", "b");
        b.enabled = false;
        make({a, b});
        m_widget->selectGroup(QStringLiteral("g"));
        m_widget->enableAll(true);
        QVERIFY(m_lists.last()[0].enabled);
        QVERIFY(!m_lists.last()[1].enabled);
    }

    // Ctrl+S saves like the button; Esc, Alt+Left and the mouse's back button leave unsaved.
    void keys_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("saves");
        QTest::newRow("Ctrl+S") << "ctrl+s" << true;
        QTest::newRow("Esc") << "esc" << false;
        QTest::newRow("Alt+Left") << "alt+left" << false;
        QTest::newRow("mouse back") << "mouse back" << false;
    }
    void keys() {
        QFETCH(QString, way);
        QFETCH(bool, saves);
        make({rule("1", "a", "a")});
        m_widget->editRegexScript(0);
        // A QPointer, because closing may delete the dialog; it then turns null instead of
        // dangling.
        QPointer<RegexRuleDialog> d = m_widget->ruleDialog();
        QVERIFY(d);
        // An edit that a save must report and that the other ways out must drop.
        d->nameField()->setText(QStringLiteral("bee"));
        // Shortcuts need the active window (the platform may report it active before the
        // application does) and the focus in the dialog.
        d->activateWindow();
        QVERIFY(TestKit::waitFor([&] { return QApplication::activeWindow() == d; }));
        d->nameField()->setFocus();
        QVERIFY(TestKit::waitFor([&] { return d->nameField()->hasFocus(); }));
        if (way == "ctrl+s") QTest::keyClick(d->nameField(), Qt::Key_S, Qt::ControlModifier);
        else if (way == "esc") QTest::keyClick(d->nameField(), Qt::Key_Escape);
        else if (way == "alt+left") QTest::keyClick(d->nameField(), Qt::Key_Left, Qt::AltModifier);
        else QTest::mousePress(d, Qt::BackButton, {}, QPoint(200, 700));
        // Hidden and deleted both count as closed.
        QVERIFY(TestKit::waitFor([&] { return !d || !d->isVisible(); }));
        if (saves) {
            QCOMPARE(m_calls, (QStringList{"scripts", "autosave"}));
            QCOMPARE(m_lists.last()[0].scriptName, QStringLiteral("bee"));
        } else {
            QVERIFY(m_calls.isEmpty());
        }
    }

    // Edits the middle one of three rules, so a move to either end would show.
    void editedRuleKeepsIdAndPosition() {
        make({rule("1", "a", "a"), rule("2", "b", "b"), rule("3", "c", "c")});
        m_widget->editRegexScript(1);
        RegexRuleDialog *d = m_widget->ruleDialog();
        QCOMPARE(d->nameField()->text(), QStringLiteral("b"));
        d->nameField()->setText(QStringLiteral("bee"));
        d->saveButton()->click();
        const auto list = m_lists.last();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[1].id, QStringLiteral("2"));
        QCOMPARE(list[1].scriptName, QStringLiteral("bee"));
    }

    void addedUnderAGroupGoesToTheEnd() {
        make({rule("1", "a", "a", QStringLiteral("g")), rule("2", "b", "b")});
        m_widget->selectGroup(QStringLiteral("g"));
        RegexRuleDialog *d = openNew();
        // The selected group is not carried over into a new rule.
        QCOMPARE(d->groupField()->text(), QString());
        d->nameField()->setText(QStringLiteral("new"));
        d->findField()->setPlainText(QStringLiteral("n"));
        d->saveButton()->click();
        QCOMPARE(m_lists.last().size(), 3);
        QCOMPARE(m_lists.last().last().scriptName, QStringLiteral("new"));
        // Not in the group, so not listed while it is selected.
        QCOMPARE(m_widget->filteredScripts().size(), 1);
    }

    // Deleting "a" leaves no rule in "g". A selection still on "g" would list nothing, so it falls
    // back to "All", which shows "b"; with no groups left the bar goes away.
    void deletingTheGroupsLastRuleSelectsAll() {
        make({rule("1", "a", "a", QStringLiteral("g")), rule("2", "b", "b")});
        QCOMPARE(m_widget->groups(), (QStringList{"g", "All"}));
        m_widget->selectGroup(QStringLiteral("g"));
        m_widget->deleteRegexScript(0);
        QCOMPARE(m_widget->selectedGroup(), QStringLiteral("All"));
        QCOMPARE(m_widget->filteredScripts().size(), 1);
        QVERIFY(!m_widget->groupBar()->isShowingBar());
    }

    void depthChips() {
        auto a = rule("1", "a", "a");
        a.minDepth = 3;
        auto b = rule("2", "b", "b");
        b.maxDepth = 5;
        auto c = rule("3", "c", "c");
        make({a, b, c});
        QStringList chips;
        for (QWidget *row : m_widget->rows()) {
            auto *chip = row->findChild<QToolButton *>(QStringLiteral("RegexRuleDepthChip"));
            // A row without a chip adds an empty string, so the positions still match the rules.
            chips << (chip ? chip->text() : QString());
        }
        // A missing minimum is shown as 0 and a missing maximum as ∞; a rule with neither bound
        // has no chip.
        QCOMPARE(chips, (QStringList{QStringLiteral("Depth: 3-∞"), QStringLiteral("Depth: 0-5"), QString()}));
    }

    void switchedOffHidesRulesKeepsThem() {
        make({rule("1", "a", "a")}, false);
        QVERIFY(m_widget->rows().isEmpty());
        // Setting the state from code does not call back, unlike toggling the switch in
        // everyListChangeThenAutoSave(), so m_calls stays empty.
        m_widget->setRegexEnabled(true);
        QCOMPARE(m_widget->rows().size(), 1);
        QCOMPARE(m_widget->scripts().size(), 1);
        QVERIFY(m_calls.isEmpty());
    }

    void emptyListTexts() {
        make({rule("1", "a", "a", QStringLiteral("g"))});
        m_widget->deleteRegexScript(0);
        auto *empty = m_widget->findChild<QLabel *>(QStringLiteral("RegexRulesEmpty"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("No regex rules yet, click Add Rule to create"));
    }

    void deleteAsksFirst() {
        make({rule("1", "a", "a"), rule("2", "b", "b")});
        // The returned task is not awaited; the test follows the dialog and m_calls instead.
        auto task = m_widget->confirmDelete(0);
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor(
            [&] { return (dialog = m_window->findChild<QDialog *>(QStringLiteral("RegexDeleteConfirm"))); }));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("RegexDeleteConfirmText"))->text(),
                 QStringLiteral("Are you sure you want to delete a?"));
        dialog->findChild<QPushButton *>(QStringLiteral("RegexDeleteConfirmNo"))->click();
        // Not a condition wait: lets the answer run out before checking nothing was deleted.
        QTest::qWait(20);
        QVERIFY(m_calls.isEmpty());
        auto again = m_widget->confirmDelete(0);
        // The lookup by name may still find the first, already answered dialog, so this wait also
        // asks for a visible one.
        QVERIFY(TestKit::waitFor([&] {
            dialog = m_window->findChild<QDialog *>(QStringLiteral("RegexDeleteConfirm"));
            return dialog && dialog->isVisible();
        }));
        dialog->findChild<QPushButton *>(QStringLiteral("RegexDeleteConfirmYes"))->click();
        // The deletion follows the answer through the event loop, so it may not have happened when
        // click() returns.
        QVERIFY(TestKit::waitFor([&] { return !m_calls.isEmpty(); }));
        QCOMPARE(m_lists.last().size(), 1);
        QCOMPARE(m_lists.last()[0].id, QStringLiteral("2"));
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
KOVRA_TEST_MAIN(TestRegexRulesWidget)
#include "tst_regex_rules_widget.moc"
