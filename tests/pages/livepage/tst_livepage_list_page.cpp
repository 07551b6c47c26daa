// The LivePage list: loading then the empty state, cards newest first with icon, slug and
// note, the menu, the typed-word delete from the swipe, the key and the menu with a refusing
// store, and the import of export files (refusals, created pages, the overwrite that keeps
// the id).
#include "LivePageTestUtil.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/creator/FloatingPanelDialog.h"
#include "pages/livepage/LivePageFeature.h"
#include "platform/Clock.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/toast/ToastUtils.h"

#include <QFile>
#include <QMenu>
#include <QPushButton>

using namespace LivePageTest;

namespace {

// Presses at the target's centre, moves in six equal steps and releases dx pixels away; a positive
// dx drags to the right. Points are in the target's own coordinates, so the end may lie outside
// the widget.
void drag(QWidget *target, int dx) {
    const QPoint start(target->width() / 2, target->height() / 2);
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    // Multiplying before dividing keeps the integer steps even and lets the last one land exactly
    // on dx: for dx = 300 the offsets are 50, 100, 150, 200, 250 and 300.
    for (int i = 1; i <= 6; ++i) {
        // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
        QTest::qWait(15);
        QTest::mouseMove(target, start + QPoint(dx * i / 6, 0));
    }
    QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(dx, 0));
}

// Types the word into the open delete dialog and presses Yes. False means the dialog was not found
// or the click did not succeed; true says nothing about the word being accepted, so callers check
// the toast afterwards.
bool deleteWith(const QString &word) {
    QDialog *d = dialog(QStringLiteral("LivePageDeleteDialog"));
    if (!d) return false;
    d->findChild<QLineEdit *>(QStringLiteral("LivePageDeleteDialogWord"))->setText(word);
    return click(d, QStringLiteral("LivePageDeleteDialogYes"));
}

} // namespace

// Qt Test runs each private slot as a test, once per row of its _data companion where there is
// one. init() runs before each of those runs and replaces m_home, so pages stored by one row are
// not there for the next.
class TestLivePageListPage : public QObject {
    Q_OBJECT
    QString m_home;

