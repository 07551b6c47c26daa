// The small dialogs of the pages and the shared widgets, each opened the way a person opens
// it where that is practical (a button of its page) and otherwise through its own function,
// in English and Chinese over a window of the application's first size. Each dialog's picture
// is kept (dialogs_<case>_<language>.png), so a change to the shared dialog frame shows in a
// comparison of two runs.

#include "Fakes.h"
#include "MomentsTestUtil.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "pages/api_config/ApiConfigDialogActions.h"
#include "pages/api_config/ModelTextField.h"
#include "pages/backup/BackupPasswordDialog.h"
#include "pages/cards/CardPasteDialog.h"
#include "pages/chat_history/ChatHistoryPage.h"
#include "pages/chat_page/EditMessageDialog.h"
#include "pages/chat_page/RewriteDialog.h"
#include "pages/chat_page/TopicDialog.h"
#include "pages/chat_tools/CloudImportDialog.h"
#include "pages/chat_tools/FeedbackDialog.h"
#include "pages/chat_tools/TextShareDialog.h"
#include "pages/cloud/E2eePasswordDialog.h"
#include "pages/eventbook/EventDialog.h"
#include "pages/group_chat/GroupContextDialog.h"
#include "pages/group_chat/GroupHistoryDialog.h"
#include "pages/group_chat/GroupMessageEditDialog.h"
#include "pages/home/PrivacyConsentDialog.h"
#include "pages/knowledge/KnowledgeBookSettingsPage.h"
#include "pages/livepage_chat/LivePagePickerDialog.h"
#include "pages/mcp/McpJsonImportDialog.h"
#include "pages/memory/MemoryManagementPage.h"
#include "pages/moments/CharacterMomentsPage.h"
#include "pages/moments/CommentActionDialog.h"
#include "pages/moments/ImageSelectorDialog.h"
#include "pages/prompts/InjectedPromptImportExport.h"
#include "pages/prompts/InjectedPromptsPage.h"
#include "pages/prompts/PromptEditScreen.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleTranslateFeature.h"
#include "pages/settings/about/AcknowledgementsPage.h"
#include "pages/settings/discovery/HomeSettingsPage.h"
#include "pages/settings/privacy/PrivacyPolicyPage.h"
#include "pages/settings/tab/ShellSettingsEntries.h"
#include "pages/settings/tab/ThemeColorDialog.h"
#include "pages/stories/StoryCastDialogs.h"
#include "pages/stories/StoryDuplicateDialog.h"
#include "pages/stories/StoryGenerationDialog.h"
#include "pages/stories/StoryRolePicker.h"
#include "pages/stories/StoryTalkDialogs.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/moments/ImageSearchSession.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"
#include "services/tools/ImageSearchTool.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/ImportSourceDialog.h"
#include "widgets/dialogs/NamePrompt.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/query_params/ParameterEditorDialog.h"
#include "widgets/text_style/ColorPickerDialog.h"
#include "widgets/theme/AppTheme.h"

#include <QCursor>
#include <QFile>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>

using namespace WidgetTest;
using TestKit::wait;

namespace {

// Opens one dialog after another over a window of this size and saves a picture of each in two
// languages. cases() ties a row name to a method, dialogs_data() makes one row per case and
// language, and dialogs() calls the method. A method opens its dialog without waiting for the
// answer, since waiting would block before the picture is taken; shootNamed() then finds the
// dialog by object name, pictures it and rejects it. init() builds a new home, folder and window
// for each row, so a case can rely on nothing left by the one before.
constexpr int kWidth = 400;
constexpr int kHeight = 800;

// Ode has no description, so lists of roles also show an entry without one. Cases pick roles by
// position and by id, so keep both the order and the ids r1 to r3.
Json roleLibrary() {
    return Json::array({Json{{"id", "r1"}, {"name", "Lia"}, {"desp", "A painter who lives by the sea."}},
                        Json{{"id", "r2"}, {"name", "Marek"}, {"desp", "A ferryman with a long memory."}},
                        Json{{"id", "r3"}, {"name", "Ode"}}});
}

// One page of search results for imageJump(): 6 hits out of 60 make 10 pages, so there are pages
// to jump to. The picture links point to the local machine.
QByteArray searchHits() {
    Json results = Json::array();
    for (int i = 0; i < 6; ++i)
        results.push_back({{"id", "h" + std::to_string(i)},
                           {"description", "sea"},
                           {"urls", {{"small", "http://127.0.0.1:9/s.jpg"}, {"regular", "http://127.0.0.1:9/r.jpg"}}},
                           {"user", {{"name", "Ann"}}}});
    return QByteArray::fromStdString(Json({{"total", 60}, {"total_pages", 10}, {"results", results}}).dump());
}

// Starts a dialog's task without waiting for its answer.
template <class T>
void start(QCoro::Task<T> task) {
    // The task is passed as a parameter and not captured. A coroutine keeps its parameters in its
    // own frame until it ends, but the lambda object is gone once this statement is over, and
    // captures would go with it. The other coroutine lambdas below have empty captures for the
    // same reason.
    fireAndForget([](QCoro::Task<T> t) -> QCoro::Task<> { (void)co_await std::move(t); }(std::move(task)));
}

} // namespace

