// The knowledge book library page: the listing and its group chips, the multi-select
// button, the selection marks and toggles, previews, creating and importing books, the
// typed-word deletes with the role question, editing through the form (the text read off the
// window thread, a book too large for the form opened with a note, a text left alone never
// written, a book that is not UTF-8 shown read-only) and the entry of the Settings tab.
#include "BookFileShapes.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/knowledge/KnowledgeBookEditDialog.h"
#include "pages/knowledge/KnowledgeBookSettingsPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using WidgetTest::dialog;
using WidgetTest::toast;

using TestKit::wait;

namespace {
Preferences &prefs() { return Preferences::instance(); }
// Joins the name on as it stands, with no check or clean-up, so a test can plant a file whose name
// or bytes the store would not have produced itself.
QString bookPath(const QString &name) { return KnowledgeBookStore::getVectorBookDirectory() + "/" + name; }
// The vectors lie beside the book under its full name, extension included: "a.txt" has
// "a.txt.vector.json". Tests write, remove or look for this file to set or check whether a book is
// vectorised.
QString sidePath(const QString &name) { return bookPath(name) + ".vector.json"; }

// Looks the button up as a QAbstractButton, so push buttons and tool buttons both match. A null
// root or a missing name fails the test with the name in the message. QVERIFY2 returns from this
// helper only, so the calling test runs on, already marked as failed. click() on a disabled button
// does nothing.
void click(QWidget *root, const QString &name) {
    auto *b = root ? root->findChild<QAbstractButton *>(name) : nullptr;
    QVERIFY2(b, qPrintable(name));
    b->click();
}

// Keeps the order of the list it is given; a test that does not care about the order sorts the
// result first.
QStringList names(const std::vector<Json> &books) {
    QStringList out;
    for (const Json &b : books) out << str(b, "fileName");
    return out;
}

// Makes the folder first, since a new home may not have a book folder yet. Opening with WriteOnly
// alone truncates, so an existing file is replaced whole. The file is closed as the helper
// returns, so its bytes can be read by the next statement.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One segment with a one-number embedding is enough for the page to count a book as vectorised; no
// test here computes with the numbers.
const QByteArray kSegments = R"([{"content":"s","embeddings":[1.0]}])";

// Gives "<absent>" when the file cannot be opened, so a comparison can tell a missing file from an
// empty one and can expect the absence outright, as untouchedTextKeepsTheFile() does for vectors.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// Feeds the open file to the hash as a device instead of loading it into one byte array here. An
// unopenable file gives an empty result, which cannot be mistaken for a digest because SHA-256 has
// 32 bytes.
QByteArray hashOf(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

// The form's text box, shown once the book's text has arrived.
TextareaWithFullScreen *contentOf(QWidget *form) {
    // The box is looked up once and then watched: it exists in the form while still hidden, so
    // finding it does not mean the text is there. Returns null if it is missing or stays hidden
    // until the wait gives up, so callers check the result before using it. The form itself must
    // not be null.
    auto *content = form->findChild<TextareaWithFullScreen *>("KbEditContent");
    return TestKit::waitFor([content] { return content && content->isVisible(); }) ? content : nullptr;
}
} // namespace

// Each test gets its own home, storage and window from init(). The usual shape is to put the files
// in place, open the page, start() a flow that stops at a dialog, answer the dialog, wait for
// `done`, and only then look at toasts, files and metadata. A flow that asks something cannot be
// run with wait(), because the test would be stuck before it could answer.
class TestKnowledgeBookPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host; valid from init() until cleanup() resets the host.
    QWidget *m_window = nullptr;
    std::unique_ptr<StorageService> m_storage;

