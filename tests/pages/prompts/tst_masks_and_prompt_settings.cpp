// The mask list and its form (pictures through the crop step and the camera), and the
// prompt settings with the template editor and the reset of every override.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "PromptPageTestUtil.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/prompts/MaskSettingsPage.h"
#include "pages/prompts/PromptEditDialog.h"
#include "pages/prompts/PromptSettingsPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "utils/files/PathUtils.h"
#include "utils/prompts/PromptTemplates.h"
#include "widgets/camera/CameraCapture.h"
#include "widgets/crop/CropHelper.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/prompts/MaskConfigDialog.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>

using namespace PromptTest;
using TestKit::wait;

namespace {
// Checks the mask list with its form, and the settings page where prompt templates are overridden.
// Masks are stored as a list under "mask_configs" and overrides as a map under "custom_prompts";
// the cases act on pages and dialogs and then read those preferences back. Pictures come from a
// prepared file or a replaced camera and pass through a crop step that answers by itself. As forms
// and editors suspend the flow that opened them, a flow is started first, its screen is then
// operated, and a flag tells when it has ended.
Preferences &prefs() { return Preferences::instance(); }
// A new mask is put at the front, so index 0 is the one added last. The active state is stored as
// the string "true" or "false", not as a boolean.
Json masks() { return *parseJson(prefs().getString("mask_configs", "[]")); }
// Maps a prompt's key to its custom text. A key that is absent means the default is in use, which
// differs from a key with an empty text.
Json overrides() { return *parseJson(prefs().getString("custom_prompts", "{}")); }
// Encodes a real image, so code that decodes the picture accepts it. The same bytes serve as the
// picked file and as the result of the crop step.
QByteArray png() {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
QString pictureFile() {
    const QString path = DataRoot::temporaryRoot() + "/pick.png";
    // The folder has to exist before the file is opened, because opening for writing creates the
    // file but not its folder.
    DataRoot::ensurePrivateFolder(DataRoot::temporaryRoot());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(png());
    return path;
}
} // namespace

class TestMasksAndPromptSettings : public QObject {
    Q_OBJECT
    std::unique_ptr<NavHost> m_host;

