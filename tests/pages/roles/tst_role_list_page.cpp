// The Roles tab: order, search, texts of an empty or unreadable library, pin against a store
// changed elsewhere, deleting through the typed word into the recycle bin, the one-time hint,
// creating through the editor (by id, then name) and entering the latest chat.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "RolePageTestUtil.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/roles/RoleCard.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListDialogs.h"
#include "pages/roles/RoleListPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/crop/CropHelper.h"
#include "widgets/navigation/ChatLaunchers.h"

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>
#include <memory>

using namespace RolePageTest;

namespace {
Preferences &prefs() { return Preferences::instance(); }
// Keeps the order of the given records, and a record without a name adds an empty string, so a
// whole list order can be compared in one step.
QStringList names(const std::vector<Json> &roles) {
    QStringList out;
    for (const Json &r : roles) out << RoleRecord::text(r, "name");
    return out;
}
// Parses the saved text afresh on each call. Saves land some time after the page has changed its
// own list, so tests call this inside waitFor until the expected state appears.
Json storedRoles() { return Json::parse(prefs().getString("role_configs").toStdString()); }
} // namespace

// Qt Test runs init() and cleanup() around each test slot, so each one starts with a new home
// folder and window. A test usually writes the "role_configs" preference first, then builds a page
// that loads it, acts on the page and checks two places: the page's own list, which changes at
// once, and the saved text, which follows later.
class TestRoleListPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host, so it is valid only between init() and cleanup().
    QWidget *m_window = nullptr;

    // Seed "role_configs" before calling this, since the page loads from it. The wait ends on a
    // load error as well as on success, so an unreadable library also returns promptly; callers
    // that need the roles check isLoaded() themselves.
    RoleListPage *makePage() {
        auto *page = new RoleListPage(m_window);
        page->resize(600, 800);
        page->show();
        TestKit::waitFor([page] { return page->isLoaded() || !page->loadError().isEmpty(); });
        return page;
    }
    // Starts a deletion and answers its dialog with the given word. It returns without waiting for
    // the outcome: with a wrong word the dialog stays open and done stays false. The result and
    // done variables are written later through the pointers, so the caller must keep them alive
    // until done is set.
    void deleteThrough(RoleListPage *page, const QString &id, const QString &word, bool *result, bool *done) {
        // handleDeleteRole() stays suspended until the dialog is answered, so it cannot be awaited
        // here. The values are passed as parameters rather than captured because a coroutine
        // copies its parameters into its frame, while captures would die with this temporary
        // lambda at the first suspension.
        fireAndForget([](QPointer<RoleListPage> p, QString roleId, bool *out, bool *flag) -> QCoro::Task<> {
            if (p) *out = co_await p->handleDeleteRole(roleId);
            *flag = true;
        }(page, id, result, done));
        auto *dialog = waitForTopLevel<QDialog>("roleDeleteDialog");
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("roleDeleteField"), word);
        click(dialog, "roleDeleteConfirm");
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // The home folder is renewed first, so that paths, preferences and the window start from the
    // empty one. English is set each time because the tests compare literal texts and
    // chineseTexts() switches the language.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_host = std::make_unique<WidgetTestHost>(QSize(700, 900), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
        // Marks the swipe hint as already shown. Otherwise a list with a single role would raise
        // its toast and disturb tests that look at toasts; swipeHint() turns the flag back off.
        prefs().setBool("has_shown_swipe_help1", true);
    }
    // Dialogs a test left open are closed before the host goes. The chat launchers are cleared
    // because entersTheLatestChat() installs callbacks that refer to its local variables. Flushing
    // events comes last so that the deferred deletions happen now and not in the next test.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) || qobject_cast<RoleConfigDialog *>(w)) w->deleteLater();
        m_window = nullptr;
        m_host.reset();
        ChatLaunchers::setOpenChat({});
        ChatLaunchers::setNewChat({});
        QVERIFY(TestKit::flushEvents());
    }

    void orderAndSearch() {
        prefs().setString("role_configs", "[{\"id\":\"1\",\"name\":\"adam\"},{\"id\":\"2\",\"name\":\"Zoe\"},"
                                          "{\"id\":\"3\",\"name\":\"Alice\"},{\"id\":\"4\",\"max_recall_count\":7},"
                                          "{\"id\":\"5\",\"name\":\"Vitali\",\"is_pinned\":\"true\"}]");
        auto *page = makePage();
        QVERIFY(page->isLoaded());
        // Pinned roles come first, then the rest by plain character order. The empty name of role
        // 4 sorts before any letter, and "Zoe" precedes "adam" because capitals come before small
        // letters.
        QCOMPARE(names(page->filteredRoles()), (QStringList{"Vitali", "", "Alice", "Zoe", "adam"}));
        // Role 4 is fourth in the saved text but second here, so roles() is in sorted order too.
        // The JSON number 7 reads back as the text "7".
        QCOMPARE(RoleRecord::text(page->roles()[1], "max_recall_count"), QStringLiteral("7"));
        page->setSearchMode(true);
        // The search text is trimmed and compared without regard to case, anywhere in the name:
        // "ali" is found in "Vitali" and in "Alice", and the pinned one stays first.
        page->setSearchText(" ALI ");
        QCOMPARE(names(page->filteredRoles()), (QStringList{"Vitali", "Alice"}));
        // A search of blanks matches every named role but leaves out the unnamed one, hence four
        // of five.
        page->setSearchText("   ");
        QCOMPARE(names(page->filteredRoles()), (QStringList{"Vitali", "Alice", "Zoe", "adam"}));
        page->setSearchText("nobody");
        QCOMPARE(page->emptyText(), QStringLiteral("No matching role found"));
        // Leaving search mode also clears the search text, which brings the unnamed role back.
        page->setSearchMode(false);
        QCOMPARE(page->searchText(), QString());
        QCOMPARE(page->filteredRoles().size(), size_t(5));
        // Cards may appear later than the loaded list, so the card is awaited. Index 1 is the role
        // without a name, which shows a placeholder although its record stays empty.
        QVERIFY(TestKit::waitFor([page] { return page->cardAt(1) != nullptr; }));
        QCOMPARE(static_cast<RoleCard *>(page->cardAt(1))->shownName(), QStringLiteral("Unnamed Role"));
    }

    // A card's background picture is decoded off the event loop and shown once it is; a card
    // given another role meanwhile never shows the earlier role's picture.
    void backgroundShownOnceDecoded() {
        // The first picture is green and the other two red, so the colour on the card tells whose
        // picture is being painted.
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(QColor(0x2E7D32));
        QVERIFY(picture.save(DataRoot::documentsRoot() + "/background_1.jpg", "JPG"));
        picture.fill(QColor(0xC62828));
        QVERIFY(picture.save(DataRoot::documentsRoot() + "/background_2.jpg", "JPG"));
        QVERIFY(picture.save(DataRoot::documentsRoot() + "/background_3.jpg", "JPG"));
        RoleCard card;
        card.resize(500, 80);
        // Whether the card shows the first role's green along its top edge.
        auto showsGreen = [&] {
            // Samples one row near the top, every 10 pixels and 20 pixels in from the sides. The
            // first picture has green 125 against red 46 and blue 50, which clears the margin of
            // 20; the red ones have green 40 against red 198 and cannot.
            const QImage shown = card.grab().toImage();
            for (int x = 20; x < shown.width() - 20; x += 10) {
                const QColor c = shown.pixelColor(x, 4);
                if (c.green() > c.red() + 20 && c.green() > c.blue() + 20) return true;
            }
            return false;
        };
        card.setRole(Json{{"id", "1"}, {"name", "Lia"}, {"background", "rel://background_1.jpg"}}, false);
        QVERIFY(TestKit::waitFor([&] { return card.hasBackground(); }));
        QVERIFY(showsGreen());
        // The next role never shows the last one's picture: none until its own is decoded (which
        // on a busy machine may already be so when the decode is awaited).
        card.setRole(Json{{"id", "2"}, {"name", "Mira"}, {"background", "rel://background_2.jpg"}}, false);
        QVERIFY(!showsGreen());
        QVERIFY(TestKit::waitFor([&] { return card.hasBackground(); }));
        QVERIFY(!showsGreen());
        // A decode given up for the next role (one without a picture) never shows.
        card.setRole(Json{{"id", "4"}, {"name", "Ada"}, {"background", "rel://background_3.jpg"}}, false);
        // Called straight after the previous setRole(), with no event processing between, so the
        // card has moved on before that picture's result can be handled.
        card.setRole(Json{{"id", "3"}, {"name", "Zoe"}}, false);
        // Not a condition wait: the dropped decode has time to come back, which must not show.
        QTest::qWait(300);
        QVERIFY(!card.hasBackground());
    }

    // A library large enough to be sorted off the event loop comes in the order of a small one.
    void largeLibrarySortedAsASmallOne() {
        Json roles = Json::array();
        QStringList expected;
        for (int i = 0; i < 1500; ++i) {
            // 7919 shares no factor with 1500, so the remainders run through 0 to 1499 once each
            // in scrambled order: i = 1 gives 419, hence "Role 0419". Padding to four digits makes
            // text order equal number order.
            const QString name = QStringLiteral("Role %1").arg((i * 7919) % 1500, 4, 10, QLatin1Char('0'));
            Json role{{"id", std::to_string(i)}, {"name", name.toStdString()}};
            // Pins three roles, those with i = 7, 507 and 1007.
            if (i % 500 == 7) role["is_pinned"] = "true";
            roles.push_back(role);
        }
        // The expected order is worked out here independently of the page: pinned before unpinned,
        // then by name. Names are unique, so no tie can make the two orders differ.
        std::vector<Json> sorted = roles.get<std::vector<Json>>();
        std::stable_sort(sorted.begin(), sorted.end(), [](const Json &a, const Json &b) {
            if (RoleRecord::isPinned(a) != RoleRecord::isPinned(b)) return RoleRecord::isPinned(a);
            return RoleRecord::text(a, "name") < RoleRecord::text(b, "name");
        });
        prefs().setString("role_configs", dumpJson(roles));
        auto *page = makePage();
        QVERIFY(page->isLoaded());
        QCOMPARE(names(page->filteredRoles()), names(sorted));
    }

    void longNameEndsInEllipsis() {
        const QString name = QStringLiteral("Bartholomew Alexander Montgomery-Fitzwilliam the Third of Wessex");
        RoleCard card;
        card.setRole(Json{{"id", "r"}, {"name", name.toStdString()}}, false);
        card.resize(300, RoleCard::kHeight);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        auto *label = card.findChild<QLabel *>("roleCardName");
        QVERIFY(label);
        // The label's text itself is shortened to fit and ends in the ellipsis character. That
        // happens once the layout has given the label its width, so it is awaited.
        QVERIFY(TestKit::waitFor([&] { return label->text().endsWith(QChar(0x2026)); }));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        // The full name moves to the tooltip only while the label is cut; shownName() returns it
        // whole in either case.
        QCOMPARE(label->toolTip(), name);
        QCOMPARE(card.shownName(), name);
        // Wide enough, the whole name shows.
        card.resize(1600, RoleCard::kHeight);
        QVERIFY(TestKit::waitFor([&] { return label->text() == name; }));
        QCOMPARE(label->toolTip(), QString());
        // A role card whose moments are not built says so.
        QVERIFY(!card.momentsButton()->isEnabled());
        QCOMPARE(card.momentsButton()->toolTip(), QStringLiteral("Moments: not available yet"));
    }

    void emptyAndUnreadableLibraries() {
        auto *empty = makePage();
        QCOMPARE(empty->emptyText(),
                 QStringLiteral("Role is AI identity\nCan be added by clicking the top right corner"));
        empty->setSearchText("x");
        QCOMPARE(empty->emptyText(), QStringLiteral("No matching role found"));
        // Valid JSON, but an object instead of a list, so loading fails with an error rather than
        // giving an empty library.
        prefs().setString("role_configs", "{\"not\":\"a list\"}");
        auto *broken = makePage();
        QVERIFY(!broken->isLoaded());
        QVERIFY(broken->emptyText().startsWith(QStringLiteral("Role list could not be read: ")));
        // With an unreadable library, creating a role must neither open the editor nor touch the
        // saved text, or the user's data would be replaced by a list holding just the new role.
        broken->handleCreateRole();
        QVERIFY(!topLevel<RoleConfigDialog>("roleConfigDialog"));
        QCOMPARE(prefs().getString("role_configs"), QStringLiteral("{\"not\":\"a list\"}"));
    }

    void addIsInertBeforeTheFirstLoad() {
        prefs().setString("role_configs", "[{\"id\":\"1\",\"name\":\"A\"}]");
        // Built directly because makePage() would wait for the load. Nothing has run the event
        // loop yet, so the page is still unloaded when the first add is tried.
        auto *page = new RoleListPage(m_window);
        QVERIFY(!page->isLoaded());
        page->handleAddRole();
        QVERIFY(!topLevel("roleAddMenu"));
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));
        page->handleAddRole();
        auto *menu = waitForTopLevel<RoleAddMenu>("roleAddMenu");
        QVERIFY(menu);
        menu->reject();
    }

    void pinKeepsAnEditMadeElsewhere() {
        prefs().setString("role_configs", "[{\"id\":\"a\",\"name\":\"A\"},{\"id\":\"b\",\"name\":\"B\"}]");
        auto *page = makePage();
        // Changes the store behind the page's back: the page still holds "B" while the saved
        // record is now "B2" with a description.
        prefs().setString("role_configs",
                          "[{\"id\":\"a\",\"name\":\"A\"},{\"id\":\"b\",\"name\":\"B2\",\"desp\":\"new\"}]");
        // The page reorders its own copy at once, still under the old name. The save must set the
        // pin on the record as now stored, so the description written elsewhere survives, and the
        // stored order stays as it was with "b" at index 1.
        page->togglePinRole("b");
        QCOMPARE(names(page->filteredRoles()), (QStringList{"B", "A"}));
        QVERIFY(TestKit::waitFor([] { return RoleRecord::isPinned(storedRoles()[1]); }));
        QCOMPARE(RoleRecord::text(storedRoles()[1], "desp"), QStringLiteral("new"));
    }

    void deleteNeedsTheWord() {
        prefs().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"A\"},{\"id\":\"r2\",\"name\":\"B\"}]");
        // A chat belonging to the role about to be deleted, used at the end to show that deleting
        // a role leaves its chats in place.
        Json chat = Json{{"id", "c1"}, {"title", "t"}, {"role", {{"id", "r1"}}}, {"messages", Json::array()}};
        StorageService storage(prefs());
        TestKit::wait(storage.chats().saveChatRecord(chat));
        auto *page = makePage();
        bool result = true, done = false;
        // The word is compared with regard to case: "Delete" is refused with a toast, and the
        // dialog stays open for another try.
        deleteThrough(page, "r1", "Delete", &result, &done);
        QCOMPARE(shownToast(), QStringLiteral("Incorrect confirmation word"));
        auto *dialog = topLevel<QDialog>("roleDeleteDialog");
        QVERIFY(dialog);
        // setText() replaces the refused word, where typing would append to it.
        dialog->findChild<QLineEdit *>("roleDeleteField")->setText("delete");
        click(dialog, "roleDeleteConfirm");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(result);
        QCOMPARE(names(page->roles()), QStringList{"B"});
        // The copy in the bin carries the role's id in its file name, and gains a type and a
        // deletion time.
        const QStringList bin = QDir(DataRoot::documentsRoot() + "/recycle_bin").entryList({"role_r1_*.json"}, QDir::Files);
        QCOMPARE(bin.size(), 1);
        const Json copy = Json::parse(readFile(DataRoot::documentsRoot() + "/recycle_bin/" + bin[0]).toStdString());
        QCOMPARE(RoleRecord::text(copy, "type"), QStringLiteral("role"));
        QVERIFY(copy.contains("deleted_at"));
        QCOMPARE(TestKit::wait(storage.chats().getChatConfigs()).size(), size_t(1));
    }

    // The id becomes part of the bin's file name, so one containing "../" must not lead the copy
    // out of the bin folder. The folder above the documents root is searched for such a file.
    void deleteWithAnUnsafeId() {
        prefs().setString("role_configs", "[{\"id\":\"../../x\",\"name\":\"A\"}]");
        auto *page = makePage();
        bool result = false, done = false;
        deleteThrough(page, "../../x", "delete", &result, &done);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        const QDir root(DataRoot::documentsRoot());
        QVERIFY(!QFileInfo::exists(root.absoluteFilePath("../x_0.json")));
        const QStringList outside =
            QDir(QFileInfo(DataRoot::documentsRoot()).absolutePath()).entryList({"x_*"}, QDir::Files);
        QVERIFY(outside.isEmpty());
        // Either the copy went into the bin under a safe name, or the role stays listed.
        const QStringList bin = QDir(DataRoot::documentsRoot() + "/recycle_bin").entryList(QDir::Files);
        QVERIFY(result ? bin.size() == 1 : page->roles().size() == 1);
    }

    void swipeHint() {
        prefs().setBool("has_shown_swipe_help1", false);
        prefs().setString("role_configs", "[{\"id\":\"1\",\"name\":\"A\"},{\"id\":\"2\",\"name\":\"B\"}]");
        // Two roles raise no hint, while a single role does. Both pages load with the flag off, so
        // only the number of roles differs.
        makePage();
        QCOMPARE(shownToast(), QString());
        prefs().setString("role_configs", "[{\"id\":\"1\",\"name\":\"A\"}]");
        makePage();
        QCOMPARE(shownToast(), QStringLiteral("You can edit role, chat and message by swiping left and right"));
        auto *action = ToastUtils::host()->current()->findChild<QPushButton *>();
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("OK"));
        action->click();
        QVERIFY(prefs().getBool("has_shown_swipe_help1", false));
    }

    void createdRolesByIdThenName() {
        prefs().setString("role_configs",
                          "[{\"id\":\"old\",\"name\":\"Lia\",\"desp\":\"x\"},{\"id\":\"b\",\"name\":\"B\"}]");
        auto *page = makePage();
        // The id is new but the name matches "Lia", so the created role replaces that record and
        // the count stays at two.
        page->acceptCreatedRole(Json{{"id", "new"}, {"name", "Lia"}, {"desp", "y"}});
        QCOMPARE(page->roles().size(), size_t(2));
        // Neither id nor name is known, so this role is added. It goes to the front of the list,
        // ahead of "B", without sorting by name, and the saved text has it first too, which puts
        // "Lia" at index 1.
        page->acceptCreatedRole(Json{{"id", "n2"}, {"name", "Fresh"}});
        QCOMPARE(names(page->filteredRoles()).first(), QStringLiteral("Fresh"));
        QVERIFY(TestKit::waitFor([] { return storedRoles().size() == 3; }));
        QCOMPARE(RoleRecord::text(storedRoles()[1], "desp"), QStringLiteral("y"));
    }

    void autoSavesThenRenameKeepOneRole() {
        // Answers the crop step with a ready 64 by 64 picture, so no crop window waits for a user.
        CropHelper::setInteractionForTests(
            [](const CropHelper::Request &) { return std::optional(pictureBytes(64, 64)); });
        auto *page = makePage();
        page->handleCreateRole();
        auto *editor = waitForTopLevel<RoleConfigDialog>("roleConfigDialog");
        QVERIFY(editor);
        QTest::keyClicks(editor->findChild<QLineEdit *>("roleEditorName"), "Lia");
        TestKit::filePicker().openAnswers
            << QStringList{writeFile(DataRoot::temporaryRoot() + "/a.png", pictureBytes(8, 8))};
        TestKit::wait(editor->pickImage(false));
        // Both saves and the later submit come from one editor, so they must update the same role.
        // The rename in between must neither add a second record nor ask about overwriting.
        editor->autoSaveConfig();
        editor->autoSaveConfig();
        editor->findChild<QLineEdit *>("roleEditorName")->setText("Mira");
        TestKit::wait(editor->handleSubmit());
        QVERIFY(!topLevel("roleOverwriteDialog"));
        QVERIFY(TestKit::waitFor(
            [] { return storedRoles().size() == 1 && RoleRecord::text(storedRoles()[0], "name") == "Mira"; }));
        QCOMPARE(page->roles().size(), size_t(1));
        // This hook outlives the test and is not among those cleanup() resets, so it is cleared
        // here.
        CropHelper::setInteractionForTests({});
    }

    void entersTheLatestChat() {
        prefs().setString("role_configs", "[{\"id\":\"r\",\"name\":\"A\"}]");
        StorageService storage(prefs());
        Json older = Json{{"id", "c1"}, {"title", "t"}, {"role", {{"id", "r"}}}, {"messages", Json::array()}};
        TestKit::wait(storage.chats().saveChatRecord(older));
        // Moves the test clock on by five seconds so that the two chats get different save times;
        // otherwise neither would count as the latest.
        TestKit::clock().advanceMs(5000);
        Json later = Json{{"id", "c2"}, {"title", "t"}, {"role", {{"id", "r"}}}, {"messages", Json::array()}};
        TestKit::wait(storage.chats().saveChatRecord(later));
        QStringList opened;
        ChatLaunchers::setOpenChat([&opened](QWidget *, const Json &record) { opened << RoleRecord::text(record, "id"); });
        auto *page = makePage();
        TestKit::wait(page->enterChatWithRole(page->roles()[0]));
        QCOMPARE(opened, QStringList{"c2"});
        // Without a chat, the new-chat dialog opens with the role, and its record opens.
        QStringList asked;
        // Stands in for the new-chat dialog and notes which role it was asked for. The record it
        // returns names a different role, "other", and is still opened as it is.
        ChatLaunchers::setNewChat([&asked](QWidget *, QString roleId) -> QCoro::Task<std::optional<Json>> {
            asked << roleId;
            co_return Json{{"id", "c3"}, {"title", "n"}, {"role", {{"id", "other"}}}, {"messages", Json::array()}};
        });
        TestKit::wait(page->enterChatWithRole(Json{{"id", "lonely"}, {"name", "L"}}));
        QCOMPARE(asked, QStringList{"lonely"});
        QCOMPARE(opened, (QStringList{"c2", "c3"}));
    }

    void chineseTexts() {
        // Switched before the page is built. The two texts are the same cases as in
        // emptyAndUnreadableLibraries(): no roles at all, and a search with no match.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        auto *page = makePage();
        QCOMPARE(page->emptyText(), QStringLiteral("角色是聊天时AI扮演的身份\n可点击右上角添加"));
        page->setSearchText("x");
        QCOMPARE(page->emptyText(), QStringLiteral("没有找到匹配的角色"));
    }
};

KOVRA_TEST_MAIN(TestRoleListPage)
#include "tst_role_list_page.moc"
