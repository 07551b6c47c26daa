// The injected prompts page: loading with the legacy words, the chips, groups and search,
// reordering under a filter, the typed words, multi-select, two pages on one store (chips and
// edits), the edit screen, and the file export and import (own files and SillyTavern presets).
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "PromptPageTestUtil.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/prompts/InjectedPromptImportExport.h"
#include "pages/prompts/InjectedPromptsPage.h"
#include "pages/prompts/PromptEditScreen.h"
#include "platform/Clipboard.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>

using namespace PromptTest;
using TestKit::wait;

namespace {
// Drives the injected prompts page against the preference store, with the clock, file picker and
// share facility replaced by test doubles. A case seeds the JSON list under "injected_prompts",
// opens a page in the navigator, acts through its widgets or coroutines, and then compares both
// the widgets and the stored text. Flows that stop at a dialog or a pushed screen are started in
// the background, and a flag reports their end before the result is checked. Exact ids and file
// names can be expected because the setup before each case fixes the clock.
Preferences &prefs() { return Preferences::instance(); }
// Parses the preference anew on each call, so two calls in one test can see different states. A
// missing key reads as an empty list; a present value has to be valid JSON, because the parse
// result is dereferenced directly.
Json stored() { return *parseJson(prefs().getString("injected_prompts", "[]")); }
// Keeps the stored order, so comparing against a list of ids checks the order of the records as
// well as their presence.
QStringList storedIds() {
    QStringList out;
    for (const Json &p : stored()) out << str(p, "id");
    return out;
}
// Writes the text as it is, past the storage service, which lets a case seed legacy words, unusual
// spacing or text that is not JSON. A page that is already open needs reload() to see it.
void store(const QString &json) { prefs().setString("injected_prompts", json); }

// Visibility is judged relative to root, so a page covered by another one still reports its chips.
// The order is that of findChildren, not of the position on screen.
QStringList texts(QWidget *root, const QString &name) {
    QStringList out;
    for (auto *b : root->findChildren<QToolButton *>(name))
        if (b->isVisibleTo(root)) out << b->text();
    return out;
}
// The counterpart of texts() for labels, with the same rule for visibility and order.
QStringList labels(QWidget *root, const QString &name) {
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>(name))
        if (l->isVisibleTo(root)) out << l->text();
    return out;
}
QStringList menuTexts(QMenu *menu) {
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}
// Matches the displayed text, so it depends on the current language, which init() sets to English.
// Returns null if no entry has that text.
QAction *menuAction(QMenu *menu, const QString &text) {
    for (QAction *a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}
// The file object closes on leaving the function, so the bytes are flushed before the caller hands
// the path to the file picker.
QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = DataRoot::documentsRoot() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}
} // namespace

class TestInjectedPromptsPage : public QObject {
    Q_OBJECT
    std::unique_ptr<NavHost> m_host;
    // Borrowed pointer: the backend is owned by ShareUtils after init() hands it over, and
    // cleanup() replaces it, so this is valid only while a case runs.
    RecordingShare *m_share = nullptr;

