// The event book editor and its event dialog: the menu by event count, search and stored
// order, typed-word deletes, a book without a file, the dialog's checks, conflict, record,
// failed writes and checklists, and export, merge and their refusals.
#include "EventBookTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/eventbook/EventBookEditorPage.h"
#include "pages/eventbook/EventDialog.h"
#include "platform/Clock.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace EbTest;

namespace {
// The completeType is written as "none" so that these events arrive complete. The export test
// leaves the key out of one event by hand to see it filled in.
Json ev(const char *id, int number, const char *title = "", const char *desp = "") {
    return Json{{"id", id}, {"number", number}, {"title", title}, {"desp", desp}, {"completeType", "none"}};
}
// The id is fixed to "B", which is also the default of openEditor and the book storedIds reads, so
// the three must change together. The space and the exclamation mark in the name matter to the
// export test, which expects My_Book in the file name.
Json bookWith(Json events) {
    return Json{{"id", "B"},
                {"meta", {{"name", "My Book!"}, {"author", ""}, {"author_link", ""}, {"desp", ""}}},
                {"events", std::move(events)}};
}
// Reads the ids from the store and not from the page, so a test sees what was written and in which
// order. The local book keeps the array alive while the loop holds references into it.
QStringList storedIds() {
    QStringList out;
    const Json book = storedBook("B");
    for (const Json &e : book["events"]) out << str(e, "id");
    return out;
}
} // namespace

// Each test gets a new home and a new navigator host. Flows that ask the user something are
// launched with start, driven through their dialog while they are suspended, and then waited for
// through a done flag. Calls that end without a question can go through runTask instead.
class TestEventBookEditor : public QObject {
    Q_OBJECT
    std::unique_ptr<Host> m_host;
    // Lives as long as the test object, so import files stay out of the home that init renews. A
    // name used again is simply overwritten.
    QTemporaryDir m_files;

