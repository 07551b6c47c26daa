// The role editor on screen: title and menu, saving with its checks and the overwrite
// question, auto-save from the regex section, greeting cards, the knowledge section's check,
// pictures through the (hooked) crop, and the AI avatar against a local image server.
#include "ArrowIcon.h"
#include "CpuTimer.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "RolePageTestUtil.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/roles/RoleConfigDialog.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/roles/RoleEditorState.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/camera/CameraCapture.h"
#include "widgets/crop/CropHelper.h"
#include "widgets/regex_rules/RegexRulesWidget.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolButton>
#include <memory>

using namespace RolePageTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Looks at plain files directly in the documents folder, not in folders below it. The tests count
// new pictures with it, which works because each starts with a fresh home.
QStringList rootFiles(const QString &pattern) {
    return QDir(DataRoot::documentsRoot()).entryList({pattern}, QDir::Files);
}
} // namespace

// Tests build editors in m_window, fill them by object name, run their coroutines and look at
// m_saved and at the files written. The crop is hooked once for the whole run and answers from
// m_cropAnswer, so no test has to work a crop window, and pictures from the net come from
// m_server.
class TestRoleConfigDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host, and set to null in cleanup() before the host is destroyed.
    QWidget *m_window = nullptr;
    // One record for each call of the editor's save callback, so its size tells how often
    // something was saved and an empty list means the save was refused.
    QList<Json> m_saved;
    // No value stands for a crop the user cancelled. init() does not reset it, so a test that gets
    // as far as the crop sets it first.
    std::optional<QByteArray> m_cropAnswer;
    int m_crops = 0;
    FakeHttpServer m_server;

    // Without an initial record the editor opens for a new role. It is handed m_window as its
    // parent, so tests need not delete it, and several editors can be open in one test.
    RoleConfigDialog *makeEditor(std::optional<Json> initial = std::nullopt) {
        auto *editor = new RoleConfigDialog(
            std::move(initial), [this](const Json &r) { m_saved << r; }, m_window);
        editor->resize(800, 900);
        editor->show();
        return editor;
    }
    // A picked picture goes through the hooked crop into a new avatar file.
    void chooseAvatar(RoleConfigDialog *editor) {
        const QString src = writeFile(DataRoot::temporaryRoot() + "/pick.png", pictureBytes(40, 40));
        // The answer has to be queued before pickImage() asks for a file.
        TestKit::filePicker().openAnswers << QStringList{src};
        m_cropAnswer = pictureBytes(100, 100);
        // Waits for the whole coroutine, so the new avatar file exists when this returns.
        TestKit::wait(editor->pickImage(false));
    }
    void storeConfigs(const char *json) {
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::parse(json)));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
        // The hook reads the members when it is called, so a test can change the answer at a later
        // point and count the calls.
        CropHelper::setInteractionForTests([this](const CropHelper::Request &) {
            ++m_crops;
            return m_cropAnswer;
        });
    }
    void init() {
        // The home is replaced first; paths, language and window are then set up on the new one.
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_host = std::make_unique<WidgetTestHost>(QSize(900, 1000), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
        m_saved.clear();
        m_crops = 0;
        m_server.clearRoutes();
        m_server.clearRequests();
    }
    void cleanup() {
        m_window = nullptr;
        m_host.reset();
    }

    // Opened with a stored role, the editor changes its title and offers three export entries
    // between "import" and "ai_update"; the order of the menu is part of the check.
    void titlesAndMenu() {
        auto *created = makeEditor();
        QCOMPARE(created->titleText(), QStringLiteral("Add role"));
        QStringList values;
        for (const auto &e : created->menuEntries()) values << e.first;
        QCOMPARE(values, (QStringList{"translate", "import", "ai_update"}));
        auto *edited = makeEditor(Json{{"id", "r1"}, {"name", "Lia"}});
        QCOMPARE(edited->titleText(), QStringLiteral("Edit role"));
        values.clear();
        for (const auto &e : edited->menuEntries()) {
            values << e.first;
            QVERIFY(!e.second); // nothing registered them in this test
        }
        QCOMPARE(values,
                 (QStringList{"translate", "import", "export_json", "export_png", "export_avatar_png", "ai_update"}));
    }

    // The saved record must have exactly the keys of RoleRecord::editorKeys(), in the same order,
    // since lists of strings are compared item by item.
    void goldenRecord() {
        auto *editor = makeEditor();
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "Lia");
        chooseAvatar(editor);
        const QStringList avatars = rootFiles("avatar_*.jpg");
        QCOMPARE(avatars.size(), 1);
        // The file is named .jpg but starts with the PNG signature: the crop's bytes are written
        // as they come, without being encoded again.
        QCOMPARE(readFile(DataRoot::documentsRoot() + "/" + avatars[0]).left(4), QByteArray("\x89PNG"));
        TestKit::wait(editor->handleSubmit());
        QCOMPARE(m_saved.size(), 1);
        const Json &r = m_saved[0];
        QStringList keys;
        for (const auto &item : r.items()) keys << toQString(item.key());
        QCOMPARE(keys, RoleRecord::editorKeys());
        QCOMPARE(RoleRecord::text(r, "avatar"), "rel://" + avatars[0]);
        QCOMPARE(RoleRecord::text(r, "name"), QStringLiteral("Lia"));
    }

    void saveNeedsAnAvatar() {
        auto *editor = makeEditor();
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "Lia");
        TestKit::wait(editor->handleSubmit());
        QVERIFY(m_saved.isEmpty());
        QCOMPARE(shownToast(), QStringLiteral("Please select avatar image"));
        // With name and avatar both missing, the message at the name field and the toast about the
        // avatar both appear: the first failed check does not stop the second.
        auto *unnamed = makeEditor();
        TestKit::wait(unnamed->handleSubmit());
        QCOMPARE(unnamed->nameMessage(), QStringLiteral("Please enter role name"));
        QCOMPARE(shownToast(), QStringLiteral("Please select avatar image"));
    }

    // The note beside the avatar that one is required shows only once a Save was tried without
    // one, for every editor that opens without an avatar (a new role, a card's prefilled role,
    // a role whose avatar is not a local file), and goes when one is chosen.
    void avatarMarkedRequiredAfterASave_data() {
        QTest::addColumn<QString>("initial"); // the role opened, as JSON ("" for none)
        QTest::newRow("new role") << "";
        QTest::newRow("card import") << R"({"name":"Seraphina","desp":"A guardian of the forest."})";
        QTest::newRow("network avatar") << R"({"id":"r1","name":"Lia","avatar":"https://x.test/a.png"})";
    }
    void avatarMarkedRequiredAfterASave() {
        QFETCH(QString, initial);
        // An empty string in the data row stands for no role at all and must not reach the JSON
        // parser, which has no value to read in it.
        auto *editor = makeEditor(initial.isEmpty() ? std::nullopt
                                                    : std::optional<Json>(Json::parse(initial.toStdString())));
        auto *note = editor->findChild<QLabel *>("roleEditorAvatarRequired");
        QVERIFY(note);
        QApplication::processEvents();
        QVERIFY2(!note->isVisible(), "the note shows before any Save");
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "x");
        // Refreshing the form before and after the Save shows that the refresh itself neither
        // brings the note up nor takes it away.
        editor->refreshForm();
        QVERIFY2(!note->isVisible(), "the note shows before any Save");
        TestKit::wait(editor->handleSubmit());
        QVERIFY(m_saved.isEmpty());
        QCOMPARE(shownToast(), QStringLiteral("Please select avatar image"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("* An avatar is required"));
        editor->refreshForm();
        QVERIFY(note->isVisible());
        chooseAvatar(editor);
        // Choosing a picture removes the note at once, without another Save.
        QVERIFY(!note->isVisible());
    }

    // An edited role with its avatar never shows the note, a failed Save (no name) included.
    void storedAvatarNeedsNoNote() {
        writeFile(DataRoot::documentsRoot() + "/avatar_kept.png", pictureBytes(20, 20));
        auto *edited = makeEditor(Json{{"id", "r1"}, {"name", ""}, {"avatar", "rel://avatar_kept.png"}});
        auto *note = edited->findChild<QLabel *>("roleEditorAvatarRequired");
        QVERIFY(!note->isVisible());
        // The empty name makes this Save fail while the avatar is in order, so the failure alone
        // must not bring up the note.
        TestKit::wait(edited->handleSubmit());
        QCOMPARE(edited->nameMessage(), QStringLiteral("Please enter role name"));
        QVERIFY(!note->isVisible());
    }

    // A greeting of several sentences shows whole: the first message box grows with its text,
    // up to a limit, and shrinks again.
    void firstMessageGrows() {
        auto *editor = makeEditor();
        auto *box = editor->findChild<QPlainTextEdit *>("roleEditorFirstMessage");
        QVERIFY(box);
        QApplication::processEvents();
        const int empty = box->height();
        const int line = box->fontMetrics().lineSpacing();
        // Even without text the box has room for three lines.
        QVERIFY(empty >= 3 * line);
        box->setPlainText(QStringLiteral("Hello there, traveller.\nSit by the fire and tell me where you come "
                                         "from.\nThe night is long.\nAnd the road is longer.\nStay a while."));
        QApplication::processEvents();
        // The text has five lines and the empty box at least three, so growing to fit takes about
        // two more line heights.
        QVERIFY2(box->height() >= empty + 2 * line, qPrintable(QString::number(box->height())));
        // A visible scroll bar is accepted as long as it has nothing to scroll, which means the
        // whole text fits.
        QVERIFY(!box->verticalScrollBar()->isVisible() || box->verticalScrollBar()->maximum() == 0);
        box->setPlainText(QString(QStringLiteral("line\n")).repeated(40));
        QApplication::processEvents();
        // Forty lines would need forty line heights; the box has to stop by thirteen, with 40
        // pixels allowed on top.
        QVERIFY(box->height() <= 13 * line + 40);
        box->clear();
        QApplication::processEvents();
        // Clearing must bring back the exact starting height, so growth leaves nothing behind.
        QCOMPARE(box->height(), empty);
    }

    // The role editor opens a role of long texts, unbroken ones included, with work that grows
    // with their length, not with its square (the processor time of this thread; the load of
    // the machine does not count), and saves them as they were.
    void longFieldsOpenLinearly() {
        // Opens a role with texts of the given size and returns the milliseconds spent, at least
        // 1, or -1 when a checked field came back changed.
        const auto open = [this](int size, bool check) {
            const QString unbroken(size, QLatin1Char('x'));
            // Whole words of seven characters are added until the size is reached, so the prose
            // can be up to six characters longer: 50001 for 50000.
            QString prose;
            while (prose.size() < size) prose += QStringLiteral("forest ");
            Json role = Json{{"id", "r-long"}, {"name", "Long"}};
            role["desp"] = fromQString(unbroken);
            role["first_message"] = fromQString(prose);
            role["scenario"] = fromQString(unbroken);
            // "|||" separates the greetings in the record, so this one field holds two of them.
            role["alternate_greetings"] = fromQString(unbroken + QStringLiteral("|||") + prose);
            // Started after the texts are built, so their making is not counted.
            TestKit::CpuTimer timer;
            auto *editor = makeEditor(role);
            QApplication::processEvents();
            // show() merely asks for layout and painting; processing events and repainting bring
            // that work inside the measured time.
            editor->repaint();
            QApplication::processEvents();
            // At least 1, so a very quick run cannot be mistaken for the -1 of a changed field.
            const qint64 ms = std::max<qint64>(1, timer.elapsedMs());
            if (check) {
                // Copies the form's fields back into the state first; without it the comparison
                // could see the loaded values instead of what the fields hold.
                editor->syncFromForm();
                const RoleEditorState &state = editor->state();
                // (The editor keeps greetings trimmed.)
                const bool whole = state.desp == unbroken && state.firstMessage == prose && state.scenario == unbroken &&
                                   state.greetings == QStringList{unbroken, prose.trimmed()};
                if (!whole)
                    qWarning() << "the editor changed a long field:" << (state.desp == unbroken)
                               << (state.firstMessage == prose) << (state.scenario == unbroken)
                               << state.greetings.size();
                if (!whole) return qint64(-1);
            }
            // Deleted at once, so the next measurement does not also process events for this
            // editor.
            delete editor;
            return ms;
        };
        open(20000, false); // fonts and styles
        const qint64 small = open(50000, false);
        const qint64 large = open(300000, true);
        QVERIFY2(large > 0, "the fields read back as they were set");
        // Six times the text: at most about six times the work (the old fields took 16 times).
        QVERIFY2(large < 8 * small + 200, qPrintable(QStringLiteral("%1 ms, then %2 ms").arg(small).arg(large)));
    }

    void cancelledCropKeepsTheAvatar() {
        auto *editor = makeEditor();
        const QString src = writeFile(DataRoot::temporaryRoot() + "/pick.png", pictureBytes(40, 40));
        TestKit::filePicker().openAnswers << QStringList{src};
        // No value makes the hook answer as if the user had cancelled.
        m_cropAnswer.reset();
        TestKit::wait(editor->pickImage(false));
        // The count proves that the crop was reached, so the missing avatar file is the result of
        // the cancel and not of a pick that never got that far.
        QCOMPARE(m_crops, 1);
        QVERIFY(rootFiles("avatar_*").isEmpty());
        QVERIFY(editor->state().avatarFile.isEmpty());
    }

    void overwriteQuestion() {
        QPointer<RoleConfigDialog> editor = editorOfATakenName();
        bool done = false;
        // The submit stays suspended until the question is answered, so it runs beside the test,
        // which goes on to press the dialog's buttons. Waiting for it here would leave nobody to
        // answer.
        fireAndForgetSubmit(editor, done);
        auto *dialog = waitForTopLevel("roleOverwriteDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("roleOverwriteText")->text(),
                 QStringLiteral("Role Lia already exists, do you want to overwrite it?"));
        click(dialog, "roleOverwriteCancel");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(m_saved.isEmpty());
        QVERIFY(editor && editor->isVisible());
        // Must be reset before the second submit, or the wait for it would end at once on the
        // first one's result.
        done = false;
        fireAndForgetSubmit(editor, done);
        // The lookup takes visible windows, so the dialog just cancelled is not found again in
        // place of the new one.
        dialog = waitForTopLevel("roleOverwriteDialog");
        QVERIFY(dialog);
        click(dialog, "roleOverwriteConfirm");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(m_saved.size(), 1);
    }

    // The editor goes (its window closed) while the question waits: the save ends unsaved and
    // its frame is freed, not left waiting for an answer that cannot come.
    void editorDestroyedWhileAskingToOverwrite() {
        // The QPointers show what is deleted without touching freed memory.
        QPointer<RoleConfigDialog> editor = editorOfATakenName();
        bool done = false;
        fireAndForgetSubmit(editor, done);
        QPointer<QWidget> dialog = waitForTopLevel("roleOverwriteDialog");
        QVERIFY(dialog);
        delete editor.data();
        // No events run between the delete and this check, so the question has to go together with
        // its editor and not by a queued deletion.
        QVERIFY(!dialog);
        // The coroutine still has to reach its end after its editor is gone. It writes to the
        // local flag, which therefore has to live until then.
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(m_saved.isEmpty());
    }

    // The stored role has the same name but also the same id, so it is the edited role itself and
    // no other is overwritten. Waiting directly for the submit works because no question holds it
    // up.
    void sameIdDoesNotAsk() {
        Preferences::instance().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"Lia\"}]");
        auto *editor = makeEditor(Json{{"id", "r1"}, {"name", "Lia"}});
        chooseAvatar(editor);
        TestKit::wait(editor->handleSubmit());
        QVERIFY(!topLevel("roleOverwriteDialog"));
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(RoleRecord::text(m_saved[0], "id"), QStringLiteral("r1"));
    }

    void regexFlagAutoSaves() {
        QPointer<RoleConfigDialog> editor = makeEditor();
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "Lia");
        chooseAvatar(editor);
        // The section is opened before its rules widget and switch are looked up.
        editor->setRegexOpen(true);
        auto *rules = editor->findChild<RegexRulesWidget *>("roleEditorRegexRules");
        QVERIFY(rules && rules->enabledSwitch());
        rules->enabledSwitch()->click();
        // Checked right after the click with no wait: the auto-save runs within it. Unlike a Save
        // it leaves the editor open, which the last line checks.
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(RoleRecord::text(m_saved[0], "regex_enabled"), QStringLiteral("true"));
        QCOMPARE(shownToast(), QStringLiteral("Configuration saved successfully"));
        QVERIFY(editor && editor->isVisible());
    }

    // The two ways of saving judge a name differently: autoSaveConfig() passes over a name of
    // three spaces, handleSubmit() accepts it. The same editor therefore first saves nothing and
    // then one record.
    void blankNameDoesNotAutoSave() {
        auto *editor = makeEditor();
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "   ");
        chooseAvatar(editor);
        editor->autoSaveConfig();
        QVERIFY(m_saved.isEmpty());
        TestKit::wait(editor->handleSubmit());
        QCOMPARE(m_saved.size(), 1); // the check passes a name of spaces
    }

    void maxRecallCheck_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "Please enter max recall count value cannot be empty";
        QTest::newRow("zero") << "0"
                              << "Please enter max recall count value cannot be less than one";
        // Text that is not a number gets the same message as 0. That it does not get the message
        // for an empty field shows that the field lets letters in.
        QTest::newRow("letters") << "x"
                                 << "Please enter max recall count value cannot be less than one";
    }
    void maxRecallCheck() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        auto *editor = makeEditor();
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "Lia");
        chooseAvatar(editor);
        // The limit is checked while this section is open, so it has to be opened before the Save.
        editor->setKnowledgeOpen(true);
        auto *field = editor->findChild<QLineEdit *>("roleEditorMaxRecall");
        QVERIFY(field);
        // Typing adds to what is there, so a preset number has to go first.
        field->clear();
        QTest::keyClicks(field, text);
        TestKit::wait(editor->handleSubmit());
        QCOMPARE(editor->maxRecallMessage(), message);
        QVERIFY(m_saved.isEmpty());
        // Closed, the section's check does not run.
        editor->setKnowledgeOpen(false);
        TestKit::wait(editor->handleSubmit());
        // The wrong text is still in the closed section, yet the record is saved.
        QCOMPARE(m_saved.size(), 1);
    }

    // Each fold of the editor shows its arrow down while closed and up while open, whether a
    // click or the editor itself opens it.
    void foldArrows_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("advanced") << "roleEditorAdvanced";
        QTest::newRow("knowledge") << "roleEditorKnowledge";
        QTest::newRow("regex") << "roleEditorRegex";
    }
    void foldArrows() {
        QFETCH(QString, button);
        auto *editor = makeEditor();
        auto *fold = editor->findChild<QToolButton *>(button);
        QVERIFY(fold);
        // Asks the editor and not the button, so the arrow is compared with the state of the
        // section itself.
        const auto open = [&] {
            if (button == QLatin1String("roleEditorAdvanced")) return editor->isAdvancedOpen();
            if (button == QLatin1String("roleEditorKnowledge")) return editor->isKnowledgeOpen();
            return editor->isRegexOpen();
        };
        QVERIFY(!open());
        QCOMPARE(TestKit::arrowDirection(fold->icon()), QStringLiteral("down"));
        QTest::mouseClick(fold, Qt::LeftButton);
        QVERIFY(open());
        QCOMPARE(TestKit::arrowDirection(fold->icon()), QStringLiteral("up"));
        QTest::mouseClick(fold, Qt::LeftButton);
        QVERIFY(!open());
        QCOMPARE(TestKit::arrowDirection(fold->icon()), QStringLiteral("down"));
        // This time the section is opened from code without a click, so the arrow has to follow
        // the section's state and not the mouse.
        if (button == QLatin1String("roleEditorAdvanced")) editor->setAdvancedOpen(true);
        else if (button == QLatin1String("roleEditorKnowledge")) editor->setKnowledgeOpen(true);
        else editor->setRegexOpen(true);
        QVERIFY(open());
        QCOMPARE(TestKit::arrowDirection(fold->icon()), QStringLiteral("up"));
    }

    void greetingCards() {
        auto *editor = makeEditor();
        editor->setAdvancedOpen(true);
        // A new role starts with one greeting card.
        QCOMPARE(editor->findChildren<QWidget *>("roleEditorGreetingCard").size(), 1);
        editor->removeAlternateGreeting(0);
        QLabel *none = nullptr;
        // The text for an empty list is waited for, as the cards need not be rebuilt within the
        // call. The condition also stores the label it finds for the check below.
        QVERIFY(TestKit::waitFor([&] { return (none = editor->findChild<QLabel *>("roleEditorNoGreetings")); }));
        QVERIFY(none);
        QCOMPARE(none->text(), QStringLiteral("No alternate greetings"));
        editor->addAlternateGreeting(QStringLiteral("hi"));
        // Exactly one card: the removed one must not come back beside the new greeting.
        QVERIFY(TestKit::waitFor([&] { return editor->findChildren<QWidget *>("roleEditorGreetingCard").size() == 1; }));
    }

    void takePhotoNeedsACamera() {
        // The system's cameras decide (the test machine may have none); a usable camera
        // (here a replaced one) enables the button.
        CameraCapture::replaceForTests({});
        auto *editor = makeEditor();
        auto *camera = editor->findChild<QPushButton *>("roleEditorCamera");
        QVERIFY(camera);
        // Compared with what the system reports, so the test holds on machines with and without a
        // camera.
        QCOMPARE(camera->isEnabled(), CameraCapture::available());
        if (!CameraCapture::available()) QCOMPARE(camera->toolTip(), QStringLiteral("No camera available"));
        CameraCapture::replaceForTests(
            [](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(); });
        auto *withCamera = makeEditor();
        QVERIFY(withCamera->findChild<QPushButton *>("roleEditorCamera")->isEnabled());
        // The replacement is global, so it is taken away again before later tests open editors.
        CameraCapture::replaceForTests({});
    }

    void generateButtonNeedsAnImageModel() {
        // An active configuration alone is not enough: its image model is empty, so the button
        // stays hidden.
        storeConfigs("[{\"id\":\"c0\",\"name\":\"A\",\"isActive\":\"true\",\"imageModel\":\"\",\"apiKey\":\"\"}]");
        auto *editor = makeEditor();
        // Not a condition wait: gives the configuration look-up time to run; it must find no model.
        QTest::qWait(50);
        QVERIFY(!editor->imageModelConfigured());
        QVERIFY(!editor->findChild<QWidget *>("roleEditorGenerate")->isVisibleTo(editor));
        storeConfigs("[{\"id\":\"c1\",\"name\":\"A\",\"isActive\":\"true\",\"imageModel\":\"img\",\"apiKey\":\"\"}]");
        auto *withModel = makeEditor();
        // The editor looks up the configuration after it is built, so the result is waited for
        // before the button is checked.
        QVERIFY(TestKit::waitFor([&] { return withModel->imageModelConfigured(); }));
        QVERIFY(withModel->findChild<QWidget *>("roleEditorGenerate")->isVisibleTo(withModel));
    }

    // Runs the whole path: the prompt dialog, a POST for the picture, a GET of the address in its
    // reply, then the crop. The key is a marker that can be searched for in the toast afterwards.
    void aiAvatar() {
        const QString key = TestKit::markerSecret(3);
        storeConfigs(("[{\"id\":\"c1\",\"name\":\"A\",\"isActive\":\"true\",\"imageModel\":\"img-1\",\"apiKey\":\"" +
                      key.toStdString() + "\",\"apiBaseUrl\":\"" + m_server.url("/v1").toString().toStdString() + "\"}]")
                         .c_str());
        const QByteArray download = pictureBytes(60, 105, "JPG", Qt::red);
        // The reply holds an address on the same local server, so the download comes back to the
        // route below.
        m_server.on("POST", "/v1/images/generations",
                    Response::json("{\"data\":[{\"url\":\"" + m_server.url("/p.jpg").toString().toUtf8() + "\"}]}"));
        m_server.on("GET", "/p.jpg", Response::text(download, 200, "image/jpeg"));
        auto *editor = makeEditor(Json{{"id", "r1"}, {"name", "Lia"}, {"desp", "a fox"}});
        QVERIFY(TestKit::waitFor([&] { return editor->imageModelConfigured(); }));
        m_cropAnswer = pictureBytes(100, 100);
        bool done = false;
        fireAndForgetGenerate(editor, done);
        auto *dialog = waitForTopLevel("rolePromptDialog");
        QVERIFY(dialog);
        // The prompt starts as the role's description, and the square size is chosen at first.
        QCOMPARE(dialog->findChild<QPlainTextEdit *>("rolePromptField")->toPlainText(), QStringLiteral("a fox"));
        QVERIFY(dialog->findChild<QRadioButton *>("rolePromptSquare")->isChecked());
        dialog->findChild<QRadioButton *>("rolePromptPortrait")->setChecked(true);
        click(dialog, "rolePromptGenerate");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The body is compared as text, so the order of its fields counts too; the portrait choice
        // becomes 1024x1792.
        QCOMPARE(m_server.requests().first().body,
                 QByteArray("{\"prompt\":\"a fox\",\"model\":\"img-1\",\"size\":\"1024x1792\"}"));
        QVERIFY(!editor->isGenerating());
        const QStringList backgrounds = rootFiles("background_*.jpg");
        QCOMPARE(backgrounds.size(), 1);
        // The download is kept byte for byte as the background, while the avatar is a file of its
        // own.
        QCOMPARE(readFile(DataRoot::documentsRoot() + "/" + backgrounds[0]), download);
        QCOMPARE(rootFiles("avatar_*.jpg").size(), 1);
        QCOMPARE(QDir(DataRoot::temporaryRoot()).entryList({"generated_avatar_*.jpg"}).isEmpty(), false);
        QVERIFY(!shownToast().contains(key));
        // The next opening starts at the size used last.
        done = false;
        fireAndForgetGenerate(editor, done);
        dialog = waitForTopLevel("rolePromptDialog");
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QRadioButton *>("rolePromptPortrait")->isChecked());
        // An empty prompt sends nothing.
        dialog->findChild<QPlainTextEdit *>("rolePromptField")->clear();
        click(dialog, "rolePromptGenerate");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Still the POST and the GET of the first run, so the empty prompt added no request.
        QCOMPARE(m_server.requests().size(), 2);
    }

    void aiAvatarFailureToasts() {
        storeConfigs(("[{\"id\":\"c1\",\"name\":\"A\",\"isActive\":\"true\",\"imageModel\":\"img-1\",\"apiKey\":\"" +
                      TestKit::markerSecret(4).toStdString() + "\",\"apiBaseUrl\":\"" +
                      m_server.url("/v1").toString().toStdString() + "\"}]")
                         .c_str());
        // The reply waits a little so the running state can be seen.
        m_server.on("POST", "/v1/images/generations", Response::json("{\"data\":[{\"b64_json\":\"\"}]}").delayed(300));
        auto *editor = makeEditor();
        QVERIFY(TestKit::waitFor([&] { return editor->imageModelConfigured(); }));
        bool done = false;
        fireAndForgetGenerate(editor, done);
        auto *dialog = waitForTopLevel("rolePromptDialog");
        QVERIFY(dialog);
        dialog->findChild<QPlainTextEdit *>("rolePromptField")->setPlainText("x");
        click(dialog, "rolePromptGenerate");
        // A second press while running does nothing.
        QVERIFY(TestKit::waitFor([&] { return editor->isGenerating(); }));
        bool second = false;
        fireAndForgetGenerate(editor, second);
        // No wait here: the refused call has to return without suspending, so its flag is set by
        // the time fireAndForget() comes back.
        QVERIFY(second);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The reply is well formed but its picture data is empty and it has no address, so it ends
        // in this message.
        QCOMPARE(shownToast(),
                 QStringLiteral("Generate image failed: Exception: Generate image failed by no valid image url"));
        // The running state has to end after a failure as well, or no later press would do
        // anything.
        QVERIFY(!editor->isGenerating());
    }

    // Name and avatar are both missing, so one Save brings up both Chinese messages. The language
    // is set before the editor is built, and init() returns to English for the next test.
    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        auto *editor = makeEditor();
        QCOMPARE(editor->titleText(), QStringLiteral("添加角色"));
        TestKit::wait(editor->handleSubmit());
        QCOMPARE(shownToast(), QStringLiteral("请选择头像图片"));
        QCOMPARE(editor->nameMessage(), QStringLiteral("请输入角色名称"));
    }