class TestDialogsScreen : public QObject {
    Q_OBJECT

    using Case = void (TestDialogsScreen::*)();
    // The window and navigator of the running row, rebuilt by init().
    std::unique_ptr<WidgetTestHost> m_host;
    // A temporary folder for files that a case writes or lets the application write. It is deleted
    // with this object in cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    // Taken from the row's tag by init(); it ends the name of each picture.
    QString m_lang;

    QWidget *window() const { return m_host->window.get(); }

    // Saves the picture of a shown dialog as dialogs_<shot>_<language>.
    bool shoot(QWidget *dialog, const QString &shot) {
        // A null dialog gives false before anything is drawn, so callers may pass the result of a
        // failed search. The case topic in Chinese is saved as dialogs_topic_zh.
        return dialog && ScreenShots::shoot(dialog, QStringLiteral("dialogs_%1_%2").arg(shot, m_lang), 200, 4);
    }
    // Waits for the dialog of that name, saves its picture and closes it as Esc does.
    void shootNamed(const QString &name, const QString &shot) {
        // A guarded pointer, because the dialog may delete itself once it is closed. If it never
        // appears, the check below reports the name that was looked for.
        QPointer<QDialog> d = dialog(name);
        QVERIFY2(d, qPrintable(name));
        QVERIFY(shoot(d, shot));
        closeDialog(d);
    }
    // Rejecting also ends a task that waits for the dialog's answer. The wait accepts both
    // outcomes, a dialog that is deleted and one that is only hidden, and the events still queued
    // are run before the case continues.
    static void closeDialog(QPointer<QDialog> d) {
        if (d) d->reject();
        QVERIFY(TestKit::waitFor([&] { return !d || !d->isVisible(); }));
        QVERIFY(TestKit::flushEvents());
    }
    // A dialog opened without waiting for it (by its owner's own code path).
    template <class D>
    D *opened(D *d) {
        // The dialog deletes itself when it is closed, so the caller must not delete it or use the
        // pointer afterwards. open() returns at once, where exec() would block until the dialog is
        // answered.
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->open();
        return d;
    }

    // ---- API configuration ----

    ApiConfigDialog *apiEditor() {
        // Starts from an empty configuration, with callbacks that do nothing, and fills in the
        // fields afterwards. The address is on the local machine, so the API test started by
        // apiTestReport() asks no outside server.
        auto *editor = new ApiConfigDialog(
            Json::object(), [](const Json &) {}, [](const Json &) {}, window());
        // Makes the close() at the end of the calling cases delete the editor too.
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->resize(kWidth, kHeight);
        editor->open();
        editor->setField(QStringLiteral("name"), QStringLiteral("Local model server"));
        editor->setField(QStringLiteral("apiKey"), QStringLiteral("placeholder"));
        editor->setField(QStringLiteral("chatModel"), QStringLiteral("local-model"));
        editor->setField(QStringLiteral("apiBaseUrl"), QStringLiteral("http://127.0.0.1:9"));
        return editor;
    }
    // The picker lies over the editor, so shootNamed() closes it first and the editor goes last.
    // The other cases that use the editor keep the same order.
    void providerPicker() {
        ApiConfigDialog *editor = apiEditor();
        QVERIFY(click(editor, QStringLiteral("ProvidersButton")));
        shootNamed(QStringLiteral("ProviderPicker"), QStringLiteral("provider_picker"));
        editor->close();
    }
    void apiTestReport() {
        ApiConfigDialog *editor = apiEditor();
        QVERIFY(click(editor, QStringLiteral("TestApiButton")));
        // The report does not exist until the API test has been started, so the condition checks
        // for null before it asks for visibility.
        QVERIFY(TestKit::waitFor([&] { return editor->testReport() && editor->testReport()->isVisible(); }));
        // Clears the messages that the run may have raised, to keep them out of the picture.
        ToastUtils::clearSnackBars();
        QVERIFY(shoot(editor->testReport(), QStringLiteral("api_test_report")));
        closeDialog(editor->testReport());
        editor->close();
    }
    void apiQr() {
        // Has to be set before the code is generated, so that the picture file lands in the row's
        // temporary folder and is deleted with it.
        ApiConfigDialogActions::setPicturesFolder(m_dir->filePath(QStringLiteral("Pictures")));
        ApiConfigDialog *editor = apiEditor();
        // Unlike most cases, this one waits for the task to finish. That works only as long as
        // generateQrCode() returns while its dialog is still open.
        wait(editor->generateQrCode());
        shootNamed(QStringLiteral("ApiQrDialog"), QStringLiteral("api_qr"));
        editor->close();
    }
    void modelSelect() {
        QStringList models;
        for (int i = 1; i <= 12; ++i) models << QStringLiteral("model-%1").arg(i);
        opened(new ModelSelectDialog(models, window()));
        shootNamed(QStringLiteral("ModelSelectDialog"), QStringLiteral("model_select"));
    }
    void sliderInput() {
        // The slider is a plain child of the window and lies in no layout. It is deleted by hand
        // after its dialog has been closed.
        auto *slider = new EnhancedSlider(SliderOptions::count(8, 1, 20, [](double) {}), window());
        slider->show();
        // The input dialog opens on a right press on the track; no release is needed.
        QTest::mousePress(slider->track(), Qt::RightButton);
        shootNamed(QStringLiteral("SliderInputDialog"), QStringLiteral("slider_input"));
        delete slider;
    }

