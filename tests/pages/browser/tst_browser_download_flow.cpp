// What becomes of a browser download, with the real Roles tab and a recording editor: card
// JSON and PNG cards through the import question and the same-name question into the editor,
// invalid cards refused with nothing stored, everything else saved under a safe new name; with
// the real editor, a PNG card's temporary copy lasting as long as its import, and its leftovers
// removed at start.
#include "../../utils/cards/CardFixtures.h"
#include "../cards/CardPageTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/browser/BrowserDownloadFlow.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/app/StartupSequence.h"
#include "services/roles/RoleRecord.h"
#include "utils/cards/CardPngScan.h"
#include "utils/files/PathUtils.h"
#include "widgets/crop/CropHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using CardPageTest::RecordingEditor;
using CardPageTest::ToastRecorder;

namespace {
// The text must be valid JSON: the optional is dereferenced without a test, so this is for
// literals written in this file.
Json js(const char *text) { return *parseJson(std::string(text)); }
// A file that cannot be opened reads as empty bytes, so a missing file shows up as a failed
// comparison with the expected content.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// The raw stored text, so that comparing it before and after a step shows any change to the roles,
// not just to their ids or names.
QString storedRoles() { return Preferences::instance().getString(QStringLiteral("role_configs")); }
// "id:name" of each stored role, in order.
QStringList storedIds() {
    // A missing or unreadable list gives an empty result, which lets the waits below poll this
    // without special cases. A missing id or name becomes empty text.
    QStringList out;
    const std::optional<Json> list = parseJson(storedRoles());
    if (list && list->is_array())
        for (const Json &role : *list)
            out << toQString(role.value("id", std::string())) + QLatin1Char(':') +
                       toQString(role.value("name", std::string()));
    return out;
}
} // namespace

