// Screenshots of the browser's list screens in English and Chinese at the window's first size
// (400 × 800): the home face's lists, the bookmark manager filled and empty with its add, edit
// and delete dialogs, and the history manager grouped by day, without matches, empty, and
// with its delete and clear-all dialogs. Nothing may be wider than the window.
#include "BrowserListPagesTest.h"
#include "Fakes.h"
#include "ScreenShots.h"
#include "core/FireAndForget.h"
#include "pages/browser_lists/BookmarkManager.h"
#include "pages/browser_lists/BrowserHomeLists.h"
#include "pages/browser_lists/HistoryManager.h"
#include "services/browser_lists/BrowserBookmarkDefaults.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace BrowserListPagesTest;

namespace {

// Shows the browser's list pages one after another in a single narrow window, checks that their
// widgets fit its width and takes pictures of them and their dialogs. The clock is fixed at noon
// on 10 March 2024 and the site names are set up for each test, so history() falls into known
// days: two visits that day, one the day before and one on 1 March. Each dialog is dismissed with
// its cancelling button and awaited until gone, which keeps the list unchanged for the next step.
Json history() {
    Json out = Json::array();
    out.push_back(BrowserListCodec::entry("https://www.example.org/art/characters?page=2", "Character art — page 2",
                                          at(2024, 3, 10, 11, 42)));
    // Built by hand to have no title field at all, so the pages also get a visit that has nothing
    // but its address and time.
    Json untitled = Json::object();
    untitled["url"] = "https://cards.example.net/";
    untitled["timestamp"] = at(2024, 3, 10, 9, 5);
    out.push_back(untitled);
    out.push_back(BrowserListCodec::entry("https://gallery.example.com/images", "图库 · Gallery", at(2024, 3, 9, 21, 0)));
    out.push_back(
        BrowserListCodec::entry("https://search.example.org/search?q=cat", "cat - Search", at(2024, 3, 1, 8, 30)));
    return out;
}

} // namespace

// The helpers shot() and fits() hold their own checks, and a failed check there returns from the
// helper alone. The walk through the pages then goes on, with the failure recorded.
class TestBrowserListsScreen : public QObject {
    Q_OBJECT