    // Loading is asynchronous, so the helper waits for isLoaded() before returning. Seed the list
    // with store() first, or the page loads without it. Cases do not delete a page opened here,
    // unlike the one that twoPagesKeepBothChanges creates by hand.
    InjectedPromptsPage *openPage() {
        auto *page = new InjectedPromptsPage;
        m_host->nav->push(page, "/creator/injected_prompts");
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    // Reloads and waits for the rows to match the stored list.
    void reload(InjectedPromptsPage *page) { wait(page->loadPrompts()); }
    // Starts a flow; `done` turns true at its end.
    template <class F>
    void start(F flow, bool *done) {
        *done = false;
        // The flow is moved into a parameter of the coroutine and so lives in its frame after
        // start() has returned; captured by a lambda instead, it would be destroyed too early.
        // What the flow itself captured by reference still belongs to the test, which therefore
        // has to wait for the flag before returning. If the flow throws, the flag stays false and
        // that wait times out.
        fireAndForget([](F f, bool *flag) -> QCoro::Task<> {
            co_await f();
            *flag = true;
        }(std::move(flow), done));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Qt Test calls this before each data row too, so the rows of one table do not see each
    // other's stored lists, files or language.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        // The clock takes microseconds, while ids and file names show milliseconds: 1709812800000
        // * 1000 here appears as "Injected_Prompt_1709812800000.json" in the export cases.
        TestKit::clock().setMicros(1709812800000LL * 1000);
        auto share = std::make_unique<RecordingShare>();
        // The raw pointer has to be taken before the move, which leaves the local unique_ptr
        // empty.
        m_share = share.get();
        ShareUtils::replaceBackend(std::move(share));
        m_host = std::make_unique<NavHost>();
    }
    void cleanup() {
        // The host and its pages go first, then the share backend they could use. The flush comes
        // last so that events still queued run before the next case sets up its own state.
        m_host.reset();
        ShareUtils::replaceBackend(nullptr);
        QVERIFY(TestKit::flushEvents());
    }

    // Covers the three ways a record can arrive: with an old word, with another old word of the
    // same meaning, and without the key. Both chat words become the single code chat_history.
    void legacyWordsLoadAsCodesAndAreSavedOnce() {
        store(QStringLiteral(
            R"([{"id":"1","name":"a","enableStatus":"手动启用","position":"聊天记录"},)"
            R"({"id":"2","name":"b","position":"聊天历史","depth":3},{"id":"3","name":"c","position":"绝对"}])"));
        auto *page = openPage();
        // Records 2 and 3 have no enableStatus and are shown as "Global", the default reading.
        QCOMPARE(texts(page, "IpStatusChip"), (QStringList{"Manual", "Global", "Global"}));
        QCOMPARE(texts(page, "IpPositionChip"), (QStringList{"Chat History", "Chat History", "absolute"}));
        // Two texts for three records: the depth chip goes with the chat history position, so the
        // absolute record has none. Record 1 has no depth and shows the default 1.
        QCOMPARE(texts(page, "IpDepthChip"), (QStringList{"Depth: 1", "Depth: 3"}));
        // Only the legacy words are replaced in the stored text. The defaults shown on the chips
        // are not written, so record 1 still has no depth and record 2 no enableStatus.
        QCOMPARE(
            prefs().getString("injected_prompts"),
            R"([{"id":"1","name":"a","enableStatus":"manual","position":"chat_history"},)"
            R"({"id":"2","name":"b","position":"chat_history","depth":3},{"id":"3","name":"c","position":"absolute"}])");
    }
    void listOfCodesIsNotWritten() {
        // The extra spaces act as a detector: the page's own writes are compact JSON, so even a
        // rewrite with equal content would change this string.
        const QString spaced = R"([ {"id": "1", "name": "a", "enableStatus": "manual"} ])";
        store(spaced);
        openPage();
        QCOMPARE(prefs().getString("injected_prompts"), spaced);
    }

    // Starts from codes the page does not know. The first tap on "narrator" gives System and the
    // first tap on "x" gives Global, so an unknown value enters the cycle at its first step.
    void chipsCycle() {
        store(R"([{"id":"1","name":"a","role":"narrator","enableStatus":"x"}])");
        auto *page = openPage();
        const QStringList roles{"System", "User", "Assistant", "System"};
        for (const QString &role : roles) {
            // The chip is looked up again on each turn, so the loop does not depend on the button
            // surviving the update that follows a tap.
            auto *chip = page->findChild<QToolButton *>("IpRoleChip");
            QVERIFY(chip);
            chip->click();
            // A tap is saved asynchronously; the next one has to start from the new role, so the
            // loop waits until the chip shows it.
            QVERIFY(TestKit::waitFor([&] { return texts(page, "IpRoleChip") == QStringList{role}; }));
        }
        for (const QString &status : QStringList{"Global", "Manual", "Disabled", "Global"}) {
            page->findChild<QToolButton *>("IpStatusChip")->click();
            QVERIFY(TestKit::waitFor([&] { return texts(page, "IpStatusChip") == QStringList{status}; }));
        }
        // Four taps lead narrator -> system -> user -> assistant -> system. The store holds the
        // lower-case code, not the chip's text.
        QCOMPARE(str(stored()[0], "role"), "system");
        QCOMPARE(str(stored()[0], "enableStatus"), "global");
    }

    void groupsSearchAndEmpty() {
        store(R"([{"id":"1","name":"x","content":"hello"},{"id":"2","name":"y","group":"G"},{"id":"3","name":"z","group":"G"}])");
        auto *page = openPage();
        // The two records in "G" give one entry, and the record without a group adds none. "All"
        // comes first.
        QCOMPARE(page->groups(), (QStringList{"All", "G"}));
        page->chooseGroup("G");
        // Rows are counted here without a visibility check, so rows outside the group have to be
        // gone from the widget tree; hiding them would still give 3.
        QCOMPARE(page->findChildren<QWidget *>("IpRow").size(), 2);
        page->chooseGroup("All");
        page->setSearchVisible(true);
        // The query is trimmed and compared without regard to case: "  HeLLo " finds the content
        // "hello" of record 1. The names x, y and z do not match, so content must be searched too.
        page->findChild<QLineEdit *>("IpSearchField")->setText("  HeLLo ");
        QCOMPARE(page->findChildren<QWidget *>("IpRow").size(), 1);
        // A query of blanks trims to nothing and therefore filters nothing, which brings back the
        // three rows.
        page->findChild<QLineEdit *>("IpSearchField")->setText("   ");
        QCOMPARE(page->findChildren<QWidget *>("IpRow").size(), 3);
        page->setSearchVisible(false);

        // The list is emptied behind the page's back, so the page has to reload before the empty
        // state can be checked.
        store("[]");
        reload(page);
        auto *empty = page->findChild<QLabel *>("IpEmpty");
        QVERIFY(empty->isVisibleTo(page));
        QCOMPARE(empty->text(), "No injected prompts");
        QVERIFY(!page->findChild<QWidget *>("IpGroups")->isVisibleTo(page));
        auto *menu = page->findChild<QToolButton *>("IpMenu")->menu();
        QCOMPARE(menuTexts(menu), (QStringList{"Export Prompts", "Import Prompts"}));
    }

    void reorderUnderFilter_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("expected");
        // Under group "g" the visible rows are B (0) and D (1). Moving 1 to 0 puts D directly
        // before B in the stored list, and the hidden A and C keep their order: A, D, B, C.
        QTest::newRow("D above B") << 1 << 0 << QStringList{"A", "D", "B", "C"};
        // The target counts the gaps before the moved row is taken out, so 2 means "after the last
        // of two rows". B leaves its place and lands behind D, giving A, C, D, B.
        QTest::newRow("B below D") << 0 << 2 << QStringList{"A", "C", "D", "B"};
    }
    void reorderUnderFilter() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, expected);
        store(R"([{"id":"A","name":"a"},{"id":"B","name":"b","group":"g"},{"id":"C","name":"c"},{"id":"D","name":"d","group":"g"}])");
        auto *page = openPage();
        page->chooseGroup("g");
        // Both indices refer to the filtered rows, not to the stored list. Taken as stored
        // indices, 1 and 0 would move B above A instead.
        wait(page->reorderPrompts(from, to));
        QCOMPARE(storedIds(), expected);
    }

    void rowsMoveByKeysAndHandle() {
        store(R"([{"id":"A","name":"a"},{"id":"B","name":"b"},{"id":"C","name":"c"}])");
        auto *page = openPage();
        // The rows are collected again on each call and sorted by their y position on the page,
        // because findChildren says nothing about the order on screen.
        auto rows = [page] {
            QList<QWidget *> out;
            for (QWidget *w : page->findChildren<QWidget *>(QStringLiteral("IpRow")))
                if (w->isVisibleTo(page)) out << w;
            std::sort(out.begin(), out.end(), [page](QWidget *a, QWidget *b) {
                return a->mapTo(page, QPoint()).y() < b->mapTo(page, QPoint()).y();
            });
            return out;
        };
        QTRY_COMPARE(rows().size(), 3);
        QWidget *first = rows()[0];
        first->setFocus();
        // Alt+Down moves the focused row one place, so A, B, C becomes B, A, C. The focus set just
        // before is what selects the row.
        QTest::keyClick(first, Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(storedIds(), (QStringList{"B", "A", "C"}));
        // The handle of the last row dropped above the first.
        QTRY_COMPARE(rows().size(), 3);
        // This snapshot is taken after the first move, so now[0] is B and now[2] is C.
        const QList<QWidget *> now = rows();
        auto *handle = now[2]->findChild<QToolButton *>(QStringLiteral("IpDragHandle"));
        QVERIFY(handle);
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(4, 4));
        // The release goes to the widget that got the press, so its position must be in the
        // handle's own coordinates, although the target lies outside it. The point is 2 pixels
        // below the top edge of the first row, which counts as above that row: C, B, A.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(now[0]->mapToGlobal(QPoint(10, 2))));
        QTRY_COMPARE(storedIds(), (QStringList{"C", "B", "A"}));
    }

    void typedWords() {
        store(R"([{"id":"1","name":"a"},{"id":"2","name":"b"}])");
        auto *page = openPage();
        bool done = false;
        // Starts as true so that the false checked below has to come from the flow and not from
        // the initial value.
        bool deleted = true;
        start([&]() -> QCoro::Task<> { deleted = co_await page->deletePrompt("1"); }, &done);
        // The comparison is case-sensitive: "Delete" is refused with a toast and the dialog stays
        // open, which is why the next step can still press its No button.
        QVERIFY(typeWord("IpDeleteDialog", "Delete"));
        QCOMPARE(toast(), "Incorrect confirmation word");
        QVERIFY(click(dialog("IpDeleteDialog"), "IpDeleteDialogNo"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!deleted);
        QCOMPARE(storedIds(), (QStringList{"1", "2"}));

        page->toggleMultiSelectMode();
        page->togglePromptSelection("1");
        start([&]() -> QCoro::Task<> { co_await page->deleteSelectedPrompts(); }, &done);
        // The leading space makes the word fail, so the input is not trimmed before the
        // comparison. The dialog stays open for the second try.
        QVERIFY(typeWord("IpDeleteSelectedDialog", " delete"));
        QCOMPARE(toast(), "Input not match");
        QVERIFY(typeWord("IpDeleteSelectedDialog", "delete"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(storedIds(), QStringList{"2"});
        // A completed deletion also leaves multi-select mode, unlike the bulk status change in
        // multiSelect.
        QVERIFY(!page->isMultiSelect());

        start([&]() -> QCoro::Task<> { co_await page->clearPrompts(); }, &done);
        QVERIFY(typeWord("IpClearDialog", "Clear"));
        QCOMPARE(toast(), "Incorrect confirmation word");
        QVERIFY(typeWord("IpClearDialog", "clear"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Clearing writes an empty list and does not remove the key.
        QCOMPARE(prefs().getString("injected_prompts"), "[]");
    }

    void multiSelect() {
        store(R"([{"id":"1","name":"apple"},{"id":"2","name":"banana"},{"id":"3","name":"apricot","enableStatus":"manual"}])");
        auto *page = openPage();
        page->toggleMultiSelectMode();
        page->setQuery("ap");
        // Selects within the current filter: "ap" is in apple and apricot but not in banana, so
        // ids 1 and 3 are chosen.
        page->selectAll();
        QCOMPARE(page->selectedIds(), (QStringList{"1", "3"}));
        QCOMPARE(page->findChild<QLabel *>("IpSelectedCount")->text(), "Selected 2 items");
        QMenu *bulk = page->findChild<QToolButton *>("IpBulkMenu")->menu();
        QCOMPARE(menuTexts(bulk), (QStringList{"Set as Global", "Set as Manual", "Set as Disabled", "Export Selected"}));
        menuAction(bulk, "Set as Disabled")->trigger();
        QVERIFY(TestKit::waitFor([] { return str(stored()[2], "enableStatus") == "disabled"; }));
        QCOMPARE(str(stored()[0], "enableStatus"), "disabled");
        // Banana was not selected, so it does not even gain the key with its default value.
        QVERIFY(!stored()[1].contains("enableStatus"));
        // Queued events are run first, so that a late refresh of the page would show up here if it
        // dropped the mode or the selection.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(page->isMultiSelect());
        QCOMPARE(page->selectedIds(), (QStringList{"1", "3"}));
        page->deselectAll();
        QVERIFY(page->selectedIds().isEmpty());
        bool done = false;
        // With nothing selected the flow ends by itself with a toast. No dialog waits for a word,
        // so the flag turns true without any input.
        start([&]() -> QCoro::Task<> { co_await page->deleteSelectedPrompts(); }, &done);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), "Please select prompts to delete first");
    }

    void twoPagesKeepBothChanges() {
        store(R"([{"id":"1","name":"a","role":"system"}])");
        auto *first = openPage();
        // This page is shown on its own and not pushed onto the navigator, which is why the test
        // deletes it at the end.
        auto *second = new InjectedPromptsPage;
        second->show();
        QVERIFY(TestKit::waitFor([second] { return second->isLoaded(); }));
        // The record has no id; the store assigns one when it is added.
        Json added = Json::parse(R"({"name":"b","content":"x"})");
        StorageService storage(prefs());
        wait(storage.lists().addInjectedPrompt(added)); // the first page's add writes through the store
        wait(first->loadPrompts());
        wait(second->toggleRoleType("1")); // the second page still shows the old list
        // The toggle started from a page that knew one record. Two stored records show that the
        // write was applied to the current list and did not put the page's old copy back.
        QCOMPARE(stored().size(), size_t(2));
        QCOMPARE(str(stored()[0], "role"), "user");
        delete second;
    }

    // Two pages on one store, each with an edit screen open on the same prompt: each save
    // writes only what its screen changed, so neither loses the other's change, and a chip
    // tapped meanwhile on a page that still shows the old record is kept too.
    void twoPagesEditOnePrompt() {
        store(R"([{"id":"1","name":"a","content":"c","depth":2,"extra":true}])");
        auto *first = openPage();
        auto *second = openPage();
        bool firstDone = false, secondDone = false;
        start([&]() -> QCoro::Task<> { co_await first->editPrompt("1"); }, &firstDone);
        QVERIFY(TestKit::waitFor([&] { return m_host->top<PromptEditScreen>() != nullptr; }));
        auto *firstScreen = m_host->top<PromptEditScreen>();
        start([&]() -> QCoro::Task<> { co_await second->editPrompt("1"); }, &secondDone);
        // The first edit screen already satisfies a plain type check, so the wait also asks for a
        // screen other than that one.
        QVERIFY(TestKit::waitFor([&] {
            auto *top = m_host->top<PromptEditScreen>();
            return top && top != firstScreen;
        }));
        auto *secondScreen = m_host->top<PromptEditScreen>();

        secondScreen->findChild<TextareaWithFullScreen *>("PromptEditContent")->setText("from second");
        secondScreen->save();
        QVERIFY(TestKit::waitFor([&] { return secondDone; }));
        QCOMPARE(str(stored()[0], "content"), "from second");

        wait(second->toggleRoleType("1")); // role: system -> user, while the first screen is open
        QCOMPARE(str(stored()[0], "role"), "user");

        // The first screen becomes the top page again once the second has closed, and only then is
        // it edited.
        QVERIFY(TestKit::waitFor([&] { return m_host->top<PromptEditScreen>() == firstScreen; }));
        firstScreen->findChild<QLineEdit *>("PromptEditName")->setText("from first");
        firstScreen->save();
        QVERIFY(TestKit::waitFor([&] { return firstDone; }));

        // The first screen was opened while the content was "c" and still holds that text, yet
        // "from second" survives because an unchanged field is not written. The role was missing
        // from the record and was added by the chip, so it stands last; the other keys keep their
        // places.
        QCOMPARE(D(stored()[0]),
                 R"({"id":"1","name":"from first","content":"from second","depth":2,"extra":true,"role":"user"})");
        reload(second);
        QVERIFY(TestKit::waitFor([&] { return labels(second, "IpName") == QStringList{"from first"}; }));
        QCOMPARE(texts(second, "IpRoleChip"), QStringList{"User"});
    }

    void editOfAPromptGoneMeanwhile() {
        store(R"([{"id":"1","name":"a","content":"c"},{"id":"2","name":"b","content":"d"}])");
        auto *page = openPage();
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->editPrompt("1"); }, &done);
        QVERIFY(TestKit::waitFor([&] { return m_host->top<PromptEditScreen>() != nullptr; }));
        StorageService storage(prefs());
        // The deletion goes through the store while the edit screen is open, so the screen does
        // not learn of it before saving.
        wait(storage.lists().deleteInjectedPrompt("1")); // another page deleted it
        auto *screen = m_host->top<PromptEditScreen>();
        screen->findChild<QLineEdit *>("PromptEditName")->setText("renamed");
        screen->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(TestKit::waitFor([] { return toast() == "Update failed: Prompt not found"; }));
        // A failed save must not bring the record back: record 2 is left alone and untouched.
        QCOMPARE(D(stored()), R"([{"id":"2","name":"b","content":"d"}])");
    }

    // The two chips report the same situation with different words, so the table fixes both
    // messages.
    void chipOfAPromptGoneMeanwhile_data() {
        QTest::addColumn<bool>("role");
        QTest::addColumn<QString>("message");
        QTest::newRow("role") << true << "Update role failed: Prompt with specified ID not found";
        QTest::newRow("status") << false << "Update status failed: Prompt not found";
    }
    void chipOfAPromptGoneMeanwhile() {
        QFETCH(bool, role);
        QFETCH(QString, message);
        store(R"([{"id":"1","name":"a"},{"id":"2","name":"b"}])");
        auto *page = openPage();
        StorageService storage(prefs());
        wait(storage.lists().deleteInjectedPrompt("1")); // another page deleted it
        wait(role ? page->toggleRoleType("1") : page->toggleEnableStatus("1"));
        QCOMPARE(toast(), message);
        QCOMPARE(storedIds(), QStringList{"2"});
        // The progress window has to disappear on the failure path as well, because a modal window
        // left open would block the page. One that still exists but is hidden is accepted.
        QVERIFY(TestKit::waitFor([] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == "ModalProgress" && w->isVisible()) return false;
            return true;
        }));
    }

    void addAndEditThroughTheScreen() {
        store(R"([{"id":"7","name":"old","content":"c","position":"relative","depth":7,"group":"G","extra":1}])");
        auto *page = openPage();
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->editPrompt("7"); }, &done);
        QVERIFY(TestKit::waitFor([&] { return m_host->top<PromptEditScreen>() != nullptr; }));
        auto *screen = m_host->top<PromptEditScreen>();
        // The name is trimmed on saving: "  N  " is stored as "N".
        screen->findChild<QLineEdit *>("PromptEditName")->setText("  N  ");
        screen->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Only the changed name is written; keys the screen does not hold, and the ones it
        // shows with their default reading, stay as they were.
        QCOMPARE(D(stored()[0]),
                 R"({"id":"7","name":"N","content":"c","position":"relative","depth":7,"group":"G","extra":1})");
        QVERIFY(TestKit::waitFor([&] { return labels(page, "IpName") == QStringList{"N"}; }));
        QCOMPARE(texts(page, "IpRoleChip"), QStringList{"System"});

        start([&]() -> QCoro::Task<> { co_await page->addPrompt(); }, &done);
        QVERIFY(TestKit::waitFor([&] { return m_host->top<PromptEditScreen>() != nullptr; }));
        // The pointer is fetched again because adding opens a screen of its own; the earlier one
        // belonged to the finished edit.
        screen = m_host->top<PromptEditScreen>();
        screen->findChild<QLineEdit *>("PromptEditName")->setText("new");
        screen->findChild<TextareaWithFullScreen *>("PromptEditContent")->setText("body");
        screen->save();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The new record goes to the end, and its id is the clock's time in milliseconds.
        QCOMPARE(storedIds(), (QStringList{"7", "1709812800000"}));

        // Leaving with the back button changes nothing.
        start([&]() -> QCoro::Task<> { co_await page->editPrompt("7"); }, &done);
        QVERIFY(TestKit::waitFor([&] { return m_host->top<PromptEditScreen>() != nullptr; }));
        m_host->top<PromptEditScreen>()->findChild<QLineEdit *>("PromptEditName")->setText("changed");
        // Going back also ends the flow, so the flag is set although nothing is saved; the name
        // read below is still "N".
        QVERIFY(click(m_host->top<PromptEditScreen>(), "PromptEditBack"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(str(stored()[0], "name"), "N");
    }

    void exportFiles_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("en") << "en"
                            << "Injected_Prompt_1709812800000.json";
        QTest::newRow("zh") << "zh" << QStringLiteral("注入提示词_1709812800000.json");
    }
    void exportFiles() {
        QFETCH(QString, lang);
        QFETCH(QString, fileName);
        store(R"([{"id":"1","name":"a","content":"x","extra":[1]},{"id":"2","name":"b","content":"y"}])");
        auto *page = openPage();
        // The language changes after the page was opened, so the file name, share text and toast
        // have to be looked up at the time of the export.
        QVERIFY(TestKit::switchLanguage(lang));
        wait(page->exchange().exportPrompts());
        const QString path = DataRoot::temporaryRoot() + "/" + fileName;
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file wraps the list in an object under "prompts", in compact form. Keys the page
        // does not know, such as "extra", are exported too.
        QCOMPARE(QString::fromUtf8(f.readAll()),
                 R"({"prompts":[{"id":"1","name":"a","content":"x","extra":[1]},{"id":"2","name":"b","content":"y"}]})");
        QVERIFY(!TestKit::fileReveal().revealed.isEmpty());
        QCOMPARE(TestKit::fileReveal().revealed.last(), path);
        // value(0) gives an empty string if nothing was shared, so a missing share fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(m_share->texts.value(0),
                 lang == "en" ? QStringLiteral("Injected Prompt Config") : QStringLiteral("注入提示词配置"));
        QCOMPARE(toast(), lang == "en" ? QStringLiteral("Export Success") : QStringLiteral("导出成功"));
    }
    void exportDismissedAndEmptySelection() {
        store(R"([{"id":"1","name":"a","content":"x"},{"id":"2","name":"b","content":"y"}])");
        auto *page = openPage();
        m_share->answer = ShareResultStatus::dismissed;
        // Earlier toasts are cleared first; otherwise the empty toast expected after a dismissed
        // share could not be told from an old one.
        ToastUtils::clearSnackBars();
        wait(page->exchange().exportSelectedPrompts());
        QCOMPARE(toast(), QString());
        QFile f(DataRoot::temporaryRoot() + "/Injected_Prompt_1709812800000.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Exporting an empty selection still writes a file, one that holds an empty list.
        QCOMPARE(f.readAll(), QByteArray(R"({"prompts":[]})"));
    }

    void reimportModes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        // The same three prompts are imported again in each row. Merging knows their ids and adds
        // none (3), adding as new stores copies (3 + 3 = 6), and replacing swaps the list for the
        // file's (3).
        QTest::newRow("merge") << "IpImportMerge" << 3 << "No new prompts to import";
        QTest::newRow("add new") << "IpImportAddNew" << 6 << "Successfully imported 3 new prompts";
        QTest::newRow("replace") << "IpImportReplace" << 3 << "Successfully imported and replaced all prompts";
    }
    void reimportModes() {
        QFETCH(QString, mode);
        QFETCH(int, count);
        QFETCH(QString, message);
        store(R"([{"id":"1","name":"a","content":"x"},{"id":"2","name":"b","content":"y"},{"id":"3","name":"c","content":"z"}])");
        auto *page = openPage();
        wait(page->exchange().exportPrompts());
        // The answer is queued before the import starts, because the flow takes it when it asks
        // for a file. It names the file the export above has just written.
        TestKit::filePicker().openAnswers
            << QStringList{DataRoot::temporaryRoot() + "/Injected_Prompt_1709812800000.json"};
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->exchange().importPrompts(); }, &done);
        QDialog *options = dialog("IpImportOptions");
        QVERIFY(options);
        QCOMPARE(options->findChild<QLabel *>("IpImportCount")->text(), "Prompt count: 3");
        options->findChild<QRadioButton *>(mode)->setChecked(true);
        QVERIFY(click(options, "IpImportGo"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), message);
        QCOMPARE(int(stored().size()), count);
        if (count == 6) {
            // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8,
            // 9, a or b. Copies need fresh ids because the file's ids are already in the list.
            const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
            // The copies are appended, so they are at indices 3 to 5 behind the three existing
            // records.
            for (int i = 3; i < 6; ++i) QVERIFY(uuid.match(str(stored()[size_t(i)], "id")).hasMatch());
        } else {
            QCOMPARE(storedIds(), (QStringList{"1", "2", "3"}));
        }
    }

    void importRefusals_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("array") << QByteArray("[]") << "Invalid injected prompt format";
        QTest::newRow("null") << QByteArray(R"({"prompts":null})") << "No prompts in imported file";
        // The first two prompts are complete, but the third has no content. The whole file is
        // refused, so a valid beginning is not imported on its own.
        QTest::newRow("third without content")
            << QByteArray(
                   R"({"prompts":[{"id":"a","name":"a","content":"x"},{"id":"b","name":"b","content":"y"},{"id":"c","name":"c"}]})")
            << "Missing content field";
        // Just the prefix is listed because the reason that follows comes from the parser; the
        // check below uses startsWith for that.
        QTest::newRow("not json") << QByteArray("{oops") << "Import failed: ";
    }
    void importRefusals() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        store(R"([{"id":"1","name":"a","content":"x"}])");
        auto *page = openPage();
        TestKit::filePicker().openAnswers << QStringList{writeFile("in.json", file)};
        // The import can be awaited directly here because a refused file ends the flow before the
        // options dialog opens.
        wait(page->exchange().importPrompts());
        QVERIFY2(toast().startsWith(message), qPrintable(toast()));
        QCOMPARE(storedIds(), QStringList{"1"});
    }

    void importFillsDefaultsAndGroup() {
        // No list is seeded, so the imported prompts are at indices 0 and 1.
        auto *page = openPage();
        TestKit::filePicker().openAnswers << QStringList{writeFile(
            "in.json",
            R"({"prompts":[{"id":"a","name":"a","content":"x"},{"id":"b","name":"b","content":"y","group":"old"}]})")};
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->exchange().importPrompts(); }, &done);
        QDialog *options = dialog("IpImportOptions");
        QVERIFY(options);
        // The group typed in the dialog is trimmed to "G" and applies to each prompt in the file,
        // replacing the "old" group of the second one.
        options->findChild<QLineEdit *>("IpImportGroup")->setText("  G  ");
        QVERIFY(click(options, "IpImportGo"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Unlike an edit, an import writes the defaults out: role, position, depth and
        // enableStatus are added behind the keys the file had.
        QCOMPARE(
            D(stored()[0]),
            R"({"id":"a","name":"a","content":"x","role":"system","position":"relative","depth":1,"enableStatus":"global","group":"G"})");
        QCOMPARE(str(stored()[1], "group"), "G");
        QCOMPARE(toast(), "Successfully imported 2 new prompts");
    }

    void sillyTavernPreset_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void sillyTavernPreset() {
        QFETCH(QString, lang);
        auto *page = openPage();
        QVERIFY(TestKit::switchLanguage(lang));
        // The fixture folder comes from a macro that has to expand to a string literal, since it
        // is joined with the file name at compile time.
        const QString fixture = QStringLiteral(KOVRA_PROMPT_FIXTURES "/sillytavern_chat_preset.json");
        TestKit::filePicker().openAnswers << QStringList{fixture};
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->exchange().importPrompts(); }, &done);
        // A foreign preset takes two dialogs in turn: first the question whether to convert it,
        // then the same options as for an own file.
        QDialog *question = dialog("IpPresetDialog");
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel *>("IpPresetDialogTitle")->text(),
                 lang == "en" ? QStringLiteral("Detected non-Kovra format preset")
                              : QStringLiteral("检测到非Kovra格式预设"));
        QVERIFY(question->findChild<QLabel *>("IpPresetDialogText")->text().contains("SillyTavern"));
        QVERIFY(click(question, "IpPresetDialogYes"));
        QDialog *options = dialog("IpImportOptions");
        QVERIFY(options);
        // Only the trailing number is compared, because the words before it depend on the
        // language.
        QVERIFY(options->findChild<QLabel *>("IpImportCount")->text().endsWith("4"));
        QVERIFY(click(options, "IpImportGo"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The ids are the clock's time plus 0, 3, 4 and 5. They are distinct but not consecutive,
        // so do not expect an id to follow from a prompt's place in the list.
        QCOMPARE(storedIds(), (QStringList{"1709812800000", "1709812800003", "1709812800004", "1709812800005"}));
        // With the group field left alone, the imported prompts get a default group whose words
        // follow the language.
        const QString group = lang == "en" ? QStringLiteral("Tavern Preset_7") : QStringLiteral("酒馆预设_7");
        QCOMPARE(D(stored()[3]),
                 QStringLiteral(R"({"id":"1709812800005","name":"c3","content":"Okay.","role":"assistant",)"
                                R"("position":"chat_history","depth":1,"enableStatus":"manual","group":")") +
                     group + "\"}");
        if (lang == "en") QCOMPARE(toast(), "Successfully imported 4 new prompts");
    }
    void sillyTavernCancelStoresNothing() {
        auto *page = openPage();
        TestKit::filePicker().openAnswers
            << QStringList{QStringLiteral(KOVRA_PROMPT_FIXTURES "/sillytavern_chat_preset.json")};
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->exchange().importPrompts(); }, &done);
        QVERIFY(click(dialog("IpPresetDialog"), "IpPresetDialogNo"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Checks that the key is absent, which is stricter than an empty list: cancelling must not
        // write at all.
        QVERIFY(!prefs().contains("injected_prompts"));
    }
    void sillyTavernDepthNotANumberFails() {
        auto *page = openPage();
        TestKit::filePicker().openAnswers << QStringList{
            writeFile("st.json", R"({"prompts":[{"identifier":"a","content":"x","injection_depth":"x"}]})")};
        bool done = false;
        start([&]() -> QCoro::Task<> { co_await page->exchange().importPrompts(); }, &done);
        // The question still appears for this file; the wrong type of the depth is met in the
        // conversion after Yes, and it ends as a toast with nothing stored.
        QVERIFY(click(dialog("IpPresetDialog"), "IpPresetDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY2(toast().startsWith("Import failed: "), qPrintable(toast()));
        QVERIFY(!prefs().contains("injected_prompts"));
    }

    void unreadableListIsKeptAside() {
        store("not json");
        auto *page = openPage();
        // Text that cannot be parsed loads as an empty list, without an error reaching the test.
        QVERIFY(page->prompts().empty());
        Json added = Json::parse(R"({"name":"b","content":"x"})");
        StorageService storage(prefs());
        wait(storage.lists().addInjectedPrompt(added));
        // The next write first copies the old text to a key that carries the time in milliseconds,
        // so starting a new list does not destroy it. The new list then holds just the added
        // prompt.
        QCOMPARE(prefs().getString("injected_prompts_unreadable_1709812800000"), "not json");
        QCOMPARE(stored().size(), size_t(1));
    }

private:
    // Comparing the dumped text also checks the order of the keys, which the edit and import cases
    // rely on.
    static QString D(const Json &j) { return dumpJson(j); }
};

KOVRA_TEST_MAIN(TestInjectedPromptsPage)
#include "tst_injected_prompts_page.moc"
