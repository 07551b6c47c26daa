// The memory page of one chat: the menu by count, adding lines, editing, clearing by the
// typed word, exporting the shown selection, reordering, equal texts and the empty text.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/memory/MemoryManagementPage.h"
#include "platform/DataRoot.h"
#include "services/memory/MemoryService.h"
#include "utils/files/PathUtils.h"
#include "widgets/share/ShareUtils.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using TestKit::wait;

namespace {
// The page, the seeding and the reading back all use this id, so they meet on the same stored
// list.
const QString kChat = QStringLiteral("chat1");

// Takes the place of the real share backend: it notes the path of each file it is handed and
// answers at once with the status the test has set.
class FakeShare : public ShareBackend {
public:
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString, QString) override {
        for (const Item &i : items) paths << i.path;
        co_return ShareResult{status};
    }
    QCoro::Task<ShareResult> shareText(QString, QString) override { co_return ShareResult{status}; }
    // Static because ShareUtils takes over the instance and the tests keep no pointer to it. The
    // values therefore outlive one test, and init() has to reset both.
    static inline QStringList paths;
    static inline ShareResultStatus status = ShareResultStatus::success;
};

// Asks a new MemoryService rather than the page, so a comparison does not rest on the list the
// page holds.
QStringList stored() {
    MemoryService service;
    QStringList out;
    for (const MemoryItem &m : wait(service.getMemoryItems(kChat))) out << m.content;
    return out;
}
} // namespace