    // ---- chats ----

    void editMessage() {
        // ask() gives back a task that finishes only with the user's answer. start() leaves it
        // waiting, and the reject in shootNamed() lets it finish.
        start(EditMessageDialog::ask(window(), QStringLiteral("The lanterns were lit along the pier.")));
        shootNamed(QStringLiteral("editMessageDialog"), QStringLiteral("edit_message"));
    }
    void rewrite() {
        // Both options are switched on so that the picture shows the dialog with what they add.
        start(RewriteDialog::ask(window(), {.memoryAsReference = true, .canUndo = true}));
        shootNamed(QStringLiteral("rewriteDialog"), QStringLiteral("rewrite"));
    }
    void topic() {
        start(TopicDialog::ask(window(), true, QStringLiteral("The current messages are archived first."), QString()));
        shootNamed(QStringLiteral("topicDialog"), QStringLiteral("topic"));
    }
    void newTopic() {
        // Reports through a callback instead of a task, so it can be called directly without
        // start().
        ChatInputBox::askNewTopicTitle(window(), [](std::optional<QString>) {});
        shootNamed(QStringLiteral("newTopicDialog"), QStringLiteral("new_topic"));
    }
    void textShare() {
        start(TextShareDialog::ask(window()));
        shootNamed(QStringLiteral("textShareDialog"), QStringLiteral("text_share"));
    }
    void feedback() {
        FeedbackDialog::open(window(), Json{{"id", "c1"}, {"role", {{"id", "r1"}, {"name", "Lia"}}}});
        shootNamed(QStringLiteral("feedbackDialog"), QStringLiteral("feedback"));
    }
    void cloudImport() {
        // One entry exists already and one does not, so the list shows both states.
        std::vector<Json> entries{Json{{"id", "c1"}, {"title", "Evening at the tavern"}, {"exists", true}},
                                  Json{{"id", "c2"}, {"title", "The long road north"}, {"exists", false}}};
        opened(new CloudImportDialog(std::move(entries), window()));
        shootNamed(QStringLiteral("cloudImportDialog"), QStringLiteral("cloud_import"));
    }
    void historyTitle() {
        auto *page = new ChatHistoryPage(QStringLiteral("c1"));
        m_host->nav->push(page, QStringLiteral("/chat_history"));
        fireAndForget([](ChatHistoryPage *p) -> QCoro::Task<> {
            // The Json is made inside the coroutine and therefore lives in its frame for as long
            // as editTitle() waits, even if it is taken by reference.
            co_await p->editTitle(Json{{"id", "1"}, {"title", "Evening at the tavern"}});
        }(page));
        shootNamed(QStringLiteral("historyEditDialog"), QStringLiteral("history_title"));
    }
    void groupEdit() {
        start(GroupMessageEditDialog::ask(window(), QStringLiteral("Shall we meet at the harbour?")));
        shootNamed(QStringLiteral("groupEditMessageDialog"), QStringLiteral("group_edit"));
    }
    void groupContext() {
        // One system and one user message, so that both kinds of entry are in the picture.
        const std::vector<Json> context{Json{{"role", "system"}, {"content", "Current time: 2025/03/05 14:30"}},
                                        Json{{"role", "user"}, {"content", "Who rows the ferry tonight?"}}};
        // Built here and shown through DialogAwait, which gives a task like the ask() functions
        // do. opened() is for dialogs that are shown without one.
        auto *d = new GroupContextDialog(context, window());
        start(DialogAwait::show(d));
        shootNamed(QStringLiteral("groupContextDialog"), QStringLiteral("group_context"));
    }
    void groupHistory() {
        opened(new GroupHistoryDialog(20, 20000, window()));
        shootNamed(QStringLiteral("groupHistoryDialog"), QStringLiteral("group_history"));
    }
    void livePagePicker() {
        // Both lists are empty, so this pictures the picker with nothing to choose from.
        opened(new LivePagePickerDialog({}, {}, window()));
        shootNamed(QStringLiteral("LivePagePicker"), QStringLiteral("livepage_picker"));
    }

    // ---- roles and cards ----

