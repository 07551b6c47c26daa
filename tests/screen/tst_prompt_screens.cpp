// Screenshots of the prompt screens in English and Chinese: the injected prompts page in
// both modes, the edit screen with its depth row, the preset question, the per-chat picker
// with groups, the mask list and form, the prompt settings with the editor's preview and
// the chat settings form.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "pages/prompts/InjectedPromptImportExport.h"
#include "pages/prompts/InjectedPromptsPage.h"
#include "pages/prompts/MaskSettingsPage.h"
#include "pages/prompts/PromptEditDialog.h"
#include "pages/prompts/PromptEditScreen.h"
#include "pages/prompts/PromptSettingsPage.h"
#include "platform/Preferences.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/prompts/ChatConfigDialog.h"
#include "widgets/prompts/InjectedPromptsManager.h"
#include "widgets/prompts/MaskConfigDialog.h"

#include <QDialog>
#include <QPlainTextEdit>

using WidgetTest::dialog;

namespace {
// Ids matter here: screens() expands and edits "2" and multi-selects "1" and "4". Prompts 2 and 4
// share the group World with depths 4 and 2, prompt 3 has no group, and prompt 1 leaves out role,
// position and enableStatus.
const char *kPrompts = R"([{"id":"1","name":"Narration style","content":"Write in the third person.","group":"Style"},
 {"id":"2","name":"Scene reminder","content":"Remember the tavern.","role":"user","position":"chat_history","depth":4,"enableStatus":"manual","group":"World"},
 {"id":"3","name":"Brevity","content":"Keep replies short.","role":"assistant","enableStatus":"disabled"},
 {"id":"4","name":"Weather","content":"It is raining.","position":"chat_history","depth":2,"enableStatus":"manual","group":"World"}])";
} // namespace

