// The role editor's card entries on screen: the three exports of the current fields with their
// names, toasts and failures, the paste import dialog, and the editor's Overwrite keeping the
// stored role's id for imported and new roles.
#include "../../utils/cards/CardFixtures.h"
#include "CardPageTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/cards/CardFeature.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/roles/RoleRecord.h"
#include "utils/cards/PngProcessor.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QPlainTextEdit>
#include <memory>

using namespace CardPageTest;
using namespace CardFixtures;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Used as a clock reading in milliseconds, set in init() and expected in the exported file names.
// Its last three digits are 123, so a name built from whole seconds (ending in 000) would not
// match.
constexpr qint64 kMs = 1700000000123;
const QString kStamp = QString::number(kMs);
Preferences &prefs() { return Preferences::instance(); }
// Parses the preference again at each call, so a polling wait sees the latest write. The key must
// hold JSON text by then, which is why the test that calls this stores a role list first.
Json storedRoles() { return Json::parse(prefs().getString("role_configs").toStdString()); }
// Returns bare file names from the documents root itself, without subfolders, so a caller has to
// put the root in front again before it reads a file.
QStringList documents(const QString &pattern) {
    return QDir(DataRoot::documentsRoot()).entryList({pattern}, QDir::Files);
}
} // namespace

// Drives a real RoleConfigDialog by the names of its menu entries and judges the result by the
// toasts shown, the files written and the records handed to the save callback. init() gives each
// test a new documents root, window, fixed clock and toast recorder, while the HTTP server runs
// for the whole class. Exports end in a toast, so they go through trigger(). Paste imports and
// submits stop at a dialog that the test must find and click itself.
class TestCardEditorActions : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Watches the whole application through an event filter, so it exists only between init() and
    // cleanup() and sees toasts from whichever widget raised them.
    std::unique_ptr<ToastRecorder> m_toasts;
    QList<Json> m_saved;
    FakeHttpServer m_server;

    // The dialog is a child of the host's window and is destroyed with it at the latest. Passing
    // std::nullopt gives the editor of a new role; the default role's name is where the "Lia_" in
    // the expected file names comes from.
    RoleConfigDialog *makeEditor(std::optional<Json> initial = Json{{"id", "r1"}, {"name", "Lia"}}) {
        auto *editor = new RoleConfigDialog(
            std::move(initial), [this](const Json &r) { m_saved << r; }, m_host->window.get());
        editor->resize(800, 900);
        editor->show();
        return editor;
    }
    // The editor holds its values twice, in the state and in the form's widgets. Refreshing after
    // the change keeps the two in step before an entry is triggered.
    void setName(RoleConfigDialog *editor, const QString &name) {
        editor->state().name = name;
        editor->refreshForm();
    }
    // The name and the bytes are independent, so a row can put PNG bytes behind a .jpg name. The
    // returned path goes straight into the editor's state.
    QString picture(const QString &name, const QByteArray &bytes) {
        return writeFile(DataRoot::documentsRoot() + QLatin1Char('/') + name, bytes);
    }
    // Runs an entry and waits for its toast (the asynchronous exports end with one).
    QString trigger(RoleConfigDialog *editor, const QString &entry) {
        // Counted before the entry runs, because an entry may show its toast at once. A count
        // taken afterwards would already include that toast and wait for one more.
        const qsizetype before = m_toasts->shown.size();
        editor->triggerMenuEntry(entry);
        // The result is not checked here: when no toast comes in time, the caller gets an empty
        // string and its comparison fails on that.
        TestKit::waitFor([&] { return m_toasts->shown.size() > before; });
        return m_toasts->shown.size() > before ? m_toasts->shown.last() : QString();
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        CardFeature::registerFeature();
        QVERIFY(m_server.start());
    }
    // The root and window come first, and the recorder comes last, so toasts raised during the
    // set-up do not count as the test's own.
    void init() {
        openScreen(m_host, QSize(900, 1000));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        // The test clock takes microseconds, hence the factor: 1700000000123 becomes
        // 1700000000123000, which reads as kStamp again in milliseconds.
        TestKit::clock().setMicros(kMs * 1000);
        m_toasts = std::make_unique<ToastRecorder>();
        m_saved.clear();
        // The fake lives longer than a single test; without this, paths revealed earlier would
        // break the exact comparison in jsonExport().
        TestKit::fileReveal().revealed.clear();
    }
    // The recorder is removed before the window closes, so its filter is not called while the
    // widgets are being torn down. A deletion that did not run fails the test here.
    void cleanup() {
        m_toasts.reset();
        QVERIFY(closeScreen(m_host));
    }

    void menuEntries() {
        const QList<std::pair<QString, bool>> withRole = makeEditor()->menuEntries();
        for (const char *v : {"import", "export_json", "export_png", "export_avatar_png"})
            QVERIFY2(withRole.contains({QString::fromLatin1(v), true}), v);
        // A new role may be imported into but not exported. The second check passes whether the
        // export entry is missing or present but disabled.
        const QList<std::pair<QString, bool>> fresh = makeEditor(std::nullopt)->menuEntries();
        QVERIFY(fresh.contains({QStringLiteral("import"), true}));
        QVERIFY(!fresh.contains({QStringLiteral("export_json"), true}));
    }

    // "Alice Smith!" must give Alice_Smith_1700000000123.json: the space turns into an underscore
    // and the exclamation mark adds no second one. An empty name leaves the stamp alone without a
    // leading underscore, and Chinese characters stay as they are.
    void jsonExport_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("punctuation") << "Alice Smith!"
                                     << "Alice_Smith_" + kStamp + ".json";
        QTest::newRow("empty") << "" << kStamp + ".json";
        QTest::newRow("Chinese") << "小明 2"
                                 << "小明_2_" + kStamp + ".json";
    }
    void jsonExport() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        auto *editor = makeEditor();
        setName(editor, name);
        // Three greetings go in and two come out: the padded one is trimmed to "a" and the empty
        // one is dropped.
        editor->state().greetings = {QStringLiteral(" a "), QString(), QStringLiteral("b")};
        editor->refreshForm();
        QCOMPARE(trigger(editor, "export_json"), QStringLiteral("Role card exported to: ") + file);
        const QString path = DataRoot::documentsRoot() + QLatin1Char('/') + file;
        const Json card = Json::parse(readAll(path).toStdString());
        QCOMPARE(jsonText(card["data"]["alternate_greetings"]), jsonText(Json::parse(R"(["a","b"])")));
        // The card keeps the name as typed, "Alice Smith!" included; the replacement of characters
        // applies to the file name alone.
        QCOMPARE(jsonText(card["data"]["name"]), jsonText(Json(fromQString(name))));
        QVERIFY(!readAll(path).contains('\n'));
        // Waited for separately, because the toast does not prove that the file has been revealed
        // yet. The list must hold exactly this path.
        QVERIFY(TestKit::waitFor([&] { return TestKit::fileReveal().revealed == QStringList{path}; }));
    }

    // The same JPEG bytes succeed as .jpg and fail as .png, while PNG bytes pass under a .jpg
    // name. The rows thus pin down that a .png name demands real PNG contents.
    void pngExport_data() {
        QTest::addColumn<QString>("background");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("toast");
        QTest::newRow("JPEG background") << "background_1.jpg" << jpegBytes()
                                         << "PNG role card exported successfully: Lia_" + kStamp + ".png";
        QTest::newRow(".jpg of PNG bytes")
            << "background_2.jpg" << plainPng() << "PNG role card exported successfully: Lia_" + kStamp + ".png";
        QTest::newRow("none") << "" << QByteArray()
                              << "Failed to export PNG role card: Exception: Please select background image first";
        QTest::newRow(".webp")
            << "b.webp" << QByteArray("RIFF")
            << "Failed to export PNG role card: Exception: Unsupported image format, please select PNG or JPG file";
        QTest::newRow(".png of JPEG bytes")
            << "b.png" << jpegBytes()
            << "Failed to export PNG role card: Exception: Failed to embed JSON in PNG: Invalid PNG file";
    }
    void pngExport() {
        QFETCH(QString, background);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, toast);
        auto *editor = makeEditor();
        if (!background.isEmpty()) editor->state().backgroundFile = picture(background, bytes);
        QCOMPARE(trigger(editor, "export_png"), toast);
        // The background pictures lie in the same folder, but their names do not start with
        // "Lia_", so the pattern finds exports alone.
        const QStringList written = documents("Lia_*.png");
        // A failed export must leave no file behind, not even a partial one.
        if (toast.startsWith("Failed")) {
            QCOMPARE(written, QStringList());
            return;
        }
        QCOMPARE(written, QStringList{"Lia_" + kStamp + ".png"});
        const QByteArray out = readAll(DataRoot::documentsRoot() + "/" + written.first());
        // The exported picture carries one text keyword, and the next line reads the card back
        // through it.
        QCOMPARE(textKeywords(out), QStringList{"ccv3"});
        QCOMPARE(jsonText((*PngProcessor::extractJsonFromPng(out))["data"]["name"]), jsonText(Json("Lia")));
    }

    void avatarExport() {
        auto *editor = makeEditor();
        QCOMPARE(trigger(editor, "export_avatar_png"), QStringLiteral("Please select avatar image first"));
        editor->state().avatarFile = picture("avatar.gif", QByteArray("GIF89a"));
        QCOMPARE(trigger(editor, "export_avatar_png"),
                 QStringLiteral("Failed to export avatar role card: Exception: Unsupported avatar image format: gif"));

        editor->state().avatarFile = picture("avatar_3.jpg", jpegBytes());
        // The target lies outside the documents root and is removed first, so the card read back
        // below must come from this export.
        const QString target = DataRoot::temporaryRoot() + "/chosen_avatar_card.png";
        QFile::remove(target);
        TestKit::filePicker().saveAnswers << target;
        const QString suggested = "Lia_avatar_" + kStamp + ".png";
        // The toast names the suggested file, although the card was written to
        // chosen_avatar_card.png.
        QCOMPARE(trigger(editor, "export_avatar_png"),
                 QStringLiteral("Avatar role card exported successfully: ") + suggested);
        QCOMPARE(TestKit::filePicker().lastSuggestedName, suggested);
        QCOMPARE(jsonText((*PngProcessor::extractJsonFromPng(readAll(target)))["data"]["name"]), jsonText(Json("Lia")));

        // Cancelling the save dialog writes and shows nothing.
        QFile::remove(target);
        const qsizetype before = m_toasts->shown.size();
        // A cancelled dialog shows no toast, so trigger() would wait until its limit. The
        // suggested name, emptied here and set again by the fake picker, tells that the dialog was
        // reached.
        TestKit::filePicker().lastSuggestedName.clear();
        editor->triggerMenuEntry("export_avatar_png");
        QVERIFY(TestKit::waitFor([] { return !TestKit::filePicker().lastSuggestedName.isEmpty(); }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_toasts->shown.size(), before);
        QVERIFY(!QFile::exists(target));
    }

    // Two cards are refused with the dialog left open, then a third is taken. Notes that the card
    // does not mention must survive the import.
    void pasteImport() {
        auto *editor = makeEditor(Json{{"id", "r1"}, {"name", "Old"}, {"creator_notes", "keep me"}});
        editor->triggerMenuEntry("import");
        auto *dialog = RolePageTest::waitForTopLevel<QDialog>("cardPasteDialog");
        QVERIFY(dialog);
        auto *field = dialog->findChild<QPlainTextEdit *>("cardPasteField");

        field->setPlainText(R"({"name":"V1","description":"flat"})");
        RolePageTest::click(dialog, "cardPasteImport");
        QCOMPARE(m_toasts->last(), QStringLiteral("Invalid role card format: missing data field"));
        QVERIFY(dialog->isVisible());

        // The name in this card is valid, but the number in description must stop the import
        // before anything is changed: the name stays "Old" rather than becoming "N".
        field->setPlainText(R"({"data":{"name":"N","description":7}})");
        RolePageTest::click(dialog, "cardPasteImport");
        QCOMPARE(m_toasts->last(), QStringLiteral("Parse JSON failed: Card field description is not text"));
        QVERIFY(dialog->isVisible());
        // Reads the widgets back into the state, so the comparison covers what the form shows.
        editor->syncFromForm();
        QCOMPARE(editor->state().name, QStringLiteral("Old"));

        // Greetings given as one text are split at line breaks: "a", "", " b " and "c" end as a, b
        // and c after trimming and dropping the blank.
        TestKit::clipboard().setText(R"({"data":{"name":"N","alternate_greetings":"a\n\n b \nc"}})");
        RolePageTest::click(dialog, "cardPastePaste");
        RolePageTest::click(dialog, "cardPasteImport");
        QCOMPARE(m_toasts->last(), QStringLiteral("Role card import success"));
        // The dialog may be deleted while the wait runs; the QPointer then reads as null instead
        // of dangling.
        QVERIFY(TestKit::waitFor([dialog = QPointer<QDialog>(dialog)] { return !dialog || !dialog->isVisible(); }));
        editor->syncFromForm();
        QCOMPARE(editor->state().name, QStringLiteral("N"));
        QCOMPARE(editor->state().greetings, (QStringList{"a", "b", "c"}));
        QCOMPARE(editor->state().creatorNotes, QStringLiteral("keep me"));
        QVERIFY(editor->isAdvancedOpen());
        // An import fills the form and nothing more; the save callback has not run.
        QVERIFY(m_saved.isEmpty());
    }

    void pasteDialogButtons() {
        auto *editor = makeEditor();
        editor->triggerMenuEntry("import");
        auto *dialog = RolePageTest::waitForTopLevel<QDialog>("cardPasteDialog");
        QVERIFY(dialog);
        auto *field = dialog->findChild<QPlainTextEdit *>("cardPasteField");
        TestKit::clipboard().setText(QString());
        field->setPlainText("kept");
        RolePageTest::click(dialog, "cardPastePaste");
        QCOMPARE(field->toPlainText(), QStringLiteral("kept")); // nothing on the clipboard
        RolePageTest::click(dialog, "cardPasteClear");
        QCOMPARE(field->toPlainText(), QString());
        const QString file = writeFile(DataRoot::documentsRoot() + "/card.json", "{\"data\":{\"name\":\"F\"}}");
        TestKit::filePicker().openAnswers << QStringList{file};
        RolePageTest::click(dialog, "cardPasteSelectFile");
        QCOMPARE(field->toPlainText(), QStringLiteral("{\"data\":{\"name\":\"F\"}}"));
        // Only the start of the message is compared, as the reason after it is not fixed by this
        // test.
        TestKit::filePicker().openAnswers << QStringList{DataRoot::documentsRoot() + "/missing.json"};
        RolePageTest::click(dialog, "cardPasteSelectFile");
        QVERIFY(m_toasts->last().startsWith(QStringLiteral("Read file failed: ")));
        RolePageTest::click(dialog, "cardPasteCancel");
        QVERIFY(TestKit::waitFor([dialog = QPointer<QDialog>(dialog)] { return !dialog || !dialog->isVisible(); }));
    }

    // The tab's import with the real editor: Overwrite at import asks once and the role keeps
    // its id and place; a V3 card (no name on top) is asked about by the editor, with the same result.
    void overwriteKeepsTheStoredId_data() {
        QTest::addColumn<bool>("askedAtImport");
        QTest::newRow("asked at import") << true;
        QTest::newRow("asked by the editor") << false;
    }
    void overwriteKeepsTheStoredId() {
        QFETCH(bool, askedAtImport);
        // Lia stands third, so index 2 below proves that the role kept its place as well as its
        // id.
        prefs().setString("role_configs",
                          R"([{"id":"A1","name":"Ann"},{"id":"B1","name":"Bo"},{"id":"L1","name":"Lia"}])");
        auto *page = new RoleListPage(m_host->window.get());
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));
        const QByteArray card =
            askedAtImport ? QByteArray(R"({"spec":"chara_card_v2","data":{"name":"Lia","description":"card"}})")
                          : QByteArray(R"({"spec":"chara_card_v3","data":{"name":"Lia","description":"card"}})");
        m_server.on("GET", "/lia.json", Response::json(card));
        RoleImportTarget *target = page;
        target->importFromUrl(m_server.url("/lia.json").toString());
        if (askedAtImport) QVERIFY(answer("cardOverwriteDialog", true));
        auto *editor = RolePageTest::waitForTopLevel<RoleConfigDialog>("roleConfigDialog");
        QVERIFY(editor);
        editor->state().avatarFile = picture("avatar_9.jpg", jpegBytes());
        // The submit may pause at the overwrite question, so it is started without waiting; the
        // test has to go on to answer it.
        fireAndForget(editor->handleSubmit());
        if (!askedAtImport) {
            auto *question = RolePageTest::waitForTopLevel<QDialog>("roleOverwriteDialog");
            QVERIFY(question);
            RolePageTest::click(question, "roleOverwriteConfirm");
        }
        // The stored Lia has no description at first, so "card" appearing there marks the moment
        // the save reached the list.
        QVERIFY(TestKit::waitFor([] { return RoleRecord::text(storedRoles()[2], "desp") == "card"; }));
        QCOMPARE(storedRoles().size(), size_t(3));
        QCOMPARE(RoleRecord::text(storedRoles()[2], "id"), QStringLiteral("L1"));
        if (askedAtImport) QVERIFY(!RolePageTest::topLevel("roleOverwriteDialog"));
    }

    // The editor starts without an id, so the "L1" in the saved record can come only from the
    // stored role that was overwritten. Here the record goes to the callback, and the stored list
    // is not what is checked.
    void editorOverwriteOfANewRole() {
        prefs().setString("role_configs", R"([{"id":"A1","name":"Ann"},{"id":"L1","name":"Lia"}])");
        auto *editor = makeEditor(std::nullopt);
        setName(editor, "Lia");
        editor->state().avatarFile = picture("avatar_8.jpg", jpegBytes());
        fireAndForget(editor->handleSubmit());
        auto *question = RolePageTest::waitForTopLevel<QDialog>("roleOverwriteDialog");
        QVERIFY(question);
        RolePageTest::click(question, "roleOverwriteConfirm");
        QVERIFY(TestKit::waitFor([this] { return !m_saved.isEmpty(); }));
        QCOMPARE(RoleRecord::text(m_saved.first(), "id"), QStringLiteral("L1"));
    }
};

KOVRA_TEST_MAIN(TestCardEditorActions)
#include "tst_card_editor_actions.moc"
