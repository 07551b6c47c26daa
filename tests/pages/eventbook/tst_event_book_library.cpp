// The event book library: listing, search and the app bar by book count, the book form's
// checks and records, typed-word deletes and clear, failed store writes, importing a file
// as a new book, author links, the editor's return and the Settings tab's entry.
#include "EventBookTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/eventbook/EventBookEditorPage.h"
#include "pages/eventbook/EventBookFormPage.h"
#include "pages/eventbook/EventBookSettingsPage.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

using namespace EbTest;

namespace {
// Each book gets the same single event whatever its other values are, so a test can build another
// book just to know what the events should still look like.
Json book(const char *id, const char *name, const char *author = "", const char *link = "", const char *desp = "") {
    return Json{{"id", id},
                {"meta", {{"name", name}, {"author", author}, {"author_link", link}, {"desp", desp}}},
                {"events", Json::array({Json{{"id", "e1"}, {"number", 10}}})}};
}

// Reads the filtered list, so the ids are those left by the current search, in the order shown.
QStringList shownIds(const EventBookSettingsPage *page) {
    QStringList out;
    for (const Json &b : page->filteredEventBooks()) out << str(b, "id");
    return out;
}

// Throws from the question whether a link can be opened, which leads launchURL into its error
// message. The exception's text has to turn up in that message.
class ThrowingLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &) const override { throw std::runtime_error("no handler"); }
    bool open(const QUrl &) override { return false; }
};
} // namespace

// Tests work on a library page inside a navigator host that is renewed for each of them. Flows
// with a form or a dialog are launched with start and waited for through a done flag; the others
// run to their end in one call.
class TestEventBookLibrary : public QObject {
    Q_OBJECT
    std::unique_ptr<Host> m_host;
    QTemporaryDir m_files;

