// The shared input widgets and the regex rule editor as a person sees them, in English
// and Chinese: the text area with its chip and full-screen editor, the slider and its
// dialog, the group bar, the parameter field with its row editor, and the rule editor.

#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "l10n/LocaleService.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/query_params/QueryParameterEditor.h"
#include "widgets/regex_rules/RegexRulesWidget.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <memory>

// Builds the shared input widgets in one column window, takes a picture of the whole, then opens
// and photographs their dialogs one after another. The data function supplies the language rows,
// and the test switches the language before it creates a widget, so the texts are made in that
// language. The dialogs are reached through the widgets' own accessors and rejected after their
// picture, so they do not pile up. The language ends each picture's name and keeps the rows apart.
class TestInputWidgetsScreen : public QObject {
    Q_OBJECT

    static void save(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name, 50)); }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0xFFD4AF37)); }

    void widgets_data() { ScreenShots::bothLanguages(); }
    void widgets() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        QWidget window;
        window.resize(420, 900);
        auto *column = new QVBoxLayout(&window);
        TextareaWithFullScreen::Options t;
        t.labelText = language == "en" ? QStringLiteral("API System Prompt") : QStringLiteral("API提示词");
        auto *area = new TextareaWithFullScreen(t, &window);
        area->setText(QStringLiteral("Hello {{user}}"));
        column->addWidget(area);
        EnhancedSlider::Options s;
        s.value = 0.7;
        s.min = 0;
        s.max = 2;
        // The range 0 to 2 in 20 divisions gives steps of 0.1, the same as the step below, and 0.7
        // falls exactly on the seventh.
        s.divisions = 20;
        s.step = 0.1;
        auto *slider = new EnhancedSlider(s, &window);
        column->addWidget(slider);
        GroupSelector::Options g;
        g.groups = {GroupSelector::allLabel(), QStringLiteral("Scene"), QStringLiteral("角色")};
        g.selectedGroup = GroupSelector::allLabel();
        g.onExport = [] {};
        column->addWidget(new GroupSelector(g, &window));
        QueryParameterEditor::Options q;
        q.initialText = QStringLiteral("max_tokens=4096&top_p=0.9");
        q.label = language == "en" ? QStringLiteral("Chat Model Parameters") : QStringLiteral("对话模型参数");
        auto *params = new QueryParameterEditor(q, &window);
        column->addWidget(params);
        // The first rule sets a depth, a group and a replacement. The second leaves these at their
        // defaults and sets a placement instead, so the list shows two different rows.
        RegexScript r1;
        r1.id = "1";
        r1.scriptName = QStringLiteral("Numbers");
        r1.findRegex = QStringLiteral("(\\d+)");
        r1.replaceString = QStringLiteral("[$1]");
        r1.minDepth = 3;
        r1.group = QStringLiteral("Format");
        RegexScript r2;
        r2.id = "2";
        r2.scriptName = QStringLiteral("Trim reply");
        r2.findRegex = QStringLiteral("\\s+$");
        r2.placement = RegexPlacement::beforeToDatabase;
        RegexRulesWidget::Options ro;
        ro.scripts = {r1, r2};
        ro.regexEnabled = true;
        auto *rules = new RegexRulesWidget(ro, &window);
        column->addWidget(rules);
        column->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Focus is given after the window is exposed and activated, and the picture waits until
        // the chip reports itself shown.
        area->field()->setFocus();
        QVERIFY(TestKit::waitFor([&] { return area->chipShown(); }));
        save(&window, QStringLiteral("input_widgets_%1.png").arg(language));

        area->showFullscreenDialog();
        QVERIFY(area->editor());
        save(area->editor(), QStringLiteral("fullscreen_editor_%1.png").arg(language));
        area->editor()->reject();

        slider->showInputDialog();
        save(slider->inputDialog(), QStringLiteral("slider_dialog_%1.png").arg(language));
        slider->inputDialog()->reject();

        params->showParameterEditor();
        params->dialog()->resize(380, 300);
        save(params->dialog(), QStringLiteral("parameter_editor_%1.png").arg(language));
        params->dialog()->reject();

        rules->editRegexScript(0);
        QVERIFY(rules->ruleDialog());
        save(rules->ruleDialog(), QStringLiteral("regex_rule_dialog_%1.png").arg(language));
        rules->ruleDialog()->reject();
        // Pending events are run while the window and its children still exist, as the window is a
        // local that dies at the closing brace.
        QVERIFY(TestKit::flushEvents());
    }
};

KOVRA_TEST_MAIN(TestInputWidgetsScreen)
#include "tst_input_widgets_screen.moc"