    // The page is a child of the window and is destroyed with it, so tests never delete it. It
    // returns after waiting for the first load, which is why files, metadata and preferences are
    // put in place before this call; later changes made behind the page need loadBooks().
    KnowledgeBookSettingsPage *openPage() {
        auto *page = new KnowledgeBookSettingsPage(m_window);
        page->resize(600, 800);
        page->show();
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    // Goes through the store, so the book gets its file the regular way; writeFile(bookPath(...))
    // is used instead where exact bytes or an odd name matter. The group is set last, and only
    // when one is given. The book has no vectors until a test writes its side file.
    void book(const QString &name, const QString &text, const QString &group = {}) {
        wait(m_storage->knowledgeBooks().createEmptyKnowledgeBook(name));
        wait(m_storage->knowledgeBooks().updateKnowledgeBookContent(name, text));
        if (!group.isEmpty()) wait(m_storage->knowledgeBooks().updateKnowledgeBookMeta(name, group));
    }
    // Runs a flow of the page; `done` turns true at its end.
    template <class F>
    void start(F flow, bool *done) {
        *done = false;
        // The lambda captures nothing on purpose: the flow and the flag are parameters, which are
        // kept in the coroutine's own frame, while captures would die with the temporary lambda at
        // the first suspension. The flag is set only after the flow has returned, and it must
        // outlive the flow, since just its address is kept. As it is cleared before the start, one
        // variable can serve several flows in a test.
        fireAndForget([](F f, bool *flag) -> QCoro::Task<> {
            co_await f();
            *flag = true;
        }(std::move(flow), done));
    }
    // The field for the word may be a QLineEdit or a QPlainTextEdit under the same object name, so
    // the one-line kind is tried first. Yes is pressed whatever the word is; a wrong word is
    // expected to leave the dialog open, so the helper can be called again on it.
    void typeWord(const QString &word) {
        QDialog *d = dialog("KbDeleteDialog");
        QVERIFY(d);
        if (auto *line = d->findChild<QLineEdit *>("KbDeleteWord")) line->setText(word);
        else d->findChild<QPlainTextEdit *>("KbDeleteWord")->setPlainText(word);
        click(d, "KbDeleteDialogYes");
    }

private slots:
    // Runs once, before the first init(), which already switches the language.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // The home is renewed before the storage service is built, so the service starts on the new
    // home. English is set again for each test because the expected texts are English and some
    // tests, such as selectionToggles(), end in Chinese.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_storage = std::make_unique<StorageService>(prefs());
        m_host = std::make_unique<WidgetTestHost>(QSize(700, 900), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
    }
    void cleanup() {
        // Closes what a test left open, whether it failed half-way or, like previewOfText(), ends
        // with a dialog showing. deleteLater() only schedules the deletion; if the window takes a
        // dialog down with it first, Qt drops the scheduled one.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        m_window = nullptr;
        // The window goes before the storage, and the pages go with it, so no page outlives the
        // service. The events are flushed last, to run what the teardown has queued.
        m_host.reset();
        m_storage.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Four files are laid out, of which the page lists three: the .pdf is left out. Only "b.md"
    // has a group, and only "a.txt" has vectors.
    void listingAndGroups() {
        book("a.txt", "a");
        writeFile(sidePath("a.txt"), kSegments);
        book("b.md", "b", "g");
        book("c.json", "c");
        writeFile(bookPath("d.pdf"), "pdf");
        // Written before the page opens, as the page takes it in while loading. "gone.txt" has no
        // file, so the selection comes out as "a.txt" alone.
        prefs().setString("selected_knowledge_books", R"(["a.txt","gone.txt"])");
        auto *page = openPage();
        QStringList listed = names(page->books());
        // The listing order is not what is checked here, so both sides are compared in name order.
        listed.sort();
        QCOMPARE(listed, (QStringList{"a.txt", "b.md", "c.json"}));
        // "All" comes first and stands for no filter; the books without a group add no entry of
        // their own.
        QCOMPARE(page->groups(), (QStringList{"All", "g"}));
        QCOMPARE(page->selection(), (QStringList{"a.txt"}));
        QVERIFY(page->isVectorized("a.txt"));
        auto *multi = page->findChild<QToolButton *>("KbMultiSelect");
        QVERIFY(multi->isVisibleTo(page));
        // A tag filters as its chip does; the button counts all books.
        QToolButton *tag = page->findChild<QToolButton *>("KbGroupTag");
        QVERIFY(tag);
        tag->click();
        QVERIFY(TestKit::waitFor([page] { return page->chosenGroup() == QStringLiteral("g"); }));
        QCOMPARE(names(page->filteredBooks()), QStringList{"b.md"});
        // The filter now shows a single book, yet the button stays, because its need for two books
        // is measured on the whole library of three.
        QVERIFY(multi->isVisibleTo(page));
        // A language switch keeps a real group chosen and renames "All".
        QVERIFY(TestKit::switchLanguage("zh"));
        QEvent change(QEvent::LanguageChange);
        // sendEvent() delivers the event at once, so the new label can be checked on the next line
        // without waiting.
        QCoreApplication::sendEvent(page, &change);
        QCOMPARE(page->groups(), (QStringList{"全部", "g"}));
        QCOMPARE(page->chosenGroup(), QStringLiteral("g"));
        QVERIFY(TestKit::switchLanguage("en"));
        QCoreApplication::sendEvent(page, &change);
        // The group's last book leaves it: "All" at the next load.
        wait(m_storage->knowledgeBooks().updateKnowledgeBookMeta("b.md", QString()));
        wait(page->loadBooks());
        QCOMPARE(page->chosenGroup(), QStringLiteral("All"));
        // With no real group left, "All" would be the only chip, and the bar is hidden.
        QVERIFY(!page->findChild<GroupSelector *>()->isShowingBar());
    }

    // With one book there is nothing to select in bulk, so the button is hidden; the notice for an
    // empty library must be hidden too. isVisibleTo() asks about the widget relative to the page,
    // so the state of the window does not matter.
    void multiSelectNeedsTwoBooks() {
        book("a.txt", "a");
        auto *page = openPage();
        QVERIFY(!page->findChild<QToolButton *>("KbMultiSelect")->isVisibleTo(page));
        QCOMPARE(page->findChild<QLabel *>("KbEmpty")->isVisibleTo(page), false);
    }

    void sparkleWithoutModel() {
        book("a.txt", "a");
        // The configuration is active but its embedding model is empty, so vectorising has to stop
        // at the toast before any request is made.
        Json config = Json::parse(R"([{"id":"c","name":"C","isActive":true,"apiBaseUrl":"http://127.0.0.1:1",)"
                                  R"("embeddingModel":""}])");
        wait(m_storage->apiConfigs().saveApiConfigs(config));
        auto *page = openPage();
        QVERIFY(TestKit::waitFor([page] { return page->findChild<QToolButton *>("KbSparkle"); }));
        page->findChild<QToolButton *>("KbSparkle")->click();
        QCOMPARE(toast(), QStringLiteral("Please configure embedding model in API settings"));
        QVERIFY(TestKit::switchLanguage("zh"));
        // The direct call takes the same check as the button, and its toast comes in the language
        // in force at the time of the call.
        page->vectorizeBook("a.txt");
        QCOMPARE(toast(), QStringLiteral("请先在API设置中配置Embedding模型"));
    }

    // A book without vectors raises a question before it can be selected, while one with vectors
    // is selected straight away. Unselecting needs no vectors, so a book whose side file has gone
    // is not stuck in the selection.
    void selectionToggles() {
        book("notes.txt", "n");
        book("plain.txt", "p");
        writeFile(sidePath("notes.txt"), kSegments);
        auto *page = openPage();
        bool done = false;
        // Started and not waited for, since the flow halts at the question. Answering No must end
        // it with nothing selected and no toast, which toast() reports as an empty string.
        start([page] { return page->toggleKnowledgeBookSelection("plain.txt"); }, &done);
        QDialog *q = dialog("KbNotVectorized");
        QVERIFY(q);
        click(q, "KbNotVectorizedNo");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(page->selection().isEmpty());
        QCOMPARE(toast(), QString());

        wait(page->toggleKnowledgeBookSelection("notes.txt"));
        QCOMPARE(toast(), QStringLiteral("The knowledge book notes.txt has been selected"));
        QVERIFY(TestKit::waitFor([page] {
            auto *mark = page->findChild<QToolButton *>("KbSelectMark");
            return mark && mark->property("selectedMark").toBool();
        }));
        // Vectors dropped: the book can still be unselected.
        QFile::remove(sidePath("notes.txt"));
        // The side file was removed behind the page, so a reload is needed for the page to see the
        // book as not vectorised before the toggle.
        wait(page->loadBooks());
        QVERIFY(TestKit::switchLanguage("zh"));
        wait(page->toggleKnowledgeBookSelection("notes.txt"));
        QCOMPARE(toast(), QStringLiteral("已未选中 notes.txt知识库"));
        QVERIFY(page->selection().isEmpty());
    }

    void previewOfText() {
        book("notes.txt", "hello");
        auto *page = openPage();
        // No `done` flag is needed: the checks are made on the open dialog, not on what follows
        // the flow's end.
        fireAndForget(page->previewBookContent("notes.txt"));
        QDialog *d = dialog("KbPreview");
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>("KbPreviewTitle")->text(), QStringLiteral("File content preview - notes.txt"));
        QCOMPARE(d->findChild<QPlainTextEdit *>("KbPreviewBody")->toPlainText(), QStringLiteral("hello"));
        click(d, "KbPreviewClose");
        // A book that does not exist still opens the preview, with an empty body. This dialog
        // stays open and is removed by cleanup().
        fireAndForget(page->previewBookContent("vanished.txt"));
        d = dialog("KbPreview");
        QVERIFY(d);
        QCOMPARE(d->findChild<QPlainTextEdit *>("KbPreviewBody")->toPlainText(), QString());
    }

    // The first save has both fields empty and reports the title, so the title is checked before
    // the content. A refused save keeps the form open with what was typed, and the same form is
    // then completed. The title "notes" becomes the file "notes.txt".
    void creating() {
        auto *page = openPage();
        bool done = false;
        start([page] { return page->createNewBook(); }, &done);
        auto *form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        form->save();
        QCOMPARE(toast(), QStringLiteral("Title cannot be empty"));
        form->findChild<QLineEdit *>("KbEditTitle")->setText("notes");
        form->save();
        QCOMPARE(toast(), QStringLiteral("Content cannot be empty"));
        QVERIFY(form->isVisible());
        form->findChild<TextareaWithFullScreen *>("KbEditContent")->setText("body");
        form->findChild<QLineEdit *>("KbEditGroup")->setText("g");
        form->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Create success"));
        QCOMPARE(names(page->books()), QStringList{"notes.txt"});
        QCOMPARE(str(page->books()[0], "group"), QStringLiteral("g"));

        // The same title again: the question, and Cancel writes nothing.
        start([page] { return page->createNewBook(); }, &done);
        form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        form->findChild<QLineEdit *>("KbEditTitle")->setText("notes");
        form->findChild<TextareaWithFullScreen *>("KbEditContent")->setText("other");
        form->save();
        QDialog *q = dialog("KbOverwrite");
        QVERIFY(q);
        QCOMPARE(q->findChild<QLabel *>("KbOverwriteText")->text(),
                 QStringLiteral("File notes.txt already exists, do you want to overwrite it?"));
        click(q, "KbOverwriteNo");
        // Cancel at the question ends the whole creation, not just the question, so `done` turns
        // true without the user returning to the form.
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(wait(m_storage->knowledgeBooks().readKnowledgeBookContent("notes.txt")), QStringLiteral("body"));

        // A title of dropped characters only.
        start([page] { return page->createNewBook(); }, &done);
        form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        // Each "!" is dropped from the title, which leaves nothing, and the file gets the name
        // "unnamed_file.txt" instead.
        form->findChild<QLineEdit *>("KbEditTitle")->setText("!!!");
        // A single space passes as content: only a text of no characters is refused, and the book
        // is written.
        form->findChild<TextareaWithFullScreen *>("KbEditContent")->setText(" ");
        form->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(QFile::exists(bookPath("unnamed_file.txt")));
        // The creations above, the cancelled one included, must leave no folder behind under the
        // temporary root. Only folders are listed, so a loose file there would not fail this
        // check.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void importing() {
        book("old.txt", "before", "g0");
        // Kept so that the import over this book can be shown to preserve the creation time rather
        // than stamp a new one.
        const QString created = str(wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta())["old.txt"], "createdAt");
        writeFile(sidePath("old.txt"), kSegments);
        QTemporaryDir source;
        writeFile(source.filePath("my notes.txt"), "mine");
        writeFile(source.filePath("old.txt"), "after");
        writeFile(source.filePath("x.vector.json"), "[]");
        auto *page = openPage();
        bool done = false;

        // The answer is queued before the flow starts, because the picker takes it from this list
        // instead of showing a dialog. Each import uses up one answer, so each later flow adds its
        // own.
        TestKit::filePicker().openAnswers << QStringList{source.filePath("my notes.txt")};
        start([page] { return page->pickAndAddBook(); }, &done);
        QDialog *d = dialog("KbGroupDialog");
        QVERIFY(d);
        // The spaces around the name are trimmed: "  g1  " appears as the group "g1" below.
        d->findChild<QLineEdit *>("KbGroupField")->setText("  g1  ");
        click(d, "KbGroupConfirm");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Add success"));
        QVERIFY(names(page->books()).contains("my notes.txt"));
        QCOMPARE(page->groups(), (QStringList{"All", "g1", "g0"})); // listing order

        TestKit::filePicker().openAnswers << QStringList{source.filePath("old.txt")};
        start([page] { return page->pickAndAddBook(); }, &done);
        // Skip means no group, not "leave the group as it is". Importing over "old.txt" replaces
        // the text and clears "g0", while the creation time and the vector file stay.
        click(dialog("KbGroupDialog"), "KbGroupSkip");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(wait(m_storage->knowledgeBooks().readKnowledgeBookContent("old.txt")), QStringLiteral("after"));
        const Json meta = wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta())["old.txt"];
        QCOMPARE(str(meta, "createdAt"), created);
        QCOMPARE(str(meta, "group"), QString());
        QVERIFY(QFile::exists(sidePath("old.txt")));