    // A plain widget goes in first so that the editor has a page beneath it. Loading is
    // asynchronous, so a book has to be stored before this call, and a later change to the store
    // needs loadEventBook.
    EventBookEditorPage *openEditor(const QString &id = "B") {
        m_host->nav->push(new QWidget);
        auto *page = new EventBookEditorPage(id);
        m_host->nav->push(page);
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    // The event dialog is a page of the navigator, not a QDialog, so it is looked for as the
    // current page. The cast gives null until the flow has pushed it, which is what keeps the wait
    // going.
    EventDialog *eventDialog() {
        EventDialog *found = nullptr;
        TestKit::waitFor([&] { return (found = qobject_cast<EventDialog *>(m_host->nav->currentPage())); });
        return found;
    }
    // The QFile goes out of scope on return, which closes and flushes it, so the bytes are on disk
    // before a picker answer points to them.
    QString file(const QString &name, const QByteArray &bytes) {
        const QString path = m_files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Returns as soon as the flow first suspends, leaving the test free to work the dialog. The
    // flag is cleared up front so that one variable can serve several flows in turn, and it must
    // outlive the flow that sets it.
    template <class F>
    static void start(F flow, bool *done) {
        *done = false;
        // The lambda captures nothing and takes the flow and the flag as parameters. Parameters
        // are kept in the coroutine frame, while captures would sit in the lambda object, which is
        // gone at the end of this statement although the coroutine may still be suspended.
        fireAndForget([](F f, bool *flag) -> QCoro::Task<> {
            co_await f();
            *flag = true;
        }(std::move(flow), done));
    }
    // Each label ends in a newline, so one contains check can match a text that runs over several
    // labels, and a test need not know which label holds which part.
    static QString dialogText(QDialog *d) {
        QString text;
        for (QLabel *l : d->findChildren<QLabel *>()) text += l->text() + "\n";
        return text;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<Host>();
        ShareUtils::replaceBackend(std::make_unique<FakeShare>());
        // The fake keeps its paths and status in static members. Without this reset the
        // "unavailable" set by the export test would carry over into the tests after it.
        FakeShare::paths.clear();
        FakeShare::status = ShareResultStatus::success;
    }
    void cleanup() {
        // The host goes first, taking its pages along, while the fake share is still in place. The
        // flush at the end lets pending deletions run before the next test starts.
        m_host.reset();
        ShareUtils::replaceBackend(nullptr);
        QVERIFY(TestKit::flushEvents());
    }

    // One event offers only export and import; a second one adds multi_select and clear.
    void menuFollowsTheEventCount() {
        storeBook(bookWith(Json::array({ev("a", 10, "A")})));
        EventBookEditorPage *page = openEditor();
        QCOMPARE(page->menuValues(), (QStringList{"export", "import"}));
        // The store is changed behind the open page, so the page has to be told to load again
        // before its menu can follow.
        storeBook(bookWith(Json::array({ev("a", 10, "A"), ev("b", 20, "B")})));
        QVERIFY(TestKit::runTask(page->loadEventBook()));
        QCOMPARE(page->menuValues(), (QStringList{"multi_select", "clear", "export", "import"}));
        QVERIFY(click(page, "EeSearch"));
        page->findChild<QLineEdit *>("EeSearchRowField")->setText("A");
        QCOMPARE(page->filteredEvents().size(), size_t(1));
        // One of two events matches the search, yet the menu still has four entries: it goes by
        // the whole book, not by the filtered list.
        QCOMPARE(page->menuValues().size(), 4);
    }

    void searchAndSelection() {
        storeBook(bookWith(Json::array({ev("d", 12, "#12 Dawn"), ev("n", 20, "Noon"), ev("x", 30, "Dusk")})));
        EventBookEditorPage *page = openEditor();
        QVERIFY(click(page, "EeSearch"));
        auto *field = page->findChild<QLineEdit *>("EeSearchRowField");
        // A search made of blanks filters nothing, so all three events stay.
        field->setText("   ");
        QCOMPARE(page->filteredEvents().size(), size_t(3));
        field->setText("12");
        QCOMPARE(page->filteredEvents().size(), size_t(1)); // "12" is in the title
        field->setText("dusk");
        // The selection is kept by id across searches. "x" is picked while the field says "dusk"
        // and "n" while it says "noon", and the label then counts both.
        page->toggleMultiSelectMode();
        page->toggleEventSelection("x");
        field->setText("noon");
        page->toggleEventSelection("n");
        QCOMPARE(page->findChild<QLabel *>("EeSelectedCount")->text(), QStringLiteral("Selected 2 events"));
        bool done = false;
        start([page] { return page->deleteSelectedEvents(); }, &done);
        QDialog *d = dialog("EeDeleteSelectedDialog");
        QVERIFY(dialogText(d).contains("Are you sure you want to delete the selected 2 events?"));
        // The leading blank is enough to be refused. The dialog stays open after the message, so
        // the right word is typed into the same one below.
        QVERIFY(typeWord("EeDeleteSelectedDialog", " delete"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("The input confirmation word is incorrect"),
                                  TestKit::kPatienceMs);
        QVERIFY(typeWord("EeDeleteSelectedDialog", "delete"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(storedIds(), QStringList{"d"});
        QVERIFY(!page->isMultiSelect());
    }

    // The language is switched before the editor is built, and init puts English back for the next
    // test.
    void chineseSelectionBar() {
        QVERIFY(TestKit::switchLanguage("zh"));
        storeBook(bookWith(Json::array({ev("a", 1), ev("b", 2)})));
        EventBookEditorPage *page = openEditor();
        page->toggleMultiSelectMode();
        page->toggleEventSelection("a");
        page->toggleEventSelection("b");
        QCOMPARE(page->findChild<QLabel *>("EeSelectedCount")->text(), QStringLiteral("已选择 2 项"));
    }

    void deleteWordsAndStoredOrder() {
        storeBook(bookWith(Json::array({ev("t", 30), ev("o", 10), ev("w", 20), ev("p", 5), ev("q", 5)})));
        EventBookEditorPage *page = openEditor();
        bool done = false;
        // The word has to match exactly: a capital letter, a leading blank and a trailing blank
        // are each refused. Closing with No and waiting for done ends the flow before the next
        // round uses the same flag.
        for (const char *wrong : {"Delete", " delete", "delete "}) {
            start([page] { return page->deleteEvent("w"); }, &done);
            QVERIFY(typeWord("EeDeleteDialog", wrong));
            QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Incorrect confirm word"), TestKit::kPatienceMs);
            QVERIFY(click(dialog("EeDeleteDialog"), "EeDeleteDialogNo"));
            QVERIFY(TestKit::waitFor([&] { return done; }));
        }
        start([page] { return page->deleteEvent("w"); }, &done);
        QVERIFY(typeWord("EeDeleteDialog", "delete"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Deleting also leaves the list in number order: 30, 10, 20, 5, 5 without the 20 becomes
        // 5, 5, 10, 30. The two events numbered 5 keep their former order, p before q.
        QCOMPARE(storedIds(), (QStringList{"p", "q", "o", "t"}));

        // Clearing asks for its own word, and case counts here as well.
        start([page] { return page->clearEvents(); }, &done);
        QVERIFY(typeWord("EeClearDialog", "Clear"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("The input confirmation word is incorrect"),
                                  TestKit::kPatienceMs);
        QVERIFY(typeWord("EeClearDialog", "clear"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(storedIds().isEmpty());
    }

    // Opening an id without a file is not an error: the page shows the default name and an empty
    // list, and the first saved event creates the file.
    void bookWithoutFile() {
        EventBookEditorPage *page = openEditor("gone");
        QCOMPARE(page->findChild<QLabel *>("EeTitle")->text(), QStringLiteral("Event Management - Unnamed Event Book"));
        QVERIFY(page->findChild<QLabel *>("EeEmptyText")->isVisibleTo(page));
        QCOMPARE(page->findChild<QLabel *>("EeEmptyText")->text(), QStringLiteral("No events now"));
        bool done = false;
        start([page] { return page->addEvent(); }, &done);
        EventDialog *d = eventDialog();
        // With no events to go by, the suggested number is 10.
        QCOMPARE(d->findChild<QLineEdit *>("EdNumber")->text(), QStringLiteral("10"));
        d->findChild<QLineEdit *>("EdTitle")->setText("First");
        QVERIFY(click(d, "EdSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(storedBook("gone")["events"].size(), size_t(1));
    }

    void dialogChecksAndConflict() {
        storeBook(bookWith(Json::array({ev("a", 10, "T"), ev("b", 25, "U")})));
        EventBookEditorPage *page = openEditor();
        bool done = false;
        start([page] { return page->addEvent(); }, &done);
        EventDialog *d = eventDialog();
        // The highest number in use is 25 and the suggestion is 30, so it is not the highest plus
        // ten, which would be 35.
        QCOMPARE(d->findChild<QLineEdit *>("EdNumber")->text(), QStringLiteral("30"));
        // Title and number are both wrong at this point, and the message is about the number, so
        // that check comes first.
        d->findChild<QLineEdit *>("EdNumber")->setText("abc");
        QVERIFY(click(d, "EdSave"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Event number must be an integer"), TestKit::kPatienceMs);
        // Now the number is valid but taken, and the title is still empty. The title message wins,
        // which places the conflict check last.
        d->findChild<QLineEdit *>("EdNumber")->setText("10");
        QVERIFY(click(d, "EdSave"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Event title cannot be empty"), TestKit::kPatienceMs);
        // Two blanks count as a title. The save gets past that check and on to the conflict.
        d->findChild<QLineEdit *>("EdTitle")->setText("  ");
        QVERIFY(click(d, "EdSave"));
        QDialog *conflict = dialog("EdConflictDialog");
        QVERIFY(conflict);
        QCOMPARE(conflict->windowTitle(), QStringLiteral("Number Conflict"));
        const QString text = dialogText(conflict);
        // The title of the event holding number 10 shows up twice, once in the sentence and once
        // on a line of its own.
        QVERIFY(text.contains("Number 10 is used by the following event: T\nT\nPlease modify event number and retry."));
        // Going back closes just the conflict dialog. The event dialog stays the current page with
        // the typed number in it, ready for another try.
        QVERIFY(click(conflict, "EdConflictBack"));
        QVERIFY(TestKit::waitFor([&] { return !dialogOpen("EdConflictDialog"); }));
        QCOMPARE(m_host->nav->currentPage(), d);
        QCOMPARE(d->findChild<QLineEdit *>("EdNumber")->text(), QStringLiteral("10"));
        // A leading plus sign is accepted, and the value is stored as the JSON number 40, not as
        // text.
        d->findChild<QLineEdit *>("EdNumber")->setText("+40");
        QVERIFY(click(d, "EdSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(storedIds().size(), 3);
        // Index 2 is the new event, since 40 sorts behind 10 and 25. The types checked below are
        // the dialog's defaults, as the test never touched them.
        const Json added = storedBook("B")["events"][2];
        JCOMPARE(added["number"], Json(40));
        QCOMPARE(str(added, "unlockType"), QStringLiteral("none"));
        QCOMPARE(str(added, "completeType"), QStringLiteral("prompt"));

        // Editing keeps its own number and drops keys the dialog does not write.
        Json old = ev("a", 10, "T");
        old["extra"] = 1;
        storeBook(bookWith(Json::array({old})));
        QVERIFY(TestKit::runTask(page->loadEventBook()));
        // The event is captured by value because the flow runs on after this statement. Saving it
        // with number 10 raises no conflict, although the stored book already holds that number
        // for this same event.
        start([page, old] { return page->editEvent(old); }, &done);
        d = eventDialog();
        QVERIFY(click(d, "EdSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!storedBook("B")["events"][0].contains("extra"));
        JCOMPARE(storedBook("B")["events"][0]["number"], Json(10));
    }

    // The criterion is left untouched in the dialog, so what is stored is the default text, and
    // that follows the interface language.
    void dialogUnderChineseUsesTheChineseCriterion() {
        QVERIFY(TestKit::switchLanguage("zh"));
        EventBookEditorPage *page = openEditor();
        bool done = false;
        start([page] { return page->addEvent(); }, &done);
        EventDialog *d = eventDialog();
        d->findChild<QLineEdit *>("EdTitle")->setText("T");
        QVERIFY(click(d, "EdSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The key is spelled "compeletCondition" in the stored record. Correcting it here alone
        // would make the lookup miss.
        QCOMPARE(str(storedBook("B")["events"][0], "compeletCondition"),
                 QStringLiteral(
                     "同时满足以下两个条件 ① 历史对话已经覆盖了描述的主要剧情 ② 并且对话已推进至当前剧情的最后节点"));
    }

    void dialogChecklistAndRows() {
        storeBook(bookWith(Json::array({ev("e1", 1, "One"), ev("e2", 2, "Two")})));
        EventBookEditorPage *page = openEditor();
        bool done = false;
        start([page] { return page->addEvent(); }, &done);
        EventDialog *d = eventDialog();
        d->findChild<QLineEdit *>("EdTitle")->setText("T");
        auto *unlock = d->findChild<QComboBox *>("EdUnlockType");
        unlock->setCurrentIndex(unlock->findData("events"));
        // Setting the index from code does not make a QComboBox emit activated, which is reserved
        // for the user's choice. The test emits it to stand in for that choice, here and for the
        // other boxes below.
        emit unlock->activated(unlock->currentIndex());
        QVERIFY(TestKit::waitFor([&] { return d->findChildren<QCheckBox *>("EdUnlockRow").size() == 2; }));
        // Rows are looked up anew for each use, so the test holds no pointer across a rebuild of
        // the list, and hidden rows are passed over. The cast on the null return gives both
        // returns the same type, which the deduced return type needs.
        auto row = [&](const QString &id) {
            for (QCheckBox *c : d->findChildren<QCheckBox *>("EdUnlockRow"))
                if (!c->isHidden() && c->property("eventId").toString() == id) return c;
            return static_cast<QCheckBox *>(nullptr);
        };
        row("e2")->click();
        // Both rows have to be back, with e2 shown as checked, before the next click is sent.
        QVERIFY(TestKit::waitFor([&] { return row("e1") != nullptr && row("e2") && row("e2")->isChecked(); }));
        row("e1")->click();
        QVERIFY(TestKit::waitFor([&] { return d->draft().unlockSelection.size() == 2; }));

        auto *complete = d->findChild<QComboBox *>("EdCompleteType");
        complete->setCurrentIndex(complete->findData("status"));
        emit complete->activated(complete->currentIndex());
        QPushButton *add = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (add = d->findChild<QPushButton *>("EdCompleteAddCondition")); }));
        add->click();
        QLineEdit *key = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            for (QLineEdit *k : d->findChildren<QLineEdit *>("EdCompleteKey"))
                if (!k->isHidden()) key = k;
            return key != nullptr;
        }));
        // Typed key by key and not with setText, because setText does not emit textEdited as real
        // typing does.
        QTest::keyClicks(key, "hp");
        // Finds a widget that is not hidden under a name that may occur more than once. It returns
        // the base class, so each cast below relies on the object name standing for the expected
        // type.
        auto visibleOf = [&](const QString &name) -> QWidget * {
            for (QWidget *w : d->findChildren<QWidget *>(name))
                if (!w->isHidden()) return w;
            return nullptr;
        };
        auto *op = static_cast<QComboBox *>(visibleOf("EdCompleteOperator"));
        // The "empty" operator compares with nothing, so the value field goes away while the key
        // field stays.
        op->setCurrentIndex(op->findData("empty"));
        emit op->activated(op->currentIndex());
        QVERIFY(TestKit::waitFor([&] { return visibleOf("EdCompleteValue") == nullptr && visibleOf("EdCompleteKey"); }));
        // The box is fetched again after the change of operator, as the earlier pointer may belong
        // to a replaced row. Choosing "gt" brings the value field back.
        op = static_cast<QComboBox *>(visibleOf("EdCompleteOperator"));
        op->setCurrentIndex(op->findData("gt"));
        emit op->activated(op->currentIndex());
        QVERIFY(TestKit::waitFor([&] { return visibleOf("EdCompleteValue") != nullptr; }));
        QTest::keyClicks(static_cast<QLineEdit *>(visibleOf("EdCompleteValue")), "5");
        QVERIFY(click(d, "EdSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        const Json added = storedBook("B")["events"][2];
        // The ids are stored in the order they were clicked, e2 before e1, not in list order. Both
        // conditions are JSON held as text inside a string, and the compared value stays the
        // string "5".
        QCOMPARE(str(added, "unlockCondition"), QStringLiteral(R"(["e2","e1"])"));
        QCOMPARE(str(added, "compeletCondition"), QStringLiteral(R"([{"key":"hp","op":"gt","value":"5"}])"));
    }

    // Only a.txt exists, while the preference also selects gone.txt and the event refers to it.
    // The box lists "None" and a.txt, falls back to "None", and saving then writes an empty name
    // in place of the missing book.
    void dialogKnowledgeBooks() {
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.knowledgeBooks().createEmptyKnowledgeBook("a.txt"));
        Preferences::instance().setString("selected_knowledge_books", R"(["a.txt","gone.txt"])");
        Json stored = ev("e", 1, "E");
        stored["knowledgeBook"] = "gone.txt";
        storeBook(bookWith(Json::array({stored})));
        EventBookEditorPage *page = openEditor();
        bool done = false;
        start([page, stored] { return page->editEvent(stored); }, &done);
        EventDialog *d = eventDialog();
        auto *kb = d->findChild<QComboBox *>("EdKnowledge");
        QCOMPARE(kb->count(), 2);
        QCOMPARE(kb->itemText(0), QStringLiteral("None"));
        QCOMPARE(kb->itemText(1), QStringLiteral("a.txt"));
        QCOMPARE(kb->currentIndex(), 0);
        QVERIFY(click(d, "EdSave"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(str(storedBook("B")["events"][0], "knowledgeBook"), QString());
    }

    void dialogStaysWhenTheStoreRefuses() {
        EventBookEditorPage *page = openEditor("blocked");
        // Blocked only after the page has loaded, so the failure is met by the save and not by the
        // opening.
        blockBookFile("blocked");
        bool done = false;
        start([page] { return page->addEvent(); }, &done);
        EventDialog *d = eventDialog();
        d->findChild<QLineEdit *>("EdTitle")->setText("Kept");
        QVERIFY(click(d, "EdSave"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Failed to save event book"), TestKit::kPatienceMs);
        // The page must have finished loading before its events are read, or an empty list could
        // merely mean that a load is under way.
        QVERIFY(TestKit::waitFor([&] { return page->isLoaded(); }));
        QCOMPARE(m_host->nav->currentPage(), d);
        QCOMPARE(d->findChild<QLineEdit *>("EdTitle")->text(), QStringLiteral("Kept"));
        QVERIFY(page->events().empty());
        // The flow lasts until the dialog is closed. Leaving it open would let the coroutine
        // outlive the local flag it writes to.
        QVERIFY(click(d, "BackButton"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
    }

    void exportWritesTheCompactBook() {
        Json untouched = ev("a", 10, "A");
        // This event has no completeType. The export fills in "prompt" and the English criterion,
        // while the stored book stays as it was.
        Json open = Json{{"id", "b"}, {"number", 20}, {"title", "B"}};
        storeBook(bookWith(Json::array({untouched, open})));
        const Json before = storedBook("B");
        EventBookEditorPage *page = openEditor();
        // The file name carries the clock's milliseconds, so the time is set to make the name
        // predictable. The clock takes microseconds, hence the factor of 1000.
        TestKit::clock().setMicros(1700000000000LL * 1000);
        QVERIFY(TestKit::runTask(page->exportEventBook()));
        const QString path = DataRoot::temporaryRoot() + "/My_Book_1700000000000.json";
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        Json expected = before;
        expected["events"][1]["completeType"] = "prompt";
        expected["events"][1]["compeletCondition"] =
            "Both of the following conditions must be met: ① The historical conversation has covered the main plot of "
            "the description ② The conversation has progressed to the last node of the current plot";
        // Compared as text, so key order and spacing have to match too, not just the values.
        QCOMPARE(QString::fromUtf8(f.readAll()), dumpJson(expected));
        JCOMPARE(storedBook("B"), before);
        QCOMPARE(TestKit::fileReveal().revealed.last(), path);
        QCOMPARE(FakeShare::paths.last(), path);
        QCOMPARE(toast(), QStringLiteral("Export Success"));

        // The success message has to go first, or the check below would read it again. An
        // unavailable share is passed over without any message.
        ToastUtils::clearSnackBars();
        FakeShare::status = ShareResultStatus::unavailable;
        QVERIFY(TestKit::runTask(page->exportEventBook()));
        QCOMPARE(toast(), QString());

        // A folder where the file goes: the write fails and says so.
        TestKit::clock().setMicros(1700000000001LL * 1000);
        QDir().mkpath(DataRoot::temporaryRoot() + "/My_Book_1700000000001.json");
        QVERIFY(TestKit::runTask(page->exportEventBook()));
        QVERIFY2(toast().startsWith("Export Failed: "), qPrintable(toast()));
    }

    void mergeAddsOnlyNewEvents() {
        storeBook(bookWith(Json::array({ev("e1", 10, "A")})));
        EventBookEditorPage *page = openEditor();
        auto &picker = TestKit::filePicker();
        bool done = false;
        // The file holds three events and e1 is already in the book by id, so the question counts
        // 3 and the result reports 2. The imported events carry nothing but an id, and the missing
        // completeType is filled in as "prompt".
        picker.openAnswers = {{file("m.json", R"({"meta":{"name":"N"},"events":[{"id":"e1"},{"id":"e2"},{"id":"e3"}]})")}};
        start([page] { return page->importAndMergeEvents(); }, &done);
        QDialog *ask = dialog("EeMergeDialog");
        QCOMPARE(ask->windowTitle(), QStringLiteral("Merge Events"));
        QVERIFY(dialogText(ask).contains("Source Event Book: N\nEvent Count: 3\nOnly import new events"));
        QVERIFY(click(ask, "EeMergeDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Import Success 2 new events"));
        QCOMPARE(storedIds(), (QStringList{"e1", "e2", "e3"}));
        QCOMPARE(str(storedBook("B")["events"][2], "completeType"), QStringLiteral("prompt"));

        // The book's own export adds nothing.
        picker.openAnswers = {{file("own.json", dumpJson(storedBook("B")).toUtf8())}};
        start([page] { return page->importAndMergeEvents(); }, &done);
        QVERIFY(click(dialog("EeMergeDialog"), "EeMergeDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("No new events to import"));
    }

    // Qt Test runs mergeRefusals once for each row. Messages ending in a colon are given as
    // beginnings only, because the rest depends on the error met.
    void mergeRefusals_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("no events") << QByteArray(R"({"events":[]})") << "No events in imported book";
        QTest::newRow("not objects") << QByteArray(R"({"events":[1]})") << "Import Failed: ";
        QTest::newRow("list") << QByteArray(R"([])") << "Invalid event book format";
        QTest::newRow("broken") << QByteArray(R"({"events":)") << "Import Failed: ";
    }
    void mergeRefusals() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        storeBook(bookWith(Json::array({ev("e1", 10, "A")})));
        const Json before = storedBook("B");
        EventBookEditorPage *page = openEditor();
        TestKit::filePicker().openAnswers = {{file("r.json", bytes)}};
        // These flows end before any question is asked, so they can be run to the end in one call.
        // The comparison afterwards shows that a refused file leaves the stored book untouched.
        QVERIFY(TestKit::runTask(page->importAndMergeEvents()));
        QVERIFY2(toast().startsWith(message), qPrintable(toast()));
        JCOMPARE(storedBook("B"), before);
    }

    // Two events with unknown ids are merged, and the count lands in the middle of the Chinese
    // sentence.
    void zhMergeToast() {
        QVERIFY(TestKit::switchLanguage("zh"));
        storeBook(bookWith(Json::array({ev("e1", 10, "A")})));
        EventBookEditorPage *page = openEditor();
        TestKit::filePicker().openAnswers = {{file("z.json", R"({"events":[{"id":"x"},{"id":"y"}]})")}};
        bool done = false;
        start([page] { return page->importAndMergeEvents(); }, &done);
        QVERIFY(click(dialog("EeMergeDialog"), "EeMergeDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("导入成功 2 新事件"));
    }
};

KOVRA_TEST_MAIN(TestEventBookEditor)
#include "tst_event_book_editor.moc"
