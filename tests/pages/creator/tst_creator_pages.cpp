// The pages of creator mode inside the panel: creator settings, shortcuts and common texts.
#include "CreatorTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/creator/CommonTextEditScreen.h"
#include "pages/creator/CommonTextsPage.h"
#include "pages/creator/CreatorSettingsPage.h"
#include "pages/creator/ShortcutPage.h"
#include "pages/creator/ShortcutTile.h"
#include "services/chat/messages/MessageManager.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/prompts/ChatConfigDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

using namespace CreatorTest;

namespace {
// Five entries in a fixed order, so that expected lists can be written as letters: index 0 is A
// with the text "text A", index 4 is E with "text E".
Json five() {
    Json list = Json::array();
    for (const char *n : {"A", "B", "C", "D", "E"})
        list.push_back(Json{{"name", n}, {"text", std::string("text ") + n}});
    return list;
}
// Writes the preference straight, past the page, so it has to run before open() builds the page
// that loads it.
void storeTexts(const Json &list) { Preferences::instance().setString(QStringLiteral("common_texts"), dumpJson(list)); }
// Reads back what was really written, not what the page shows. A missing key, an empty list and
// text that does not parse all come out as an empty list here, so a test that must tell them apart
// has to check the preference itself.
QStringList storedNames() {
    const auto parsed = parseJson(Preferences::instance().getString(QStringLiteral("common_texts"), "[]"));
    QStringList out;
    if (parsed)
        for (const Json &e : *parsed) out << str(e, "name");
    return out;
}
// The names in the page's own order. Entries are addressed by key rather than by position, so each
// index goes through keyAt() first.
QStringList shownNames(CommonTextsPage *page) {
    QStringList out;
    for (int i = 0; i < page->entries().size(); ++i) out << page->entries().nameOf(page->entries().keyAt(i));
    return out;
}
// Drops a tile id on a widget as a drag would.
void dropOn(QWidget *target, const QString &id) {
    // The events only borrow the raw pointer, so the mime data is owned here and outlives both of
    // them.
    std::unique_ptr<QMimeData> mime(ShortcutTile::mimeFor(id));
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    // The enter event has to come first: QApplication hands a drop to the widget that accepted the
    // last drag enter, and without one the drop would reach nobody.
    QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}
} // namespace

// Tests the pages against a real shell, panel and preference store. Each test first writes the
// preferences it needs, then makes its own Shell, mostly through open(), because the pages read
// the store as they load; a Shell made in init() would come too early for that. Loading, saving
// and dialogs finish later on the event loop, so tests wait for isLoaded() or hasStorage() before
// they touch a page, and compare the page's state with the stored one afterwards.
class TestCreatorPages : public QObject {
    Q_OBJECT
    std::unique_ptr<Shell> m_shell;
    // Found among the navigator's children and not owned here; the QPointer turns null when the
    // dialog is destroyed with its shell.
    QPointer<FloatingPanelDialog> m_panel;