        // Esc on the group dialog adds nothing; an unsafe name is refused.
        TestKit::filePicker().openAnswers << QStringList{source.filePath("x.vector.json")};
        start([page] { return page->pickAndAddBook(); }, &done);
        d = dialog("KbGroupDialog");
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!QFile::exists(bookPath("x.vector.json")));
        TestKit::filePicker().openAnswers << QStringList{source.filePath("x.vector.json")};
        start([page] { return page->pickAndAddBook(); }, &done);
        click(dialog("KbGroupDialog"), "KbGroupSkip");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY2(toast().startsWith(QStringLiteral("Add failed: ")), qPrintable(toast()));
        QVERIFY(!QFile::exists(bookPath("x.vector.json")));
    }

    // The book is tied in four ways: vectors, the selection, a role's comma-separated list and an
    // event book. Deleting it clears the first three, the role's only after a question, and leaves
    // the event book's reference standing.
    void deletingOneWithRoles() {
        book("a.txt", "a");
        writeFile(sidePath("a.txt"), kSegments);
        wait(m_storage->knowledgeBooks().toggleKnowledgeBookSelection("a.txt"));
        prefs().setString("role_configs", R"([{"id":"1","name":"R1","enabled_knowledge_books":"a.txt, b.txt"}])");
        Json event = Json::parse(R"({"id":"ev","meta":{"name":"E"},"events":[{"id":"e","knowledgeBook":"a.txt"}]})");
        QVERIFY(wait(m_storage->eventBooks().saveEventBook(event)));
        auto *page = openPage();
        bool done = false;
        start([page] { return page->deleteBook("a.txt"); }, &done);
        // The word is compared exactly. "Delete" fails on its capital and "delete " on its
        // trailing space, and the dialog stays open after each, so only the third try goes on to
        // the question about roles.
        typeWord("Delete");
        QCOMPARE(toast(), QStringLiteral("The input confirmation word is incorrect"));
        typeWord("delete ");
        QVERIFY(dialog("KbDeleteDialog"));
        typeWord("delete");
        QDialog *q = dialog("KbRolesQuestion");
        QVERIFY(q);
        QCOMPARE(q->findChild<QLabel *>("KbRolesQuestionText")->text(),
                 QStringLiteral("This knowledge book is attached to roles: R1.\nDo you want to remove it from those "
                                "roles as well?"));
        // No does not mean "delete but keep the roles": it cancels the deletion even though the
        // right word was typed, and the book's file remains.
        click(q, "KbRolesQuestionNo");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Deletion cancelled. Please manually remove this knowledge book in role "
                                         "configurations."));
        QVERIFY(QFile::exists(bookPath("a.txt")));

        start([page] { return page->deleteBook("a.txt"); }, &done);
        typeWord("delete");
        click(dialog("KbRolesQuestion"), "KbRolesQuestionYes");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Delete success"));
        QVERIFY(!QFile::exists(bookPath("a.txt")));
        QVERIFY(!QFile::exists(sidePath("a.txt")));
        QVERIFY(!wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta()).contains("a.txt"));
        QVERIFY(wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).isEmpty());
        // Only the deleted name leaves the role's list: "a.txt, b.txt" becomes "b.txt", with no
        // comma or space left at the front.
        QCOMPARE(str(Json::parse(prefs().getString("role_configs").toStdString())[0], "enabled_knowledge_books"),
                 QStringLiteral("b.txt"));
        QCOMPARE(str(wait(m_storage->eventBooks().getEventBooks())[0]["events"][0], "knowledgeBook"),
                 QStringLiteral("a.txt"));
    }

    // One typed word covers the whole batch. There are no roles here, so no second question comes
    // up. When the deletion ends, the page leaves the multi-select mode and forgets its ticks, so
    // they cannot point at books that are gone.
    void deletingTicked() {
        book("a.txt", "a");
        book("b.txt", "b");
        book("c.txt", "c");
        auto *page = openPage();
        page->toggleSelectionMode();
        // toggleSelection() ticks a book for a bulk action on the page; it is separate from
        // toggleKnowledgeBookSelection(), which chooses the books in use.
        page->toggleSelection("a.txt");
        page->toggleSelection("b.txt");
        QCOMPARE(page->findChild<QLabel *>("KbSelectedCount")->text(), QStringLiteral("Selected 2 items"));
        bool done = false;
        start([page] { return page->deleteSelectedBooks(); }, &done);
        QDialog *d = dialog("KbDeleteDialog");
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>("KbDeleteDialogText")->text(),
                 QStringLiteral("Are you sure you want to delete 2 selected files?"));
        typeWord("delete");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(names(page->books()), QStringList{"c.txt"});
        QVERIFY(!page->isMultiSelect());
        QVERIFY(page->multiSelection().isEmpty());
    }

    // The book is edited twice. The first save changes nothing and must end without a question,
    // although the book has vectors; the second changes the text, which makes the vectors stale
    // and brings up the question.
    void editingThroughTheForm() {
        book("a.txt", "alpha");
        writeFile(sidePath("a.txt"), kSegments);
        auto *page = openPage();
        bool done = false;
        start([page] { return page->editBook("a.txt"); }, &done);
        auto *form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        QVERIFY(contentOf(form));
        QCOMPARE(form->bookTitle(), QStringLiteral("a.txt"));
        // A title longer than its field shows its start, as every text box opens.
        QCOMPARE(form->findChild<QLineEdit *>("KbEditTitle")->cursorPosition(), 0);
        form->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Save success"));

        start([page] { return page->editBook("a.txt"); }, &done);
        form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        auto *content = contentOf(form);
        QVERIFY(content);
        QCOMPARE(content->text(), QStringLiteral("alpha"));
        content->setText("changed");
        form->save();
        QDialog *q = dialog("KbRevectorize");
        QVERIFY(q);
        QCOMPARE(q->findChild<QLabel *>("KbRevectorizeText")->text(),
                 QStringLiteral("The file content has been changed, please re-vectorize to use it."));
        QCOMPARE(q->findChild<QPushButton *>("KbRevectorizeYes")->text(), QStringLiteral("Vectorize now"));
        // No only declines vectorising now. The new text is already accepted, and the old vectors
        // are dropped in any case, since they belong to the earlier text.
        click(q, "KbRevectorizeNo");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!QFile::exists(sidePath("a.txt")));
        QVERIFY(!page->isVectorized("a.txt"));
        QCOMPARE(wait(m_storage->knowledgeBooks().readKnowledgeBookContent("a.txt")), QStringLiteral("changed"));
    }

    // A text the user leaves alone is never written, whatever the text box made of its line
    // ends or encoding: a group typed, a title typed (the file moves byte for byte) or a letter
    // typed and taken back keep the file's bytes and its vectors. A book that is not UTF-8
    // opens read-only under the note; its group and title still save.
    void untouchedTextKeepsTheFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<bool>("vectorized");
        QTest::addColumn<QString>("change");
        // Pairs each shape with each kind of change. A UTF-8 shape gives three rows; the others
        // give two, as "retyped" is left out for them.
        for (const BookFileShapes::Shape &shape : BookFileShapes::shapes())
            for (const char *change : {"group", "title", "retyped"})
                if (shape.utf8 || QByteArray(change) != "retyped") // a read-only text takes no typing
                    QTest::addRow("%s, %s", shape.name, change)
                        << shape.bytes << shape.shown << shape.utf8 << shape.vectorized << QString::fromLatin1(change);
    }
    void untouchedTextKeepsTheFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(bool, utf8);
        QFETCH(bool, vectorized);
        QFETCH(QString, change);
        // The bytes are written straight to disk, because going through the store's text calls
        // could alter the very line ends or encoding under test.
        writeFile(bookPath("book.txt"), bytes);
        // Gives the planted file a known starting group, so each row can tell whether the group
        // was changed or kept.
        wait(m_storage->knowledgeBooks().updateKnowledgeBookMeta("book.txt", QStringLiteral("g0")));
        if (vectorized) {
            writeFile(sidePath("book.txt"), BookFileShapes::kSegments);
            // Selected as well, so that the title rows can show the selection following the book
            // to its new name.
            wait(m_storage->knowledgeBooks().toggleKnowledgeBookSelection("book.txt"));
        }
        auto *page = openPage();
        bool done = false;
        start([page] { return page->editBook("book.txt"); }, &done);
        auto *form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        auto *content = contentOf(form);
        QVERIFY(content);
        QCOMPARE(content->text(), shown);
        auto *note = form->findChild<QLabel *>("KbEditNotUtf8");
        // The note may be missing or merely hidden for a UTF-8 book; both count as not shown.
        QCOMPARE(note && note->isVisible(), !utf8);
        QCOMPARE(content->isReadOnly(), !utf8);
        auto *title = form->findChild<QLineEdit *>("KbEditTitle");
        auto *group = form->findChild<QLineEdit *>("KbEditGroup");
        QVERIFY(!title->isReadOnly());
        if (change == "group") {
            // The cursor goes to the end first so that the "1" is appended: "g0" becomes "g01".
            QTest::keyClick(group, Qt::Key_End);
            QTest::keyClicks(group, "1");
        } else if (change == "title") {
            // With the whole title selected, typing replaces it. Only "moved" is typed, and the
            // saved file is "moved.txt".
            title->selectAll();
            QTest::keyClicks(title, "moved");
        } else {
            // Real key presses are used, not setText(), so the box goes through an actual edit:
            // the "x" is added at the very end and Backspace removes it. The text then equals what
            // was shown, and the save has to treat it as unchanged.
            QPlainTextEdit *field = content->field();
            field->setFocus();
            QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClicks(field, "x");
            QCOMPARE(content->text(), shown + "x");
            QTest::keyClick(field, Qt::Key_Backspace);
        }
        click(form, "KbEditSave");
        // Waits for either outcome. If the question did appear, the flow would hang on it and
        // `done` would never come; this way the next line fails at once and says why.
        QVERIFY(TestKit::waitFor([&] { return done || WidgetTest::dialogOpen("KbRevectorize"); }));
        QVERIFY2(!WidgetTest::dialogOpen("KbRevectorize"), "no text change, no question");
        QCOMPARE(toast(), QStringLiteral("Save success"));
        const QString name = change == "title" ? QStringLiteral("moved.txt") : QStringLiteral("book.txt");
        // Compared as raw bytes, not as text, since a changed line end or a re-encoded character
        // is just what must not happen.
        QCOMPARE(readFile(bookPath(name)), bytes);
        QCOMPARE(readFile(sidePath(name)), vectorized ? BookFileShapes::kSegments : QByteArray("<absent>"));
        if (name != "book.txt") {
            QVERIFY(!QFile::exists(bookPath("book.txt")));
            QVERIFY(!QFile::exists(sidePath("book.txt")));
        }
        QCOMPARE(page->isVectorized(name), vectorized);
        QCOMPARE(page->selection().contains(name), vectorized);
        QCOMPARE(str(wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta())[fromQString(name)], "group"),
                 change == "group" ? QStringLiteral("g01") : QStringLiteral("g0"));
    }

    // The note of a book that is not UTF-8, in both languages; its text box offers no full-window
    // editor. The preview shows the text as decoded.
    void bookNotUtf8OpensWithTheNote() {
        // In UTF-8 the byte E9 announces a three-byte character, but a line end follows it instead
        // of a continuation byte, so the file is not valid UTF-8.
        writeFile(bookPath("latin.txt"), "caf\xE9\n");
        auto *page = openPage();
        bool done = false;
        start([page] { return page->editBook("latin.txt"); }, &done);
        auto *form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        auto *content = contentOf(form);
        QVERIFY(content);
        auto *note = form->findChild<QLabel *>("KbEditNotUtf8");
        QVERIFY(note && note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("This book's file is not valid UTF-8 text: its text cannot be edited here "
                                              "without changing it, so it is read-only. Its title and group can still "
                                              "be changed and saved."));
        QVERIFY(TestKit::switchLanguage("zh"));
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(form, &change);
        QCOMPARE(note->text(), QStringLiteral("该知识库文件不是有效的 UTF-8 文本，在这里编辑内容会改变它，因此内容只读；"
                                              "标题和分组仍可修改并保存。"));
        QVERIFY(TestKit::switchLanguage("en"));
        QVERIFY(content->field()->isReadOnly());
        // The box has the focus and still must not offer its chip; asking for the full-window
        // editor directly must not create one either.
        content->field()->setFocus();
        QVERIFY(!content->chipShown());
        content->showFullscreenDialog();
        QVERIFY(!content->editor());
        // Esc leaves the form without saving; the file must hold the same six bytes afterwards.
        QTest::keyClick(form, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(readFile(bookPath("latin.txt")), QByteArray("caf\xE9\n"));
    }

    // A text the user does change is written as the text box holds it: a CRLF book's line ends
    // become "\n", and a vectorised book's vectors go with the question to vectorise again.
    void changedCrlfTextIsWrittenAsShown() {
        // Planted directly to keep the "\r\n" ends. The file ends with a line end, so the box
        // shows an empty third line, Ctrl+End lands there, and "three" becomes that line.
        writeFile(bookPath("book.txt"), "line one\r\nline two\r\n");
        writeFile(sidePath("book.txt"), BookFileShapes::kSegments);
        auto *page = openPage();
        bool done = false;
        start([page] { return page->editBook("book.txt"); }, &done);
        auto *form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        auto *content = contentOf(form);
        QVERIFY(content);
        QPlainTextEdit *field = content->field();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(field, "three");
        click(form, "KbEditSave");
        QDialog *q = dialog("KbRevectorize");
        QVERIFY(q);
        click(q, "KbRevectorizeNo");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Both "\r\n" pairs have become "\n", the one behind the untouched first line too: the
        // text is written whole, not just the part that was typed. Declining to vectorise does not
        // undo the write.
        QCOMPARE(readFile(bookPath("book.txt")), QByteArray("line one\nline two\nthree"));
        QVERIFY(!QFile::exists(sidePath("book.txt")));
    }

    // The form does not wait for the text: it is open, with the reading's progress and Save
    // waiting, as soon as the edit starts (before the event loop has turned once); the text,
    // read on the thread pool (the store's test holds the pool), arrives while the loop turns,
    // and then edits and saves as usual.
    void formOpensBeforeTheTextIsRead() {
        book("a.txt", "alpha", "g0");
        auto *page = openPage();
        bool done = false;
        // The flow runs directly up to its first suspension, so by the time start() returns the
        // form must already be showing.
        start([page] { return page->editBook("a.txt"); }, &done);
        KnowledgeBookEditDialog *form = nullptr;
        // Goes through the top-level widgets without turning the event loop. A turn here could let
        // the text arrive, and the reading state checked below would be over.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<KnowledgeBookEditDialog *>(w); d && d->isVisible()) form = d;
        QVERIFY2(form, "the form is open at once");
        auto *reading = form->findChild<QWidget *>("KbEditReading");
        QVERIFY2(reading && reading->isVisible(), "the form shows the reading while the text is read");
        QVERIFY(!form->findChild<TextareaWithFullScreen *>("KbEditContent")->isVisible());
        QVERIFY(!form->findChild<QPushButton *>("KbEditSave")->isEnabled());
        QVERIFY(form->findChild<QLineEdit *>("KbEditTitle")->isReadOnly());
        form->save(); // Ctrl+S meanwhile does nothing
        QVERIFY(form->isVisible());
        // The group can be typed while the text is still being read, and the arriving text must
        // not reset it: "g0" with a "1" added is saved as "g01" at the end.
        QTest::keyClick(form->findChild<QLineEdit *>("KbEditGroup"), Qt::Key_End);
        QTest::keyClicks(form->findChild<QLineEdit *>("KbEditGroup"), "1");
        auto *content = contentOf(form);
        QVERIFY(content);
        QVERIFY(!reading->isVisible());
        QVERIFY(!form->findChild<QLineEdit *>("KbEditTitle")->isReadOnly());
        QCOMPARE(content->text(), QStringLiteral("alpha"));
        // The book has no vectors, so changing its text saves without the question and the flow
        // runs straight to its end.
        content->setText("beta");
        form->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Save success"));
        QCOMPARE(wait(m_storage->knowledgeBooks().readKnowledgeBookContent("a.txt")), QStringLiteral("beta"));
        QCOMPARE(str(wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta())["a.txt"], "group"), QStringLiteral("g01"));
    }

    // A book that cannot be read (a listed file whose name is no safe book name) ends the edit
    // with the error; the form does not stay open.
    void unreadableBookEndsTheEdit() {
        // Where a backslash is an ordinary character in file names, this is a single file in the
        // book folder, and its name is one the store refuses to read.
        writeFile(bookPath("a\\b.txt"), "text");
        auto *page = openPage();
        bool done = false;
        start([page] { return page->editBook("a\\b.txt"); }, &done);
        // No dialog is answered here: the flow must come to its end by itself after the failed
        // read.
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY2(toast().startsWith(QStringLiteral("Edit failed: ")), qPrintable(toast()));
        QVERIFY(!WidgetTest::dialogOpen("KnowledgeBookEditDialog"));
    }

    // A book larger than the form holds opens with a note that names both sizes, in both
    // languages, and nothing of it in the text box; its group can be saved, and the file stays
    // as it was. The preview shows the note as well. The large row is a sparse file of 1 GiB.
    void bookOverTheLimitOpensWithTheNote_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("size");
        // The size is rounded up to a tenth: one byte over 4 MB reads "4.1", so the note does not
        // say that 4 MB is more than 4 MB. A megabyte here is 1024 × 1024 bytes, so 1 GiB in the
        // next row reads "1024".
        QTest::newRow("one byte over") << KnowledgeBookEditDialog::kMaxContentBytes + 1 << QStringLiteral("4.1\u00a0MB");
        QTest::newRow("1 GiB") << (qint64(1) << 30) << QStringLiteral("1024\u00a0MB");
    }
    void bookOverTheLimitOpensWithTheNote() {
        QFETCH(qint64, bytes);
        QFETCH(QString, size);
        // The store creates the book, so it has its metadata and group; the block below then
        // replaces the file's contents directly.
        book("big.txt", "x", "g0");
        const QString path = bookPath("big.txt");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Below 64 MiB the bytes are really written, so the file can be hashed. The large file
            // is only resized, which avoids building 1 GiB in memory.
            if (bytes < (64 << 20)) QCOMPARE(f.write(QByteArray(bytes, 'k')), bytes);
            else QVERIFY(f.resize(bytes));
        }
        // Taken before the page opens, to be compared after the save. The large file is not
        // hashed, so for it the size and the modification time have to show that nothing was
        // written.
        const QDateTime modified = QFileInfo(path).lastModified();
        const QByteArray hash = bytes < (64 << 20) ? hashOf(path) : QByteArray();
        auto *page = openPage();
        bool done = false;
        start([page] { return page->editBook("big.txt"); }, &done);
        auto *form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        QLabel *note = nullptr;
        // The form opens before the size is known to it, so the note is waited for, and the lambda
        // keeps the label it finds for the checks that follow.
        QVERIFY(
            TestKit::waitFor([&] { return (note = form->findChild<QLabel *>("KbEditTooLarge")) && note->isVisible(); }));
        QCOMPARE(note->text(), QStringLiteral("This book is %1, more than the editor can open (4\u00a0MB). Its text is not "
                                              "loaded and cannot be changed here; its group can still be changed and "
                                              "saved.")
                                   .arg(size));
        auto *content = form->findChild<TextareaWithFullScreen *>("KbEditContent");
        QVERIFY(!content->isVisible());
        QCOMPARE(content->text(), QString());
        // Stricter than for a book that is not UTF-8, whose title stays editable: here only the
        // group can change, and Save is enabled for that.
        QVERIFY(form->findChild<QLineEdit *>("KbEditTitle")->isReadOnly());
        QVERIFY(form->findChild<QPushButton *>("KbEditSave")->isEnabled());
        QVERIFY(TestKit::switchLanguage("zh"));
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(form, &change);
        QCOMPARE(note->text(),
                 QStringLiteral("该知识库有 %1，超过编辑器能打开的上限 4\u00a0MB。内容没有读入，不能在这里修改；"
                                "分组仍可修改并保存。")
                     .arg(size));
        QVERIFY(TestKit::switchLanguage("en"));
        form->findChild<QLineEdit *>("KbEditGroup")->setText("g1");
        // The empty text box must neither count as empty content nor be written over the book: the
        // save succeeds and only the group changes.
        form->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Save success"));
        QCOMPARE(str(wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta())["big.txt"], "group"),
                 QStringLiteral("g1"));
        QCOMPARE(QFileInfo(path).size(), bytes);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        if (!hash.isEmpty()) QCOMPARE(hashOf(path), hash);
        QCOMPARE(names(page->books()), QStringList{"big.txt"});

        // The preview shows just the first sentence of the note in place of the text, without the
        // part about what can still be saved.
        fireAndForget(page->previewBookContent("big.txt"));
        QDialog *preview = dialog("KbPreview");
        QVERIFY(preview);
        // A text box reads its no-break spaces back as spaces.
        QCOMPARE(preview->findChild<QPlainTextEdit *>("KbPreviewBody")->toPlainText(),
                 QStringLiteral("This book is %1, more than the editor can open (4 MB).")
                     .arg(QString(size).replace(QChar(0x00a0), QLatin1Char(' '))));
    }

    void keyboardAndContextMenu() {
        book("a.txt", "alpha");
        auto *page = openPage();
        QWidget *row = nullptr;
        // The page can be loaded before its rows are on screen, so the row is waited for, and the
        // lambda stores it for the steps below.
        QVERIFY(TestKit::waitFor([&] { return (row = page->findChild<QWidget *>("KbRow")) && row->isVisible(); }));
        row->setFocus();
        // The Delete key on a focused row leads to the same typed-word dialog as the other ways to
        // delete; answering No keeps the file.
        QTest::keyClick(row, Qt::Key_Delete);
        QDialog *d = dialog("KbDeleteDialog");
        QVERIFY(d);
        click(d, "KbDeleteDialogNo");
        QVERIFY(QFile::exists(bookPath("a.txt")));

        // The event carries the point twice, in the row's own coordinates and in screen
        // coordinates, so it is built from the row's current place.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(row, &menuEvent);
        QMenu *menu = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (menu = page->findChild<QMenu *>("KbRowMenu")) && menu->isVisible(); }));
        QStringList texts;
        for (QAction *a : menu->actions()) texts << a->text();
        // Checks the order as well as the words, and the step below relies on it: the first action
        // is the preview.
        QCOMPARE(texts, (QStringList{"Preview content", "Edit", "Delete"}));
        menu->actions().first()->trigger();
        QDialog *preview = dialog("KbPreview");
        QVERIFY(preview);
        click(preview, "KbPreviewClose");

        // The form saves with Ctrl+S and checks its fields first.
        bool done = false;
        start([page] { return page->createNewBook(); }, &done);
        auto *form = dialog<KnowledgeBookEditDialog>("KnowledgeBookEditDialog");
        QVERIFY(form);
        // Qt fires window shortcuts only in the active window, so the form is activated and waited
        // for before Ctrl+S is sent.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTest::keyClick(form, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(toast(), QStringLiteral("Title cannot be empty"));
        // The refused save has left the form open; Esc then ends the creation, and no book is
        // added.
        QTest::keyClick(form, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(names(page->books()), QStringList{"a.txt"});
    }

    void settingsEntryOpensTheLibrary() {
        // Adds the settings entry and the route. Both live outside the test object, so init() and
        // cleanup() do not touch them and the test removes them itself at the end.
        KnowledgeBookSettingsPage::registerFeature();
        const auto entries = SettingsEntries::entries();
        const auto it = std::find_if(entries.begin(), entries.end(), [](const SettingsEntries::Entry &e) {
            return e.slot == SettingsEntries::KnowledgeBooks;
        });
        // The iterator points into the local copy of the entries, so it stays valid after the
        // entry is removed below.
        QVERIFY(it != entries.end());
        QCOMPARE(it->label(), QStringLiteral("Knowledge Book Management"));
        QVERIFY(SettingsEntries::isAdvanced(it->slot));
        AppNavigator nav;
        // The entry is opened with a tab inside this navigator, and the page must land on its
        // stack. The tab is owned by the navigator and goes with it.
        AppNavigator::setRoot(&nav);
        auto *tab = new QWidget(&nav);
        it->open(tab);
        QCOMPARE(nav.routeNames().last(), QStringLiteral("/creator/knowledge"));
        QVERIFY(qobject_cast<KnowledgeBookSettingsPage *>(nav.currentPage()));
        // The navigator lives on the test's stack, so the static root is cleared before it goes
        // out of scope; otherwise later code would find a dangling pointer.
        AppNavigator::setRoot(nullptr);
        SettingsEntries::remove(SettingsEntries::KnowledgeBooks);
        AppNavigator::unregisterRoute("/creator/knowledge");
    }
};

KOVRA_TEST_MAIN(TestKnowledgeBookPage)
#include "tst_knowledge_book_page.moc"
