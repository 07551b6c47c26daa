// The bookmark manager, the history manager and the home face's lists, driven as a user would.
#include "BrowserListPagesTest.h"
#include "Fakes.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/browser_lists/BookmarkManager.h"
#include "pages/browser_lists/BrowserHomeLists.h"
#include "pages/browser_lists/BrowserListsFeature.h"
#include "pages/browser_lists/HistoryManager.h"
#include "platform/Preferences.h"
#include "services/browser_lists/BrowserBookmarkStore.h"
#include "services/browser_lists/BrowserHistoryStore.h"
#include "widgets/layout/ClampedLabel.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <memory>

using namespace BrowserListPagesTest;

namespace {

// Looks for a ClampedLabel where labelIn looks for a QLabel. A null row gives an empty string, so
// `shown(...).value(i)` past the end of the list fails the caller's comparison instead of
// dereferencing null.
QString titleOf(QWidget *row, const QString &name) {
    auto *l = row ? row->findChild<ClampedLabel *>(name) : nullptr;
    return l ? l->text() : QString();
}

// A manager's changes as its opener hears them.
struct Heard {
    // Counted so that a test can prove a refused, cancelled or merely filtered action reported
    // nothing, which `last` alone could not show.
    int calls = 0;
    Json last;
    // The lambda keeps a raw pointer to this object, so a Heard must stay alive and in place for
    // as long as its manager may still report a change.
    auto callback() {
        return [this](const Json &list) {
            ++calls;
            last = list;
        };
    }
};

// Fills the open bookmark dialog and presses its Add or Save.
bool fillDialog(const QString &title, const QString &address) {
    // False here means that no dialog was open.
    QDialog *d = dialog(QStringLiteral("BookmarkDialog"));
    if (!d) return false;
    d->findChild<QLineEdit *>(QStringLiteral("BookmarkTitleField"))->setText(title);
    d->findChild<QLineEdit *>(QStringLiteral("BookmarkUrlField"))->setText(address);
    // True says that the button was clicked, not that the input was accepted: tests expect true
    // for refused entries too, then check the toast and whether the dialog is still open.
    return click(d, QStringLiteral("BookmarkDialogOk"));
}

} // namespace

