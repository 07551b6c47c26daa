// The per-chat picker of manual injected prompts and the global chat settings form.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/prompts/ChatConfigDialog.h"
#include "widgets/prompts/InjectedPromptsManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {
Preferences &prefs() { return Preferences::instance(); }
// A QSet has no fixed iteration order, so ids are sorted before they are compared.
QStringList sorted(const QSet<QString> &ids) {
    QStringList out(ids.begin(), ids.end());
    out.sort();
    return out;
}
// findChildren() follows the order of the children, so the result also tells in which order the
// tiles stand.
QStringList labels(QWidget *root, const QString &name) {
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>(name)) out << l->text();
    return out;
}
} // namespace

// Prompts are written to the preferences as JSON text before a picker is made, since it loads them
// from there. Its reports of enabled ids collect in m_reports, while the form's tests catch the
// submitted values in a local optional.
class TestPromptWidgets : public QObject {
    Q_OBJECT
    QList<QSet<QString>> m_reports;

    // Clears the earlier reports, so that m_reports.last() belongs to this picker, and waits until
    // the prompts are loaded. The caller owns the widget and holds it in a unique_ptr.
    InjectedPromptsManager *picker(const QSet<QString> &enabled) {
        m_reports.clear();
        auto *w = new InjectedPromptsManager(enabled, [this](const QSet<QString> &ids) { m_reports << ids; });
        w->resize(500, 700);
        w->show();
        TestKit::waitFor([w] { return w->isLoaded(); });
        return w;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        // onlyGlobalAndDisabled() can leave the language at Chinese, and the other tests compare
        // English texts.
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void cleanup() { QVERIFY(TestKit::flushEvents()); }

    void chatWithoutConfig() {
        // A chat without a config has no enabled prompts; this is not an error.
        QVERIFY(InjectedPromptsManager::enabledIdsOf(Json::parse(R"({"id":"c"})")).isEmpty());
        // Ids may be stored as numbers: 7 becomes the text "7", which sorts before "a".
        QCOMPARE(sorted(InjectedPromptsManager::enabledIdsOf(Json::parse(R"({"config":{"enabledPromptIds":["a",7]}})"))),
                 (QStringList{"7", "a"}));
        prefs().setString("injected_prompts", R"([{"id":"p","name":"P","enableStatus":"manual"}])");
        std::unique_ptr<InjectedPromptsManager> w(picker({}));
        auto *toggle = w->findChild<QCheckBox *>("IpmSwitch");
        QVERIFY(toggle && !toggle->isChecked());
        toggle->click();
        QVERIFY(TestKit::waitFor([this] { return !m_reports.isEmpty(); }));
        QCOMPARE(sorted(m_reports.last()), QStringList{"p"});
        // The only prompt has no group, so there is nothing to choose between and the bar is
        // hidden. isVisibleTo() asks about the bar relative to the picker, whether or not the
        // window itself is on screen.
        QVERIFY(!w->findChild<QWidget *>("IpmGroupBar")->isVisibleTo(w.get()));
    }

    void onlyGlobalAndDisabled_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en"
                            << "No available manual prompts";
        QTest::newRow("zh") << "zh" << QStringLiteral("没有可用的手动启用提示词");
    }
    // Prompts exist, but neither a global nor a disabled one can be chosen for a single chat. The
    // picker shows its empty text and no tiles.
    void onlyGlobalAndDisabled() {
        QFETCH(QString, lang);
        QFETCH(QString, text);
        QVERIFY(TestKit::switchLanguage(lang));
        prefs().setString("injected_prompts",
                          R"([{"id":"g","enableStatus":"global"},{"id":"d","enableStatus":"disabled"}])");
        std::unique_ptr<InjectedPromptsManager> w(picker({}));
        QCOMPARE(w->findChild<QLabel *>("IpmEmpty")->text(), text);
        QVERIFY(w->findChildren<QWidget *>("IpmTile").isEmpty());
    }