    void shot(QWidget *what, const QString &name) {
        // The language comes from the data row's tag, so a row tagged "en" gives
        // "browser_lists_home_en.png" for the name "home".
        const QString lang = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(ScreenShots::shoot(what, "browser_lists_" + name + "_" + lang + ".png", 200, 8));
    }
    // Nothing on the page is wider than the window, and no list scrolls sideways.
    void fits(QWidget *window) {
        for (QWidget *w : window->findChildren<QWidget *>()) {
            // Visibility is judged relative to the window, which leaves out widgets on hidden
            // pages. Scroll bars are left out of the width check and looked at through their area
            // below.
            if (!w->isVisibleTo(window) || w->inherits("QScrollBar")) continue;
            if (auto *area = qobject_cast<QScrollArea *>(w))
                QVERIFY2(!area->horizontalScrollBar()->isVisible(), qPrintable(w->objectName()));
            // Widgets are nested, so their own position says nothing about the window's edge; the
            // corner is mapped to the window first. QRect::right() is left + width - 1, so in a
            // window 400 wide the last column accepted is 401.
            const QRect r(w->mapTo(window, QPoint()), w->size());
            QVERIFY2(r.right() <= window->width() + 1,
                     qPrintable(QStringLiteral("%1 (%2) reaches %3")
                                    .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()))
                                    .arg(r.right())));
        }
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() {
        TestKit::freshHome();
        BrowserListsFixture::nameEverySite();
        // The visits are dated against this moment. With the real date, the grouping by day would
        // change from one run to the next.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 10), QTime(12, 0)));
    }
    void cleanup() {
        // The site names set in init() are shared beyond one test, so they are dropped here, and
        // the pending events are then run before the next test begins.
        BrowserListsFixture::forgetSites();
        QVERIFY(TestKit::flushEvents());
    }

    void screens_data() { ScreenShots::bothLanguages("code"); }
    void screens() {
        QFETCH(QString, code);
        QVERIFY(TestKit::switchLanguage(code));
        WidgetTestHost host(QSize(400, 800));
        // An empty page at the bottom gives each pop() below something to return to.
        host.nav->push(new QWidget, QStringLiteral("/"));

        // The three callbacks do nothing, because the home lists are pictured here and not
        // clicked.
        auto *home = new BrowserHomeLists(nullptr, {[](const QString &) {}, [] {}, [] {}},
                                          BrowserBookmarkDefaults::firstRun(at(2024, 3, 7, 9, 5)), history());
        host.nav->push(home);
        fits(host.window.get());
        shot(host.window.get(), QStringLiteral("home"));
        host.nav->pop();

        auto *bookmarks = new BookmarkManager(BrowserBookmarkDefaults::firstRun(at(2024, 3, 7, 9, 5)), nullptr);
        host.nav->push(bookmarks);
        fits(host.window.get());
        shot(host.window.get(), QStringLiteral("bookmarks"));
        QVERIFY(click(bookmarks, QStringLiteral("BookmarkAdd")));
        QDialog *d = dialog(QStringLiteral("BookmarkDialog"));
        QVERIFY(d);
        shot(d, QStringLiteral("bookmark_add"));
        QVERIFY(click(d, QStringLiteral("BookmarkDialogCancel")));
        // The edit dialog has the same object name as the add dialog. Without this wait the next
        // lookup could find the old one on its way out.
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDialog")));
        // Works on the first visible row; value(0) gives a null pointer instead of reading past
        // the end when the list has no rows.
        QVERIFY(click(shown(bookmarks, QStringLiteral("BookmarkRow")).value(0), QStringLiteral("BookmarkEdit")));
        d = dialog(QStringLiteral("BookmarkDialog"));
        QVERIFY(d);
        shot(d, QStringLiteral("bookmark_edit"));
        QVERIFY(click(d, QStringLiteral("BookmarkDialogCancel")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDialog")));
        QVERIFY(click(shown(bookmarks, QStringLiteral("BookmarkRow")).value(0), QStringLiteral("BookmarkDelete")));
        d = dialog(QStringLiteral("BookmarkDeleteDialog"));
        QVERIFY(d);
        shot(d, QStringLiteral("bookmark_delete"));
        // Answering no keeps the bookmark, and with it the page as it was pictured.
        QVERIFY(click(d, QStringLiteral("BookmarkDeleteDialogNo")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("BookmarkDeleteDialog")));
        host.nav->pop();
        host.nav->push(new BookmarkManager(Json::array(), nullptr));
        fits(host.window.get());
        shot(host.window.get(), QStringLiteral("bookmarks_empty"));
        host.nav->pop();

        auto *visits = new HistoryManager(history(), nullptr);
        host.nav->push(visits);
        fits(host.window.get());
        shot(host.window.get(), QStringLiteral("history"));
        QVERIFY(click(shown(visits, QStringLiteral("HistoryRow")).value(0), QStringLiteral("HistoryDelete")));
        d = dialog(QStringLiteral("HistoryDeleteDialog"));
        QVERIFY(d);
        shot(d, QStringLiteral("history_delete"));
        QVERIFY(click(d, QStringLiteral("HistoryDeleteDialogNo")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("HistoryDeleteDialog")));
        // Clearing is asked for while the visits are still listed, since the deletion before it
        // was declined.
        QVERIFY(click(visits, QStringLiteral("HistoryClearAll")));
        d = dialog(QStringLiteral("HistoryClearDialog"));
        QVERIFY(d);
        shot(d, QStringLiteral("history_clear"));
        QVERIFY(click(d, QStringLiteral("HistoryClearDialogNo")));
        QTRY_VERIFY(!dialogOpen(QStringLiteral("HistoryClearDialog")));
        // The word occurs in no title or address of history(), so the search leaves nothing to
        // show.
        visits->findChild<QLineEdit *>(QStringLiteral("HistorySearch"))->setText(QStringLiteral("zebra"));
        shot(host.window.get(), QStringLiteral("history_no_match"));
        host.nav->pop();
        // A manager built on an empty array shows the state without visits, as opposed to the
        // state above, where visits exist but none match.
        host.nav->push(new HistoryManager(Json::array(), nullptr));
        fits(host.window.get());
        shot(host.window.get(), QStringLiteral("history_empty"));
    }
};

KOVRA_TEST_MAIN(TestBrowserListsScreen)
#include "tst_browser_lists_screen.moc"