    // The page is pushed under its route name and lists the books found at that time. A book
    // stored afterwards shows up only once loadEventBooks has run.
    EventBookSettingsPage *openPage() {
        auto *page = new EventBookSettingsPage;
        m_host->nav->push(page, "/creator/eventbook");
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    // Opening with WriteOnly empties an existing file, so each row of importRefusals can write
    // x.json again. The file is closed when f goes out of scope.
    QString file(const QString &name, const QByteArray &bytes) {
        const QString path = m_files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // The form is a page of the navigator and appears some time after the flow was started. The
    // lambda keeps the last cast, so the result is null if the wait runs out.
    EventBookFormPage *form() {
        EventBookFormPage *found = nullptr;
        TestKit::waitFor([&] { return (found = qobject_cast<EventBookFormPage *>(m_host->nav->currentPage())); });
        return found;
    }
    // Asks whether the button would show if the page did, so the answer does not depend on a
    // window being on screen. A button that is not found counts as not visible.
    bool visible(EventBookSettingsPage *page, const char *name) {
        auto *b = page->findChild<QToolButton *>(name);
        return b && b->isVisibleTo(page);
    }
    // Does not wait for the flow: the caller has to see the flag become true before it leaves the
    // scope of that flag or starts another flow with it.
    template <class F>
    static void start(F flow, bool *done) {
        *done = false;
        // Flow and flag are passed as parameters so that they are kept in the coroutine frame. A
        // capture would end with the lambda object while the flow is still waiting for its form or
        // dialog.
        fireAndForget([](F f, bool *flag) -> QCoro::Task<> {
            co_await f();
            *flag = true;
        }(std::move(flow), done));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<Host>();
    }
    void cleanup() {
        m_host.reset();
        // Puts the fakes back after the host is gone. The link test swaps the launcher for one
        // that throws, and that must not reach the next test.
        TestKit::installFakes();
        QVERIFY(TestKit::flushEvents());
    }

    // With a single book the buttons for selecting and clearing are hidden; the second book brings
    // them in.
    void appBarFollowsTheStoredCount() {
        storeBook(book("b1", "One", "Alice"));
        EventBookSettingsPage *page = openPage();
        QVERIFY(!visible(page, "EbMultiSelect"));
        QVERIFY(!visible(page, "EbClear"));
        storeBook(book("b2", "Two"));
        QVERIFY(TestKit::runTask(page->loadEventBooks()));
        QVERIFY(visible(page, "EbMultiSelect"));
        QVERIFY(visible(page, "EbClear"));
        // Under a search that shows one book both stay.
        QVERIFY(click(page, "EbSearch"));
        // Blanks around the word and its case do not count, and the author is searched too: "
        // ALICE " finds the book by Alice.
        page->findChild<QLineEdit *>("EbSearchRowField")->setText("  ALICE ");
        QCOMPARE(shownIds(page), QStringList{"b1"});
        QVERIFY(visible(page, "EbMultiSelect"));
        // The empty text also stands in when there are books but none of them matches.
        page->findChild<QLineEdit *>("EbSearchRowField")->setText("nothing");
        QVERIFY(page->findChild<QLabel *>("EbEmpty")->isVisibleTo(page));
        QCOMPARE(page->findChild<QLabel *>("EbEmpty")->text(), QStringLiteral("No event book"));
    }

    void emptyLibraryInChinese() {
        QVERIFY(TestKit::switchLanguage("zh"));
        EventBookSettingsPage *page = openPage();
        QCOMPARE(page->findChild<QLabel *>("EbEmpty")->text(), QStringLiteral("没有事件书"));
    }

    // Follows the form through its checks in order, first the name and then the link, and then
    // through the record that adding and editing each leave in the store.
    void formChecksAndRecords() {
        EventBookSettingsPage *page = openPage();
        bool done = false;
        start([page] { return page->addEventBook(); }, &done);
        EventBookFormPage *f = form();
        QVERIFY(f);
        // Adding labels this field "Name", while editing, further down, labels it "Event Name".
        QCOMPARE(f->findChild<QLabel *>("EventBookFormNameLabel")->text(), QStringLiteral("Name"));
        QVERIFY(click(f, "EventBookFormSave"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Event book name cannot be empty"), TestKit::kPatienceMs);
        // The blanks around the name are kept, as the stored record below shows. Only the link is
        // wrong now, so the next message is about that.
        f->findChild<QLineEdit *>("EventBookFormName")->setText(" N ");
        f->findChild<QLineEdit *>("EventBookFormLink")->setText("ftp://x");
        QVERIFY(click(f, "EventBookFormSave"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Author link must start with http://, https:// or mailto:"),
                                  TestKit::kPatienceMs);
        // The scheme is matched without regard to case, and the link is stored as typed, capitals
        // included.
        f->findChild<QLineEdit *>("EventBookFormLink")->setText("HTTPS://x");
        QVERIFY(click(f, "EventBookFormSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(page->books().size(), size_t(1));
        const Json added = page->books().front();
        // The book gets a fresh id of 36 characters, made of hex digits and hyphens.
        QVERIFY(QRegularExpression("^[0-9a-f-]{36}$").match(str(added, "id")).hasMatch());
        JCOMPARE(added["meta"], (Json{{"name", " N "}, {"author", ""}, {"author_link", "HTTPS://x"}, {"desp", ""}}));

        // Edit mode keeps the events and writes exactly the four meta keys.
        Json withExtra = book("b2", "Old");
        withExtra["meta"]["extra"] = "x";
        storeBook(withExtra);
        QVERIFY(TestKit::runTask(page->loadEventBooks()));
        // The record is taken from the page's own list, since that is what the user would open for
        // editing. It is then captured by value for the flow, which runs on after the statement
        // that starts it.
        Json listed;
        for (const Json &b : page->books())
            if (str(b, "id") == "b2") listed = b;
        start([page, listed] { return page->editEventBook(listed); }, &done);
        f = form();
        QCOMPARE(f->findChild<QLabel *>("EventBookFormNameLabel")->text(), QStringLiteral("Event Name"));
        f->findChild<QLineEdit *>("EventBookFormName")->setText("New");
        QVERIFY(click(f, "EventBookFormSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        const Json stored = storedBook("b2");
        JCOMPARE(stored["meta"], (Json{{"name", "New"}, {"author", ""}, {"author_link", ""}, {"desp", ""}}));
        // The name given here plays no part; the call only supplies the events a new test book
        // starts with.
        JCOMPARE(stored["events"], book("b2", "x")["events"]);
    }

    void failedFormWriteKeepsTheForm() {
        storeBook(book("b1", "One"));
        EventBookSettingsPage *page = openPage();
        // The block comes after the page has listed the book, so there is still a record to edit
        // and only the write fails.
        blockBookFile("b1");
        bool done = false;
        start([page] { return page->editEventBook(page->books().front()); }, &done);
        EventBookFormPage *f = form();
        QVERIFY(click(f, "EventBookFormSave"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Failed to save event book"), TestKit::kPatienceMs);
        QCOMPARE(m_host->nav->currentPage(), f);
        QCOMPARE(f->findChild<QLineEdit *>("EventBookFormName")->text(), QStringLiteral("One"));
        // The form stays open after the failure, and the flow with it. Going back ends the flow
        // while the local flag still exists.
        QVERIFY(click(f, "BackButton"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
    }

    void deleteWords() {
        storeBook(book("b1", "One"));
        storeBook(book("b2", "Two"));
        storeBook(book("b3", "Three"));
        EventBookSettingsPage *page = openPage();
        bool done = false;
        start([page] { return page->deleteEventBook("b1"); }, &done);
        // A capital letter is enough to be refused. The dialog stays open, so the right word is
        // typed into the same one.
        QVERIFY(typeWord("EbDeleteDialog", "Delete"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("The input confirmation word is incorrect"),
                                  TestKit::kPatienceMs);
        QVERIFY(dialogOpen("EbDeleteDialog"));
        QVERIFY(typeWord("EbDeleteDialog", "delete"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(page->books().size(), size_t(2));

        // Of three books one is gone, and the other two are selected by id. Deleting a selection
        // here takes a plain Yes, with no word to type.
        page->toggleMultiSelectMode();
        page->toggleEventBookSelection("b3");
        page->toggleEventBookSelection("b2");
        QCOMPARE(page->findChild<QLabel *>("EbSelectedCount")->text(), QStringLiteral("Selected 2 items"));
        start([page] { return page->deleteSelectedEventBooks(); }, &done);
        QDialog *ask = dialog("EbDeleteSelectedDialog");
        QVERIFY(ask);
        QVERIFY(ask->findChild<QLabel *>() != nullptr);
        bool asked = false;
        // One label has to equal the question in full, count included, so a text that merely
        // contains it would not pass.
        for (QLabel *l : ask->findChildren<QLabel *>())
            asked = asked || l->text() == "Are you sure you want to delete the selected 2 event books?";
        QVERIFY(asked);
        QVERIFY(click(ask, "EbDeleteSelectedDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(page->books().empty());
        QVERIFY(!page->isMultiSelect());
    }

    void clearWordAndFailures() {
        storeBook(book("b1", "One"));
        storeBook(book("b2", "Two"));
        EventBookSettingsPage *page = openPage();
        bool done = false;
        start([page] { return page->clearEventBooks(); }, &done);
        // A trailing blank is refused as well, and the dialog stays open for the second try.
        QVERIFY(typeWord("EbClearDialog", "clear "));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Incorrect confirm word"), TestKit::kPatienceMs);
        QVERIFY(typeWord("EbClearDialog", "clear"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(page->books().empty());

        // A delete the store refuses is told, with no success.
        blockBookFile("stuck");
        // Without this, a message left from clearing could still be on show when the result is
        // checked.
        ToastUtils::clearSnackBars();
        start([page] { return page->deleteEventBook("stuck"); }, &done);
        QVERIFY(typeWord("EbDeleteDialog", "delete"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Failed to delete event book"));
    }

    void importAsNew() {
        EventBookSettingsPage *page = openPage();
        auto &picker = TestKit::filePicker();
        bool done = false;
        // The file keeps its name at the top level and not under meta. The import accepts that
        // form and stores the name in meta, as the last check of this part shows.
        picker.openAnswers = {{file("n.json", R"({"name":"N","id":"old","events":[{"id":"e1"}]})")}};
        start([page] { return page->importAsNewEventBook(); }, &done);
        QDialog *ask = dialog("EbImportNewDialog");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Create New Event Book"));
        QString text;
        for (QLabel *l : ask->findChildren<QLabel *>()) text += l->text() + "\n";
        QVERIFY(text.contains("Event Book: N\nEvent Count: 1\n"));
        QVERIFY(click(ask, "EbImportNewDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Successfully created new event book"));
        QCOMPARE(page->books().size(), size_t(1));
        const Json stored = page->books().front();
        // The id from the file is not taken over: the book gets a new one, so an import cannot
        // replace a book that is already there. The pattern also asks for the version digit 4.
        QVERIFY(str(stored, "id") != "old");
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4").match(str(stored, "id")).hasMatch());
        QCOMPARE(str(stored["meta"], "name"), QStringLiteral("N"));

        // No name: the confirmation says "未知", the book is stored under the default name.
        picker.openAnswers = {{file("u.json", R"({"events":[]})")}};
        start([page] { return page->importAsNewEventBook(); }, &done);
        ask = dialog("EbImportNewDialog");
        text.clear();
        for (QLabel *l : ask->findChildren<QLabel *>()) text += l->text();
        QVERIFY(text.contains("Event Book: 未知"));
        QVERIFY(click(ask, "EbImportNewDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(page->books().size(), size_t(2));
        // The names are gathered in a list so that the check does not depend on which of the two
        // books comes first.
        QStringList names;
        for (const Json &b : page->books()) names << str(b["meta"], "name");
        QVERIFY(names.contains("Unnamed Event Book"));

        // Cancel changes nothing.
        picker.openAnswers = {{file("c.json", R"({"name":"C","events":[]})")}};
        start([page] { return page->importAsNewEventBook(); }, &done);
        // The flow ends after No as well, so done still becomes true, and the count stays at 2.
        QVERIFY(click(dialog("EbImportNewDialog"), "EbImportNewDialogNo"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(page->books().size(), size_t(2));
    }

    // Readable JSON of the wrong shape, a list at the top or an object for the events, gets the
    // format message. Text that cannot be parsed gets the failure message, of which just the
    // beginning is fixed.
    void importRefusals_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("list") << QByteArray("[{\"events\":[]}]") << "Invalid event book format";
        QTest::newRow("events object") << QByteArray("{\"events\":{}}") << "Invalid event book format";
        QTest::newRow("broken") << QByteArray("{\"events\":[") << "Import failed: ";
    }
    void importRefusals() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        EventBookSettingsPage *page = openPage();
        TestKit::filePicker().openAnswers = {{file("x.json", bytes)}};
        // A refused file ends the flow before the confirmation, so there is no dialog to answer
        // here.
        QVERIFY(TestKit::runTask(page->importAsNewEventBook()));
        QVERIFY2(toast().startsWith(message), qPrintable(toast()));
        QVERIFY(page->books().empty());
        // Nothing picked: no message.
        ToastUtils::clearSnackBars();
        // The one prepared answer was used up by the first import, so this pick returns nothing.
        QVERIFY(TestKit::runTask(page->importAsNewEventBook()));
        QCOMPARE(toast(), QString());
    }

    void links() {
        EventBookSettingsPage *page = openPage();
        auto &launcher = TestKit::urlLauncher();
        page->launchURL("example.com");
        QCOMPARE(launcher.opened.last(), QUrl("https://example.com"));
        page->launchURL("HTTPS://x.org");
        // Both sides go through QUrl, which writes the scheme in lower case, so the capitals make
        // no difference to the comparison.
        QCOMPARE(launcher.opened.last().toString(), QUrl("HTTPS://x.org").toString());
        // When the system cannot open the link, the message shows the address as it was given,
        // without the added scheme.
        launcher.canOpenResult = false;
        page->launchURL("example.com");
        QCOMPARE(toast(), QStringLiteral("Cannot open link: example.com"));
        // The launcher reference taken above must not be used after this, as the fake it refers to
        // may be gone.
        UrlLauncher::replace(std::make_unique<ThrowingLauncher>());
        page->launchURL("example.com");
        QCOMPARE(toast(), QStringLiteral("Open link error: no handler"));
    }

    // The flow of openEditor lasts until the editor is left. The list has to be loaded again by
    // then, which the count checks without any call to loadEventBooks.
    void closingTheEditorReloads() {
        EventBookSettingsPage *page = openPage();
        bool done = false;
        start([page] { return page->openEditor("b9"); }, &done);
        EventBookEditorPage *editor = nullptr;
        QVERIFY(TestKit::waitFor(
            [&] { return (editor = qobject_cast<EventBookEditorPage *>(m_host->nav->currentPage())); }));
        QVERIFY(TestKit::waitFor([&] { return editor->isLoaded(); }));
        // The editor's first change creates the book's file; the library shows it afterwards.
        storeBook(book("b9", "Made"));
        QVERIFY(click(editor, "BackButton"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(page->books().size(), size_t(1));
    }

    void keysOnCards() {
        storeBook(book("b1", "One"));
        storeBook(book("b2", "Two"));
        EventBookSettingsPage *page = openPage();
        auto *card = page->findChild<QFrame *>("EbCard");
        QVERIFY(card);
        card->setFocus();
        // The key starts the delete flow by itself, so there is no flag to wait on. That the
        // dialog has closed is the sign that No was taken.
        QTest::keyClick(card, Qt::Key_Delete);
        QVERIFY(dialog("EbDeleteDialog"));
        QVERIFY(click(dialog("EbDeleteDialog"), "EbDeleteDialogNo"));
        QVERIFY(TestKit::waitFor([&] { return !dialogOpen("EbDeleteDialog"); }));
        QCOMPARE(page->books().size(), size_t(2));
        page->toggleMultiSelectMode();
        // These two keys go to the page and not to a card: Escape leaves the selection mode, and
        // Ctrl+F opens the search row.
        QTest::keyClick(page, Qt::Key_Escape);
        QVERIFY(!page->isMultiSelect());
        QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QLineEdit *>("EbSearchRowField")->isVisibleTo(page); }));
    }

    void settingsEntryPushesTheLibrary() {
        // Registered once for both languages. The label is a function called after the switch, so
        // it has to give the text of the language in use at that moment.
        EventBookSettingsPage::registerFeature();
        for (const char *lang : {"en", "zh"}) {
            QVERIFY(TestKit::switchLanguage(lang));
            const auto entries = SettingsEntries::entries();
            const auto it = std::find_if(entries.begin(), entries.end(), [](const SettingsEntries::Entry &e) {
                return e.slot == SettingsEntries::EventBooks;
            });
            QVERIFY(it != entries.end());
            QVERIFY(SettingsEntries::isAdvanced(it->slot));
            // Comparing with a QLatin1String compares the characters; a plain == between two char
            // pointers would compare addresses.
            QCOMPARE(it->label(), QString(lang == QLatin1String("en") ? "Event Book Management" : "事件书管理"));
            // The entry's open gets only the tab, so the navigator is made the global root for the
            // time of the call. It is taken out again at the end of the round, so that no pointer
            // to it is left when the host is destroyed.
            AppNavigator::setRoot(m_host->nav);
            auto *tab = new QWidget;
            m_host->nav->push(tab);
            it->open(tab);
            QCOMPARE(m_host->nav->routeNames().last(), QStringLiteral("/creator/eventbook"));
            QVERIFY(qobject_cast<EventBookSettingsPage *>(m_host->nav->currentPage()));
            AppNavigator::setRoot(nullptr);
        }
        // The entry and the route are registered globally and would outlast this test, so both are
        // taken out by hand.
        SettingsEntries::remove(SettingsEntries::EventBooks);
        AppNavigator::unregisterRoute("/creator/eventbook");
    }
};

KOVRA_TEST_MAIN(TestEventBookLibrary)
#include "tst_event_book_library.moc"