    RoleConfigDialog *roleEditor(const Json &role) {
        // Stores a role named Lia under the id other before the editor opens. roleOverwrite()
        // depends on it: a second Lia with another id is what raises the question.
        Preferences::instance().setString(QStringLiteral("role_configs"),
                                          QStringLiteral(R"([{"id":"other","name":"Lia"}])"));
        RoleConfigDialog *editor = RoleConfigDialog::open(window(), role, [](const Json &) {});
        // Sets the avatar straight in the editor's state, without going through a picture dialog.
        editor->state().avatarFile = QStringLiteral("avatar_1.jpg");
        return editor;
    }
    void roleOverwrite() {
        // Submits the role r9, also named Lia, against the stored one. The guarded pointer is
        // checked inside the coroutine, because the editor belongs to the navigator and not to
        // this case.
        QPointer<RoleConfigDialog> editor = roleEditor(Json{{"id", "r9"}, {"name", "Lia"}});
        fireAndForget([](QPointer<RoleConfigDialog> e) -> QCoro::Task<> {
            if (e) co_await e->handleSubmit();
        }(editor));
        shootNamed(QStringLiteral("roleOverwriteDialog"), QStringLiteral("role_overwrite"));
        // shootNamed() has closed only the question. The editor below it is still the navigator's
        // top page and is taken off here.
        m_host->nav->pop();
    }
    void rolePrompt() {
        QPointer<RoleConfigDialog> editor = roleEditor(Json{{"id", "r9"}, {"name", "Lia"}, {"desp", "a painter"}});
        fireAndForget([](QPointer<RoleConfigDialog> e) -> QCoro::Task<> {
            if (e) (void)co_await e->buildPromptDialog();
        }(editor));
        shootNamed(QStringLiteral("rolePromptDialog"), QStringLiteral("role_prompt"));
        m_host->nav->pop();
    }
    void roleTranslate() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> { (void)co_await RoleTranslateFeature::askLanguage(w); }(window()));
        shootNamed(QStringLiteral("roleTranslateDialog"), QStringLiteral("role_translate"));
    }
    void cardPaste() {
        // The paste dialog works on this editor by reference, so the editor is popped only after
        // the dialog is closed.
        RoleConfigDialog *editor = roleEditor(Json{{"id", "r9"}, {"name", "Ode"}});
        CardPasteDialog::open(*editor);
        shootNamed(QStringLiteral("cardPasteDialog"), QStringLiteral("card_paste"));
        m_host->nav->pop();
    }

    // ---- stories ----

    void storyAddRole() {
        // Lia is already in the cast, so of the three roles in the library one is taken and two
        // can still be added.
        Json cast = Json::array({roleLibrary()[0]});
        fireAndForget([](QWidget *w, Json c) -> QCoro::Task<> {
            (void)co_await StoryCastDialogs::chooseRole(w, roleLibrary(), c);
        }(window(), cast));
        shootNamed(QStringLiteral("StoryAddRoleDialog"), QStringLiteral("story_add_role"));
    }
    void storyEditRole() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await StoryCastDialogs::editRole(
                w, Json{{"name", "Lia"}, {"desp", "A painter who lives by the sea."}, {"personality", "calm"}});
        }(window()));
        shootNamed(QStringLiteral("StoryEditRoleDialog"), QStringLiteral("story_edit_role"));
    }
    void storyDuplicate() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await StoryDuplicateDialog::ask(w, QStringLiteral("The lighthouse"),
                                                     QStringLiteral("The lighthouse (copy)"));
        }(window()));
        shootNamed(QStringLiteral("StoryDuplicateDialog"), QStringLiteral("story_duplicate"));
    }
    void storyRolePicker() {
        // The picker gets a raw pointer to the selection. The shared pointer is a parameter of the
        // coroutine and so keeps the list alive for as long as the picker is open, even after this
        // method has returned. Marek is selected from the start.
        auto selection = std::make_shared<Json>(Json::array({roleLibrary()[1]}));
        fireAndForget([](QWidget *w, std::shared_ptr<Json> s) -> QCoro::Task<> {
            co_await StoryRolePicker::show(w, roleLibrary(), s.get(), {});
        }(window(), selection));
        shootNamed(QStringLiteral("StoryRolePicker"), QStringLiteral("story_role_picker"));
    }
    void storyEditText() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await StoryTalkDialogs::editText(w, QStringLiteral("The tide came in before dawn."));
        }(window()));
        shootNamed(QStringLiteral("StoryEditDialog"), QStringLiteral("story_edit_text"));
    }
    void storyRewriteSentence() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await StoryTalkDialogs::rewriteSentence(w, QStringLiteral("The tide came in before dawn."));
        }(window()));
        shootNamed(QStringLiteral("StoryRewriteSentenceDialog"), QStringLiteral("story_rewrite_sentence"));
    }
    // One of the three roles is passed as chosen, so the picture has chosen and unchosen roles
    // side by side.
    void storyContinue() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await StoryGenerationDialog::ask(w, StoryGenerationDialog::Kind::Continue, 6, {"r1"}, roleLibrary());
        }(window()));
        shootNamed(QStringLiteral("StoryContinueDialog"), QStringLiteral("story_continue"));
    }
    // The same dialog class as in storyContinue(). The kind also decides the object name, which is
    // why shootNamed() looks for another one here.
    void storyRewrite() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await StoryGenerationDialog::ask(w, StoryGenerationDialog::Kind::RewriteSubsequent, 3,
                                                      {"r1", "r2"}, roleLibrary());
        }(window()));
        shootNamed(QStringLiteral("StoryRewriteDialog"), QStringLiteral("story_rewrite"));
    }

    // ---- books, memory, prompts, events ----

    void bookPreview() {
        // Creates the book and then fills it, waiting for each step, because the text can go only
        // into a book that exists. Both are done before the page opens and asks for the preview.
        StorageService storage(Preferences::instance());
        wait(storage.knowledgeBooks().createEmptyKnowledgeBook(QStringLiteral("harbour.txt")));
        wait(storage.knowledgeBooks().updateKnowledgeBookContent(
            QStringLiteral("harbour.txt"), QStringLiteral("The harbour opens at six.\nThe ferry leaves at seven.")));
        auto *page = new KnowledgeBookSettingsPage;
        m_host->nav->push(page, QStringLiteral("/creator/knowledge"));
        fireAndForget(page->previewBookContent(QStringLiteral("harbour.txt")));
        shootNamed(QStringLiteral("KbPreview"), QStringLiteral("book_preview"));
    }
    // Pictures two dialogs in one row. The first is rejected, so no memory is added before the
    // second opens; that one is called with a text of its own.
    void memoryAddEdit() {
        auto *page = new MemoryManagementPage(QStringLiteral("c1"));
        m_host->nav->push(page, QStringLiteral("/memory_management"));
        fireAndForget(page->addMemory());
        shootNamed(QStringLiteral("MemAddDialog"), QStringLiteral("memory_add"));
        fireAndForget(page->editMemory(QStringLiteral("Lia likes the sea.")));
        shootNamed(QStringLiteral("MemEditDialog"), QStringLiteral("memory_edit"));
    }
    void promptImport() {
        const QString file = m_dir->filePath(QStringLiteral("prompts.json"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(R"({"prompts":[{"id":"a","name":"Weather","content":"x"},{"id":"b","name":"Tone","content":"y"}]})");
        // Closing writes the buffered text out, so the import finds the complete file.
        out.close();
        auto *page = new InjectedPromptsPage;
        m_host->nav->push(page, QStringLiteral("/creator/injected_prompts"));
        // Queues the answer of the file picker before the import asks for it, so no real file
        // dialog has to be used.
        TestKit::filePicker().openAnswers << QStringList{file};
        fireAndForget(page->exchange().importPrompts());
        shootNamed(QStringLiteral("IpImportOptions"), QStringLiteral("prompt_import"));
    }
    void promptGroupPick() {
        // Only the known groups matter for this case. The other values keep their defaults, and
        // the save callback does nothing.
        PromptEditScreen::Values values;
        for (int i = 1; i <= 11; ++i) values.knownGroups << QStringLiteral("group %1").arg(i);
        auto *screen = new PromptEditScreen(values, [](Json) {});
        m_host->nav->push(screen, QStringLiteral("/prompt_edit"));
        QVERIFY(click(screen, QStringLiteral("PromptEditGroupPick")));
        shootNamed(QStringLiteral("GroupPickDialog"), QStringLiteral("prompt_group_pick"));
    }
    void eventConflict() {
        // The conflict comes from the number: the storm already has 10, and the new event is given
        // 10 as well before it is saved.
        const Json events = Json::array({Json{{"id", "e1"}, {"number", 10}, {"title", "The storm"}}});
        auto *form = new EventDialog(EventDraft::forNew(events), events, {},
                                     [](Json) -> QCoro::Task<bool> { co_return true; });
        m_host->nav->push(form, QStringLiteral("/event_edit"));
        // The fields are used without a null check, so the object names here must match those in
        // the form.
        form->findChild<QLineEdit *>(QStringLiteral("EdNumber"))->setText(QStringLiteral("10"));
        form->findChild<QLineEdit *>(QStringLiteral("EdTitle"))->setText(QStringLiteral("The calm"));
        QVERIFY(click(form, QStringLiteral("EdSave")));
        shootNamed(QStringLiteral("EdConflictDialog"), QStringLiteral("event_conflict"));
    }

    // ---- moments ----

    void momentEdit() {
        // Answers each GET with 404, so placeholder pictures are asked for on this machine and
        // fail at once. The server lives on the stack of this method, which is why the page is
        // removed before the method returns.
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        server.onPrefix("GET", QStringLiteral("/"), TestKit::Response::text("", 404, "text/plain"));
        CharacterMomentsPage::setPlaceholderHostForTests(server.baseUrl().toString());
        // One stored moment, written before the page is built. It is the one that is edited below
        // under the id r1_0.
        MomentsTest::seedMoments(QStringLiteral("r1"), 1);
        auto *page = new CharacterMomentsPage(MomentsTest::roleLia(), {});
        m_host->nav->push(page, QStringLiteral("/character_moments"));
        QVERIFY(TestKit::waitFor([&] { return !page->controller()->isLoading(); }));
        fireAndForget(page->editMoment(QStringLiteral("r1_0")));
        shootNamed(QStringLiteral("MomentEditDialog"), QStringLiteral("moment_edit"));
        // The page goes first and its pending events run, and only then is the manager it worked
        // with released.
        m_host->nav->pop();
        QVERIFY(TestKit::flushEvents());
        // The host is a static setting and would stay in force for later rows, when this server no
        // longer exists.
        CharacterMomentsPage::setPlaceholderHostForTests(QString());
        MomentsManager::releaseInstance(QStringLiteral("r1"));
    }
    // Pictures the same dialog twice, with its actions and with the edit view after a click.
    // shootNamed() would close it after the first picture, so the dialog is found, drawn and
    // closed here step by step.
    void commentActions() {
        const Json comment{{"user", "Lia"}, {"content", "What a calm evening by the water."}};
        fireAndForget([](QWidget *w, Json c) -> QCoro::Task<> {
            (void)co_await CommentActionDialog::ask(w, c, MomentsTest::roleLia());
        }(window(), comment));
        QPointer<QDialog> d = dialog(QStringLiteral("CommentActionDialog"));
        QVERIFY(d);
        QVERIFY(shoot(d, QStringLiteral("comment_actions")));
        QVERIFY(click(d, QStringLiteral("CommentActionEdit")));
        QVERIFY(shoot(d, QStringLiteral("comment_edit")));
        closeDialog(d);
    }
    void imageJump() {
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        server.on("GET", QStringLiteral("/search/photos"), TestKit::Response::json(searchHits()));
        // Sends the search to the local server; it must be set before the search below. It is put
        // back at the end, because the setting outlives this row and the server does not.
        ImageSearchTool::setApiHostForTests(server.baseUrl().toString());
        ImageSelectorDialog::Options o;
        o.title = QStringLiteral("Edit attachment image");
        o.enableImageGeneration = true;
        o.unsplashAccessKey = QStringLiteral("K");
        o.confirmText = QStringLiteral("Use");
        o.onImageSelected = [](QString) -> QCoro::Task<> { co_return; };
        fireAndForget(ImageSelectorDialog::show(m_host->nav, std::move(o)));
        ImageSelectorDialog *page = nullptr;
        // The page is looked up by type, as show() returns a task and not the page. The condition
        // stores what it finds, so page is set when the wait succeeds.
        QVERIFY(TestKit::waitFor([&] { return (page = m_host->nav->findChild<ImageSelectorDialog *>()) != nullptr; }));
        // Waits for the first page of hits, because the jump button is clicked next and needs
        // results with more than one page.
        wait(page->session()->search(QStringLiteral("sea"), 1));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(click(page, QStringLiteral("ImageSelectorPageJump")));
        shootNamed(QStringLiteral("ImageSelectorJumpDialog"), QStringLiteral("image_jump"));
        m_host->nav->pop();
        QVERIFY(TestKit::flushEvents());
        ImageSearchTool::setApiHostForTests(QString());
    }

    // ---- settings, backup, cloud, tools ----

    void license() {
        auto *page = new AcknowledgementsPage;
        m_host->nav->push(page, QStringLiteral("/settings/acknowledgements"));
        // The chips appear only after the page has loaded its list, so the click has to wait for
        // this one.
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QAbstractButton *>(QStringLiteral("LicenseChip_mit")); }));
        QVERIFY(click(page, QStringLiteral("LicenseChip_mit")));
        shootNamed(QStringLiteral("LicenseDialog"), QStringLiteral("license"));
    }
    void discoveryUrl() {
        auto *page = new HomeSettingsPage;
        m_host->nav->push(page, QStringLiteral("/settings/discovery_sources"));
        fireAndForget(page->showAddDialog());
        // Finds the dialog itself instead of using shootNamed(), because an address is typed in
        // before the picture is taken.
        QPointer<QDialog> d = dialog(QStringLiteral("HomeSettingsUrlDialog"));
        QVERIFY(d);
        d->findChild<QLineEdit *>(QStringLiteral("HomeSettingsUrlField"))->setText(QStringLiteral("https://cards.example"));
        QVERIFY(shoot(d, QStringLiteral("discovery_url")));
        closeDialog(d);
    }
    // The visible dialog that holds the privacy policy page.
    static QDialog *policyWindow() {
        // Searches by content and not by object name. Only a dialog that holds the policy page as
        // a direct child counts, so a window with the page deeper inside is passed over. Gives
        // null when none appears in time, which the callers check.
        QDialog *found = nullptr;
        TestKit::waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w);
                    d && d->isVisible() && d->findChild<PrivacyPolicyPage *>(QString(), Qt::FindDirectChildrenOnly))
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    void privacyFromConsent() {
        // The consent dialog is the case's own: it is shown without waiting for an answer and
        // deleted by hand once the policy window above it is closed.
        auto *consent = new PrivacyConsentDialog(window());
        consent->resize(kWidth, kHeight);
        consent->show();
        QVERIFY(QTest::qWaitForWindowExposed(consent));
        consent->openPrivacyPolicy();
        QPointer<QDialog> policy = policyWindow();
        QVERIFY(policy);
        QVERIFY(shoot(policy, QStringLiteral("privacy_from_consent")));
        closeDialog(policy);
        delete consent;
    }
    void privacyFromSettings() {
        AppNavigator *root = AppNavigator::root();
        // Takes the root navigator away while the entry opens, so that the policy comes up in a
        // dialog of its own and not as a page of that navigator. The root is put back right after
        // the loop, before anything is checked.
        AppNavigator::setRoot(nullptr);
        // A separate window that stands in for the settings tab. It is destroyed when the method
        // returns, so the policy dialog is closed before that.
        QWidget tab(window(), Qt::Window);
        // The entries were registered once in initTestCase(). Only the one in the privacy slot is
        // opened.
        for (const SettingsEntries::Entry &e : SettingsEntries::entries())
            if (e.slot == SettingsEntries::PrivacyPolicy) e.open(&tab);
        AppNavigator::setRoot(root);
        QPointer<QDialog> policy = policyWindow();
        QVERIFY(policy);
        QVERIFY(shoot(policy, QStringLiteral("privacy_from_settings")));
        closeDialog(policy);
    }
    void themeColor() {
        opened(new ThemeColorDialog(QColor(0xFFD4AF37), window()));
        shootNamed(QStringLiteral("ThemeColorDialog"), QStringLiteral("theme_color"));
    }
    void backupPassword() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> { (void)co_await BackupPasswordDialog::prompt(w); }(window()));
        shootNamed(QStringLiteral("BackupPasswordDialog"), QStringLiteral("backup_password"));
    }
    void e2eePassword() {
        auto *d = new E2eePasswordDialog(QStringLiteral("harbour-lantern-42"), window());
        start(DialogAwait::show(d));
        shootNamed(QStringLiteral("E2eePasswordDialog"), QStringLiteral("e2ee_password"));
    }
    void mcpImport() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> { (void)co_await McpJsonImportDialog::ask(w); }(window()));
        shootNamed(QStringLiteral("McpJsonImportDialog"), QStringLiteral("mcp_import"));
    }

    // ---- the shared dialogs of widgets/ ----

    void typedConfirm() {
        // The object name is chosen here and must be the one given to shootNamed(). The word to
        // type is delete in both languages; only the texts around it change.
        auto o = TypedConfirmDialog::words(
            QStringLiteral("ShotTypedConfirm"), L("确认删除", "Confirm delete"),
            {L("确定要删除所有消息吗？", "Delete every message?"), L("此操作无法撤销。", "This cannot be undone.")},
            L("请输入delete", "Please enter delete"), QStringLiteral("delete"), QString(), L("删除", "Delete"));
        o.destructiveYes = true;
        fireAndForget([](QWidget *w, TypedConfirmDialog::Options opt) -> QCoro::Task<> {
            (void)co_await TypedConfirmDialog::ask(w, opt);
        }(window(), o));
        shootNamed(QStringLiteral("ShotTypedConfirm"), QStringLiteral("typed_confirm"));
    }
    void namePrompt() {
        NamePrompt::Options o;
        o.name = QStringLiteral("ShotNamePrompt");
        o.title = L("指定分组（可选）", "Specify Group (Optional)");
        o.caption = L("分组", "Group");
        o.hint = L("请输入分组名称", "Please enter group name");
        o.initial = QStringLiteral("Harbour");
        // The initial name is one of the choices, so the picture shows a choice that matches the
        // field.
        o.choices = {QStringLiteral("Harbour"), QStringLiteral("Hills")};
        o.noText = L("取消", "Cancel");
        o.yesText = L("确定", "Confirm");
        // Gives the prompt a skip text besides the usual two answers.
        o.skipText = L("跳过", "Skip");
        fireAndForget([](QWidget *w, NamePrompt::Options opt) -> QCoro::Task<> {
            (void)co_await NamePrompt::ask(w, opt);
        }(window(), o));
        shootNamed(QStringLiteral("ShotNamePrompt"), QStringLiteral("name_prompt"));
    }
    void question() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await DialogAwait::ask(w, QStringLiteral("ShotQuestion"), L("确认清空", "Confirm clear"),
                                            L("确定要清空记忆吗？", "Clear every memory?"), L("取消", "Cancel"),
                                            L("确定", "Confirm"));
        }(window()));
        shootNamed(QStringLiteral("ShotQuestion"), QStringLiteral("question"));
    }
    void importSource() {
        ImportSourceDialog::Options o;
        o.name = QStringLiteral("ShotImportSource");
        o.title = L("导入API配置", "Import API Config");
        o.link = true;
        fireAndForget([](QWidget *w, ImportSourceDialog::Options opt) -> QCoro::Task<> {
            (void)co_await ImportSourceDialog::ask(w, opt);
        }(window(), o));
        shootNamed(QStringLiteral("ShotImportSource"), QStringLiteral("import_source"));
    }
    void parameterEditor() {
        // One parameter, region with the value eu, so that the editor does not come up empty.
        opened(new ParameterEditorDialog({{QStringLiteral("region"), QStringLiteral("eu")}}, window()));
        shootNamed(QStringLiteral("ParameterEditorDialog"), QStringLiteral("parameter_editor"));
    }
    void colorPicker() {
        fireAndForget([](QWidget *w) -> QCoro::Task<> {
            (void)co_await ColorPickerDialog::pick(w, QColor(0xFF3366AA), QColor(0xFFFFFFFF), {},
                                                   L("文字颜色", "Text colour"));
        }(window()));
        shootNamed(QStringLiteral("ColorPickerDialog"), QStringLiteral("color_picker"));
    }

    // The list of what is run. The methods above are not slots, so Qt Test does not call them by
    // itself, and a new one has to be entered here. The name is used for the row; the method names
    // its own pictures, and memory and comment_actions save two each.
    static const QList<std::pair<const char *, Case>> &cases() {
        static const QList<std::pair<const char *, Case>> all = {
            {"provider_picker", &TestDialogsScreen::providerPicker},
            {"api_test_report", &TestDialogsScreen::apiTestReport},
            {"api_qr", &TestDialogsScreen::apiQr},
            {"model_select", &TestDialogsScreen::modelSelect},
            {"slider_input", &TestDialogsScreen::sliderInput},
            {"edit_message", &TestDialogsScreen::editMessage},
            {"rewrite", &TestDialogsScreen::rewrite},
            {"topic", &TestDialogsScreen::topic},
            {"new_topic", &TestDialogsScreen::newTopic},
            {"text_share", &TestDialogsScreen::textShare},
            {"feedback", &TestDialogsScreen::feedback},
            {"cloud_import", &TestDialogsScreen::cloudImport},
            {"history_title", &TestDialogsScreen::historyTitle},
            {"group_edit", &TestDialogsScreen::groupEdit},
            {"group_context", &TestDialogsScreen::groupContext},
            {"group_history", &TestDialogsScreen::groupHistory},
            {"livepage_picker", &TestDialogsScreen::livePagePicker},
            {"role_overwrite", &TestDialogsScreen::roleOverwrite},
            {"role_prompt", &TestDialogsScreen::rolePrompt},
            {"role_translate", &TestDialogsScreen::roleTranslate},
            {"card_paste", &TestDialogsScreen::cardPaste},
            {"story_add_role", &TestDialogsScreen::storyAddRole},
            {"story_edit_role", &TestDialogsScreen::storyEditRole},
            {"story_duplicate", &TestDialogsScreen::storyDuplicate},
            {"story_role_picker", &TestDialogsScreen::storyRolePicker},
            {"story_edit_text", &TestDialogsScreen::storyEditText},
            {"story_rewrite_sentence", &TestDialogsScreen::storyRewriteSentence},
            {"story_continue", &TestDialogsScreen::storyContinue},
            {"story_rewrite", &TestDialogsScreen::storyRewrite},
            {"book_preview", &TestDialogsScreen::bookPreview},
            {"memory", &TestDialogsScreen::memoryAddEdit},
            {"prompt_import", &TestDialogsScreen::promptImport},
            {"prompt_group_pick", &TestDialogsScreen::promptGroupPick},
            {"event_conflict", &TestDialogsScreen::eventConflict},
            {"moment_edit", &TestDialogsScreen::momentEdit},
            {"comment_actions", &TestDialogsScreen::commentActions},
            {"image_jump", &TestDialogsScreen::imageJump},
            {"license", &TestDialogsScreen::license},
            {"discovery_url", &TestDialogsScreen::discoveryUrl},
            {"privacy_from_consent", &TestDialogsScreen::privacyFromConsent},
            {"privacy_from_settings", &TestDialogsScreen::privacyFromSettings},
            {"theme_color", &TestDialogsScreen::themeColor},
            {"backup_password", &TestDialogsScreen::backupPassword},
            {"e2ee_password", &TestDialogsScreen::e2eePassword},
            {"mcp_import", &TestDialogsScreen::mcpImport},
            {"typed_confirm", &TestDialogsScreen::typedConfirm},
            {"name_prompt", &TestDialogsScreen::namePrompt},
            {"question", &TestDialogsScreen::question},
            {"import_source", &TestDialogsScreen::importSource},
            {"parameter_editor", &TestDialogsScreen::parameterEditor},
            {"color_picker", &TestDialogsScreen::colorPicker},
        };
        return all;
    }

