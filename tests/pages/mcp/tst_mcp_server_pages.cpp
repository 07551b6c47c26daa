// The MCP server list and form: the empty state, cards, the switch, typed-word deletes,
// swipes, the form's checks and saves, headers kept apart from the database, the JSON
// import and the connection test.
#include "FakeMcpServer.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "McpPageTestUtil.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/mcp/McpServerFormPage.h"
#include "pages/mcp/McpServerPage.h"
#include "services/database/DbService.h"
#include "services/mcp/McpClient.h"
#include "services/mcp/McpServerService.h"
#include "services/storage/KeyVault.h"
#include "widgets/rows/SwipeRow.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>

using namespace McpTest;

namespace {

// Pending events are flushed first, so that cards a rebuild has marked for later deletion are gone
// before the labels are collected. The names come in object tree order, and callers compare that
// list with the order expected in the page.
QStringList cardNames(QWidget *page) {
    QStringList out;
    TestKit::flushEvents();
    for (auto *label : page->findChildren<QLabel *>(QStringLiteral("McpCardName"))) out << label->text();
    return out;
}

// Finds a card by the server id kept in its mcpServerId property and returns null when there is
// none. It does not flush events. Look a card up again after a reload or a language switch instead
// of keeping the pointer.
QWidget *card(QWidget *page, const QString &id) {
    for (auto *c : page->findChildren<QWidget *>(QStringLiteral("McpServerCard")))
        if (c->property("mcpServerId").toString() == id) return c;
    return nullptr;
}

// Types the word into the open delete dialog and presses its Yes button. True says nothing about
// the word being accepted: typedWordDeletes gets true for wrong words as well, so callers must
// check the toast or the list afterwards. False comes back when no dialog is found.
bool deleteWith(const QString &word) {
    QDialog *d = dialog(QStringLiteral("McpDeleteDialog"));
    if (!d) return false;
    d->findChild<QLineEdit *>(QStringLiteral("McpDeleteDialogWord"))->setText(word);
    return click(d, QStringLiteral("McpDeleteDialogYes"));
}

// Drags from the middle of the target by dx pixels, negative towards the left, in six equal steps.
// With dx = -300 the pointer stands at -50, -100 and so on down to -300 from its start. The target
// is expected to rest at x 0 when the drag begins.
void drag(QWidget *target, int dx) {
    const QPoint start(target->width() / 2, target->height() / 2);
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 6; ++i) {
        // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
        QTest::qWait(15);
        // Mouse positions are relative to the target, which may itself move along with the drag.
        // Subtracting its current x keeps the pointer's path steady: for a wanted offset of -100
        // while the target has already moved to x = -50, the local offset is -100 + 50 = -50.
        QTest::mouseMove(target, start + QPoint(dx * i / 6 - target->x(), 0));
    }
    QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(dx - target->x(), 0));
}

// Reads the entry straight from the vault, past the storage service, and blocks until the answer
// is there. A missing entry and an empty one both give an empty string.
QString vaultEntry(const QString &id) {
    return TestKit::wait(KeyVault::instance().read(QStringLiteral("mcp_server/") + id)).value_or(QString());
}

// Reads the write-ahead log along with the main file, because SQLite in WAL mode keeps fresh
// commits there until a checkpoint. A file that cannot be opened adds nothing, so a database
// without a log still works.
QByteArray databaseBytes() {
    QByteArray all;
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        QFile f(DbService::getDatabasePath() + suffix);
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    return all;
}

} // namespace

// Each test drives the real pages inside a host window, by clicks and keys or by calling a page's
// own methods, and then checks what the user sees (toasts, labels, current page) against what was
// stored (rows, vault, database file). Pages work asynchronously, so results are polled with
// waitFor; a plain check right after an action is used where the effect must be immediate or
// nothing may have changed.
class TestMcpServerPages : public QObject {
    Q_OBJECT
    std::unique_ptr<Host> m_host;