private:
    // A new role named as another stored one, with an avatar: its save asks to overwrite.
    RoleConfigDialog *editorOfATakenName() {
        // The stored role has an id of its own while the new one is unrelated to it, so the equal
        // name is a clash.
        Preferences::instance().setString("role_configs", "[{\"id\":\"other\",\"name\":\"Lia\"}]");
        auto *editor = makeEditor();
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "Lia");
        chooseAvatar(editor);
        return editor;
    }
    // Sets done when the submit has ended, saved or not, so callers look at m_saved for the
    // outcome. The flag is reached through a pointer and has to outlive the coroutine.
    static void fireAndForgetSubmit(RoleConfigDialog *editor, bool &done) {
        fireAndForget([](QPointer<RoleConfigDialog> e, bool *flag) -> QCoro::Task<> {
            if (e) co_await e->handleSubmit();
            *flag = true;
        }(editor, &done));
    }
    static void fireAndForgetGenerate(RoleConfigDialog *editor, bool &done) {
        // The editor and the flag are parameters, kept in the coroutine's frame; the QPointer lets
        // it skip the call if the editor is already gone.
        fireAndForget([](QPointer<RoleConfigDialog> e, bool *flag) -> QCoro::Task<> {
            if (e) co_await e->generateAIAvatar();
            *flag = true;
        }(editor, &done));
    }
};

KOVRA_TEST_MAIN(TestRoleConfigDialog)
#include "tst_role_config_dialog.moc"