// Each test builds its own WidgetTestHost and pushes the pages it needs. The managers take their
// list as Json and hand changes back through a callback, so the tests compare what the rows show
// with what the callback heard. Only the last test goes through BrowserListsFeature and the
// stores.
class TestBrowserListPages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Qt Test runs this before every test function, which lets tests change language, sites and
    // clock freely: one ends in Chinese, another moves the clock to April. The fixed noon of 10
    // March 2024 is what the expected "Today", "Yesterday" and new bookmark timestamps are counted
    // from.
    void init() {
        TestKit::freshHome();
        BrowserListsFixture::nameEverySite();
        QVERIFY(TestKit::switchLanguage("en"));
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 10), QTime(12, 0)));
    }
    // Qt Test runs this after a failed test as well, so the sites named in init() do not carry
    // over.
    void cleanup() {
        BrowserListsFixture::forgetSites();
        QVERIFY(TestKit::flushEvents());
    }

    // Follows one address through a refusal, a successful add and a duplicate. The callback may
    // fire just once in all of this.
    void addCompletesTheAddressAndPutsItFirst() {
        WidgetTestHost host;
        Heard heard;
        auto *page = new BookmarkManager(entries(2, QStringLiteral("b"), at(2024, 3, 7, 9, 5)), heard.callback());
        host.nav->push(page);
        QVERIFY(click(page, QStringLiteral("BookmarkAdd")));
        // Blanks only: refused, the dialog stays.
        QVERIFY(fillDialog(QStringLiteral("  "), QStringLiteral("example.org")));
        // The address was fine, so the blank title alone causes this refusal.
        QCOMPARE(toast(), QStringLiteral("Please fill in all information"));
        QVERIFY(dialogOpen(QStringLiteral("BookmarkDialog")));
        QVERIFY(fillDialog(QStringLiteral(" Example "), QStringLiteral(" example.org ")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDialog")));
        QCOMPARE(toast(), QStringLiteral("Add bookmark success"));
        QCOMPARE(heard.calls, 1);
        // Compared as text, so the key order counts as well as the values. The timestamp is the
        // test clock's noon, since at() defaults to 12:00.
        QCOMPARE(dumpJson(heard.last[0]),
                 QStringLiteral("{\"url\":\"https://example.org\",\"title\":\"Example\",\"timestamp\":%1}")
                     .arg(at(2024, 3, 10)));
        // value(0) gives an empty string while there are no rows, so polling can go on without an
        // index out of range.
        QTRY_COMPARE(urlsOf(shown(page, QStringLiteral("BookmarkRow"))).value(0), QStringLiteral("https://example.org"));
        // The same address again is refused with the dialog open.
        QVERIFY(click(page, QStringLiteral("BookmarkAdd")));
        // Typed with its scheme this time, while the stored one was typed without: the duplicate
        // check has to work on the completed address.
        QVERIFY(fillDialog(QStringLiteral("Twice"), QStringLiteral("https://example.org")));
        QCOMPARE(toast(), QStringLiteral("Already in bookmarks"));
        QVERIFY(dialogOpen(QStringLiteral("BookmarkDialog")));
        QVERIFY(click(dialog(QStringLiteral("BookmarkDialog")), QStringLiteral("BookmarkDialogCancel")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDialog")));
        QCOMPARE(heard.calls, 1);
        // Two bookmarks to begin with plus the one accepted; the duplicate left nothing behind.
        QCOMPARE(int(page->bookmarks().size()), 3);
    }

    // The entries are a minute apart from 9:05, so the middle one, b1, was added at 9:06. That
    // time and index 1 must both survive the edit.
    void editKeepsPlaceAndTime() {
        WidgetTestHost host;
        Heard heard;
        auto *page = new BookmarkManager(entries(3, QStringLiteral("b"), at(2024, 3, 7, 9, 5)), heard.callback());
        host.nav->push(page);
        QList<QFrame *> rows = shown(page, QStringLiteral("BookmarkRow"));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(labelIn(rows[1], QStringLiteral("BookmarkAdded")), QStringLiteral("Added at 3/7 9:06"));
        QVERIFY(click(rows[1], QStringLiteral("BookmarkEdit")));
        QDialog *d = dialog(QStringLiteral("BookmarkDialog"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("BookmarkUrlField"))->text(),
                 QStringLiteral("https://b1.test/"));
        // Its own address is no duplicate; another bookmark's is.
        QVERIFY(fillDialog(QStringLiteral("B1"), QStringLiteral("https://b2.test/")));
        // The dialog stays open after this refusal, so the next fillDialog works on the same edit.
        QCOMPARE(toast(), QStringLiteral("Already in bookmarks"));
        // An address that already has a scheme, even in capitals, gets no second one and is stored
        // as typed.
        QVERIFY(fillDialog(QStringLiteral("Renamed"), QStringLiteral("HTTP://b1.test/x")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDialog")));
        QCOMPARE(toast(), QStringLiteral("Bookmark update success"));
        // Reading index 1 checks the place. The 9:06 timestamp shows that the edit did not stamp
        // the entry with the clock's current time.
        QCOMPARE(BrowserListCodec::encode(Json::array({heard.last[1]})),
                 QStringLiteral("[{\"url\":\"HTTP://b1.test/x\",\"title\":\"Renamed\",\"timestamp\":%1}]")
                     .arg(at(2024, 3, 7, 9, 6)));
        QTRY_COMPARE(titleOf(shown(page, QStringLiteral("BookmarkRow")).value(1), QStringLiteral("BookmarkTitle")),
                     QStringLiteral("Renamed"));
        // The rows are looked up afresh, so the check does not depend on the widgets in `rows`
        // outliving the edit.
        QCOMPARE(labelIn(shown(page, QStringLiteral("BookmarkRow")).value(1), QStringLiteral("BookmarkAdded")),
                 QStringLiteral("Added at 3/7 9:06"));
    }

    // Answers No first and Yes second on the same page, with a language switch between, so the
    // second dialog must take its text from the new language.
    void deleteAsksByTitleInBothLanguages() {
        WidgetTestHost host;
        Heard heard;
        Json list = entries(1, QStringLiteral("b"), at(2024, 3, 7));
        // Replaces the generated title "b0", so the title quoted in the dialog differs from
        // anything in the address.
        list[0]["title"] = "T";
        auto *page = new BookmarkManager(list, heard.callback());
        host.nav->push(page);
        QVERIFY(click(shown(page, QStringLiteral("BookmarkRow")).value(0), QStringLiteral("BookmarkDelete")));
        QDialog *d = dialog(QStringLiteral("BookmarkDeleteDialog"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("BookmarkDeleteDialogText"))->text(),
                 QStringLiteral("Confirm delete bookmark \"T\"?"));
        QVERIFY(click(d, QStringLiteral("BookmarkDeleteDialogNo")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDeleteDialog")));
        // Answering No must not report a change, not even an unchanged list.
        QCOMPARE(heard.calls, 0);
        QVERIFY(language("zh"));
        QVERIFY(click(shown(page, QStringLiteral("BookmarkRow")).value(0), QStringLiteral("BookmarkDelete")));
        d = dialog(QStringLiteral("BookmarkDeleteDialog"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("BookmarkDeleteDialogText"))->text(),
                 QStringLiteral("确定要删除书签「T」吗？"));
        QVERIFY(click(d, QStringLiteral("BookmarkDeleteDialogYes")));
        QTRY_COMPARE(heard.calls, 1);
        QCOMPARE(toast(), QStringLiteral("书签删除成功"));
        // Deleting the last bookmark reports an empty list; the callback is not skipped for it.
        QVERIFY(heard.last.empty());
        // The last one gone: the empty state with Import.
        QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("BookmarkEmpty"))->isVisible());
    }

    // Reaches edit and delete without the row's buttons: the context menu for the first, the
    // keyboard for the second.
    void rowMenuEditsAndDeletes() {
        WidgetTestHost host;
        Heard heard;
        auto *page = new BookmarkManager(entries(2, QStringLiteral("b"), at(2024, 3, 7)), heard.callback());
        host.nav->push(page);
        QFrame *row = shown(page, QStringLiteral("BookmarkRow")).value(1);
        // Registered before the event is sent, because it acts on the menu which that event brings
        // up.
        onNextMenu([](QMenu *menu) {
            QCOMPARE(menu->actions().size(), 3);
            menu->actions().at(1)->trigger(); // Edit
            menu->close();
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), row->mapToGlobal(QPoint(10, 10)));
        // sendEvent delivers synchronously, so an event on the stack is enough. The position is
        // given twice, in row coordinates and in screen coordinates, and both must name the same
        // point.
        QCoreApplication::sendEvent(row, &menuEvent);
        QDialog *d = dialog(QStringLiteral("BookmarkDialog"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("BookmarkUrlField"))->text(),
                 QStringLiteral("https://b1.test/"));
        QVERIFY(click(d, QStringLiteral("BookmarkDialogCancel")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDialog")));
        // The Delete key on a focused row asks too.
        row->setFocus();
        // The edit above was cancelled, so the single call counted below can only come from this
        // deletion.
        QTest::keyClick(row, Qt::Key_Delete);
        QVERIFY(click(dialog(QStringLiteral("BookmarkDeleteDialog")), QStringLiteral("BookmarkDeleteDialogYes")));
        QTRY_COMPARE(heard.calls, 1);
        // Entry i depends only on the prefix, i and the start time, so entries(1, ...) equals the
        // first element of entries(2, ...): exactly what is left once b1 is gone.
        QCOMPARE(BrowserListCodec::encode(heard.last),
                 BrowserListCodec::encode(entries(1, QStringLiteral("b"), at(2024, 3, 7))));
    }

    // Covers both sides of Import: with the fixture's sites named it fills the list with eight
    // bookmarks, without them the button is disabled.
    void importFillsAnEmptyList() {
        WidgetTestHost host;
        Heard heard;
        auto *page = new BookmarkManager(Json::array(), heard.callback());
        host.nav->push(page);
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("BookmarkEmpty"))->isVisible());
        QVERIFY(click(page, QStringLiteral("BookmarkImport")));
        QTRY_COMPARE(heard.calls, 1);
        QCOMPARE(toast(), QStringLiteral("Import Success"));
        QCOMPARE(int(heard.last.size()), 8);
        QCOMPARE(shown(page, QStringLiteral("BookmarkRow")).size(), 8);
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("BookmarkEmpty"))->isVisible());
        // A deployment without bookmark sites offers nothing to import.
        BrowserListsFixture::forgetSites();
        // Built after forgetSites(), so this page sees no sites from the start. The first page
        // stays beneath it on the navigator.
        auto *bare = new BookmarkManager(Json::array(), nullptr);
        host.nav->push(bare);
        auto *import = bare->findChild<QPushButton *>(QStringLiteral("BookmarkImport"));
        QVERIFY(!import->isEnabled());
        // The disabled button must carry a tooltip; its wording is left open.
        QVERIFY(!import->toolTip().isEmpty());
    }

    // Moves rows in three ways, by direct call, by key and by drag. Each step starts from the
    // order the one before left, so the steps cannot be swapped.
    void reorderMovesByHandleAndKeys() {
        WidgetTestHost host;
        Heard heard;
        auto *page = new BookmarkManager(entries(4, QStringLiteral("b"), at(2024, 3, 7)), heard.callback());
        host.nav->push(page);
        // From b0 b1 b2 b3, target 3 means "before b3" while b0 still counts. Taking b0 out shifts
        // the others up by one, which gives b1 b2 b0 b3.
        page->reorder(0, 3); // counted before the move: it lands at 2
        QCOMPARE(urlsOf(shown(page, QStringLiteral("BookmarkRow"))),
                 (QStringList{"https://b1.test/", "https://b2.test/", "https://b0.test/", "https://b3.test/"}));
        QCOMPARE(heard.calls, 1);
        QCOMPARE(BrowserListCodec::encode(heard.last), BrowserListCodec::encode(page->bookmarks()));
        // Alt+Up on the third row.
        QFrame *third = shown(page, QStringLiteral("BookmarkRow")).value(2);
        third->setFocus();
        // The third row is b0 now. One step up gives b1 b0 b2 b3.
        QTest::keyClick(third, Qt::Key_Up, Qt::AltModifier);
        QTRY_COMPARE(urlsOf(shown(page, QStringLiteral("BookmarkRow"))).value(1), QStringLiteral("https://b0.test/"));
        // The handle dragged from the first row to below the last.
        QList<QFrame *> rows = shown(page, QStringLiteral("BookmarkRow"));
        // The first row is b1 at this point, so b1 is the one expected at index 3 after the drop:
        // b0 b2 b3 b1.
        auto *handle = rows[0]->findChild<QToolButton *>(QStringLiteral("BookmarkHandle"));
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 5));
        // QTest takes positions relative to the widget it is given, so the drop point is mapped
        // from the last row into the handle's coordinates, though it lies far outside the handle.
        // Two pixels above the row's bottom edge puts it in the lower half, for a drop after the
        // row.
        const QPoint below = handle->mapFromGlobal(rows[3]->mapToGlobal(QPoint(10, rows[3]->height() - 2)));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, below);
        QTRY_COMPARE(urlsOf(shown(page, QStringLiteral("BookmarkRow"))).value(3), QStringLiteral("https://b1.test/"));
        // One report for each move: the call, the key and the drag.
        QCOMPARE(heard.calls, 3);
    }

    // Opens the manager four times through show() and ends it by click, Enter, Esc and the mouse's
    // back button. A picked row yields its address, going back yields an empty string.
    void tappedBookmarkIsTheResult() {
        WidgetTestHost host;
        // A page at the bottom of the stack, so a depth of 1 afterwards means that the manager was
        // popped.
        host.nav->push(new QWidget, QStringLiteral("/"));
        // Shared between the test and the coroutine, so the string outlives whichever ends first.
        // "unset" tells "not answered yet" apart from the empty result of going back.
        auto result = std::make_shared<QString>(QStringLiteral("unset"));
        const Json list = entries(3, QStringLiteral("b"), at(2024, 3, 7));
        // The pointer and the list are passed as parameters, not captured. Parameters are copied
        // into the coroutine's frame, while captures live in the lambda object, a temporary that
        // is gone after this statement although the coroutine is still waiting.
        fireAndForget([](std::shared_ptr<QString> out, Json l) -> QCoro::Task<> {
            *out = co_await BookmarkManager::show(AppNavigator::root(), l, nullptr);
        }(result, list));
        // Waits for the manager to become the current page; the click below needs its rows.
        QTRY_VERIFY(qobject_cast<BookmarkManager *>(host.nav->currentPage()));
        clickRow(shown(host.nav->currentPage(), QStringLiteral("BookmarkRow")).value(1));
        QTRY_COMPARE(*result, QStringLiteral("https://b1.test/"));
        QCOMPARE(host.nav->depth(), 1);
        // Enter on a focused row opens it too.
        *result = QStringLiteral("unset");
        fireAndForget([](std::shared_ptr<QString> out, Json l) -> QCoro::Task<> {
            *out = co_await BookmarkManager::show(AppNavigator::root(), l, nullptr);
        }(result, list));
        QTRY_VERIFY(qobject_cast<BookmarkManager *>(host.nav->currentPage()));
        QFrame *third = shown(host.nav->currentPage(), QStringLiteral("BookmarkRow")).value(2);
        third->setFocus();
        QTest::keyClick(third, Qt::Key_Return);
        QTRY_COMPARE(*result, QStringLiteral("https://b2.test/"));
        QCOMPARE(host.nav->depth(), 1);
        // Back (here Esc) opens nothing.
        fireAndForget([](std::shared_ptr<QString> out, Json l) -> QCoro::Task<> {
            *out = co_await BookmarkManager::show(AppNavigator::root(), l, nullptr);
        }(result, list));
        QTRY_VERIFY(qobject_cast<BookmarkManager *>(host.nav->currentPage()));
        // Shortcuts need the active window.
        host.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host.window.get()));
        host.nav->currentPage()->setFocus();
        QTest::keyClick(host.nav->currentPage(), Qt::Key_Escape);
        // The result was not reset before this round and still held b2's address, so its turning
        // empty shows that Esc finished the wait.
        QTRY_COMPARE(*result, QString());
        QCOMPARE(host.nav->depth(), 1);
        // The mouse's back button on the page goes back too.
        *result = QStringLiteral("unset");
        fireAndForget([](std::shared_ptr<QString> out, Json l) -> QCoro::Task<> {
            *out = co_await BookmarkManager::show(AppNavigator::root(), l, nullptr);
        }(result, list));
        QTRY_VERIFY(qobject_cast<BookmarkManager *>(host.nav->currentPage()));
        // The press alone has to go back; no release is sent.
        QTest::mousePress(host.nav->currentPage(), Qt::BackButton, {}, QPoint(200, 700));
        QTRY_COMPARE(*result, QString());
        QCOMPARE(host.nav->depth(), 1);
    }

    // Checks the day headings in both languages, then again with the clock just past the end of a
    // month.
    void historyGroupsByDay() {
        WidgetTestHost host;
        Json history = Json::array();
        history.push_back(BrowserListCodec::entry("https://today.test/", "Today's", at(2024, 3, 10, 9, 5)));
        history.push_back(BrowserListCodec::entry("https://yday.test/", "Yesterday's", at(2024, 3, 9, 22, 0)));
        history.push_back(BrowserListCodec::entry("https://old.test/", "Old", at(2024, 3, 1, 8, 30)));
        auto *page = new HistoryManager(history, nullptr);
        host.nav->push(page);
        // Collects the headings anew on each call, top to bottom, so QTRY_COMPARE can poll it
        // while the page takes on the new language.
        auto labels = [&] {
            QStringList out;
            for (QLabel *l : shown<QLabel>(page, QStringLiteral("HistoryDay"))) out << l->text();
            return out;
        };
        QCOMPARE(labels(), (QStringList{"Today", "Yesterday", "2024/3/1"}));
        // The hour has no leading zero, the minutes do.
        QCOMPARE(labelIn(shown(page, QStringLiteral("HistoryRow")).value(0), QStringLiteral("HistoryTime")),
                 QStringLiteral("9:05"));
        QVERIFY(language("zh"));
        QTRY_COMPARE(labels(), (QStringList{"今天", "昨天", "2024年3月1日"}));
        // On the first of April the last of March carries its date.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 4, 1), QTime(8, 0)));
        QVERIFY(language("en"));
        // Appended last although it is the newest, yet its heading is expected first below: the
        // page orders by time, not by the order of the list.
        history.push_back(BrowserListCodec::entry("https://march.test/", "March", at(2024, 3, 31, 23, 0)));
        // A new page, so that it is built under the April clock. The added visit is only nine
        // hours before that clock's 8:00, but is expected under its date and not under
        // "Yesterday".
        auto *april = new HistoryManager(history, nullptr);
        host.nav->push(april);
        QStringList aprilLabels;
        for (QLabel *l : shown<QLabel>(april, QStringLiteral("HistoryDay"))) aprilLabels << l->text();
        QCOMPARE(aprilLabels, (QStringList{"2024/3/31", "2024/3/10", "2024/3/9", "2024/3/1"}));
    }

    // Works on five visits, of which the search hides some, to check that filtering affects only
    // what is shown and never what is reported or cleared.
    void searchDeleteAndClearAll() {
        WidgetTestHost host;
        Heard heard;
        Json history = entries(4, QStringLiteral("site"), at(2024, 3, 10, 8));
        // Has no title key at all, unlike an entry with an empty title. At 11:00 it is also newer
        // than the four sites, which run from 8:00 to 8:03.
        Json untitled = Json::object();
        untitled["url"] = "https://no-title.test/";
        untitled["timestamp"] = at(2024, 3, 10, 11);
        history.insert(history.begin(), untitled);
        auto *page = new HistoryManager(history, heard.callback());
        host.nav->push(page);
        QCOMPARE(titleOf(shown(page, QStringLiteral("HistoryRow")).value(0), QStringLiteral("HistoryTitle")),
                 QStringLiteral("No title"));
        auto *search = page->findChild<QLineEdit *>(QStringLiteral("HistorySearch"));
        // The row shows "No title" with a space, so the hyphenated query can match only through
        // the address, and only if case is ignored.
        search->setText(QStringLiteral("NO-TITLE"));
        QCOMPARE(urlsOf(shown(page, QStringLiteral("HistoryRow"))), QStringList{"https://no-title.test/"});
        search->setText(QStringLiteral("SITE"));
        QCOMPARE(shown(page, QStringLiteral("HistoryRow")).size(), 4);
        // A deletion keeps the search and hands the whole list back.
        QVERIFY(click(shown(page, QStringLiteral("HistoryRow")).value(1), QStringLiteral("HistoryDelete")));
        QDialog *d = dialog(QStringLiteral("HistoryDeleteDialog"));
        QVERIFY(d);
        QVERIFY(click(d, QStringLiteral("HistoryDeleteDialogYes")));
        QTRY_COMPARE(heard.calls, 1);
        QCOMPARE(toast(), QStringLiteral("History record deleted"));
        // Five visits less one. The untitled visit, hidden by the search at this moment, must
        // still be in the list handed back.
        QCOMPARE(int(heard.last.size()), 4);
        QCOMPARE(page->searchQuery(), QStringLiteral("SITE"));
        // Only the three remaining sites, because the search for "SITE" still applies after the
        // deletion.
        QTRY_COMPARE(shown(page, QStringLiteral("HistoryRow")).size(), 3);
        search->setText(QStringLiteral("zebra"));
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("HistoryNoMatch"))->isVisible());
        // Clear all mid-search removes also what the search hides.
        search->setText(QStringLiteral("site"));
        QVERIFY(click(page, QStringLiteral("HistoryClearAll")));
        d = dialog(QStringLiteral("HistoryClearDialog"));
        QVERIFY(d);
        QVERIFY(click(d, QStringLiteral("HistoryClearDialogYes")));
        // The second report overall: changing the search text in between did not count as a
        // change.
        QTRY_COMPARE(heard.calls, 2);
        QVERIFY(heard.last.empty());
        QCOMPARE(search->text(), QStringLiteral("site"));
        // With no history left, the empty state takes precedence over the no-match one, although a
        // search text is still in the field. The clear button goes too, as there is nothing to
        // clear.
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("HistoryEmpty"))->isVisible());
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("HistoryNoMatch"))->isVisible());
        QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("HistoryClearAll"))->isVisible());
    }

    // Hands over more entries than the page may show, 20 and 30, so the limits of 12 and 5 are
    // really put to work.
    void homeListsShowTwelveTilesAndFiveVisits() {
        WidgetTestHost host;
        QStringList opened;
        int managers = 0;
        // The first two hooks write to this test's locals by reference. The third is left null on
        // purpose, for the disabled button checked further down.
        BrowserHomeLists::Hooks hooks{[&](const QString &u) { opened << u; }, [&] { ++managers; }, nullptr};
        auto *lists = new BrowserHomeLists(host.window.get(), hooks, entries(20, QStringLiteral("b"), at(2024, 3, 1)),
                                           entries(30, QStringLiteral("v"), at(2024, 3, 7, 9, 5)));
        host.nav->push(lists);
        QCOMPARE(shown(lists, QStringLiteral("BrowserBookmarkTile")).size(), 12);
        const auto visits = shown(lists, QStringLiteral("BrowserVisitTile"));
        QCOMPARE(visits.size(), 5);
        // v0 is the oldest of the visits and still comes first: the tiles follow the order of the
        // given list and are not sorted by time, unlike HistoryManager's rows.
        QCOMPARE(labelIn(visits[0], QStringLiteral("BrowserVisitTime")), QStringLiteral("3/7 9:05"));
        // Two columns, tiles three times as wide as high.
        const auto tiles = shown(lists, QStringLiteral("BrowserBookmarkTile"));
        QCOMPARE(tiles[0]->y(), tiles[1]->y());
        // Three pixels are allowed because the height is a whole number and is multiplied by
        // three: a 200 wide tile with a height of 66 gives 198, off by 2. It polls until the
        // layout has settled.
        QTRY_VERIFY2(qAbs(tiles[0]->width() - 3 * tiles[0]->height()) <= 3,
                     qPrintable(QStringLiteral("%1 x %2").arg(tiles[0]->width()).arg(tiles[0]->height())));
        // With two columns, index 3 is the right-hand tile of the second row, so the expected b3
        // also confirms that tiles fill row by row.
        clickRow(tiles[3]);
        clickRow(visits[1]);
        QTRY_COMPARE(opened, (QStringList{"https://b3.test/", "https://v1.test/"}));
        QVERIFY(click(lists, QStringLiteral("BrowserManageBookmarks")));
        QTRY_COMPARE(managers, 1);
        // A hook the browser did not give leaves its button disabled.
        QVERIFY(!lists->findChild<QPushButton *>(QStringLiteral("BrowserViewAllHistory"))->isEnabled());
        // Empty lists leave their sections out.
        auto *none = new BrowserHomeLists(host.window.get(), hooks, Json::array(), Json::array());
        host.nav->push(none);
        // A search for visible labels, so a heading that exists but is hidden would pass as well.
        QVERIFY(shown<QLabel>(none, QStringLiteral("BrowserBookmarksHeading")).isEmpty());
        QVERIFY(shown<QLabel>(none, QStringLiteral("BrowserVisitsHeading")).isEmpty());
    }

    // Runs against the real Preferences of the fresh home. The steps build on each other: the home
    // face writes the defaults, then a visit and a bookmark are added, then the history manager
    // clears what was recorded.
    void featureStoresWhatTheManagersChange() {
        WidgetTestHost host;
        host.nav->push(new QWidget, QStringLiteral("/"));
        // The first home face writes the ten defaults.
        std::unique_ptr<QWidget> face(BrowserListsFeature::homeLists(nullptr, {}));
        QCOMPARE(int(BrowserBookmarkStore(Preferences::instance()).load().size()), 10);
        // Recorded without a title. The history page below is expected to hold the address in its
        // place.
        BrowserListsFeature::recordVisit(QStringLiteral("https://seen.test/"), QString());
        // Only the defaults are stored so far, and this address is expected to be refused, while
        // the new one on the next line is accepted.
        QVERIFY(!BrowserListsFeature::addBookmark(QStringLiteral("https://site1.test/illustration"), QStringLiteral("P")));
        QVERIFY(BrowserListsFeature::addBookmark(QStringLiteral("https://seen.test/"), QStringLiteral("Seen")));
        auto result = std::make_shared<QString>(QStringLiteral("unset"));
        fireAndForget([](std::shared_ptr<QString> out) -> QCoro::Task<> {
            *out = co_await BrowserListsFeature::showHistoryManager(AppNavigator::root());
        }(result));
        QTRY_VERIFY(qobject_cast<HistoryManager *>(host.nav->currentPage()));
        auto *page = qobject_cast<HistoryManager *>(host.nav->currentPage());
        QCOMPARE(int(page->history().size()), 1);
        QCOMPARE(page->history()[0].value("title", std::string()), std::string("https://seen.test/"));
        QVERIFY(click(page, QStringLiteral("HistoryClearAll")));
        QVERIFY(click(dialog(QStringLiteral("HistoryClearDialog")), QStringLiteral("HistoryClearDialogYes")));
        // A store made on the spot reads Preferences again, so this checks what was saved and not
        // what the open page holds.
        QTRY_VERIFY(BrowserHistoryStore(Preferences::instance()).load().empty());
        // Clearing writes an empty array; the key is not removed.
        QCOMPARE(Preferences::instance().getString(QStringLiteral("browser_history")), QStringLiteral("[]"));
        QVERIFY(click(page, QStringLiteral("BackButton")));
        // Leaving by the back button after a change still yields the empty result, as nothing was
        // picked.
        QTRY_COMPARE(*result, QString());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it, where the class is already complete.
KOVRA_TEST_MAIN(TestBrowserListPages)
#include "tst_browser_list_pages.moc"