    // Pushes a new list page and blocks until its first load is over. Rows that this load should
    // show must be stored before the call, while a trigger that is to hit a later action can be
    // set up after it.
    McpServerPage *openList() {
        auto *page = new McpServerPage;
        m_host->nav->push(page, QStringLiteral("/creator/mcp"));
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    // Without an id the form is reached through the Add button, otherwise through the list's edit
    // call, which is started but not awaited so that control gets to the wait below. The cast
    // gives null while the list is still the current page, and null is also returned if the form
    // never comes up.
    McpServerFormPage *openForm(McpServerPage *list, const QString &editId = {}) {
        if (editId.isEmpty()) click(list, QStringLiteral("McpAdd"));
        else fireAndForget(list->navigateToEditServer(editId));
        McpServerFormPage *form = nullptr;
        TestKit::waitFor([&] {
            form = qobject_cast<McpServerFormPage *>(m_host->nav->currentPage());
            return form != nullptr;
        });
        return form;
    }
    // setText replaces whatever the fields held, so a test can call this again with new values on
    // the same form.
    static void fill(McpServerFormPage *form, const QString &name, const QString &url) {
        form->findChild<QLineEdit *>(QStringLiteral("McpFormName"))->setText(name);
        form->findChild<QLineEdit *>(QStringLiteral("McpFormUrl"))->setText(url);
    }
    // The index counts the rows from the top, and the row must exist already, so click
    // McpFormAddHeader first. Real key events are sent here, which add to the text already in a
    // field. An empty value sends no keys and leaves the field as it is.
    static void typeHeader(McpServerFormPage *form, int index, const QString &key, const QString &value) {
        // Rows of an earlier layout are deleted later; the current ones remain.
        TestKit::flushEvents();
        auto keys = form->findChildren<QLineEdit *>(QStringLiteral("McpHeaderKey"));
        auto values = form->findChildren<QLineEdit *>(QStringLiteral("McpHeaderValue"));
        QTest::keyClicks(keys.at(index), key);
        QTest::keyClicks(values.at(index), value);
    }
    // A missing label and a hidden one both count as no error. isHidden looks at the label's own
    // state, so the answer does not depend on whether its parents are on screen.
    static QString error(McpServerFormPage *form, const char *name) {
        auto *label = form->findChild<QLabel *>(QLatin1String(name));
        return label && !label->isHidden() ? label->text() : QString();
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Qt Test runs this before every test function and every data row. The fresh home comes before
    // the host, so that the pages start on an empty store, and the language is set again because
    // some tests leave it on Chinese.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<Host>();
    }
    // Also runs after a failed test, so the window and its pages are gone before the next init
    // replaces the home.
    void cleanup() { m_host.reset(); }

    void emptyState_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("button");
        QTest::newRow("en") << "en"
                            << "No MCP servers"
                            << "Click the + button in the top right corner to add a server"
                            << "Add MCP Server";
        QTest::newRow("zh") << "zh"
                            << "暂无 MCP 服务器"
                            << "点击右上角的 + 按钮添加服务器"
                            << "添加服务器";
    }
    void emptyState() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QFETCH(QString, button);
        // Switched before the page exists, so the texts checked are those the page is built with.
        QVERIFY(TestKit::switchLanguage(language));
        McpServerPage *page = openList();
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("McpEmpty"))->isVisible());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("McpEmptyTitle"))->text(), title);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("McpEmptyHint"))->text(), hint);
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("McpEmptyAdd"))->text(), button);
    }

    void routeShowsTheList() {
        McpServerPage::registerFeature();
        QWidget *page = m_host->nav->pushNamed(QStringLiteral("/creator/mcp"));
        QVERIFY(qobject_cast<McpServerPage *>(page));
        QVERIFY(TestKit::waitFor([page] { return static_cast<McpServerPage *>(page)->isLoaded(); }));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("McpTitle"))->text(), QStringLiteral("MCP Server Management"));
        // The route table is static and outlives this test's host, so the route is taken out again
        // for the tests that follow.
        AppNavigator::unregisterRoute(QStringLiteral("/creator/mcp"));
    }

    void cardsShowNameUrlAndSwitchOnly() {
        store(row("a", "Alpha", "https://a/mcp", true, "2024-01-01T00:00:00.000", "{\"Authorization\":\"secret-a\"}"));
        store(row("b", "Beta", "https://b/mcp", false, "2024-02-01T00:00:00.000"));
        McpServerPage *page = openList();
        // The newer server comes first: Beta was created in February and Alpha in January,
        // although Alpha was stored first.
        QCOMPARE(cardNames(page), (QStringList{"Beta", "Alpha"}));
        QWidget *alpha = card(page, "a");
        QStringList texts;
        for (auto *label : alpha->findChildren<QLabel *>()) texts << label->text();
        // Compares the complete list of the card's labels, so a label that showed the stored
        // header would fail here.
        QCOMPARE(texts, (QStringList{"Alpha", "https://a/mcp"}));
        QVERIFY(alpha->findChild<QCheckBox *>(QStringLiteral("McpCardSwitch"))->isChecked());
        QVERIFY(!card(page, "b")->findChild<QCheckBox *>(QStringLiteral("McpCardSwitch"))->isChecked());
    }

    void switchFlipsTheStoredFlagTwice() {
        store(row("s", "S", "https://s/mcp", true, "2024-01-01T00:00:00.000", "{\"Z\":\"1\",\"A\":\"2\"}"));
        McpServerPage *page = openList();
        // The clock is set before the click because updated_at is taken from it. The second click
        // gets a time one second later, which tells the two writes apart.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
        card(page, "s")->findChild<QCheckBox *>(QStringLiteral("McpCardSwitch"))->click();
        QVERIFY(TestKit::waitFor([] { return rows().at(0)["is_active"] == Json(0); }));
        QCOMPARE(toast(), QStringLiteral("S status updated to MCP server inactive"));
        QCOMPARE(str(rows().at(0), "updated_at"), QStringLiteral("2025-01-02T03:04:05.000"));
        TestKit::clock().setLocal(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 6)));
        // Changing the language between the clicks also checks that the second toast is
        // translated. The card is then looked up afresh, since the earlier widget may have been
        // replaced.
        QVERIFY(TestKit::switchLanguage("zh"));
        QVERIFY(TestKit::waitFor([&] { return card(page, "s") != nullptr; }));
        card(page, "s")->findChild<QCheckBox *>(QStringLiteral("McpCardSwitch"))->click();
        QVERIFY(TestKit::waitFor([] { return rows().at(0)["is_active"] == Json(1); }));
        QCOMPARE(toast(), QStringLiteral("S 状态已更新为 服务器已激活"));
        QCOMPARE(str(rows().at(0), "updated_at"), QStringLiteral("2025-01-02T03:04:06.000"));
        // The headers stay, in their order.
        QCOMPARE(str(rows().at(0), "headers"), QStringLiteral("{\"Z\":\"1\",\"A\":\"2\"}"));
        // Polls with a new lookup each time, as the stored row can change before the list shows a
        // card with the new state.
        QVERIFY(TestKit::waitFor([&] {
            auto *c = card(page, "s");
            return c && c->findChild<QCheckBox *>(QStringLiteral("McpCardSwitch"))->isChecked();
        }));
    }

    void failingSwitchKeepsTheList() {
        store(row("s", "S", "https://s/mcp", true));
        McpServerPage *page = openList();
        // Set up after the row is stored and the page loaded, so that the refusal hits the
        // switch's own write.
        refuse("UPDATE");
        card(page, "s")->findChild<QCheckBox *>(QStringLiteral("McpCardSwitch"))->click();
        QVERIFY(TestKit::waitFor([] { return toast().startsWith(QStringLiteral("Update status failed: ")); }));
        // The click has already flipped the check box by itself, so both the page's data and the
        // widget are checked: after the refusal the box must have gone back to the stored state.
        QVERIFY(page->servers().at(0).isActive());
        QVERIFY(card(page, "s")->findChild<QCheckBox *>(QStringLiteral("McpCardSwitch"))->isChecked());
    }

    void typedWordDeletes() {
        store(row("s", "S", "https://s/mcp", true, "2024-01-01T00:00:00.000", "{\"Authorization\":\"tok-s\"}"));
        McpServerPage *page = openList();
        // Makes sure the header really is in the vault beforehand; otherwise finding the entry
        // empty after the delete would prove nothing.
        QCOMPARE(vaultEntry("s"), QStringLiteral("{\"Authorization\":\"tok-s\"}"));
        // The page is passed as a parameter and not captured, because parameters are copied into
        // the coroutine's frame while captures would die with the temporary lambda. The wrapper
        // also keeps the string made from "s" alive until deleteServer has finished.
        fireAndForget([](McpServerPage *p) -> QCoro::Task<> { co_await p->deleteServer("s"); }(page));
        QDialog *d = dialog(QStringLiteral("McpDeleteDialog"));
        QVERIFY(d);
        QStringList lines;
        for (auto *label : d->findChildren<QLabel *>()) lines << label->text();
        QVERIFY(lines.contains(QStringLiteral("Confirm Delete")));
        QVERIFY(lines.contains(QStringLiteral("Are you sure you want to delete server S? This action cannot be undone.")));
        QVERIFY(lines.contains(QStringLiteral("Please enter \"delete\" to confirm deletion")));
        // The word is compared exactly: another case or a leading space is refused, and the dialog
        // stays open for a new try.
        for (const QString &wrong : {QStringLiteral("Delete"), QStringLiteral(" delete")}) {
            QVERIFY(deleteWith(wrong));
            QCOMPARE(toast(), QStringLiteral("The input confirmation word is incorrect"));
            QVERIFY(dialogOpen(QStringLiteral("McpDeleteDialog")));
        }
        QVERIFY(deleteWith(QStringLiteral("delete")));
        QVERIFY(TestKit::waitFor([&] { return page->servers().isEmpty(); }));
        QCOMPARE(toast(), QStringLiteral("Server S deleted"));
        QVERIFY(rows().empty());
        QVERIFY(vaultEntry("s").isEmpty());
        QVERIFY(TestKit::waitFor([&] { return card(page, "s") == nullptr; }));
    }

    void failingDeleteKeepsTheCard() {
        store(row("s", "S", "https://s/mcp", true));
        McpServerPage *page = openList();
        // The row stays readable; the trigger stops nothing but the delete that the confirmed
        // dialog leads to.
        refuse("DELETE");
        fireAndForget([](McpServerPage *p) -> QCoro::Task<> { co_await p->deleteServer("s"); }(page));
        QVERIFY(deleteWith(QStringLiteral("delete")));
        QVERIFY(TestKit::waitFor([] { return toast().startsWith(QStringLiteral("Delete failed: ")); }));
        // The database's refusal in words; SQLite's text goes to the log only.
        QCOMPARE(toast(), QStringLiteral("Delete failed: The database refused this change"));
        QCOMPARE(page->servers().size(), 1);
        QVERIFY(card(page, "s"));
    }

    void swipesEditAndDelete() {
        store(row("s", "S", "https://s/mcp", true));
        McpServerPage *page = openList();
        auto *swipe = page->findChild<SwipeRow *>(QStringLiteral("McpSwipeRow"));
        QVERIFY(swipe);
        // Towards the start: the form opens, nothing is deleted.
        drag(swipe->content(), -swipe->width() * 3 / 4);
        QVERIFY(TestKit::waitFor([&] { return qobject_cast<McpServerFormPage *>(m_host->nav->currentPage()); }));
        QVERIFY(!dialogOpen(QStringLiteral("McpDeleteDialog")));
        QCOMPARE(rows().size(), size_t(1));
        // Back from the form: no reload.
        int loads = 0;
        // Connected after the first load, so any load counted here would come from returning to
        // the list.
        connect(page, &McpServerPage::loaded, this, [&loads] { ++loads; });
        click(m_host->nav->currentPage(), QStringLiteral("BackButton"));
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->currentPage() == page; }));
        // Gives a reload that was merely queued the chance to run before the count is checked.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(loads, 0);
        // Towards the end: the delete question.
        QVERIFY(TestKit::waitFor([&] { return swipe->isSettled(); }));
        // The row must have settled first, since drag() works from the content's resting position.
        // For a row 400 pixels wide this moves by +300, against -300 for the edit swipe.
        drag(swipe->content(), swipe->width() * 3 / 4);
        QVERIFY(dialog(QStringLiteral("McpDeleteDialog")));
        QVERIFY(click(dialog(QStringLiteral("McpDeleteDialog")), QStringLiteral("McpDeleteDialogNo")));
        QVERIFY(TestKit::waitFor([&] { return swipe->isSettled(); }));
        QCOMPARE(rows().size(), size_t(1));
    }

    void addingSavesAndReloads() {
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page);
        QVERIFY(form);
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("McpFormTitle"))->text(), QStringLiteral("Add MCP Server"));
        QVERIFY(form->findChild<QToolButton *>(QStringLiteral("McpFormImport")));
        fill(form, QStringLiteral("  New  "), QStringLiteral(" https://n/mcp "));
        click(form, QStringLiteral("McpFormAddHeader"));
        click(form, QStringLiteral("McpFormAddHeader"));
        click(form, QStringLiteral("McpFormAddHeader"));
        click(form, QStringLiteral("McpFormAddHeader"));
        const QString token = TestKit::markerSecret(3);
        // The four rows cover the merging rules. The second Authorization replaces the value "a"
        // but keeps the first one's place before X, and the row "k" without a value is dropped,
        // which leaves two headers.
        typeHeader(form, 0, QStringLiteral("Authorization"), QStringLiteral("a"));
        typeHeader(form, 1, QStringLiteral("X"), QStringLiteral("1"));
        typeHeader(form, 2, QStringLiteral("Authorization"), token);
        typeHeader(form, 3, QStringLiteral("k"), QString());
        TestKit::clock().setLocal(QDateTime(QDate(2025, 5, 6), QTime(7, 8, 9)));
        QVERIFY(click(form, QStringLiteral("McpFormSubmit")));
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->currentPage() == page; }));
        QCOMPARE(toast(), QStringLiteral("Server added"));
        QVERIFY(TestKit::waitFor([&] { return cardNames(page) == QStringList{"New"}; }));
        const std::vector<Json> stored = rows();
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(str(stored[0], "url"), QStringLiteral("https://n/mcp"));
        // The active box was not touched, so a new server is stored as inactive.
        QCOMPARE(dumpJson(stored[0]["is_active"]), QStringLiteral("0"));
        QCOMPARE(str(stored[0], "created_at"), QStringLiteral("2025-05-06T07:08:09.000"));
        // The storage service hands back the row with its header value, while the check below
        // searches the raw file. Together they show that the value is kept, but outside the
        // database.
        QCOMPARE(str(stored[0], "headers"),
                 QStringLiteral("{\"Authorization\":\"") + token + QStringLiteral("\",\"X\":\"1\"}"));
        // The database file never holds the header value.
        QVERIFY(!databaseBytes().contains(token.toUtf8()));
    }

    void validationShowsUnderTheFields() {
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page);
        // A name made of spaces counts as empty, and both errors must show after one save attempt.
        fill(form, QStringLiteral("  "), QString());
        click(form, QStringLiteral("McpFormSave"));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(error(form, "McpFormNameError"), QStringLiteral("Please enter server name"));
        QCOMPARE(error(form, "McpFormUrlError"), QStringLiteral("Please enter MCP server URL"));
        fill(form, QStringLiteral("n"), QStringLiteral("ftp://h/mcp"));
        click(form, QStringLiteral("McpFormSave"));
        QVERIFY(TestKit::flushEvents());
        // A new attempt clears the error of a field that is now right, while the URL gets a
        // different message: it is filled in, but ftp is not an accepted scheme.
        QCOMPARE(error(form, "McpFormNameError"), QString());
        QCOMPARE(error(form, "McpFormUrlError"), QStringLiteral("Please enter valid URL"));
        QVERIFY(rows().empty());
        QCOMPARE(m_host->nav->currentPage(), form);
    }

    void headerOnlyWithoutValueStoresNull() {
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page);
        // The scheme in capitals checks that its case does not matter to the URL check.
        fill(form, QStringLiteral("n"), QStringLiteral("HTTPS://h/mcp"));
        click(form, QStringLiteral("McpFormAddHeader"));
        typeHeader(form, 0, QStringLiteral("k"), QString());
        click(form, QStringLiteral("McpFormSubmit"));
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->currentPage() == page; }));
        // When no header is left after dropping the one without a value, null is stored and not an
        // empty object.
        QCOMPARE(dumpJson(rows().at(0)["headers"]), QStringLiteral("null"));
    }

    void editingKeepsIdAndCreationAndDropsHeaders() {
        store(row("e", "E", "https://e/mcp", true, "2024-01-01T00:00:00.000", "{\"Z\":\"1\",\"A\":\"2\"}"));
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page, QStringLiteral("e"));
        QVERIFY(form);
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("McpFormTitle"))->text(), QStringLiteral("Edit MCP Server"));
        QVERIFY(!form->findChild<QToolButton *>(QStringLiteral("McpFormImport")));
        // Z before A is not alphabetical, so this would fail if the headers were sorted on their
        // way through storage.
        QCOMPARE(form->headerRows(), (QList<McpServerForm::HeaderRow>{{"Z", "1"}, {"A", "2"}}));
        // The rows are looked up again for each removal, and the wait in between lets the form
        // take the first one out, so that at(0) is then the remaining header.
        click(form->findChildren<QWidget *>(QStringLiteral("McpHeaderRow")).at(0), QStringLiteral("McpHeaderRemove"));
        QVERIFY(TestKit::waitFor([&] { return form->headerRows().size() == 1; }));
        click(form->findChildren<QWidget *>(QStringLiteral("McpHeaderRow")).at(0), QStringLiteral("McpHeaderRemove"));
        QVERIFY(TestKit::waitFor([&] { return form->headerRows().isEmpty(); }));
        TestKit::clock().setLocal(QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10)));
        QVERIFY(click(form, QStringLiteral("McpFormSubmit")));
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->currentPage() == page; }));
        QCOMPARE(toast(), QStringLiteral("Server updated"));
        const Json stored = rows().at(0);
        QCOMPARE(str(stored, "id"), QStringLiteral("e"));
        QCOMPARE(str(stored, "created_at"), QStringLiteral("2024-01-01T00:00:00.000"));
        QCOMPARE(str(stored, "updated_at"), QStringLiteral("2025-06-07T08:09:10.000"));
        QCOMPARE(dumpJson(stored["headers"]), QStringLiteral("null"));
        // Saving without headers must also clear the vault, or the old values would outlive the
        // row's null.
        QVERIFY(vaultEntry("e").isEmpty());
    }

    void failingSaveKeepsTheInput() {
        McpServerPage *page = openList();
        refuse("INSERT");
        McpServerFormPage *form = openForm(page);
        fill(form, QStringLiteral("n"), QStringLiteral("https://n/mcp"));
        QVERIFY(click(form, QStringLiteral("McpFormSubmit")));
        QVERIFY(TestKit::waitFor([] { return toast().startsWith(QStringLiteral("Save failed: ")); }));
        // The toast can appear before the save has fully ended, so the flag is waited for and not
        // checked at once.
        QVERIFY(TestKit::waitFor([&] { return !form->isSaving(); }));
        QCOMPARE(m_host->nav->currentPage(), form);
        QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("McpFormName"))->text(), QStringLiteral("n"));
    }

    void doubleSaveWritesOneRow() {
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page);
        fill(form, QStringLiteral("n"), QStringLiteral("https://n/mcp"));
        fireAndForget(form->saveServer());
        // No events run between the call and this check, so saveServer has to set the flag and
        // disable the buttons before it first suspends.
        QVERIFY(form->isSaving());
        QVERIFY(!form->findChild<QPushButton *>(QStringLiteral("McpFormSubmit"))->isEnabled());
        QVERIFY(!form->findChild<QPushButton *>(QStringLiteral("McpFormSave"))->isEnabled());
        QVERIFY(!form->findChild<QToolButton *>(QStringLiteral("McpFormImport"))->isEnabled());
        // Calls the method directly, past the disabled buttons, so the guard inside saveServer
        // itself is what must stop the second save.
        fireAndForget(form->saveServer());
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->currentPage() == page; }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(rows().size(), size_t(1));
    }

    void jsonImportFillsTheForm() {
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page);
        // Ticked beforehand so that the import can be seen to untick it.
        form->findChild<QCheckBox *>(QStringLiteral("McpFormActive"))->setChecked(true);
        fireAndForget(form->showJsonImportDialog());
        QDialog *d = dialog(QStringLiteral("McpJsonImportDialog"));
        QVERIFY(d);
        auto *text = d->findChild<QPlainTextEdit *>(QStringLiteral("McpJsonImportText"));
        text->setPlainText(QStringLiteral("  "));
        QVERIFY(click(d, QStringLiteral("McpJsonImportOk")));
        QCOMPARE(toast(), QStringLiteral("Please enter JSON content"));
        QVERIFY(dialogOpen(QStringLiteral("McpJsonImportDialog")));
        text->setPlainText(
            QStringLiteral(" {\"zeta\":{\"url\":\" https://z/mcp \",\"headers\":{\"n\":5,\"f\":1.0}},\"alpha\":{}} "));
        QVERIFY(click(d, QStringLiteral("McpJsonImportOk")));
        QVERIFY(TestKit::waitFor([&] { return !form->headerRows().isEmpty(); }));
        // Of the two entries, zeta is taken because it stands first in the text; sorted keys would
        // have given alpha. The URL keeps its spaces at this point, and the numbers 5 and 1.0
        // become the texts "5" and "1.0", with the decimal kept.
        QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("McpFormName"))->text(), QStringLiteral("zeta"));
        QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("McpFormUrl"))->text(), QStringLiteral(" https://z/mcp "));
        QCOMPARE(form->headerRows(), (QList<McpServerForm::HeaderRow>{{"n", "5"}, {"f", "1.0"}}));
        QVERIFY(!form->findChild<QCheckBox *>(QStringLiteral("McpFormActive"))->isChecked());
        QCOMPARE(toast(), QStringLiteral("Configuration filled into the form, please check it and save"));
        // The import fills the fields and writes nothing; storing is left to the user's save.
        QVERIFY(rows().empty());

        // An entry without a url is refused as a whole, so the form still holds the values of the
        // import before it.
        form->importFromJson(QStringLiteral("{\"s\":{\"command\":\"npx\"}}"));
        QCOMPARE(toast(), QStringLiteral("Server \"s\" has no url field"));
        QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("McpFormName"))->text(), QStringLiteral("zeta"));
    }

    void connectionTestShowsItsResult() {
        FakeMcpServer mcp;
        // One page with two tools, which is where the "2 tools" in the result's detail line comes
        // from.
        mcp.pages = {Json::array({Json{{"name", "echo"}, {"inputSchema", Json{{"type", "object"}}}},
                                  Json{{"name", "add"}, {"inputSchema", Json{{"type", "object"}}}}})};
        QVERIFY(mcp.start());
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page);
        // No URL: a toast and no box.
        QVERIFY(click(form, QStringLiteral("McpFormTest")));
        QCOMPARE(toast(), QStringLiteral("Please enter MCP server URL"));
        QVERIFY(!form->testResult());
        fill(form, QStringLiteral("n"), mcp.url().toString());
        click(form, QStringLiteral("McpFormAddHeader"));
        typeHeader(form, 0, QStringLiteral("X-Token"), QStringLiteral("unsaved-value"));
        QVERIFY(click(form, QStringLiteral("McpFormTest")));
        QVERIFY(TestKit::waitFor([&] { return form->testResult().has_value(); }));
        QVERIFY(form->testResult()->success());
        auto *box = form->findChild<QWidget *>(QStringLiteral("McpTestResult"));
        QVERIFY(box->isVisible());
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("McpTestResultMessage"))->text(),
                 QStringLiteral("Connection test successful!"));
        QVERIFY(form->findChild<QLabel *>(QStringLiteral("McpTestResultDetail"))
                    ->text()
                    .startsWith(QStringLiteral("2 tools · ")));
        QCOMPARE(toast(), QStringLiteral("Connection test successful!"));
        // The header was never saved, so its arrival shows that the test uses the form's current
        // fields and not a stored server.
        QCOMPARE(mcp.http.requests().first().header("X-Token"), QByteArray("unsaved-value"));
        QVERIFY(rows().empty());

        fill(form, QStringLiteral("n"), QStringLiteral("ftp://h"));
        QVERIFY(click(form, QStringLiteral("McpFormTest")));
        // The successful result of the first test may still be there, so waiting for just any
        // result could end too early.
        QVERIFY(TestKit::waitFor([&] { return form->testResult().has_value() && !form->testResult()->success(); }));
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("McpTestResultMessage"))->text(),
                 QStringLiteral("Connection test failed: Invalid URL: ftp://h"));
        QCOMPARE(toast(), QStringLiteral("Connection test failed: Invalid URL: ftp://h"));
        // The fake server is a local of this test, so no exchange may still be running when it
        // goes away.
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }

    void closingMidTestClosesTheClient() {
        FakeMcpServer slow;
        // A session id gives the client a session to end, which is what the count of deletes
        // further down relies on.
        slow.session = QStringLiteral("s1");
        // The delay keeps the first answer back long enough for the form to be closed while the
        // test is still running.
        slow.answerDelayMs = 400;
        QVERIFY(slow.start());
        McpServerPage *page = openList();
        McpServerFormPage *form = openForm(page);
        fill(form, QStringLiteral("n"), slow.url().toString());
        QVERIFY(click(form, QStringLiteral("McpFormTest")));
        QVERIFY(form->isTesting());
        QVERIFY(!form->findChild<QPushButton *>(QStringLiteral("McpFormTest"))->isEnabled());
        // Closing before the request has reached the server would not exercise an exchange in
        // flight.
        QVERIFY(slow.http.waitForRequests(1));
        click(form, QStringLiteral("BackButton"));
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->currentPage() == page; }));
        // The form is closed by now, so the client has to finish on its own: it ends the session
        // with exactly one delete, and then the count of running exchanges falls back to zero.
        QVERIFY(TestKit::waitFor([&] { return slow.deletes == 1; }));
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }
};

KOVRA_TEST_MAIN(TestMcpServerPages)
#include "tst_mcp_server_pages.moc"