    template <class F>
    void start(F flow, bool *done) {
        *done = false;
        // The flow is kept in the coroutine's frame, so it outlives this function. Its references
        // to the test's locals do not, so the caller waits for the flag.
        fireAndForget([](F f, bool *flag) -> QCoro::Task<> {
            co_await f();
            *flag = true;
        }(std::move(flow), done));
    }
    template <class P>
    P *openPage() {
        auto *page = new P;
        m_host->nav->push(page, "page");
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    template <class S>
    S *waitTop() {
        // Returns null if the screen does not appear in time, which is why callers check the
        // result before using it.
        TestKit::waitFor([this] { return m_host->top<S>() != nullptr; });
        return m_host->top<S>();
    }
    // Adds a mask through the form with a picked picture.
    void addMask(MaskSettingsPage *page, const QString &name, const QString &desp = {}) {
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->handleAddMask(); }, &done);
        auto *form = waitTop<MaskConfigDialog>();
        QVERIFY(form);
        // The picker's answer has to be queued before pickImage() asks for it; false selects the
        // file picker and true the camera.
        TestKit::filePicker().openAnswers << QStringList{pictureFile()};
        wait(form->pickImage(false));
        form->findChild<QLineEdit *>("MaskDialogName")->setText(name);
        form->findChild<TextareaWithFullScreen *>("MaskDialogDesp")->setText(desp);
        form->handleSubmit();
        QVERIFY(TestKit::waitFor([&] { return done; }));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Set once for the whole run: the crop step returns a fixed picture at once, so no case
        // has to operate a crop window.
        CropHelper::setInteractionForTests([](const CropHelper::Request &) { return std::optional<QByteArray>(png()); });
    }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        TestKit::clock().setMicros(1709812800000LL * 1000);
        m_host = std::make_unique<NavHost>();
        // Takes away the camera a previous case may have installed.
        CameraCapture::replaceForTests({});
    }
    void cleanup() {
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void maskListAddEditActivate() {
        auto *page = openPage<MaskSettingsPage>();
        QCOMPARE(page->findChild<QLabel *>("MaskEmpty")->text(),
                 "Mask is the user's setting in chat, you can click the top right corner to add");
        addMask(page, "First");
        // 21 characters are one more than the list shows, so the label holds the first 20 followed
        // by "...".
        addMask(page, "Second", QString(21, u'd'));
        const Json list = masks();
        QCOMPARE(str(list[0], "name"), "Second");
        QCOMPARE(str(list[0], "isActive"), "false");
        QStringList keys;
        for (const auto &item : list[0].items()) keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"id", "name", "avatar", "desp", "isActive"}));
        QCOMPARE(str(list[1], "avatar"), "rel://avatar_1709812800000.jpg");
        // Both pictures are saved under the same clock setting, yet the second name ends in 1
        // instead of 0, so the two masks do not share a file.
        QCOMPARE(str(list[0], "avatar"), "rel://avatar_1709812800001.jpg");
        QCOMPARE(page->findChildren<QLabel *>("MaskDesp").value(0)->text(), QString(20, u'd') + "...");
        QCOMPARE(page->findChildren<QLabel *>("MaskDesp").value(1)->text(), "No description");

        // The two calls follow each other without a wait. Once both are saved just mask 0 is
        // active, so activating one mask deactivates the other.
        page->toggleActive(1);
        page->toggleActive(0);
        QVERIFY(TestKit::waitFor([] { return str(masks()[0], "isActive") == "true"; }));
        QCOMPARE(str(masks()[1], "isActive"), "false");

        const QString id = str(masks()[0], "id");
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->handleEditMask(0); }, &done);
        auto *form = waitTop<MaskConfigDialog>();
        QVERIFY(form);
        // The saved picture of the mask counts as chosen, so the form can be submitted without
        // picking again.
        QVERIFY(!form->chosenFile().isEmpty());
        // A name of blanks is stored exactly as typed; the mask form does not trim it.
        form->findChild<QLineEdit *>("MaskDialogName")->setText("   ");
        form->handleSubmit();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(TestKit::waitFor([] { return str(masks()[0], "name") == "   "; }));
        // The edit keeps the id and the active state.
        QCOMPARE(str(masks()[0], "id"), id);
        QCOMPARE(str(masks()[0], "isActive"), "true");
        // Toggling the active mask turns it off, which leaves no mask active.
        page->toggleActive(0);
        QVERIFY(TestKit::waitFor([] { return str(masks()[0], "isActive") == "false"; }));
    }

    void maskDeleteWord() {
        prefs().setString("mask_configs", R"([{"id":"m","name":"","avatar":"","desp":"","isActive":"false"}])");
        auto *page = openPage<MaskSettingsPage>();
        QCOMPARE(page->findChild<QLabel *>("MaskName")->text(), "Unnamed Mask");
        bool done = false;
        bool deleted = true;
        start([&]() -> QCoro::Task<> { deleted = co_await page->deleteMask(0); }, &done);
        // Both words fail, one by its capital letter and one by its leading space. The dialog
        // stays open each time, so the loop can go on to the right word.
        for (const char *word : {"Delete", " delete"}) {
            QVERIFY(typeWord("MaskDeleteDialog", word));
            QCOMPARE(toast(), "Input mismatch");
        }
        QVERIFY(typeWord("MaskDeleteDialog", "delete"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(deleted);
        QVERIFY(TestKit::waitFor([] { return masks().empty(); }));
    }

    void maskFormPictures() {
        bool done = false;
        std::optional<Json> saved;
        start(
            [&]() -> QCoro::Task<> {
                // The avatar is a web address and not a local file, so the form starts without a
                // chosen file and the first submit is refused.
                std::optional<Json> mask = Json::parse("{\"id\":\"m\",\"name\":\"N\",\"avatar\":\"https:/"
                                                       "/x/a.png\"}");
                MaskConfigDialog::OnSave onSave = [&saved](Json r) { saved = std::move(r); };
                co_await MaskConfigDialog::open(m_host->nav, std::move(mask), std::move(onSave));
            },
            &done);
        auto *form = waitTop<MaskConfigDialog>();
        QVERIFY(form);
        QVERIFY(form->chosenFile().isEmpty());
        form->handleSubmit();
        QCOMPARE(toast(), "Please select avatar image");
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore raised when the task is awaited, as with a real asynchronous
        // camera.
        CameraCapture::replaceForTests([](QWidget *) -> QCoro::Task<std::optional<QString>> {
            throw std::runtime_error("No camera available");
            co_return std::nullopt;
        });
        wait(form->pickImage(true));
        QVERIFY2(toast().startsWith("Failed to select image: "), qPrintable(toast()));
        CameraCapture::replaceForTests([](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return pictureFile(); });
        wait(form->pickImage(true));
        // The camera's picture is not used under its own name "pick.png"; the form holds the
        // cropped copy, named after the clock's time.
        QVERIFY(form->chosenFile().endsWith("avatar_1709812800000.jpg"));
        form->handleSubmit();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(saved);
        // The result keeps the id and name, replaces the avatar and adds an empty description. The
        // form does not set isActive.
        QCOMPARE(dumpJson(*saved), "{\"id\":\"m\",\"name\":\"N\",\"avatar\":\"rel:/"
                                   "/avatar_1709812800000.jpg\",\"desp\":\"\"}");
    }
    void maskCameraWithoutCamera() {
        CameraCapture::replaceForTests([](QWidget *) -> QCoro::Task<std::optional<QString>> {
            throw std::runtime_error("No camera available");
            co_return std::nullopt;
        });
        // Created without the navigator and without a save callback, so the test shows it and
        // deletes it itself.
        auto *form = new MaskConfigDialog(std::nullopt, {});
        form->show();
        wait(form->pickImage(true));
        QCOMPARE(toast(), "Failed to select image: No camera available");
        delete form;
    }

    void promptCards() {
        auto *page = openPage<PromptSettingsPage>();
        const auto cards = page->findChildren<QWidget *>("PromptCard");
        // The count together with the first and last name guards the set of prompts and its order,
        // so adding a prompt to the page means updating this number.
        QCOMPARE(cards.size(), 32);
        QCOMPARE(cards.first()->findChild<QLabel *>("PromptCardName")->text(), "Role Play System Prompt");
        QCOMPARE(cards.last()->findChild<QLabel *>("PromptCardName")->text(), "Notebook Auto-load Prompt");
        QVERIFY(page->findChildren<QLabel *>("PromptCardBadge").isEmpty());
    }

    void editorOutcomes_data() {
        QTest::addColumn<QString>("typed"); // "%D" stands for the default text
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("value");
        QTest::newRow("edited") << "mine" << true << "mine";
        // Typing the default text removes the stored override "old", because a text equal to the
        // default is not kept as a custom one.
        QTest::newRow("default unchanged") << "%D" << false << "";
        // The marker is replaced by the default text on saving, so the stored override holds the
        // full text and no marker.
        QTest::newRow("expanding") << "{{original}}\nextra" << true << "%D\nextra";
        // The marker alone expands to exactly the default, so it ends like the row "default
        // unchanged".
        QTest::newRow("marker alone") << "{{original}}" << false << "";
        // An empty text is an override in its own right and is stored, unlike the cases where the
        // key disappears.
        QTest::newRow("empty") << "" << true << "";
    }
    void editorOutcomes() {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        QFETCH(QString, value);
        prefs().setString("custom_prompts", R"({"titlePrompt":"old"})");
        auto *page = openPage<PromptSettingsPage>();
        const QString def = PromptTemplates::text("titlePrompt");
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->editPrompt("titlePrompt"); }, &done);
        auto *editor = waitTop<PromptEditDialog>();
        QVERIFY(editor);
        auto *field = editor->findChild<TextareaWithFullScreen *>("PromptEditorField");
        // The editor opens with the stored override, not with the default.
        QCOMPARE(field->text(), "old");
        field->field()->setPlainText(QString(typed).replace("%D", def));
        // The preview is shown only while the text contains the marker, since otherwise there is
        // nothing to expand.
        QCOMPARE(editor->findChild<QLabel *>("PromptEditorPreview")->isVisibleTo(editor), typed.contains("{{original}}"));
        editor->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        const Json map = overrides();
        // An override exists before each row, so a missing key here means that saving removed it.
        QCOMPARE(map.contains("titlePrompt"), stored);
        if (stored) QCOMPARE(str(map, "titlePrompt"), QString(value).replace("%D", def));
        QCOMPARE(page->findChildren<QLabel *>("PromptCardBadge").size(), stored ? 1 : 0);
        if (stored) QCOMPARE(page->findChild<QLabel *>("PromptCardBadge")->text(), "Customized");
    }
    void editorResetAndCopy() {
        auto *page = openPage<PromptSettingsPage>();
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->editPrompt("rolePlaySystem"); }, &done);
        auto *editor = waitTop<PromptEditDialog>();
        QVERIFY(editor);
        const QString def = PromptTemplates::text("rolePlaySystem");
        editor->findChild<TextareaWithFullScreen *>("PromptEditorField")->field()->setPlainText("changed");
        editor->reset();
        QDialog *question = dialog("PromptResetDialog");
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel *>("PromptResetDialogTitle")->text(), "Confirm Reset");
        QVERIFY(click(question, "PromptResetDialogYes"));
        // The field changes only after the question is answered, so the test waits for the default
        // text to appear.
        QVERIFY(TestKit::waitFor(
            [&] { return editor->findChild<TextareaWithFullScreen *>("PromptEditorField")->text() == def; }));
        editor->copyDefault();
        QCOMPARE(TestKit::clipboard().text(), def);
        QCOMPARE(toast(), "Copied default prompt to clipboard");
        QVERIFY(click(editor, "PromptEditorBack"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Reset changed the editor's text, but leaving with the back button saves nothing, so the
        // preference is never created.
        QVERIFY(!prefs().contains("custom_prompts"));
    }
    void resetAllWord_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("cleared");
        // The word must match exactly: capitals and a trailing space are refused.
        QTest::newRow("Reset") << "Reset" << false;
        QTest::newRow("RESET") << "RESET" << false;
        QTest::newRow("reset with space") << "reset " << false;
        QTest::newRow("reset") << "reset" << true;
    }
    void resetAllWord() {
        QFETCH(QString, word);
        QFETCH(bool, cleared);
        prefs().setString("custom_prompts", R"({"titlePrompt":"a"})");
        auto *page = openPage<PromptSettingsPage>();
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->showResetConfirmDialog(); }, &done);
        QDialog *d = dialog("PromptResetAllDialog");
        QVERIFY(d);
        d->findChild<QLineEdit *>("PromptResetAllWord")->setText(word);
        QVERIFY(click(d, "PromptResetAllYes"));
        // The flow ends for the wrong words as well, so this dialog does not stay open for another
        // try as the mask deletion does. Whether the override survived is what tells the rows
        // apart.
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(overrides().empty(), cleared);
    }
};

KOVRA_TEST_MAIN(TestMasksAndPromptSettings)
#include "tst_masks_and_prompt_settings.moc"