    void disableAllOfOneGroup() {
        // All four prompts are manual, with "手动启用" counting the same as "manual". They differ in
        // group, in which of name and title they have, and in position and depth, which the checks
        // below use.
        prefs().setString("injected_prompts",
                          QStringLiteral(R"([{"id":"a1","name":"x","enableStatus":"manual","group":"A"},)"
                                         R"({"id":"b1","title":"T","enableStatus":"手动启用","group":"B"},)"
                                         R"({"id":"b2","enableStatus":"manual","group":"B","position":"chat_history"},)"
                                         R"({"id":"r","enableStatus":"manual","position":"relative","depth":5}])"));
        // "gone" has no stored prompt. It stands for an enabled id whose prompt no longer exists.
        std::unique_ptr<InjectedPromptsManager> w(picker({"a1", "b1", "b2", "gone"}));
        // "All" comes first, and the prompt without a group adds no entry of its own.
        QCOMPARE(w->groups(), (QStringList{"All", "A", "B"}));
        // The title is the name, then the title field, then a fixed text. b2 and r have neither
        // field, so both show the fixed text.
        QCOMPARE(labels(w.get(), "IpmTitle"), (QStringList{"x", "T", "Unnamed Prompt", "Unnamed Prompt"}));
        // Only b2 gets a tag, because its position is chat_history; its missing depth counts as 1.
        // The depth 5 of r is not shown, since its position is relative.
        QCOMPARE(labels(w.get(), "IpmDepthTag"), QStringList{"Depth: 1"});
        w->switchGroup("B");
        QCOMPARE(w->findChildren<QWidget *>("IpmTile").size(), 2);
        QMenu *menu = w->findChild<QToolButton *>("IpmMenu")->menu();
        QAction *disable = nullptr;
        // The action is looked up by its English text, so this works only in the language that
        // init() sets.
        for (QAction *a : menu->actions())
            if (a->text() == "Disable all") disable = a;
        QVERIFY(disable);
        disable->trigger();
        // Only the ids of the group on display are taken out: b1 and b2 go, a1 of the other group
        // stays. "gone" stays too, so an id without a prompt is not dropped silently.
        QCOMPARE(sorted(m_reports.last()), (QStringList{"a1", "gone"}));
        // Index 1 is b1. Disabling it changes the chat's set and not the prompt's own status,
        // which is still manual but now stored as "manual" in place of the Chinese word.
        QCOMPARE(str((*parseJson(prefs().getString("injected_prompts")))[1], "enableStatus"), "manual");
    }

    // A group that is itself called "All" must not produce a second chip. Its prompt appears under
    // the general one, together with the prompt of G.
    void groupNamedAllJoinsTheAllChip() {
        prefs().setString(
            "injected_prompts",
            R"([{"id":"1","enableStatus":"manual","group":"All"},{"id":"2","enableStatus":"manual","group":"G"}])");
        std::unique_ptr<InjectedPromptsManager> w(picker({}));
        QCOMPARE(w->groups(), (QStringList{"All", "G"}));
        QCOMPARE(w->findChildren<QWidget *>("IpmTile").size(), 2);
    }

    // --- the chat settings form ---

    void chatSettingsDefaultsAndChecks() {
        // Stays empty until the form calls back, so it also shows that a rejected submit reported
        // nothing.
        std::optional<ChatConfigDialog::Values> submitted;
        auto *dialog = new ChatConfigDialog({}, [&](ChatConfigDialog::Values v) { submitted = v; });
        QPointer<ChatConfigDialog> guard(dialog);
        dialog->show();
        QCOMPARE(dialog->findChild<QLineEdit *>("ChatConfigHistory")->text(), "10");
        QCOMPARE(dialog->findChild<QLineEdit *>("ChatConfigMaxTokens")->text(), "10000");
        QCOMPARE(dialog->findChild<QLineEdit *>("ChatConfigGroupHistory")->text(), "20");
        QCOMPARE(dialog->findChild<QLineEdit *>("ChatConfigGroupMaxTokens")->text(), "20000");
        QVERIFY(!dialog->findChild<QCheckBox *>("ChatConfigTemperatureSwitch")->isChecked());
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigPageSizeText")->text(), "100");
        QCOMPARE(dialog->findChild<TextareaWithFullScreen *>("ChatConfigPrompt")->text(), QString());
        auto *pageSize = dialog->findChild<EnhancedSlider *>("ChatConfigPageSize");
        // The default of 100 is the top of the slider's range, so it can't be raised further.
        QVERIFY(!pageSize->plusButton()->isEnabled());

        dialog->findChild<QLineEdit *>("ChatConfigHistory")->setText("0");
        dialog->findChild<QLineEdit *>("ChatConfigMaxTokens")->setText("");
        // 9223372036854775808 is one more than a qint64 can hold and counts as invalid. The next
        // field gets 9223372036854775807, the largest value that fits, and is accepted.
        dialog->findChild<QLineEdit *>("ChatConfigGroupHistory")->setText("9223372036854775808");
        dialog->findChild<QLineEdit *>("ChatConfigGroupMaxTokens")->setText("9223372036854775807");
        dialog->handleSubmit();
        // One bad field is enough to hold back the whole form. Each bad field shows its own
        // message, and the dialog stays open for corrections.
        QVERIFY(!submitted);
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigHistoryError")->text(), "Please enter a valid number");
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigMaxTokensError")->text(),
                 "Please enter the maximum number of tokens (default 10000)");
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigGroupHistoryError")->text(), "Please enter a valid number");
        QVERIFY(!dialog->findChild<QLabel *>("ChatConfigGroupMaxTokensError")->isVisible());