// Each language row runs init(), then the whole of screens(), then cleanup(). The test keeps one
// navigator: it stores the preferences a page will read, pushes the page, waits until it reports
// loaded, shoots it and pops it. Each section must pop what it pushed, or the next one starts on
// top of a leftover page.
class TestPromptScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Borrowed from m_host and set again by init() for each row, so it must not be kept past
    // cleanup().
    AppNavigator *m_nav = nullptr;
    QString m_lang;

    // A failed QVERIFY here marks the test as failed but returns only from this helper, so the
    // caller carries on with its next step.
    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, "prompts_" + name + "_" + m_lang + ".png", 150));
    }
    // Waits for a page of type S to become current, since pages opened by a coroutine may appear
    // late. The wait's result is dropped on purpose of the second cast: if S never arrives this
    // returns null, so callers check it with QVERIFY.
    template <class S>
    S *top() {
        TestKit::waitFor([this] { return qobject_cast<S *>(m_nav->currentPage()) != nullptr; });
        return qobject_cast<S *>(m_nav->currentPage());
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() {
        m_host = ScreenShots::freshHost(QSize(600, 900));
        m_nav = m_host->nav;
        // A blank bottom page, so that the pops in screens() have something to return to.
        m_nav->push(new QWidget, "/");
        // The shots are taken of the navigator itself, so layout must have reached the full 600 by
        // 900 first.
        QVERIFY(TestKit::waitFor([this] { return m_nav->size() == QSize(600, 900); }));
    }
    void cleanup() { QVERIFY(ScreenShots::closeHost(m_host)); }

    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        // Needed before the first shot, because the language ends up in the file name and keeps
        // the two rows from overwriting each other's images.
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));
        // Stored before the page is built, and again for each row, so both languages start from
        // the same four prompts.
        Preferences::instance().setString("injected_prompts", kPrompts);

        auto *page = new InjectedPromptsPage;
        m_nav->push(page, "/creator/injected_prompts");
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));
        page->toggleExpand("2");
        shot(m_nav, "page");
        page->toggleMultiSelectMode();
        page->togglePromptSelection("1");
        page->togglePromptSelection("4");
        shot(m_nav, "page_multiselect");
        // Leaves multi-select again before the edit screen is opened.
        page->toggleMultiSelectMode();

        bool done = false;
        // The lambda has no captures because it is a temporary that is gone after this statement,
        // while the coroutine may still be suspended. Parameters are copied into the coroutine
        // frame and stay valid.
        fireAndForget([](InjectedPromptsPage *p, bool *flag) -> QCoro::Task<> {
            co_await p->editPrompt("2");
            *flag = true;
        }(page, &done));
        auto *screen = top<PromptEditScreen>();
        QVERIFY(screen);
        shot(m_nav, "edit_screen");
        screen->findChild<QWidget *>("PromptEditBack")->setFocus();
        m_nav->pop();
        // Popping the screen ends the edit. Waiting for the flag makes sure the coroutine has
        // finished before the test moves on, as it writes to a local variable of this function.
        QVERIFY(TestKit::waitFor([&] { return done; }));

        // The answer is queued before the import starts, so the fake picker has a file ready when
        // it is asked.
        TestKit::filePicker().openAnswers
            << QStringList{QStringLiteral(KOVRA_PROMPT_FIXTURES "/sillytavern_chat_preset.json")};
        fireAndForget(page->exchange().importPrompts());
        QDialog *question = dialog("IpPresetDialog");
        QVERIFY(question);
        shot(question, "preset_dialog");
        // Answers the question so that the import does not stay waiting, then the pop below
        // removes the prompts page.
        question->reject();
        m_nav->pop();

        auto *picker = new InjectedPromptsManager({"2"}, {});
        m_nav->push(picker, "picker");
        QVERIFY(TestKit::waitFor([picker] { return picker->isLoaded(); }));
        picker->toggleExpanded("4");
        shot(m_nav, "picker");
        m_nav->pop();

        // One mask has a description and the other has none, so the list shows both forms. The
        // isActive values are the strings "true" and "false", not JSON booleans.
        Preferences::instance().setString(
            "mask_configs",
            R"([{"id":"m1","name":"Traveller","avatar":"","desp":"A wanderer from the northern hills.","isActive":"true"},
                                {"id":"m2","name":"Scholar","avatar":"","desp":"","isActive":"false"}])");
        auto *masks = new MaskSettingsPage;
        m_nav->push(masks, "/creator/masks");
        QVERIFY(TestKit::waitFor([masks] { return masks->isLoaded(); }));
        shot(m_nav, "masks");
        fireAndForget(masks->handleEditMask(0));
        QVERIFY(top<MaskConfigDialog>());
        shot(m_nav, "mask_dialog");
        // Two pops: the first removes the mask form, which is a navigator page too, and the second
        // the mask list.
        m_nav->pop();
        m_nav->pop();

        // Only titlePrompt has a stored value; scenarioPrompt, edited below, has none.
        Preferences::instance().setString("custom_prompts", R"({"titlePrompt":"My title prompt"})");
        auto *settings = new PromptSettingsPage;
        m_nav->push(settings, "/creator/custom_prompts");
        QVERIFY(TestKit::waitFor([settings] { return settings->isLoaded(); }));
        shot(m_nav, "prompt_settings");
        fireAndForget(settings->editPrompt("scenarioPrompt"));
        auto *editor = top<PromptEditDialog>();
        QVERIFY(editor);
        // Fills the editor before the shot with two lines, the first being the {{original}}
        // placeholder, so the preview has text to work on.
        editor->findChild<TextareaWithFullScreen *>("PromptEditorField")
            ->field()
            ->setPlainText("{{original}}\nAlso describe the weather.");
        shot(m_nav, "prompt_editor");
        m_nav->pop();
        m_nav->pop();

        ChatConfigDialog::Values values;
        values.systemPrompt = "Be kind.";
        values.enableTemperature = true;
        values.temperature = 0.7;
        // Started without waiting for its result, because the form has to stay open while top()
        // looks for it and the shot is taken.
        fireAndForget(ChatConfigDialog::open(m_nav, values, {}));
        QVERIFY(top<ChatConfigDialog>());
        shot(m_nav, "chat_settings");
        m_nav->pop();
    }
};

KOVRA_TEST_MAIN(TestPromptScreens)
#include "tst_prompt_screens.moc"