    // The shell with the panel open and its storage ready, the route on top.
    template <class P>
    P *open(const QString &route) {
        // make_unique builds the new Shell before the assignment destroys the old one, so a test
        // that opens twice must reset m_shell in between. Otherwise the old destructor would clear
        // the root navigator and the controller under the new shell.
        m_shell = std::make_unique<Shell>(true);
        if (!m_shell->ready()) return nullptr;
        m_panel = m_shell->openPanel();
        // Each failed step gives null rather than a test failure, since QVERIFY can't be used in a
        // function that returns a value. Callers therefore have to verify the result.
        if (!m_panel || !TestKit::waitFor([this] { return m_panel->hasStorage(); })) return nullptr;
        // Also null when the route leads to a page of another type than P.
        return qobject_cast<P *>(m_panel->openRoute(route));
    }

private slots:
    // Runs once for the whole class, before the first init().
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        CreatorFeature::registerFeature();
    }
    // Runs before each test, so that no stored value carries over. The language is set again each
    // time because the tests compare English texts and shortcutsFirstStart() leaves Chinese
    // switched on.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }
    // Runs after a failed test too. A failing check leaves the test function at once, so the hold
    // set by resetWaitsForTheStore() may still be on and has to be lifted here for the next test.
    void cleanup() {
        CreatorPrefsStep::setHeldForTests(false);
        m_shell.reset();
        // Lets the start-up steps of pages already gone run out.
        QVERIFY(TestKit::waitFor([] { return false; }, 50) || true);
    }

    // ------------------------------------------------------------ creator settings

    void creatorSettingsSwitch() {
        // Without the preference the ball still exists and gets its storage, but stays hidden.
        // ready() therefore works here as well.
        m_shell = std::make_unique<Shell>();
        QVERIFY(m_shell->ready());
        QVERIFY(!m_shell->ball()->isVisible());
        // A local copy, so that begin(), end() and the row found between them belong to one
        // container that lives to the end of the test.
        const auto entries = SettingsEntries::entries();
        const auto row = std::find_if(entries.begin(), entries.end(),
                                      [](const auto &e) { return e.slot == SettingsEntries::CreatorMode; });
        QVERIFY(row != entries.end());
        QCOMPARE(row->label(), QStringLiteral("Creator Mode"));
        // Opens the page on the shell's main navigator; no panel is involved in this test.
        row->open(m_shell->nav->currentPage());
        auto *page = qobject_cast<CreatorSettingsPage *>(m_shell->nav->currentPage());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->hasStorage(), TestKit::kPatienceMs);
        auto *sw = page->findChild<QCheckBox *>(QStringLiteral("FloatingBallSwitch"));
        QVERIFY(!sw->isChecked());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("PageTitle"))->text(), QStringLiteral("Creator Mode"));
        sw->click();
        // The switch turns only after the click has been handled on the event loop. Once it shows
        // as checked, the preference and the ball must already agree, so the next two checks don't
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT(sw->isChecked(), TestKit::kPatienceMs);
        QVERIFY(Preferences::instance().getBool(QStringLiteral("floating_ball_enabled")));
        QVERIFY(m_shell->ball()->isVisible());
        // A click elsewhere on the row toggles too.
        click(page->findChild<QWidget *>(QStringLiteral("FloatingBallRow")));
        QTRY_VERIFY_WITH_TIMEOUT(!sw->isChecked(), TestKit::kPatienceMs);
        // The default is true on purpose: a key that was merely missing would read as true and
        // fail, so this proves that false was written.
        QVERIFY(!Preferences::instance().getBool(QStringLiteral("floating_ball_enabled"), true));
        QVERIFY(!m_shell->ball()->isVisible());
    }

    // While the store is held back, reset is disabled and the switch writes nothing; both work
    // once it arrives.
    void resetWaitsForTheStore() {
        // Must be set before the shell and the page are made, or their storage could be ready
        // before the first check.
        CreatorPrefsStep::setHeldForTests(true);
        m_shell = std::make_unique<Shell>();
        auto *page = new CreatorSettingsPage;
        m_shell->nav->push(page);
        auto *reset = page->findChild<QAbstractButton *>(QStringLiteral("FloatingBallReset"));
        QVERIFY(!reset->isEnabled());
        page->findChild<QCheckBox *>(QStringLiteral("FloatingBallSwitch"))->click();
        // Gives a write queued by the click its chance to happen, so that the missing key below
        // means something.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!Preferences::instance().contains(QStringLiteral("floating_ball_enabled")));
        CreatorPrefsStep::setHeldForTests(false);
        QTRY_VERIFY_WITH_TIMEOUT(reset->isEnabled(), TestKit::kPatienceMs);
        // The enabled button speaks for the page's storage only; the ball waits for its own.
        QVERIFY(m_shell->ready());
        CreatorTest::drag(m_shell->ball(), QPointF(40, 40)); // hidden, but its place changes
        reset->click();
        // Compared as text, so the key order and the ".0" of the numbers are part of what is
        // expected.
        QTRY_COMPARE_WITH_TIMEOUT(Preferences::instance().getString(QStringLiteral("floating_ball_position")),
                                  QStringLiteral(R"({"x":300.0,"y":300.0})"), TestKit::kPatienceMs);
        QCOMPARE(m_shell->ball()->pos(), QPoint(300, 300));
    }

    // Switching the ball off from inside the panel must not close the panel under the user. Only
    // when the panel is minimized does the difference show: the ball stays hidden too.
    void switchingOffKeepsTheOpenPanel() {
        QVERIFY(open<QWidget>(QStringLiteral("/creator/shortcut")));
        auto *settings = new CreatorSettingsPage;
        // Pushed inside the panel, so the page that switches the ball off is itself shown by the
        // panel.
        m_panel->navigator()->push(settings);
        QTRY_VERIFY_WITH_TIMEOUT(settings->hasStorage(), TestKit::kPatienceMs);
        settings->findChild<QCheckBox *>(QStringLiteral("FloatingBallSwitch"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!FloatingBallController::instance().isEnabled(), TestKit::kPatienceMs);
        QVERIFY(m_panel->isVisible());
        m_panel->findChild<QAbstractButton *>(QStringLiteral("PanelMinimizeButton"))->click();
        QVERIFY(!m_panel->isVisible());
        QVERIFY(!m_shell->ball()->isVisible());
    }

    // ------------------------------------------------------------ shortcuts

    void shortcutsFirstStart() {
        auto *page = qobject_cast<ShortcutPage *>(open<QWidget>(QStringLiteral("/creator/shortcut")));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        QCOMPARE(page->favorites(), QStringList({"chat", "common_texts", "mcp", "livepage", "knowledge"}));
        QCOMPARE(page->others(), QStringList({"masks", "custom_prompts", "injected_prompts", "eventbook"}));
        // The default split is shown but not stored, as nothing has been moved yet.
        QVERIFY(!Preferences::instance().contains(QStringLiteral("shortcut_favorites")));
        // Looks the tile up afresh at each call, so it also works after the language change,
        // whether the tiles were relabelled or rebuilt.
        auto label = [page](const char *id) {
            return page->findChild<QWidget *>(QStringLiteral("ShortcutTile_") + id)
                ->findChild<QLabel *>(QStringLiteral("ShortcutLabel"))
                ->text();
        };
        QCOMPARE(label("chat"), QStringLiteral("💬 Chat Settings"));
        QCOMPARE(label("mcp"), QStringLiteral("🛠 MCP"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("ShortcutHint"))->text(),
                 QStringLiteral("Long-press to move between Favorites and Others"));
        QVERIFY(TestKit::switchLanguage("zh"));
        QEvent change(QEvent::LanguageChange); // as the main window tells every window
        QCoreApplication::sendEvent(m_shell->window.get(), &change);
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(label("chat"), QStringLiteral("💬 聊天设置"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("ShortcutHint"))->text(),
                 QStringLiteral("长按按钮可在常用与备选之间移动"));
    }

    // Covers the three kinds of drop: on a tile of the other group, on a group itself, and on a
    // tile of the same group.
    void shortcutDropsAreStored() {
        auto *page = qobject_cast<ShortcutPage *>(open<QWidget>(QStringLiteral("/creator/shortcut")));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        // A tile dropped on another lands right behind it: masks leaves the others and comes after
        // chat, ahead of common_texts.
        dropOn(page->findChild<QWidget *>(QStringLiteral("ShortcutTile_chat")), QStringLiteral("masks"));
        QCOMPARE(Preferences::instance().getStringList(QStringLiteral("shortcut_favorites")),
                 QStringList({"chat", "masks", "common_texts", "mcp", "livepage", "knowledge"}));
        // The tiles follow: masks now sits in the favourites' group.
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("ShortcutFavorites"))
                    ->isAncestorOf(page->findChild<QWidget *>(QStringLiteral("ShortcutTile_masks"))));
        // A drop on the group rather than on a tile appends, so knowledge becomes the last of the
        // others.
        dropOn(page->findChild<QWidget *>(QStringLiteral("ShortcutOthers")), QStringLiteral("knowledge"));
        QCOMPARE(page->others().last(), QStringLiteral("knowledge"));
        // A reorder within the others is gone when the page is made again.
        dropOn(page->findChild<QWidget *>(QStringLiteral("ShortcutTile_eventbook")), QStringLiteral("custom_prompts"));
        // Before this drop the others were custom_prompts, injected_prompts, eventbook, knowledge.
        // Taking custom_prompts out and putting it behind eventbook gives this order.
        QCOMPARE(page->others(), QStringList({"injected_prompts", "eventbook", "custom_prompts", "knowledge"}));
        const QStringList stored = Preferences::instance().getStringList(QStringLiteral("shortcut_favorites"));
        // Only the favourites are stored; the reorder within the others leaves no trace here.
        QCOMPARE(stored, QStringList({"chat", "masks", "common_texts", "mcp", "livepage"}));
        m_panel->findChild<QAbstractButton *>(QStringLiteral("PanelHomeButton"))->click();
        auto *again = qobject_cast<ShortcutPage *>(m_panel->navigator()->currentPage());
        QVERIFY(again && again != page);
        QTRY_VERIFY_WITH_TIMEOUT(again->isLoaded(), TestKit::kPatienceMs);
        // The others are worked out anew as the tiles that are not favourites, in their fixed
        // order. That puts knowledge first, although it was dropped last, and custom_prompts back
        // ahead of injected_prompts.
        QCOMPARE(again->others(), QStringList({"knowledge", "custom_prompts", "injected_prompts", "eventbook"}));
    }

    // The form opens as a page of the panel, starts from the stored prompt, and on submit saves
    // and returns to the shortcuts.
    void chatTileOpensTheChatSettingsInThePanel() {
        Preferences::instance().setString(QStringLiteral("system_prompt"), QStringLiteral("Be kind"));
        auto *page = qobject_cast<ShortcutPage *>(open<QWidget>(QStringLiteral("/creator/shortcut")));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        click(page->findChild<QWidget *>(QStringLiteral("ShortcutTile_chat")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ChatConfigDialog *>(m_panel->navigator()->currentPage()),
                                 TestKit::kPatienceMs);
        auto *form = qobject_cast<ChatConfigDialog *>(m_panel->navigator()->currentPage());
        QVERIFY(m_panel->isVisible());
        auto *prompt = form->findChild<TextareaWithFullScreen *>();
        QVERIFY(prompt);
        QCOMPARE(prompt->text(), QStringLiteral("Be kind"));
        prompt->setText(QStringLiteral("Be brief"));
        // A value that differs from the expected 100, so the wait below can't pass before the
        // submit has taken effect.
        MessageManager::setGlobalPageSize(7);
        form->handleSubmit();
        QTRY_COMPARE_WITH_TIMEOUT(MessageManager::globalPageSize(), 100, TestKit::kPatienceMs);
        QCOMPARE(Preferences::instance().getString(QStringLiteral("system_prompt")), QStringLiteral("Be brief"));
        QVERIFY(Preferences::instance().contains(QStringLiteral("group_chat_history_count")));
        // Submitting also closed the form, which leaves the shortcut page on top again.
        QVERIFY(qobject_cast<ShortcutPage *>(m_panel->navigator()->currentPage()));
    }

    void toolTileOpensItsRouteInThePanel() {
        auto *page = qobject_cast<ShortcutPage *>(open<QWidget>(QStringLiteral("/creator/shortcut")));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        click(page->findChild<QWidget *>(QStringLiteral("ShortcutTile_common_texts")));
        QVERIFY(qobject_cast<CommonTextsPage *>(m_panel->navigator()->currentPage()));
        // The tile's page lies on the shortcut page from open(), which lies on one page already in
        // the panel.
        QCOMPARE(m_panel->navigator()->depth(), 3);
    }

    // ------------------------------------------------------------ common texts

    void displayNamesAndEmptyList() {
        // A blank name falls back to the text, trimmed and cut after ten characters: " Hello
        // world, this is long" becomes "Hello worl...". The second entry has a name, so its text
        // "Hi" is not shown as one.
        storeTexts(Json::array({Json{{"name", "  "}, {"text", " Hello world, this is long"}},
                                Json{{"name", "Greeting"}, {"text", "Hi"}}}));
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        QStringList shown;
        for (auto *l : page->findChildren<QLabel *>(QStringLiteral("CommonTextDisplayName"))) shown << l->text();
        QCOMPARE(shown, QStringList({"Hello worl...", "Greeting"}));
        QCOMPARE(page->findChild<QMenu *>(QStringLiteral("CommonTextMenuList"))->actions().size(), 2);
        // The first shell has to be gone before open() makes the second.
        m_shell.reset();
        storeTexts(Json::array());
        page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("CommonTextEmpty"))->text(),
                 QStringLiteral("No entries yet. Add frequently used phrases."));
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("CommonTextEmpty"))->isVisible());
        QVERIFY(page->findChild<QMenu *>(QStringLiteral("CommonTextMenuList"))->actions().isEmpty());
    }

    // Copying an entry also moves it to the front and stores the new order; an entry with empty
    // text does neither.
    void copyPromotesAndStores() {
        Json list = five();
        list[4]["text"] = "";
        storeTexts(list);
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        // The buttons come in row order, so index 2 is C.
        page->findChildren<QAbstractButton *>(QStringLiteral("CommonTextCopy")).at(2)->click();
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("text C"));
        QCOMPARE(toast(), QStringLiteral("Copy to clipboard success"));
        QCOMPARE(storedNames(), QStringList({"C", "A", "B", "D", "E"}));
        // The toast and the clipboard are emptied first, or leftovers of the first copy would hide
        // whether the second one did anything.
        ToastUtils::clearSnackBars();
        TestKit::clipboard().setText(QString());
        // E was last and moving C to the front left it there, so key 4 is the entry whose text was
        // emptied.
        page->copyAndPromote(page->entries().keyAt(4)); // empty text: nothing
        QCOMPARE(TestKit::clipboard().text(), QString());
        QCOMPARE(toast(), QString());
        QCOMPARE(storedNames(), QStringList({"C", "A", "B", "D", "E"}));
    }

    // Text made only of spaces is refused and the form stays open; valid input is trimmed, stored
    // and put at the front of the list.
    void createRefusesBlankText() {
        storeTexts(five());
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        page->findChild<QAbstractButton *>(QStringLiteral("CommonTextAdd"))->click();
        auto *form = qobject_cast<CommonTextEditScreen *>(m_panel->navigator()->currentPage());
        QVERIFY(form);
        QVERIFY(m_panel->isVisible());
        form->findChild<TextareaWithFullScreen *>()->setText(QStringLiteral("   "));
        form->save();
        QCOMPARE(toast(), QStringLiteral("Please enter text content"));
        QCOMPARE(m_panel->navigator()->currentPage(), form);
        form->findChild<QLineEdit *>(QStringLiteral("CommonTextName"))->setText(QStringLiteral("  New "));
        form->findChild<TextareaWithFullScreen *>()->setText(QStringLiteral(" fresh "));
        form->save();
        // The same page object as before comes back on top, so it must have taken in the new entry
        // without being rebuilt.
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->navigator()->currentPage(), page, TestKit::kPatienceMs);
        QCOMPARE(shownNames(page).first(), QStringLiteral("New"));
        QCOMPARE(storedNames(), QStringList({"New", "A", "B", "C", "D", "E"}));
        QCOMPARE(page->entries().textOf(page->entries().keyAt(0)), QStringLiteral("fresh"));
    }

    // Deletes the ticked entries in one go, without a question, and leaves the selection mode.
    void batchDelete() {
        storeTexts(five());
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        page->toggleMultiSelectMode();
        auto checks = page->findChildren<QCheckBox *>(QStringLiteral("CommonTextCheck"));
        QCOMPARE(checks.size(), 5);
        checks.at(0)->click();
        // The boxes are fetched again because the first click may have rebuilt the rows, in which
        // case the pointers in checks would be stale. Rows 0 and 2 are A and C, which leaves B, D
        // and E.
        page->findChildren<QCheckBox *>(QStringLiteral("CommonTextCheck")).at(2)->click();
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("CommonTextSelectedCount"))->text(), QStringLiteral("2"));
        page->findChild<QAbstractButton *>(QStringLiteral("CommonTextDeleteSelected"))->click();
        QCOMPARE(shownNames(page), QStringList({"B", "D", "E"}));
        QCOMPARE(storedNames(), QStringList({"B", "D", "E"}));
        QVERIFY(!page->isBatchMode());
    }

    // The selection holds keys, not positions. C is selected at index 2, then deleting A moves it
    // to index 1; deleting the selection must still remove C. A selection by position would take D
    // and leave B, C, E.
    void selectionFollowsAnEntryDeletedByItsButton() {
        storeTexts(five());
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        page->toggleMultiSelectMode();
        page->toggleSelect(page->entries().keyAt(2)); // C
        page->toggleMultiSelectMode();
        page->toggleMultiSelectMode(); // each toggle empties the selection
        QCOMPARE(page->entries().selectedCount(), 0);
        page->toggleSelect(page->entries().keyAt(2));
        // A's own delete (as its row's Delete button does), confirmed over the window.
        fireAndForget(page->deleteItem(page->entries().keyAt(0)));
        QDialog *question = dialog(QStringLiteral("deleteCommonTextDialog"));
        QVERIFY(question);
        // The panel steps aside while the question is shown over the window and comes back after
        // the answer.
        QVERIFY(!m_panel->isVisible());
        question->findChild<QAbstractButton *>(QStringLiteral("deleteCommonTextDialogYes"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(shownNames(page), QStringList({"B", "C", "D", "E"}), TestKit::kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->isVisible(), TestKit::kPatienceMs);
        page->deleteSelected();
        QCOMPARE(shownNames(page), QStringList({"B", "D", "E"}));
        QCOMPARE(storedNames(), QStringList({"B", "D", "E"}));
    }

    // Answering No leaves the list as it was. The panel's return is the sign that the question is
    // over, so the list is compared only after it.
    void deleteButtonAsksFirst() {
        storeTexts(five());
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        page->findChildren<QAbstractButton *>(QStringLiteral("CommonTextDelete")).at(1)->click();
        QDialog *question = dialog(QStringLiteral("deleteCommonTextDialog"));
        QVERIFY(question);
        question->findChild<QAbstractButton *>(QStringLiteral("deleteCommonTextDialogNo"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->isVisible(), TestKit::kPatienceMs);
        QCOMPARE(shownNames(page), QStringList({"A", "B", "C", "D", "E"}));
    }

    // The typed word is trimmed but its case counts, and cancelling ignores it. An empty message
    // means that no toast may appear.
    void clearAll_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QString>("message");
        QTest::newRow("delete in spaces") << " delete " << true << true << "";
        QTest::newRow("capital D") << "Delete" << true << false << "Incorrect confirm word";
        QTest::newRow("cancel") << "delete" << false << false << "";
    }
    void clearAll() {
        QFETCH(QString, word);
        QFETCH(bool, confirm);
        QFETCH(bool, cleared);
        storeTexts(five());
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        fireAndForget(page->clearAllDialog());
        QDialog *question = dialog(QStringLiteral("clearAllCommonTextsDialog"));
        QVERIFY(question);
        QVERIFY(!m_panel->isVisible());
        question->findChild<QLineEdit *>(QStringLiteral("clearAllCommonTextsField"))->setText(word);
        question
            ->findChild<QAbstractButton *>(confirm ? QStringLiteral("clearAllCommonTextsDialogYes")
                                                   : QStringLiteral("clearAllCommonTextsDialogNo"))
            ->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->isVisible(), TestKit::kPatienceMs);
        // In the rows where nothing may be cleared there is no change to wait for, so pending
        // events are run first to let a late clearing or toast show up.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(page->entries().isEmpty(), cleared);
        QCOMPARE(storedNames().isEmpty(), cleared);
        // QTEST compares with the "message" column of the current row, which is why that column
        // isn't fetched above.
        QTEST(toast(), "message");
    }

    // A stored list that doesn't parse shows as empty, and saving over it must not lose it: the
    // old text is kept under a key of its own.
    void unreadableListIsKeptAsideBeforeTheFirstWrite() {
        Preferences::instance().setString(QStringLiteral("common_texts"), QStringLiteral("{broken"));
        auto *page = open<CommonTextsPage>(QStringLiteral("/creator/common_texts"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), TestKit::kPatienceMs);
        QVERIFY(page->entries().isEmpty());
        fireAndForget(page->openCreateDialog());
        auto *form = qobject_cast<CommonTextEditScreen *>(m_panel->navigator()->currentPage());
        QVERIFY(form);
        form->findChild<TextareaWithFullScreen *>()->setText(QStringLiteral("kept"));
        form->save();
        // The name was left blank, so one entry with an empty name is expected. The broken text
        // reads as no entries at all, so this can't pass before the new list is written.
        QTRY_COMPARE_WITH_TIMEOUT(storedNames(), QStringList({""}), TestKit::kPatienceMs);
        QStringList aside;
        for (const QString &key : Preferences::instance().keys())
            if (key.startsWith(QLatin1String("common_texts_unreadable_"))) aside << key;
        // Exactly one copy, holding the old text unchanged.
        QCOMPARE(aside.size(), 1);
        QCOMPARE(Preferences::instance().getString(aside.first()), QStringLiteral("{broken"));
    }
};

// The .moc file is included after this because the class with Q_OBJECT is declared in a .cpp file;
// its generated meta-object code is what Qt Test finds the test slots through.
KOVRA_TEST_MAIN(TestCreatorPages)
#include "tst_creator_pages.moc"