// Each test seeds the store through the service, opens a page on it, drives the page by its
// methods, dialogs or keys, and then compares both the page and the store. Actions that stop at a
// dialog are started with fireAndForget, so that the test itself can answer the dialog.
class TestMemoryManagementPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;

    // Returns once the first load is over, so seeding has to come before this call for the page to
    // show the texts.
    MemoryManagementPage *openPage() {
        auto *page = new MemoryManagementPage(kChat, m_host->window.get());
        page->resize(600, 800);
        page->show();
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    // A second call adds to the list instead of replacing it; menuFollowsTheCount needs that to
    // get from one memory to two.
    void seed(const QStringList &texts) {
        MemoryService service;
        wait(service.saveMemory(kChat, texts, false));
    }
    // Fills the add or edit dialog and saves it.
    void answerText(const QString &name, const QString &text, bool addTime) {
        // The dialog must already be open, which is why callers start the page's coroutine first.
        QDialog *d = WidgetTestHost::dialog(name);
        QVERIFY(d);
        d->findChild<QPlainTextEdit *>("MemDialogField")->setPlainText(text);
        d->findChild<QCheckBox *>("MemAddTime")->setChecked(addTime);
        // The save button is named after its dialog: "MemAddDialog" gives "MemAddDialogYes".
        d->findChild<QPushButton *>(name + "Yes")->click();
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        // The set time is what makes the "2024/05/01 14:30" suffix and the export's file name
        // predictable.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 5, 1), QTime(14, 30)));
        m_host = std::make_unique<WidgetTestHost>(QSize(700, 900), WidgetTestHost::Navigator::Without);
        FakeShare::paths.clear();
        FakeShare::status = ShareResultStatus::success;
        ShareUtils::replaceBackend(std::make_unique<FakeShare>());
    }
    void cleanup() {
        m_host.reset();
        ShareUtils::replaceBackend(nullptr);
        // Runs after both the host and the fake are gone, so events left over from a test do not
        // reach the next one.
        QVERIFY(TestKit::flushEvents());
    }

    void menuFollowsTheCount() {
        seed({"one"});
        auto *page = openPage();
        QCOMPARE(page->menuEntries(), (QStringList{"search", "add"}));
        seed({"two"});
        // The second text was stored behind the page's back, so the page has to read the store
        // again before its menu can change.
        wait(page->loadMemories());
        QCOMPARE(page->menuEntries(), (QStringList{"search", "add", "multiSelect", "reorder", "clearAll"}));
    }

    void addingAndEditing() {
        seed({"x"});
        auto *page = openPage();
        bool done = false;
        // Page and flag are passed as parameters, not captured: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda as soon as the
        // coroutine first suspends. The flag itself is a local, so the test waits for it before
        // going on.
        fireAndForget([](MemoryManagementPage *p, bool *flag) -> QCoro::Task<> {
            co_await p->addMemory();
            *flag = true;
        }(page, &done));
        // Each line becomes a memory of its own and the blank middle one is dropped, so three
        // lines add two memories.
        answerText("MemAddDialog", "a\n   \nb", false);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(stored(), (QStringList{"x", "a", "b"}));
        // Orders count from zero across old and new: x is 0, a is 1, b is 2.
        QCOMPARE(page->memories()[2].order, qint64(2));

        // An emptied edit changes nothing; several lines make one memory; the box adds the time.
        done = false;
        fireAndForget([](MemoryManagementPage *p, bool *flag) -> QCoro::Task<> {
            co_await p->editMemory("a");
            *flag = true;
        }(page, &done));
        answerText("MemEditDialog", "", false);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(stored(), (QStringList{"x", "a", "b"}));
        done = false;
        fireAndForget([](MemoryManagementPage *p, bool *flag) -> QCoro::Task<> {
            co_await p->editMemory("a");
            *flag = true;
        }(page, &done));
        answerText("MemEditDialog", "l1\nl2", true);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The edited memory keeps its place at index 1 and its line break; the time goes once at
        // the end of the whole text, not on each line.
        QCOMPARE(stored()[1], QStringLiteral("l1\nl2 ( Recorded at real world time: 2024/05/01 14:30)"));
    }

    void clearAllNeedsTheWord() {
        seed({"a", "b"});
        auto *page = openPage();
        fireAndForget(page->showClearAllDialog());
        QDialog *d = WidgetTestHost::dialog("MemClearAllDialog");
        QVERIFY(d);
        auto *field = d->findChild<QLineEdit *>("MemClearWord");
        // The word is compared exactly: the first try differs only in case, the second only in a
        // leading space. A refusal leaves the dialog open, so the same one takes the right word
        // afterwards.
        for (const QString &wrong : {QStringLiteral("Delete"), QStringLiteral(" delete")}) {
            field->setText(wrong);
            d->findChild<QPushButton *>("MemClearAllDialogYes")->click();
            QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Incorrect confirm word"));
            QVERIFY(d->isVisible());
        }
        field->setText("delete");
        d->findChild<QPushButton *>("MemClearAllDialogYes")->click();
        QVERIFY(TestKit::waitFor([page] { return page->memories().empty(); }));
        // Clearing removes the file itself and does not leave one with an empty list.
        QVERIFY(!QFile::exists(MemoryService::_getMemoryFilePath(kChat)));
    }

    void exportTakesTheShownSelection() {
        seed({"apple", "apricot", "berry"});
        auto *page = openPage();
        page->toggleMultiSelectMode();
        // Nothing is ticked yet, so this export stops at the toast.
        wait(page->exportMemories());
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Please select at least one memory"));
        for (const QString &t : {QStringLiteral("apple"), QStringLiteral("apricot"), QStringLiteral("berry")})
            page->toggleMemorySelection(t);
        // All three are ticked, but the search hides berry. The export takes what is both ticked
        // and shown, leaving apple and apricot.
        page->setSearchText("ap");
        wait(page->exportMemories());
        // A count of one also shows that the refused export before it shared nothing.
        QCOMPARE(FakeShare::paths.size(), 1);
        // The number in the name is the clock's time in milliseconds, hence the division of the
        // microseconds.
        const QString expected = DataRoot::temporaryRoot() + "/memories_" +
                                 QString::number(TestKit::clock().epochMicros() / 1000) + ".txt";
        QCOMPARE(FakeShare::paths.first(), expected);
        QFile file(expected);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Texts are joined by single line breaks, with none after the last.
        QCOMPARE(file.readAll(), QByteArray("apple\napricot"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Export Success"));
        // Multi-select and its ticks survive an export, which lets the second export below run
        // without ticking again.
        QVERIFY(page->isMultiSelect());
        // Without this the success toast could still be showing and hide whether the dismissed
        // share raised one.
        ToastUtils::clearSnackBars();
        FakeShare::status = ShareResultStatus::dismissed;
        wait(page->exportMemories());
        QCOMPARE(WidgetTestHost::toast(), QString());
    }

    void reorderStoresTheNewOrder() {
        seed({"a", "b", "c"});
        auto *page = openPage();
        page->toggleReorderMode();
        // The target counts positions before the item is taken out: moving 0 to 3 lifts a, leaves
        // b and c, and puts a at index 2.
        page->onReorder(0, 3);
        QVERIFY(TestKit::waitFor([] { return stored() == QStringList{"b", "c", "a"}; }));
        MemoryService service;
        const auto items = wait(service.getMemoryItems(kChat));
        // The stored orders are renumbered from zero to match the new sequence, so no gap or old
        // number remains.
        for (size_t i = 0; i < items.size(); ++i) QCOMPARE(items[i].order, qint64(i));
        // Reorder mode with a search that matches nothing shows the empty text.
        page->setSearchText("zzz");
        QVERIFY(page->findChild<QLabel *>("MemEmpty")->isVisibleTo(page));
        QCOMPARE(page->findChild<QLabel *>("MemEmpty")->text(), QStringLiteral("No memory content"));
        // A search of spaces alone filters nothing, so all three memories are back.
        page->setSearchText("   ");
        QCOMPARE(page->filteredMemories().size(), size_t(3));
    }

    void equalTextsGoTogether() {
        seed({"same", "other", "same"});
        auto *page = openPage();
        page->toggleMultiSelectMode();
        page->toggleMemorySelection("same");
        // The selection holds texts, not rows: one tick on "same" stands for both copies, and
        // deleting removes both.
        QCOMPARE(page->selection(), (QStringList{"same"}));
        fireAndForget(page->deleteSelectedMemories());
        QDialog *d = WidgetTestHost::dialog("MemDeleteSelectedQuestion");
        QVERIFY(d);
        d->findChild<QPushButton *>("MemDeleteSelectedQuestionYes")->click();
        // The page leaves multi-select when the deletion is through, so the store is compared only
        // after that.
        QVERIFY(TestKit::waitFor([page] { return !page->isMultiSelect(); }));
        QCOMPARE(stored(), (QStringList{"other"}));
    }

    void keyboard() {
        seed({"a", "b", "c"});
        auto *page = openPage();
        // Finds the row anew at each call by its text, so no widget pointer is kept while the page
        // changes mode or order.
        auto rowOf = [page](const QString &text) -> QWidget * {
            for (QWidget *w : page->findChildren<QWidget *>("MemRow"))
                if (w->property("memoryText").toString() == text && w->isVisible()) return w;
            return nullptr;
        };
        QVERIFY(TestKit::waitFor([&] { return rowOf("a"); }));
        // Delete asks first; Cancel keeps the memory.
        rowOf("a")->setFocus();
        QTest::keyClick(rowOf("a"), Qt::Key_Delete);
        QDialog *q = WidgetTestHost::dialog("MemDeleteQuestion");
        QVERIFY(q);
        q->findChild<QPushButton *>("MemDeleteQuestionNo")->click();
        // Gives anything the answer set going a chance to run; otherwise an unwanted deletion
        // could come after the comparison.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(stored(), (QStringList{"a", "b", "c"}));
        // In reorder mode Ctrl+Down moves the focused card one place down.
        page->toggleReorderMode();
        QVERIFY(TestKit::waitFor([&] { return rowOf("a"); }));
        rowOf("a")->setFocus();
        QTest::keyClick(rowOf("a"), Qt::Key_Down, Qt::ControlModifier);
        QVERIFY(TestKit::waitFor([] { return stored() == QStringList{"b", "a", "c"}; }));
    }

    void chineseTexts() {
        // Switched before the page is made, so its texts are Chinese from the start. The home is
        // new and nothing is seeded, so the empty text shows.
        QVERIFY(TestKit::switchLanguage("zh"));
        auto *page = openPage();
        QCOMPARE(page->findChild<QLabel *>("MemEmpty")->text(), QStringLiteral("暂无记忆内容"));
        // Multi-select is off here, and with no memories the export gives the same refusal as an
        // empty selection.
        wait(page->exportMemories());
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("请至少选择一条记忆"));
    }
};

KOVRA_TEST_MAIN(TestMemoryManagementPage)
#include "tst_memory_management_page.moc"