// A test starts a download with process, answers the questions in the order they appear, and then
// waits with finished. Only after that does it look at the editor, the stored roles, the toasts
// and the saved files. The order matters: an open question holds the flow, so finished cannot
// succeed before the answer is given.
class TestBrowserDownloadFlow : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // The window is the parent and owns the page. The QPointer turns null when the page goes, also
    // when a test deletes it early.
    QPointer<RoleListPage> m_roles;
    // Holds "<running>" while a flow is under way, nothing after a success, and the exception's
    // text after a failure. One flow at a time, since they would share it.
    QString m_failure;

    // Runs the processing to its end in the background, as the page does; the failure text
    // lands in m_failure.
    void process(const QByteArray &bytes, const QString &name, const QString &type) {
        // Set before the start, because the flow may end before fireAndForget returns; setting it
        // afterwards would overwrite the result and finished would wait in vain.
        m_failure = QStringLiteral("<running>");
        // The lambda captures nothing and takes everything as parameters. A coroutine copies its
        // parameters into its own frame, while captures live in the lambda object, a temporary
        // that is gone once the flow has been suspended and this statement is over.
        fireAndForget([](TestBrowserDownloadFlow *self, QPointer<QWidget> context, QByteArray bytes, QString name,
                         QString type) -> QCoro::Task<> {
            QString failure;
            try {
                co_await BrowserDownloadFlow::processDownloadedData(context, bytes, name, type);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            // Written as the last step, on success and on failure alike, so a changed value means
            // that the processing has ended.
            self->m_failure = failure;
        }(this, QPointer<QWidget>(m_host->window.get()), bytes, name, type));
    }
    bool finished() {
        return TestKit::waitFor([this] { return m_failure != QStringLiteral("<running>"); });
    }

private slots:
    // The language is chosen once for the whole run. init does not set it again, so a test that
    // changes it has to switch back itself.
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
    // The roles are stored before the page is made so that its loading finds them. Waiting for
    // isLoaded keeps a test from starting against a half-filled list.
    void init() {
        CardPageTest::openScreen(m_host, QSize(600, 800));
        // Lia is the role that same-name cards collide with; Mira is the neighbour that shows
        // whether order and other roles are kept.
        Preferences::instance().setString("role_configs",
                                          R"([{"id":"L1","name":"Lia","desp":"old"},{"id":"M1","name":"Mira"}])");
        m_roles = new RoleListPage(m_host->window.get());
        m_roles->show();
        QVERIFY(TestKit::waitFor([this] { return m_roles->isLoaded(); }));
    }
    void cleanup() { QVERIFY(CardPageTest::closeScreen(m_host)); }

    // A card without a "spec" has its fields at the top level. The flow ends once the editor is
    // open, so the save further down happens after finished has already succeeded.
    void flatJsonCardOpensTheEditor() {
        RecordingEditor editor;
        ToastRecorder toasts;
        process(R"({"name":"Nova","description":"d","alternate_greetings":["a","b","c"]})", "c.json", "");
        QString text;
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true, &text));
        QVERIFY(finished());
        QCOMPARE(m_failure, QString());
        QCOMPARE(editor.openings.size(), size_t(1));
        // The list of greetings becomes one text joined with "|||".
        QCOMPARE(editor.field("alternate_greetings"), QStringLiteral("a|||b|||c"));
        // A JSON card brings no picture, so the field is left out altogether.
        QCOMPARE(editor.field("imported_image"), QStringLiteral("<absent>"));
        Json saved = editor.openings[0].initial;
        // The test supplies the id. As N1 matches no stored role, the card is added as a new one,
        // in front of Lia and Mira.
        saved["id"] = "N1";
        editor.openings[0].save(saved);
        QVERIFY(TestKit::waitFor([] { return storedIds().size() == 3; }));
        QCOMPARE(storedIds(), (QStringList{"N1:Nova", "L1:Lia", "M1:Mira"}));
        QVERIFY(TestKit::waitFor([&] { return toasts.shown.contains(QStringLiteral("Role card import success")); }));
    }

    // With a "spec", the fields are read from "data". The two refused cards raise no question,
    // which is why finished follows process directly.
    void versionedAndInvalidCards() {
        RecordingEditor editor;
        process(R"({"spec":"chara_card_v3","data":{"name":"Vee","description":"from data"}})", "v3.json", "");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        // The card's "description" reaches the editor as "desp".
        QCOMPARE(editor.field("desp"), QStringLiteral("from data"));

        const QString before = storedRoles();
        // The name at the top level does not help: a versioned card without "data" is refused.
        process(R"({"spec":"chara_card_v2","name":"x"})", "v2.json", "");
        QVERIFY(finished());
        QCOMPARE(m_failure, QStringLiteral("Invalid card: no data object"));
        // A number where text is expected refuses the whole card, and the message names the field.
        process(R"({"name":"P","description":"d","personality":5})", "p.json", "");
        QVERIFY(finished());
        QCOMPARE(m_failure, QStringLiteral("Card field personality is not text"));
        QCOMPARE(storedRoles(), before);
        // Still the one opening of the valid card above.
        QCOMPARE(editor.openings.size(), size_t(1));
        // A refused card is not saved as an ordinary download either.
        QCOMPARE(QDir(DataRoot::documentsRoot()).entryList({"*.json"}, QDir::Files), QStringList());
    }

    // Three ways to end up as a plain file: a card whose import is declined, JSON that is no card,
    // and bytes that are no JSON. The last two ask nothing.
    void declinedOrPlainDataIsSaved() {
        ToastRecorder toasts;
        process(R"({"name":"Nova","description":"d"})", "nova.json", "application/json");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), false));
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/nova.json"), QByteArray(R"({"name":"Nova","description":"d"})"));
        // The name is already taken by the declined card, so a number is added and the first file
        // stays as it is.
        process("[1,2]", "nova.json", "");
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/nova (1).json"), QByteArray("[1,2]"));
        // A name without a suffix is kept so; the text/plain type adds none.
        process("blob bytes", "download", "text/plain");
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/download"), QByteArray("blob bytes"));
        QCOMPARE(toasts.shown.count(QStringLiteral("Save success")), 3);
    }

    // One recorder collects all three imports, so the second argument of field picks the opening:
    // 0, 1 and 2 in the order of the cards.
    void pngCards() {
        RecordingEditor editor;
        const Json v2 = js(R"({"spec":"chara_card_v2","data":{"name":"Pia","description":"d","creator_notes":"notes"}})");
        const Json v3 = js(R"({"spec":"chara_card_v3","data":{"name":"Pia3","description":"d3"}})");
        const QByteArray base = CardFixtures::plainPng();
        // The picture's file name comes from this clock: 1700000000123000 microseconds are
        // 1700000000123 milliseconds.
        TestKit::clock().setMicros(1700000000123000LL);

        // V2 "chara" only: the notes stay as they are; the picture is a temporary copy.
        process(CardFixtures::withChunks(base, {CardFixtures::cardChunk("chara", v2)}), "p.png", "image/png");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        QCOMPARE(m_failure, QString());
        QCOMPARE(editor.field("creator_notes"), QStringLiteral("notes"));
        QCOMPARE(editor.field("imported_image"), DataRoot::temporaryRoot() + QStringLiteral("/1700000000123.png"));

        // A broken "ccv3" beside a V2 "chara": the V3 note is added.
        process(CardFixtures::withChunks(
                    base, {CardFixtures::textChunk("ccv3", "not base64!"), CardFixtures::cardChunk("chara", v2)}),
                "p.png", "image/png");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        // The unreadable chunk does not stop the import. The V2 card is used, and the note follows
        // its own notes after a blank line.
        QCOMPARE(editor.field("creator_notes", 1), QStringLiteral("notes\n\n") + CardPngScan::v3Note());

        // "chara" V2 then "ccv3" V3: the V3 card.
        process(
            CardFixtures::withChunks(base, {CardFixtures::cardChunk("chara", v2), CardFixtures::cardChunk("ccv3", v3)}),
            "p.png", "image/png");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        // The V3 card wins although its chunk comes second in the file.
        QCOMPARE(editor.field("name", 2), QStringLiteral("Pia3"));

        // A PNG without a card is saved.
        process(base, "plain.png", "image/png");
        // No question is answered here: without card data the flow goes straight to saving.
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/plain.png"), base);
    }

    // The import question comes first and the overwrite question second. Declining the second ends
    // the flow without an error, opens no editor and leaves the roles untouched.
    void sameNameQuestion() {
        RecordingEditor editor;
        const QString before = storedRoles();
        process(R"({"name":"Lia","description":"new"})", "lia.json", "");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QString text;
        QVERIFY(CardPageTest::answer(QStringLiteral("cardOverwriteDialog"), false, &text));
        QVERIFY(finished());
        QCOMPARE(text, QStringLiteral("Role Lia already exists, do you want to overwrite it?"));
        QCOMPARE(editor.openings.size(), size_t(0));
        QCOMPARE(storedRoles(), before);

        process(R"({"name":"Lia","description":"new"})", "lia.json", "");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(CardPageTest::answer(QStringLiteral("cardOverwriteDialog"), true));
        QVERIFY(finished());
        // The editor is given the id of the stored role, and this is what makes the later save a
        // replacement rather than an addition.
        QCOMPARE(editor.field("id"), QStringLiteral("L1"));
        // Saved under a new name: Lia is replaced in her place.
        Json saved = editor.openings[0].initial;
        saved["name"] = "Lia Renamed";
        editor.openings[0].save(saved);
        // value(0) gives empty text for an empty list, so polling cannot run past its end.
        QVERIFY(TestKit::waitFor([] { return storedIds().value(0) == QStringLiteral("L1:Lia Renamed"); }));
        QCOMPARE(storedIds(), (QStringList{"L1:Lia Renamed", "M1:Mira"}));
    }

    // A PNG card's temporary copy lasts as long as its import, whatever the outcome: it is
    // there while the editor is open (the crop reads it, the background is copied from it) and
    // gone once the editor was saved, closed or destroyed, the same-name question declined, or
    // the import failed. The real editor, its crop answered here.
    void temporaryPictureGoesWithTheImport_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("name");
        QTest::newRow("saved") << "saved"
                               << "Pia";
        QTest::newRow("closed unsaved") << "closed"
                                        << "Pia";
        QTest::newRow("crop cancelled, closed") << "crop cancelled"
                                                << "Pia";
        QTest::newRow("editor destroyed") << "destroyed"
                                          << "Pia";
        // Lia is stored by init, so this name brings up the same-name question; Pia does not.
        QTest::newRow("same name declined") << "declined"
                                            << "Lia";
        QTest::newRow("roles tab gone") << "failed"
                                        << "Pia";
    }
    void temporaryPictureGoesWithTheImport() {
        QFETCH(QString, outcome);
        QFETCH(QString, name);
        TestKit::clock().setMicros(1700000000123000LL);
        const QString picture = DataRoot::temporaryRoot() + QStringLiteral("/1700000000123.png");
        // Shared with the handler by value: a failing QVERIFY leaves this function early, while
        // the handler stays set and may still be called.
        auto crops = std::make_shared<int>(0);
        std::optional<QByteArray> cut = RolePageTest::pictureBytes(32, 32);
        // An empty optional is how the handler reports a cancelled crop.
        if (outcome == "crop cancelled") cut.reset();
        CropHelper::setInteractionForTests([crops, cut](const CropHelper::Request &) {
            ++*crops;
            return cut;
        });
        // Has to happen before the processing starts, so that the flow finds no role list when it
        // wants to hand over the card.
        if (outcome == "failed") delete m_roles.data();
        const Json card = Json{{"spec", "chara_card_v2"},
                               {"data", Json{{"name", name.toStdString()}, {"description", "d"}}}};
        process(CardFixtures::withChunks(CardFixtures::plainPng(64, 64), {CardFixtures::cardChunk("chara", card)}),
                "p.png", "image/png");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        if (outcome == "declined") QVERIFY(CardPageTest::answer(QStringLiteral("cardOverwriteDialog"), false));
        QVERIFY(finished());
        QCOMPARE(m_failure, outcome == "failed" ? QStringLiteral("The role list is not open") : QString());
        // These two outcomes end before an editor is opened, so the picture must be gone as soon
        // as the flow is.
        if (outcome == "declined" || outcome == "failed") {
            QVERIFY2(!QFileInfo::exists(picture), "the picture stayed after the import ended");
            QVERIFY(!RolePageTest::topLevel("roleConfigDialog"));
            // The handler is set on CropHelper and not on this test's objects, so both ways out
            // take it off again for the tests that follow.
            CropHelper::setInteractionForTests({});
            return;
        }
        // A QPointer, because the wait further down recognises the closed or deleted editor by its
        // turning null.
        QPointer<RoleConfigDialog> editor = RolePageTest::waitForTopLevel<RoleConfigDialog>("roleConfigDialog");
        QVERIFY(editor);
        QVERIFY(TestKit::waitFor([crops] { return *crops == 1; }));
        // A cancelled crop is left out of this wait, which needs a background file to be set. The
        // others must have theirs before the editor goes, and the editor is tested first as it may
        // vanish while waiting.
        if (outcome != "crop cancelled")
            QVERIFY(TestKit::waitFor([editor] { return editor && !editor->state().backgroundFile.isEmpty(); }));
        QVERIFY2(QFileInfo::exists(picture), "the picture went while the editor was open");
        // Three ways out of the editor: submitting, deleting it without any closing step, and
        // closing it, which covers both "closed" and "crop cancelled".
        if (outcome == "saved") TestKit::wait(editor->handleSubmit());
        else if (outcome == "destroyed") delete editor.data();
        else editor->closeEditor();
        // Waited for rather than tested at once, since the editor and the picture may go a little
        // after the call returns.
        QVERIFY(TestKit::waitFor([&] { return !editor && !QFileInfo::exists(picture); }));
        if (outcome == "saved") {
            // The two roles from init plus the imported one, which is placed first and is
            // therefore read at index 0.
            QCOMPARE(storedIds().size(), 3);
            const Json stored = parseJson(storedRoles())->at(0);
            QCOMPARE(RoleRecord::text(stored, "name"), QStringLiteral("Pia"));
            // The avatar and the background were copied out of the picture before it went.
            for (const char *key : {"avatar", "background"})
                QVERIFY2(QFileInfo(PathUtils::getAbsolutePath(RoleRecord::text(stored, key))).isFile(), key);
        }
        CropHelper::setInteractionForTests({});
    }

    // The start-up's idle turn removes what a run cut off left of such pictures, and nothing else.
    void leftoversGoAtStart() {
        const QString root = DataRoot::temporaryRoot();
        // The names that the sweep takes: the millisecond digits alone, or with a number added for
        // a second copy in the same millisecond. The names in the next list have a prefix or no
        // digits and must survive.
        const QStringList own{root + "/1700000000123.png", root + "/1700000000123 (1).png"};
        const QStringList others{root + "/crop_1700000000123.png", root + "/temp_import.png"};
        for (const QString &path : own + others) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // Registering must add exactly one hook; only then is the last one known to be the one to
        // run.
        const size_t before = StartupHooks::idleWarmups().size();
        BrowserDownloadFlow::registerFeature();
        QCOMPARE(StartupHooks::idleWarmups().size(), before + 1);
        // Called directly instead of waiting for an idle turn, then taken off the shared list so
        // that the list is as long as before.
        StartupHooks::idleWarmups().back()();
        StartupHooks::idleWarmups().pop_back();
        for (const QString &path : own) QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : others) QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }

    // Each text is expected in the language current when it is made, with no restart. Declining
    // the import leads to a plain save, which brings up the Chinese success toast.
    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QCOMPARE(BrowserDownloadFlow::failurePrefix(), QStringLiteral("下载失败: "));
        ToastRecorder toasts;
        process(R"({"name":"Nova","description":"d"})", "n.json", "");
        QString text;
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), false, &text));
        QVERIFY(finished());
        QCOMPARE(text, QStringLiteral("从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式"));
        QVERIFY(toasts.shown.contains(QStringLiteral("保存成功")));
        // Switched back here because init leaves the language alone.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
};

KOVRA_TEST_MAIN(TestBrowserDownloadFlow)
#include "tst_browser_download_flow.moc"
