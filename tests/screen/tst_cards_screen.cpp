// Screenshots of the card imports in English and Chinese: the Roles tab's add sheet with Import
// and Scan QR enabled, the world-book offer, the same-name question and the paste import dialog;
// at the first window size, a JSON card's import from its same-name question to the editor.
#include "CardPageTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "pages/cards/CardDialogs.h"
#include "pages/cards/CardFeature.h"
#include "pages/cards/CardImportFlow.h"
#include "pages/cards/CardPasteDialog.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListDialogs.h"
#include "pages/roles/RoleListPage.h"
#include "platform/Preferences.h"
#include "utils/files/PathUtils.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <memory>

using namespace RolePageTest;

// Drives the card import dialogs inside a test host window and saves a picture of each state, once
// per language row. One test opens the dialogs one after another over a single role page and
// rejects each after its picture; the other runs a real import from a picked file through its
// questions to the editor. Both set the language first, then store a role list, and only then
// build the page that loads it. The host is rebuilt around every row, and the current language is
// kept in a member so that picture names can carry it.
class TestCardsScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    QString m_lang;

    // Joins prefix, name and language, so "add_sheet" becomes "cards_add_sheet_" plus the value of
    // m_lang, which a test must set first. A failed QVERIFY returns from this helper only: the
    // failure is recorded, but the calling test runs on.
    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, QStringLiteral("cards_") + name + QLatin1Char('_') + m_lang));
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0x6750A4));
        CardFeature::registerFeature();
    }
    void init() { CardPageTest::openScreen(m_host, QSize(600, 900)); }
    void cleanup() { QVERIFY(CardPageTest::closeScreen(m_host)); }

    // The column name has to stay "lang", because QFETCH in the test looks it up by that name.
    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));
        Preferences::instance().setString("role_configs", R"([{"id":"M1","name":"Mira"}])");
        auto *page = new RoleListPage(m_host->window.get());
        page->resize(m_host->window->size());
        page->show();
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));

        page->handleAddRole();
        auto *sheet = waitForTopLevel<RoleAddMenu>("roleAddMenu");
        QVERIFY(sheet);
        QVERIFY(sheet->findChild<QWidget *>("roleAddEntry_import")->isEnabled());
        QVERIFY(sheet->findChild<QWidget *>("roleAddEntry_scan_qr")->isEnabled());
        shot(sheet, "add_sheet");
        sheet->reject();

        // The coroutine waits for an answer to its dialog, so it is started without awaiting and
        // the test goes on to find the window. The parent is passed as an argument, not captured:
        // arguments are copied into the coroutine frame, while captures would die with the
        // temporary lambda at the end of this statement.
        fireAndForget(
            [](QWidget *parent) -> QCoro::Task<> { co_await CardDialogs::askWorldBook(parent); }(m_host->window.get()));
        auto *book = waitForTopLevel("cardWorldBookDialog");
        QVERIFY(book);
        shot(book, "world_book");
        book->reject();

        fireAndForget([](QWidget *parent) -> QCoro::Task<> {
            co_await CardDialogs::askOverwrite(parent, "Mira");
        }(m_host->window.get()));
        auto *same = waitForTopLevel("cardOverwriteDialog");
        QVERIFY(same);
        shot(same, "same_name");
        same->reject();

        fireAndForget([](QWidget *parent) -> QCoro::Task<> {
            co_await CardDialogs::showWorldBookImported(parent);
        }(m_host->window.get()));
        auto *done = waitForTopLevel("cardWorldBookDone");
        QVERIFY(done);
        shot(done, "world_book_done");
        done->reject();

        auto *editor = RoleConfigDialog::open(m_host->window.get(), Json{{"id", "M1"}, {"name", "Mira"}}, {});
        editor->triggerMenuEntry("import");
        auto *paste = waitForTopLevel("cardPasteDialog");
        QVERIFY(paste);
        // The text only fills the field for the picture; the dialog is rejected afterwards.
        paste->findChild<QPlainTextEdit *>("cardPasteField")
            ->setPlainText(R"({"spec":"chara_card_v2","data":{"name":"Mira","description":"A forest keeper."}})");
        shot(paste, "paste_import");
        paste->reject();
        editor->closeEditor();
    }

    // A JSON card named like a stored role, imported at the first window size (400 x 800): the
    // same-name question comes first (no world book offer, no editor yet); after Overwrite and
    // the world book, the editor opens without the avatar note, which shows once Save was
    // pressed without an avatar.
    void jsonImportAtFirstSize_data() { ScreenShots::bothLanguages("lang"); }
    void jsonImportAtFirstSize() {
        QFETCH(QString, lang);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));
        // Drops the host made by init() before building the next one; assignment alone would
        // construct the new host while the old one still existed. cleanup() then closes this one.
        m_host.reset();
        m_host = std::make_unique<WidgetTestHost>(QSize(400, 800), WidgetTestHost::Navigator::With);
        Preferences::instance().setString("role_configs", R"([{"id":"S1","name":"Seraphina"}])");
        auto *page = new RoleListPage;
        m_host->nav->push(page, QStringLiteral("/roles"));
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString file = folder.filePath(QStringLiteral("Seraphina.json"));
        {
            // The inner scope closes the file, which flushes its buffered text to disk before the
            // import reads it.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Adjacent literals join into one JSON text. The name equals that of stored role S1,
            // which leads to the same-name question, and character_book gives the import a world
            // book to offer.
            out.write(R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"Seraphina",)"
                      R"("description":"Seraphina is a guardian of the forest glade.","first_mes":"Welcome.",)"
                      R"("character_book":{"name":"Eldoria","entries":[{"keys":["glade"],"content":"A quiet )"
                      R"(glade.","enabled":true}]}}})");
        }
        // The picker's answer must be queued before the import starts, since the import asks for a
        // file.
        TestKit::filePicker().openAnswers << QStringList{file};
        fireAndForget(CardImportFlow::handleImport(page));

        auto *same = waitForTopLevel("cardOverwriteDialog");
        QVERIFY(same);
        QVERIFY2(!topLevel("cardWorldBookDialog"), "the world book was offered before the same-name question");
        QCOMPARE(m_host->nav->currentPage(), page);
        shot(same, "json_same_name_400");
        // The order matters: the world-book question is expected only once the same-name question
        // has been answered.
        QVERIFY(CardPageTest::answer(QStringLiteral("cardOverwriteDialog"), true));
        QVERIFY(CardPageTest::answer(QStringLiteral("cardWorldBookDialog"), false));

        // The cast yields null while another page is on top, so the wait ends only when the editor
        // is the current page.
        QVERIFY(TestKit::waitFor([this] { return qobject_cast<RoleConfigDialog *>(m_host->nav->currentPage()); }));
        auto *editor = qobject_cast<RoleConfigDialog *>(m_host->nav->currentPage());
        auto *note = editor->findChild<QLabel *>("roleEditorAvatarRequired");
        QVERIFY(note);
        // findChild also returns hidden widgets, so finding the note above says nothing about
        // whether it is shown.
        QVERIFY2(!note->isVisible(), "the avatar note shows before any Save");
        shot(m_host->window.get(), "json_editor_400");
        click(editor, QStringLiteral("roleEditorSave"));
        QVERIFY(TestKit::waitFor([note] { return note->isVisible(); }));
        shot(m_host->window.get(), "json_editor_save_tried_400");
        editor->closeEditor();
    }
};

KOVRA_TEST_MAIN(TestCardsScreen)
#include "tst_cards_screen.moc"