        // An empty field asks for a value and names the default, while "0" in the same field was
        // called an invalid number.
        dialog->findChild<QLineEdit *>("ChatConfigHistory")->setText("");
        dialog->handleSubmit();
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigHistoryError")->text(),
                 "Please enter the number of history chat records (default 10)");
        dialog->findChild<QLineEdit *>("ChatConfigHistory")->setText("5");
        dialog->findChild<QLineEdit *>("ChatConfigMaxTokens")->setText("300");
        dialog->findChild<QLineEdit *>("ChatConfigGroupHistory")->setText("6");
        dialog->handleSubmit();
        QVERIFY(submitted);
        // This field was not touched after the failed submits, so its earlier value was kept in
        // the form.
        QCOMPARE(submitted->groupMaxTokens, std::numeric_limits<qint64>::max());
        QCOMPARE(submitted->historyCount, qint64(5));
        // A prompt left blank is submitted as an empty string, not as a missing value.
        QCOMPARE(submitted->systemPrompt, std::optional<QString>(""));
        // The dialog is deleted after a successful submit, but only once events are handled, so
        // the guard is checked after the flush.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!guard);
    }

    void chatSettingsTemperatureAndPageSize() {
        std::optional<ChatConfigDialog::Values> submitted;
        ChatConfigDialog::Values start;
        start.temperature = 1;
        start.pageSize = 10;
        start.systemPrompt = "sys";
        auto *dialog = new ChatConfigDialog(start, [&](ChatConfigDialog::Values v) { submitted = v; });
        dialog->show();
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigTemperatureText")->text(), "1.0");
        // 10 is the bottom of the slider's range, as 100 is its top in the test of the defaults.
        QVERIFY(!dialog->findChild<EnhancedSlider *>("ChatConfigPageSize")->minusButton()->isEnabled());
        auto *temperature = dialog->findChild<EnhancedSlider *>("ChatConfigTemperature");
        dialog->findChild<QCheckBox *>("ChatConfigTemperatureSwitch")->setChecked(true);
        // The track counts in tenths, so 3 means a temperature of 0.3.
        temperature->track()->setValue(3);
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigTemperatureText")->text(), "0.3");
        // Switching the temperature off doesn't discard its value: the form submits 0.3 with
        // enableTemperature false, so the number is still there if it is switched on again.
        dialog->findChild<QCheckBox *>("ChatConfigTemperatureSwitch")->setChecked(false);
        auto *pageSize = dialog->findChild<EnhancedSlider *>("ChatConfigPageSize");
        pageSize->showInputDialog();
        QVERIFY(pageSize->inputField());
        // Decimals are cut off, not rounded: 55.7 becomes 55, where rounding would give 56.
        pageSize->inputField()->setText("55.7");
        pageSize->confirmInput();
        QCOMPARE(dialog->findChild<QLabel *>("ChatConfigPageSizeText")->text(), "55");
        dialog->handleSubmit();
        QVERIFY(submitted);
        QCOMPARE(submitted->temperature, 0.3);
        QVERIFY(!submitted->enableTemperature);
        QCOMPARE(submitted->pageSize, qint64(55));
        QCOMPARE(submitted->systemPrompt, std::optional<QString>("sys"));
    }

    void chatSettingsCloseCallsNothing() {
        bool called = false;
        QPointer<ChatConfigDialog> dialog = new ChatConfigDialog({}, [&](ChatConfigDialog::Values) { called = true; });
        dialog->show();
        dialog->findChild<QToolButton *>("ChatConfigClose")->click();
        // The click doesn't have to delete the dialog at once. The flush completes the closing,
        // and only then is it certain that the callback was not called on the way.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!dialog);
        QVERIFY(!called);
    }
};

KOVRA_TEST_MAIN(TestPromptWidgets)
#include "tst_prompt_widgets.moc"
