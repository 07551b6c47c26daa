// Screenshots of the knowledge book library (groups, marks, multi-select, the book form with
// the notes of a book too large and of one not UTF-8, the delete question with roles), a
// chat's notebook page (chips, auto-load menu, multi-select bar, entry form) and its memory
// page in its three modes, in English and Chinese.
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "pages/knowledge/KnowledgeBookEditDialog.h"
#include "pages/knowledge/KnowledgeBookSettingsPage.h"
#include "pages/memory/MemoryManagementPage.h"
#include "pages/notebook/NotebookDataEditScreen.h"
#include "pages/notebook/NotebookManagementPage.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryService.h"
#include "services/storage/StorageService.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using TestKit::wait;

// Fills the stores through the services, opens the page that reads them, drives it by its own
// methods and takes a picture at each stage. The library comes first, then the notebook, then the
// memory page, all on the one host window that init makes and cleanup closes for each language
// row. Data is stored before its page is created, and a picture waits for the page's load to
// finish. The row's language is kept in a member, because the picture helper builds file names
// from it. Modes and dialogs are mostly closed again before the next stage, since later pictures
// use the same page.
class TestKnowledgeMemoryScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    QString m_lang;

    // In the English row the name "library" becomes "knowledge_library_en". A failed QVERIFY
    // leaves this helper only, so the test carries on with its later pictures.
    void shot(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, "knowledge_" + name + "_" + m_lang)); }
    // Returns the pointer it was given with its own type, so a page can be created, sized and
    // shown in one expression and still be driven by its own methods.
    template <class P>
    P *host(P *page) {
        page->resize(600, 900);
        page->show();
        return page;
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() { m_host = ScreenShots::freshHost(QSize(600, 900), WidgetTestHost::Navigator::Without); }
    void cleanup() { QVERIFY(ScreenShots::closeHost(m_host)); }

    void screens_data() { ScreenShots::bothLanguages("lang"); }
    void screens() {
        QFETCH(QString, lang);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));

        // The library: groups, vectorised and selected marks, then multi-select.
        StorageService storage(Preferences::instance());
        // The four books cover two that share a group, one alone in its group and one without a
        // group.
        for (const auto &[name, group] : {std::pair{"notes.txt", "lore"}, std::pair{"people.md", "lore"},
                                          std::pair{"places.txt", "world"}, std::pair{"draft.json", ""}}) {
            wait(storage.knowledgeBooks().createEmptyKnowledgeBook(name));
            wait(storage.knowledgeBooks().updateKnowledgeBookContent(name, "text of " + QString::fromLatin1(name)));
            // The group is a C string, so this tests its first character: for draft.json it is the
            // terminating zero and no group is written.
            if (*group) wait(storage.knowledgeBooks().updateKnowledgeBookMeta(name, QString::fromLatin1(group)));
        }
        // One piece of text with a one-number embedding is enough to give notes.txt vectorised
        // content for its mark.
        wait(storage.knowledgeBooks().saveVectorizedContent("notes.txt",
                                                            Json::parse(R"([{"content":"a","embeddings":[1.0]}])")));
        wait(storage.knowledgeBooks().toggleKnowledgeBookSelection("notes.txt"));
        // Alice's role names notes.txt among its books. The deletion further down needs this, as
        // it expects the question about roles to appear.
        Preferences::instance().setString("role_configs",
                                          R"([{"id":"1","name":"Alice","enabled_knowledge_books":"notes.txt"}])");
        auto *library = host(new KnowledgeBookSettingsPage(m_host->window.get()));
        QVERIFY(TestKit::waitFor([library] { return library->isLoaded(); }));
        shot(library, "library");
        library->toggleSelectionMode();
        library->toggleSelection("notes.txt");
        library->toggleSelection("places.txt");
        shot(library, "library_multiselect");
        // Multi-select is switched off again so that the forms below open from the page's normal
        // mode.
        library->toggleSelectionMode();

        // The task is started without waiting for it, so the test can go on to find the form,
        // photograph it and reject it while the task is under way.
        fireAndForget(library->createNewBook());
        auto *form = WidgetTestHost::dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        shot(form, "create");
        form->reject();
        fireAndForget(library->editBook("notes.txt"));
        form = WidgetTestHost::dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        // Finding the form does not mean the book's text is in it yet, so the picture waits until
        // the form reports its content.
        QVERIFY(TestKit::waitFor([form] { return form->holdsContent(); }));
        shot(form, "edit");
        form->reject();
        // A book larger than the form holds: the note in place of the text (a sparse file).
        {
            // ReadWrite keeps the text already in the file, and resize extends it to 1 << 30, or
            // 1,073,741,824 bytes. The surrounding block closes the file before the form opens the
            // book.
            QFile big(KnowledgeBookStore::getVectorBookDirectory() + QStringLiteral("/places.txt"));
            QVERIFY(big.open(QIODevice::ReadWrite) && big.resize(qint64(1) << 30));
        }
        fireAndForget(library->editBook("places.txt"));
        form = WidgetTestHost::dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        // The note is looked up again on each poll, because it may not exist or may still be
        // hidden when the form first appears.
        QVERIFY(TestKit::waitFor([form] {
            auto *note = form->findChild<QWidget *>("KbEditTooLarge");
            return note && note->isVisible();
        }));
        shot(form, "edit_too_large");
        form->reject();
        // A book that is not UTF-8 (Latin-1): its text read-only under the note.
        {
            QFile latin(KnowledgeBookStore::getVectorBookDirectory() + QStringLiteral("/people.md"));
            QVERIFY(latin.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The literal is split after \xE9 because a hex escape takes in as many hex digits as
            // follow, and the next letter, e, is one. The other escapes are followed by an
            // apostrophe, r and n, which end them. In UTF-8, E9 must be followed by continuation
            // bytes, so a plain e after it makes the text invalid.
            latin.write("Ren\xE9"
                        "e, the caf\xE9's owner, s\xFBr of herself.\nL\xE8ne keeps the books.\n");
        }
        fireAndForget(library->editBook("people.md"));
        form = WidgetTestHost::dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        QVERIFY(TestKit::waitFor([form] {
            auto *note = form->findChild<QWidget *>("KbEditNotUtf8");
            return note && note->isVisible();
        }));
        shot(form, "edit_not_utf8");
        form->reject();
        // The page is passed as a parameter, not captured: a coroutine keeps its parameters in its
        // own frame, while captures live in the temporary lambda, which is gone once this
        // statement ends. The wrapper also turns deleteBook's result into a plain Task<>.
        fireAndForget([](KnowledgeBookSettingsPage *p) -> QCoro::Task<> { co_await p->deleteBook("notes.txt"); }(library));
        QDialog *word = WidgetTestHost::dialog("KbDeleteDialog");
        QVERIFY(word);
        // The confirming word is "delete" in both language rows. The question about roles is
        // expected only after this first dialog is accepted.
        word->findChild<QLineEdit *>("KbDeleteWord")->setText("delete");
        word->findChild<QPushButton *>("KbDeleteDialogYes")->click();
        QDialog *roles = WidgetTestHost::dialog("KbRolesQuestion");
        QVERIFY(roles);
        shot(roles, "delete_roles");
        roles->reject();

        // The notebook: chips with the auto-load menu, the multi-select bar, the entry form.
        DbService db;
        wait(db.notebook().setKvData("chat", "character", "name", "Alice"));
        wait(db.notebook().setKvData("chat", "character", "mood",
                                     "Calm and curious, with a long line that wraps twice over "
                                     "the card so the value is cut after two lines of text."));
        wait(db.notebook().setKvData("chat", "scene", "place", "Harbour"));
        // Saved before the page is created, so the page can find "character" among the auto-load
        // categories when it loads.
        wait(storage.settings().saveNotebookAutoLoadCategories("chat", {"character"}));
        auto *notebook = host(new NotebookManagementPage("chat", m_host->window.get()));
        QVERIFY(TestKit::waitFor([notebook] { return notebook->loadCount() > 0; }));
        notebook->selectCategory("character");
        shot(notebook, "notebook");
        auto *autoLoad = notebook->findChild<QToolButton *>("NbAutoLoadButton");
        QVERIFY(autoLoad);
        // popup() returns at once, where exec() would block until the menu closed, so the test can
        // wait for the menu and photograph it.
        autoLoad->menu()->popup(notebook->mapToGlobal(QPoint(360, 120)));
        QVERIFY(TestKit::waitFor([autoLoad] { return autoLoad->menu()->isVisible(); }));
        shot(autoLoad->menu(), "notebook_autoload_menu");
        autoLoad->menu()->hide();
        notebook->toggleMultiSelectMode();
        notebook->selectAll();
        shot(notebook, "notebook_multiselect");
        notebook->toggleMultiSelectMode();
        // front() needs a shown entry; the two stored under "character", the selected category,
        // provide it.
        auto *entry = new NotebookDataEditScreen(lang == "zh" ? "编辑数据" : "Edit Data",
                                                 notebook->shownEntries().front(), "chat", m_host->window.get());
        entry->show();
        shot(entry, "notebook_entry");
        delete entry;

        // The memory page in its three modes.
        MemoryService memories;
        wait(memories.saveMemory("chat", {"Alice likes tea.", "The harbour is closed at night.", "A third memory"},
                                 false));
        // The memory is addressed by its text, so this string must match the saved one exactly.
        // Disabling it puts an entry of each state in the pictures.
        wait(memories.updateMemoryEnabled("chat", "A third memory", false));
        auto *memory = host(new MemoryManagementPage("chat", m_host->window.get()));
        QVERIFY(TestKit::waitFor([memory] { return memory->isLoaded(); }));
        shot(memory, "memory");
        memory->toggleMultiSelectMode();
        memory->toggleMemorySelection("Alice likes tea.");
        shot(memory, "memory_multiselect");
        // Reorder mode is entered straight from multi-select, with an entry still selected, so
        // this picture also covers the change from one mode to the other.
        memory->toggleReorderMode();
        shot(memory, "memory_reorder");
    }
};

KOVRA_TEST_MAIN(TestKnowledgeMemoryScreen)
#include "tst_knowledge_memory_screen.moc"