private slots:
    // What stays the same for the whole run: localisation, theme, a caret that does not blink, the
    // pointer's place and the settings entries, which privacyFromSettings() looks through.
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        AppTheme::apply(*qApp, QColor(0xFFD4AF37));
        // A steady caret and a pointer away from every dialog: two runs draw the same pictures.
        QApplication::setCursorFlashTime(0);
        QCursor::setPos(0, 0);
        SettingsEntries::registerShellEntries();
    }
    // Prepares one row. The language is set before the window is built, so that the widgets are
    // created with the right texts.
    void init() {
        TestKit::freshHome();
        // Holds the application's clock at a fixed moment, so that times and dates in the pictures
        // do not change from run to run.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 5), QTime(16, 0)));
        m_dir = std::make_unique<QTemporaryDir>();
        // The language is the last word of the row's tag: "topic zh" gives zh.
        m_lang = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), -1);
        QVERIFY(WidgetTestHost::language(m_lang));
        m_host = std::make_unique<WidgetTestHost>(QSize(kWidth, kHeight));
        // An empty first page, so that a case can push its own page and pop it again without
        // emptying the navigator.
        m_host->nav->push(new QWidget, QStringLiteral("/"));
    }
    // The widgets go first and their pending events run before the temporary folder is deleted, so
    // nothing on screen still works with files in it.
    void cleanup() {
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
        m_dir.reset();
    }

    // Makes two rows per case that share an index: the case topic is number 7 and gives the rows
    // "topic en" and "topic zh". A plain int is enough as a column, while a method pointer would
    // first have to be made known to Qt's type system.
    void dialogs_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < cases().size(); ++i)
            for (const char *language : {"en", "zh"})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(cases()[i].first), QLatin1String(language))))
                    << i;
    }
    // Calls the method through its pointer in the table. A check that fails inside it returns
    // here, and Qt Test still counts the row as failed.
    void dialogs() {
        QFETCH(int, index);
        (this->*cases()[index].second)();
    }
};

KOVRA_TEST_MAIN(TestDialogsScreen)
#include "tst_dialogs_screen.moc"