    // Writes the bytes to import.json in the current home and returns its path. Truncating lets a
    // second import in the same test replace the first file, and the QFile destructor flushes and
    // closes it before the caller uses the path.
    QString file(const QByteArray &bytes) {
        const QString path = m_home + QStringLiteral("/import.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }
    // Queues the written file as the picker's answer, then waits for the import task to end, so
    // callers can check the toast and the store at once. The answer has to be in place before
    // importLivePage() starts. Any dialog the import asks must be answered beforehand too, as
    // nothing after this call runs until the task is over.
    void import(LivePageListPage *page, const QByteArray &bytes) {
        TestKit::filePicker().openAnswers = {{file(bytes)}};
        TestKit::wait(page->importLivePage());
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // The language is set again for each run because the tests compare English texts literally.
    void init() {
        m_home = TestKit::freshHome();
        QVERIFY(language("en"));
    }

    void emptyState() {
        WidgetTestHost host;
        auto *page = new LivePageListPage;
        // The page is not shown yet, so isVisible() would be false for its children;
        // isVisibleTo(page) asks whether the child would show once the page does.
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("LivePageLoading"))->isVisibleTo(page));
        host.nav->push(page, QStringLiteral("/creator/livepage"));
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("LivePageLoading"))->isVisible());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("LivePageEmptyText"))->text(),
                 QStringLiteral("No LivePages yet"));
        auto *first = page->findChild<QPushButton *>(QStringLiteral("LivePageCreateFirst"));
        QCOMPARE(first->text(), QStringLiteral("Create the first LivePage"));
        first->click();
        QVERIFY(TestKit::waitFor([&] { return qobject_cast<LivePageAiCreatePage *>(host.nav->currentPage()); }));
        // The empty state's button must open the editor for a new page, not for an existing one.
        QVERIFY(!qobject_cast<LivePageAiCreatePage *>(host.nav->currentPage())->isEditMode());
    }

    // Stores three pages one second apart and checks their cards, then the menu, then a reload by
    // key. The first has an icon that is switched off and a long note, the second a shown icon,
    // the third an empty icon.
    void cardsAndMenu() {
        auto *clock = &TestKit::clock();
        create(QStringLiteral("Old"), QStringLiteral("old"), QStringLiteral("📊"), false,
               QStringLiteral("line one line one line one line one line one line one line one line one line one "
                              "line one line one line one line one line one line one line one line one line one"));
        // Moves the test clock so each page gets its own time; with equal times the newest-first
        // order checked below would not be determined.
        clock->advanceMs(1000);
        create(QStringLiteral("New"), QStringLiteral("new"), QStringLiteral("🔥"));
        clock->advanceMs(1000);
        create(QStringLiteral("Blank icon"), QStringLiteral("blank"), QString());
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        QCOMPARE(cardNames(page), (QStringList{"Blank icon", "New", "Old"}));
        // Finds the page's id through its slug, then the icon label inside that page's card.
        auto iconOf = [page](const QString &slug) {
            return card(page, bySlug(slug)->id())->findChild<QLabel *>(QStringLiteral("LivePageCardIcon"));
        };
        QCOMPARE(iconOf(QStringLiteral("new"))->text(), QStringLiteral("🔥"));
        // Two different causes lead to the generic icon: here an icon is stored but showing it is
        // off, while the page below has showing on but an empty icon.
        QVERIFY(iconOf(QStringLiteral("old"))->property("generic").toBool()); // show-icon off
        QVERIFY(iconOf(QStringLiteral("blank"))->property("generic").toBool());
        QCOMPARE(
            card(page, bySlug(QStringLiteral("new"))->id())->findChild<QLabel *>(QStringLiteral("LivePageCardSlug"))->text(),
            QStringLiteral("slug: new"));
        // Only "old" was created with a note, so its card must have the note widget and the card
        // of "new" must have none at all.
        QWidget *note =
            card(page, bySlug(QStringLiteral("old"))->id())->findChild<QWidget *>(QStringLiteral("LivePageCardNote"));
        QVERIFY(note);
        QVERIFY(
            !card(page, bySlug(QStringLiteral("new"))->id())->findChild<QWidget *>(QStringLiteral("LivePageCardNote")));

        QStringList entries;
        // Registered before showMenu() so that it is ready when the menu opens. It copies the
        // entry texts, leaving out separators, and closes the menu; the wait below ends once
        // entries is filled.
        onNextMenu([&](QMenu *menu) {
            for (QAction *a : menu->actions())
                if (!a->isSeparator()) entries << a->text();
            menu->close();
        });
        page->showMenu();
        QVERIFY(TestKit::waitFor([&] { return !entries.isEmpty(); }));
        QCOMPARE(entries, (QStringList{"Create LivePage", "Import LivePage", "Settings", "Refresh"}));

        // A page stored elsewhere shows after F5.
        create(QStringLiteral("Later"), QStringLiteral("later"));
        // The key press needs an active window and a focused page to reach the shortcut, so both
        // are set up first.
        host.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host.window.get()));
        page->setFocus();
        QTest::keyClick(page, Qt::Key_F5);
        // Three cards were there before and the page stored behind the list's back makes the
        // fourth.
        QVERIFY(TestKit::waitFor([&] { return cardNames(page).size() == 4; }));
    }

    // The confirm word is case-sensitive but surrounding spaces are ignored: "Delete" and "DELETE"
    // are refused, " delete " is accepted.
    void deleteBySwipe_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Delete") << "Delete" << false;
        QTest::newRow("DELETE") << "DELETE" << false;
        QTest::newRow(" delete ") << " delete " << true;
    }
    void deleteBySwipe() {
        QFETCH(QString, word);
        QFETCH(bool, deleted);
        const QString id = create(QStringLiteral("A"), QStringLiteral("a"));
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        auto *row = page->findChild<SwipeRow *>(QStringLiteral("LivePageSwipeRow"));
        // Three quarters of the row's width to the right, for example 300 pixels for a row 400
        // wide, is the swipe that opens the delete dialog.
        drag(row->content(), row->width() * 3 / 4);
        QVERIFY(deleteWith(word));
        // A wrong word shows a toast and leaves the dialog open for another try. Answering No then
        // lets the row come to rest, and the page is still stored.
        if (!deleted) {
            QVERIFY(toastShown(QStringLiteral("Incorrect confirm word")));
            QVERIFY(dialogOpen(QStringLiteral("LivePageDeleteDialog")));
            QVERIFY(click(dialog(QStringLiteral("LivePageDeleteDialog")), QStringLiteral("LivePageDeleteDialogNo")));
            QVERIFY(TestKit::waitFor([row] { return row->isSettled(); }));
            QCOMPARE(pages().size(), 1);
            return;
        }
        QVERIFY(toastShown(QStringLiteral("Delete success")));
        // No cards alone could also be the state of a list that is still reloading, so the load
        // must have ended as well.
        QVERIFY(TestKit::waitFor([&] { return cardNames(page).isEmpty() && page->isLoaded(); }));
        QVERIFY(pages().isEmpty());
        // The qualified name is needed because the local variable row hides the helper. The id was
        // kept from create(), as the page can no longer be looked up by slug.
        QVERIFY(LivePageTest::row(id).is_null());
    }

    // The word is right but the store refuses the deletion: the failure toast appears, the row
    // settles and the card stays in the list.
    void deleteFailsWithTheStore() {
        create(QStringLiteral("A"), QStringLiteral("a"));
        refuse("DELETE");
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        auto *row = page->findChild<SwipeRow *>(QStringLiteral("LivePageSwipeRow"));
        drag(row->content(), row->width() * 3 / 4);
        QVERIFY(deleteWith(QStringLiteral("delete")));
        QVERIFY(toastShown(QStringLiteral("Delete failed")));
        QVERIFY(TestKit::waitFor([row] { return row->isSettled(); }));
        QCOMPARE(cardNames(page), QStringList{QStringLiteral("A")});
    }

    // The Delete key on a focused card and the card's own button must both lead to the same
    // confirm dialog. The first is cancelled, the second carried through.
    void deleteKeyAndHoverButton() {
        const QString a = create(QStringLiteral("A"), QStringLiteral("a"));
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        QWidget *c = card(page, a);
        c->setFocus();
        QTest::keyClick(c, Qt::Key_Delete);
        QVERIFY(dialog(QStringLiteral("LivePageDeleteDialog")));
        QVERIFY(click(dialog(QStringLiteral("LivePageDeleteDialog")), QStringLiteral("LivePageDeleteDialogNo")));
        // Waits until the first dialog is gone, since deleteWith() looks it up by name and could
        // otherwise find the one being closed.
        QVERIFY(TestKit::waitFor([] { return !dialogOpen(QStringLiteral("LivePageDeleteDialog")); }));
        QVERIFY(click(c, QStringLiteral("LivePageCardDelete")));
        QVERIFY(deleteWith(QStringLiteral("delete")));
        QVERIFY(toastShown(QStringLiteral("Delete success")));
        QVERIFY(TestKit::waitFor([&] { return cardNames(page).isEmpty(); }));
    }

    // Each row is a file that must be refused, with the start of the expected toast. The Chinese
    // messages are expected unchanged although the language is English.
    void importRefusals_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        // The explicit QByteArray matters: Qt Test stores a plain literal as a QString, which fits
        // the message column but not the file column.
        QTest::newRow("array") << QByteArray("[1]") << "文件格式错误";
        QTest::newRow("not json") << QByteArray("nope") << "Import failed: ";
        // The keys of a stored row are not accepted: html_code does not count as htmlCode, so a
        // required field is missing.
        QTest::newRow("row form") << QByteArray(R"({"name":"a","slug":"s","html_code":"h","show_icon":1})")
                                  << "缺少必要字段 (name, slug, htmlCode)";
        QTest::newRow("Bad Slug") << QByteArray(R"({"name":"a","slug":"Bad Slug","htmlCode":"h"})")
                                  << "Slug 只能包含小写字母、数字、下划线、连字符";
        QTest::newRow("a/b") << QByteArray(R"({"name":"a","slug":"a/b","htmlCode":"h"})")
                             << "Slug 只能包含小写字母、数字、下划线、连字符";
        QTest::newRow("showIcon yes") << QByteArray(R"({"name":"a","slug":"s","htmlCode":"h","showIcon":"yes"})")
                                      << "Import failed: ";
        // A null name is not treated as a missing field; it ends in the general failure message,
        // like the text given for showIcon above.
        QTest::newRow("name null") << QByteArray(R"({"name":null,"slug":"s","htmlCode":"h"})") << "Import failed: ";
    }
    void importRefusals() {
        // This local hides the member function file() inside the test; import() still calls the
        // member.
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        import(page, file);
        QVERIFY2(toast().startsWith(message), qPrintable(toast()));
        // The general prefix must be followed by some detail, so the toast has to be longer than
        // the prefix itself.
        if (message.startsWith(QLatin1String("Import failed: "))) QVERIFY(toast().size() > message.size());
        QVERIFY(!dialogOpen(QStringLiteral("LivePageOverwriteDialog")));
        QVERIFY(pages().isEmpty());
    }

    void importCreates() {
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        import(page, R"({"name":"Only","slug":"only","htmlCode":"<p>o</p>"})");
        QVERIFY(toastShown(QStringLiteral("Import Success")));
        QVERIFY(TestKit::waitFor([&] { return cardNames(page) == QStringList{QStringLiteral("Only")}; }));
        const std::optional<LivePageConfig> only = bySlug(QStringLiteral("only"));
        // Fields left out of the file take defaults: showIcon becomes true, and the optional ones
        // stay unset instead of becoming empty texts.
        QVERIFY(only->showIcon());
        QVERIFY(!only->icon() && !only->note() && !only->dataDefine() && !only->dataDemo());

        import(page,
               R"({"name":"T","slug":"typed","htmlCode":"h","dataDefine":{"type":"object"},"dataDemo":42,"icon":""})");
        QVERIFY(toastShown(QStringLiteral("Import Success")));
        // Looks at the raw stored row: dataDefine and dataDemo are kept as JSON text, so the
        // object becomes {"type":"object"} and the number 42 becomes "42". An empty icon stays an
        // empty string and does not turn into null.
        const Json stored = row(bySlug(QStringLiteral("typed"))->id());
        QCOMPARE(toQString(stored["data_define"].get<std::string>()), QStringLiteral("{\"type\":\"object\"}"));
        QCOMPARE(toQString(stored["data_demo"].get<std::string>()), QStringLiteral("42"));
        QVERIFY(stored["icon"].is_string() && stored["icon"].get<std::string>().empty());
    }

    // A valid file that the store refuses gives the fixed text "Import Failed", without the colon
    // and detail that a bad file gets.
    void importRefusedByTheStore() {
        refuse("INSERT");
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        import(page, R"({"name":"Only","slug":"only","htmlCode":"<p>o</p>"})");
        QCOMPARE(toast(), QStringLiteral("Import Failed"));
        QVERIFY(pages().isEmpty());
    }

    void importOverwrite_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Overwrite") << int(QDialog::Accepted);
        QTest::newRow("Cancel") << int(QDialog::Rejected);
    }
    // Imports a file whose slug is already taken, once agreeing to overwrite and once cancelling,
    // and compares the stored row under the original id.
    void importOverwrite() {
        QFETCH(int, answer);
        const QString id = create(QStringLiteral("Old"), QStringLiteral("same"));
        const Json before = row(id);
        WidgetTestHost host;
        LivePageListPage *page = openList(host);
        // A minute passes so the import's time differs from the creation's. importMs is read
        // before the import and compared exactly later, which relies on the test clock moving only
        // when told to.
        TestKit::clock().advanceMs(60000);
        const qint64 importMs = Clock::nowMillis();
        // The answer is set in advance because import() does not return until the dialog has been
        // answered.
        DialogAwait::setNextAnswer(QStringLiteral("LivePageOverwriteDialog"), answer);
        // Clears earlier toasts, so the empty toast expected after Cancel shows that the import
        // itself reported nothing.
        ToastUtils::clearSnackBars();
        import(page, R"({"name":"New","slug":"same","htmlCode":"<b>n</b>","note":"imported"})");
        QCOMPARE(pages().size(), 1);
        const Json after = row(id);
        if (answer != int(QDialog::Accepted)) {
            QVERIFY(after == before);
            QCOMPARE(toast(), QString());
            return;
        }
        QVERIFY(toastShown(QStringLiteral("Import Success")));
        QVERIFY(after["name"] == "New");
        QVERIFY(after["html_code"] == "<b>n</b>");
        QVERIFY(after["note"] == "imported");
        // Overwriting keeps the id but not the creation time: both times become the moment of the
        // import.
        QCOMPARE(after["created_at"].get<qint64>(), importMs);
        QCOMPARE(after["updated_at"].get<qint64>(), importMs);
    }

    void route() {
        LivePageFeature::registerFeature();
        WidgetTestHost host;
        QWidget *page = host.nav->pushNamed(QStringLiteral("/creator/livepage"));
        QVERIFY(qobject_cast<LivePageListPage *>(page));
    }

    // The creator panel's LivePage tile opens the list inside the panel, and the list's editor
    // opens on the panel's own navigator.
    void insideTheCreatorPanel() {
        // The route has to be registered before the panel can open it by name.
        LivePageFeature::registerFeature();
        WidgetTestHost host;
        auto *panel = new FloatingPanelDialog(host.window.get());
        panel->resize(400, 700);
        panel->show();
        panel->openRoute(QStringLiteral("/creator/livepage"));
        auto *list = qobject_cast<LivePageListPage *>(panel->navigator()->currentPage());
        QVERIFY(list);
        QVERIFY(TestKit::waitFor([list] { return list->isLoaded(); }));
        // Started without waiting for the task to end; the test only waits until the editor is the
        // panel's current page.
        fireAndForget(list->navigateToCreatePage(std::nullopt));
        QVERIFY(TestKit::waitFor(
            [panel] { return qobject_cast<LivePageAiCreatePage *>(panel->navigator()->currentPage()); }));
        // The window's own navigator must not have received the list or the editor.
        QVERIFY(host.nav->depth() <= 1);
    }
};

KOVRA_TEST_MAIN(TestLivePageListPage)
#include "tst_livepage_list_page.moc"
