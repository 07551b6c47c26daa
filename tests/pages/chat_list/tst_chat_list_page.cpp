// The Chat tab and the new-chat dialog inside the main window: order and stars, search,
// delete with its confirmation word, opening, copying the last messages, recovery, and the
// dialog's save rules and its launcher for the Roles tab.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/MainWindow.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/home/MyHomePage.h"
#include "platform/MotionSettings.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat_list/ChatListController.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/rows/FadeRiseEffect.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

using WidgetTest::lineFitProblem;
using WidgetTest::toast;

using TestKit::wait;

namespace {
Json J(const char *text) { return Json::parse(text); }
// Read from the environment on each call and not kept, so a test gets the folder that is in force
// at that moment. The recovery tests build their "/chats/" paths on it.
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }

// Stores one chat whose title equals its id and whose created and updated times are the same, so a
// test fixes the order through `updated` alone. `pinned` may be any JSON value, because
// orderStarsAndPin needs a real boolean as well as the string "true".
void seed(const char *id, const char *updated, Json pinned = Json(), Json extra = Json::object()) {
    Json record = Json::object();
    record["id"] = id;
    record["title"] = id;
    record["created_at"] = updated;
    record["updated_at"] = updated;
    // A null `pinned` leaves the key out of the record altogether, which is a different stored
    // state from false.
    if (!pinned.is_null()) record["is_pinned"] = pinned;
    // Copied last, so a field in `extra` replaces a default of the same name.
    // openUsesTheCurrentRoleCopy adds its "role" object this way.
    for (const auto &item : extra.items()) record[item.key()] = item.value();
    // The write goes through a DbService of its own and not through ChatMetaManager, so a list
    // that is already open is not told of it. staleListReloads is built on that. wait() finishes
    // the save first, so the record is stored when seed() returns.
    DbService db;
    wait(db.chats().saveChatMetaDataFromRecord(record));
}

// Mouse input through the window, as the platform delivers it: modality applies and a
// right button press becomes a context menu event.
QPoint inWindow(QWidget *w, QPoint local) { return w->mapTo(w->window(), local); }
// The event goes to the native window at the spot where the centre of `w` lies, so whatever is at
// that point of the window receives it. windowHandle() is null until the native window exists, so
// the window has to be shown first.
void pressAt(QWidget *w, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(w->window()->windowHandle(), button, {}, inWindow(w, w->rect().center()));
}
// The second half of a held press. The centre is worked out again here, so it follows the widget's
// present position. Callers release after the thing they wait for has appeared, which keeps the
// button down for as long as the hold needs.
void releaseAt(QWidget *w, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(w->window()->windowHandle(), button, {}, inWindow(w, w->rect().center()));
}
// Press and release with no time between them, so this never counts as a hold. With the right
// button it is the gesture that opens a card's menu.
void clickAt(QWidget *w, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(w->window()->windowHandle(), button, {}, inWindow(w, w->rect().center()));
}

using WidgetTest::onNextMenu;
// The entries in menu order with separators skipped, so the result can be compared with a plain
// list of expected texts.
QStringList menuTexts(QMenu *menu) {
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}

// The one API configuration, of that name.
void saveLocalApi(const char *name) {
    StorageService storage(Preferences::instance());
    // The saved array has exactly one entry. dialogChipNamesFit counts on that: it expects one API
    // chip after its four role chips. wait() has the configuration stored before the caller goes
    // on to start().
    wait(storage.apiConfigs().saveApiConfigs(Json::array({Json{{"id", "local"},
                                                               {"name", name},
                                                               {"apiSpec", "openai"},
                                                               {"apiKey", "sk-new-chat"},
                                                               {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                                                               {"chatModel", "m"},
                                                               {"isActive", "true"}}})));
}

// QFile does not create folders, so the caller has to make the parent with mkpath() first. The
// file is closed when `f` goes out of scope, so its bytes are written out before the page looks at
// the folder.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// Polls the top-level widgets until a visible one has this object name and is a `W`. A widget with
// the right name but another type is passed over. The result is null when the wait runs out, so
// callers check it before use.
template <class W>
W *waitForTop(const QString &name) {
    W *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == name)
                if ((found = qobject_cast<W *>(w))) return true;
        return false;
    });
    return found;
}
} // namespace

// The usual order in a test is: write preferences and chats, call start() to build the window and
// finish the first load, act, then compare the list, the toasts and the store. Preferences that
// the page or dialog depends on are set before start(). Qt Test runs init() and cleanup() around
// each test and each data row, so every row begins with a fresh home and without a window.
class TestChatListPage : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    // Filled by the launchers that initTestCase() registers and emptied in init(), so the size is
    // the number of chats opened in the current test. Single chats go here and group chats to the
    // second list, which lets a test see that the right one of the two was used.
    QList<Json> m_opened;
    QList<Json> m_openedGroups;

    // Looked up on each call because start() builds a new window, and with it a new page, for each
    // test. It can be null before the tab has been built, which is why start() tests it before
    // using it.
    ChatListPage *page() const { return ChatListPage::live(); }

    // A delete asked through the page, and its answer once the question is closed.
    struct DeleteAsk {
        // Set after `deleted`, so a test that has seen `done` turn true can read the answer.
        bool done = false;
        bool deleted = false;
        // Empty until askDelete() starts the coroutine in it. The coroutine writes back through a
        // pointer to this struct, so the struct must stay where it is until `done` is set. Tests
        // keep it as a local and wait for `done` before they return.
        std::optional<QCoro::Task<>> task;
    };
    // Starts the delete of a chat and waits for its question.
    QDialog *askDelete(DeleteAsk &ask, const QString &id) {
        // The lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine's frame, while captures would live in the lambda object, a temporary
        // that is gone by the time the coroutine resumes after co_await.
        ask.task.emplace([](DeleteAsk *a, ChatListPage *p, QString chatId) -> QCoro::Task<> {
            a->deleted = co_await p->handleDeleteChat(chatId);
            a->done = true;
        }(&ask, page(), id));
        // The coroutine is now suspended in the page's question. A null result means the question
        // did not appear in time.
        return waitForTop<QDialog>(QStringLiteral("DeleteChatDialog"));
    }
    // The ids in display order, after pins, dates and the search filter have been applied. They
    // come from the page's data and not from the card widgets, so rows that have no widget yet are
    // included.
    QStringList shownIds() const {
        QStringList out;
        for (const Json &s : page()->visibleChats()) out << toQString(s["id"].get<std::string>());
        return out;
    }
    // A row's widget is a SwipeRow with the card as its content. qobject_cast passes null through,
    // so a row that has no widget, or one of another kind, gives null here.
    ChatCard *card(int row) const {
        auto *swipe = qobject_cast<SwipeRow *>(page()->list()->rowWidget(row));
        return swipe ? qobject_cast<ChatCard *>(swipe->content()) : nullptr;
    }
    // Builds the main window, goes to the Chat tab and returns when the first load is over, so a
    // test can read the list at once. The checks return from this function, which is why it and
    // the other helpers that use QVERIFY are void.
    void start() {
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        m_window = std::make_unique<MainWindow>();
        m_window->resize(480, 900);
        m_window->show();
        // The mouse helpers send their events to the native window, so it has to be on screen
        // before a test uses them.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        QVERIFY(TestKit::waitFor([] { return MyHomePage::current(); }));
        MyHomePage::current()->onTabTapped(HomeTabs::Chat);
        // page() is tested first because the tab may not have built it yet. Both flags are needed:
        // initialized says that a load has taken place, and not loading says that none is running.
        // A long list may still be filling after this, which oneChangeRedrawsOneCard waits for
        // separately.
        QVERIFY(TestKit::waitFor(
            [this] { return page() && page()->controller()->isInitialized() && !page()->controller()->isLoading(); }));
        QVERIFY(TestKit::flushEvents());
    }
    void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }
    // For languages that come from a data row. The temporary byte array lives until the end of the
    // full expression, so the pointer stays valid for the whole call.
    void setLanguage(const QString &code) { setLanguage(code.toLatin1().constData()); }
    // Shortcuts need the window active and the focus inside the page.
    void activate(QWidget *focus) {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // Done after the window is active, because hasFocus() is true just for the application's
        // focus widget, and a widget in an inactive window does not become that until the window
        // is activated.
        focus->setFocus(Qt::OtherFocusReason);
        QVERIFY(TestKit::waitFor([focus] { return focus->hasFocus(); }));
    }
    // Looks once and does not wait, unlike waitForTop(). It is used to show that a dialog is
    // absent, so callers let events run first; otherwise a dialog about to open would be missed.
    static bool topVisible(const QString &name) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == name) return true;
        return false;
    }

private slots:
    // Runs once, before the first test. The registrations stay in place for the whole run, and the
    // lambdas that capture `this` are valid as long, because the test object outlives its tests.
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
        // The real dialog is used here and the widget argument is ignored. rolesTabLauncher
        // fetches this same launcher back through newChat() and calls it the way another tab
        // would.
        ChatLaunchers::setNewChat([](QWidget *, QString roleId) { return ChatRecordDialog::ask(roleId); });
        // No chat page is built: the record handed over is kept instead, so a test can check which
        // chat was opened and with what contents.
        ChatLaunchers::setOpenChat([this](QWidget *, const Json &record) { m_opened << record; });
        ChatLaunchers::setOpenGroupChat([this](QWidget *, const Json &record) {
            // Opened once the dialog has left the navigator.
            QVERIFY(!qobject_cast<ChatRecordDialog *>(AppNavigator::root()->currentPage()));
            m_openedGroups << record;
        });
    }
    // Runs before each test and each data row. The language is set again every time because the
    // previous row may have left Chinese in force.
    void init() {
        TestKit::freshHome();
        setLanguage("en");
        m_opened.clear();
        m_openedGroups.clear();
        // A fixed local time makes texts that contain the current time predictable.
        // copyLastMessagesInChinese expects "2024-05-02 10:00:00" from it, and most seeded chats
        // are dated the day before.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 5, 2), QTime(10, 0)));
    }
    // One record changed through the manager redraws its own card alone: the other cards
    // keep their widgets, and the changed one moves to the top with its new title.
    void oneChangeRedrawsOneCard() {
        for (int i = 0; i < 60; ++i) {
            const QByteArray id = QByteArray("c") + QByteArray::number(i);
            // One minute apart, from 08:00 for c0 to 08:59 for c59, so a higher number is a newer
            // chat. c59 therefore stands first and c50 in the tenth row, with nine cards above it
            // that will have to shift.
            const QByteArray when = QStringLiteral("2024-05-01T%1:%2:00.000")
                                        .arg(i / 60 + 8, 2, 10, QLatin1Char('0'))
                                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                                        .toLatin1();
            seed(id.constData(), when.constData());
        }
        start();
        // start() waits for the load but not for the filling that follows it. The widgets noted
        // below are compared by address later, so the list must have settled first.
        QVERIFY(TestKit::waitFor([this] { return !page()->controller()->isFilling(); }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(shownIds().first(), QStringLiteral("c59"));
        // Keyed by chat id and not by row number, since the change moves c50 to the top and shifts
        // the rows above it by one.
        QHash<QString, QWidget *> before;
        // The list is lazy, so just the rows it has built have widgets to compare.
        for (int row : page()->list()->builtRows())
            if (ChatCard *c = card(row)) before.insert(c->chatId(), page()->list()->rowWidget(row));
        // Guards against an empty proof: enough cards must be built for the comparison to mean
        // something, and c50 must be among them, or its move would not touch a built card.
        QVERIFY(before.size() > 5);
        QVERIFY(before.contains(QStringLiteral("c50")));

        // The record is read, changed and written through the manager, the route that the open
        // list listens to. The test leaves updated_at alone, so the move to the top expected below
        // has to come from updateChatRecord() itself.
        Json record = wait(ChatMetaManager::instance().getChatRecord(QStringLiteral("c50")));
        record["title"] = "Renamed";
        wait(ChatMetaManager::instance().updateChatRecord(record));
        QVERIFY(TestKit::flushEvents());

        QCOMPARE(shownIds().first(), QStringLiteral("c50"));
        QCOMPARE(card(0)->title(), QStringLiteral("Renamed"));
        QCOMPARE(card(0)->titleLabel()->text(), QStringLiteral("Renamed"));
        int kept = 0;
        for (int row : page()->list()->builtRows()) {
            ChatCard *c = card(row);
            // c50 is the changed card and may have a new widget. A card that was not built before
            // has nothing to be compared with.
            if (!c || c->chatId() == QStringLiteral("c50") || !before.contains(c->chatId())) continue;
            // The same address means the row's widget was kept and moved, not built again.
            QCOMPARE(page()->list()->rowWidget(row), before.value(c->chatId()));
            ++kept;
        }
        // Two may be missing: c50, which the loop skips, and one more card that the shift may have
        // pushed out of the built rows. With 10 cards before, at least 8 must be the same widgets.
        QVERIFY(kept >= before.size() - 2);
    }

    // Runs after each test, also after a failed one. The window goes before the events are
    // flushed, so work that its destruction queues is done before the next init() sets up another
    // home.
    void cleanup() {
        ToastUtils::clearSnackBars();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void orderStarsAndPin() {
        // Pinned chats come first, and each group is sorted newest first. B is pinned, so it leads
        // in spite of being the oldest at 08:00; then follow C at 12:00, D at 11:00 and A at
        // 10:00. D's pin is the string "true", which does not count as pinned, so the star in its
        // row, number 2, is empty.
        seed("A", "2024-05-01T10:00:00.000");
        seed("B", "2024-05-01T08:00:00.000", true);
        seed("C", "2024-05-01T12:00:00.000");
        seed("D", "2024-05-01T11:00:00.000", "true");
        start();
        QCOMPARE(shownIds(), (QStringList{"B", "C", "D", "A"}));
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::ListPage));
        QVERIFY(card(0)->starFilled());
        QVERIFY(!card(2)->starFilled());
        // Pinning D replaces the string with a real boolean. D and B are now both pinned, and D
        // goes first because it is the newer of the two. The stored value is read back at the end,
        // so the star is shown to be more than a change on screen.
        card(2)->starButton()->click();
        QVERIFY(TestKit::waitFor([this] { return shownIds() == QStringList{"D", "B", "C", "A"}; }));
        QVERIFY(card(0)->starFilled());
        QCOMPARE(wait(ChatMetaManager::instance().getChatRecord("D"))["is_pinned"].get<bool>(), true);
    }

    // Qt Test calls this before the test of the same name and runs that test once for each row,
    // with init() and cleanup() around every run.
    void searchAndEmptyTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("noMatch");
        QTest::newRow("English") << "en"
                                 << "No matching chat";
        QTest::newRow("Chinese") << "zh" << QString::fromUtf8("没有找到匹配的对话");
    }
    void searchAndEmptyTexts() {
        QFETCH(QString, language);
        QFETCH(QString, noMatch);
        setLanguage(language);
        seed("Alice", "2024-05-01T10:00:00.000");
        seed("Bob", "2024-05-01T11:00:00.000");
        start();
        page()->showSearch();
        QVERIFY(page()->searchBar()->isVisible());
        QVERIFY(!page()->searchButton()->isVisible());
        // A query of nothing but spaces counts as no query, so both chats stay.
        page()->searchField()->setText("  ");
        QCOMPARE(shownIds(), (QStringList{"Bob", "Alice"}));
        // "ali" finds "Alice", so case does not matter. The list is compared right after
        // setText(), with no wait: the filter has to work at once.
        page()->searchField()->setText("ali");
        QCOMPARE(shownIds(), QStringList{"Alice"});
        // A search without a hit uses the same empty page as a list without chats, but with a text
        // of its own.
        page()->searchField()->setText("zzz");
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::EmptyPage));
        QCOMPARE(page()->emptyLabel()->text(), noMatch);
        // Closing the search also drops its filter: both chats are back although "zzz" was still
        // in the field.
        page()->hideSearch();
        QCOMPARE(shownIds().size(), 2);
        QVERIFY(page()->searchButton()->isVisible());
    }

    void emptyStateAndRecovery_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("empty");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("recovered");
        QTest::addColumn<QString>("none");
        QTest::newRow("English") << "en"
                                 << "Click add chat"
                                 << "Recover old chats"
                                 << "Successfully recovered 2 chat records"
                                 << "No recoverable chat records found";
        QTest::newRow("Chinese") << "zh" << QString::fromUtf8("点击右上角 + 号添加对话")
                                 << QString::fromUtf8("从旧版存储恢复聊天数据")
                                 << QString::fromUtf8("已成功恢复 2 个聊天记录")
                                 << QString::fromUtf8("未找到可恢复的聊天记录");
    }
    // Goes through recovery from an empty list: no old files, then two of them, then the same two
    // once more. The third step has nothing left to recover, because both ids are stored by then.
    void emptyStateAndRecovery() {
        QFETCH(QString, language);
        QFETCH(QString, empty);
        QFETCH(QString, button);
        QFETCH(QString, recovered);
        QFETCH(QString, none);
        setLanguage(language);
        start();
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::EmptyPage));
        QCOMPARE(page()->emptyLabel()->text(), empty);
        // Without a ".json" entry in the old folder there is nothing to offer, so the button is
        // hidden.
        QVERIFY(!page()->recoverButton()->isVisible());
        // No old files: a long press on search opens the search field.
        wait(page()->onSearchLongPress());
        QVERIFY(page()->searchBar()->isVisible());
        page()->hideSearch();

        // The files are made after the window has started, so the page does not know of them until
        // the tab is refreshed, which fireAndForgetRecover() does.
        const QString chats = home() + "/chats/";
        QDir().mkpath(chats);
        for (const char *name : {"a", "b"}) {
            QFile f(chats + name + ".json");
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A single arg() fills every "%1", so the file for "a" holds the id "a" and the title
            // "a".
            f.write(QStringLiteral("{\"id\":\"%1\",\"title\":\"%1\"}").arg(QString::fromLatin1(name)).toUtf8());
        }
        fireAndForgetRecover(button);
        QVERIFY(TestKit::waitFor([this] { return shownIds().size() == 2; }));
        QCOMPARE(toast(), recovered);
        // Both files are still in the folder, but their chats are stored already, so this run
        // reports that there was nothing to recover.
        wait(page()->recoverOldChats());
        QCOMPARE(toast(), none);
    }

    void deleteNeedsTheExactWord() {
        StorageService s(Preferences::instance());
        Json record = J(
            "{\"id\":\"x\",\"title\":\"X\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\",\"timestamp\":\"2024-01-01T00:00:00.000\"}]}");
        wait(s.chats().saveChatRecord(record));
        start();
        QCOMPARE(shownIds(), QStringList{"x"});
        DeleteAsk ask;
        auto *dialog = askDelete(ask, "x");
        // References into `ask`, so the wait below sees the values the coroutine writes. A copy
        // taken here would stay false.
        bool &done = ask.done;
        bool &deleted = ask.deleted;
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("DeleteChatField"));
        QCOMPARE(field->placeholderText(), QStringLiteral("Please enter \"delete\" to confirm deletion"));
        auto *yes = dialog->findChild<QPushButton *>(QStringLiteral("DeleteChatDialogYes"));
        // One word differs in case and the other in a leading space: the input is neither folded
        // nor trimmed before it is compared. A wrong word gives a toast and leaves the question
        // open for another try.
        for (const char *wrong : {"Delete", " delete"}) {
            field->setText(QString::fromLatin1(wrong));
            yes->click();
            QCOMPARE(toast(), QStringLiteral("The input confirmation word is incorrect"));
            QVERIFY(dialog->isVisible());
        }
        field->setText("delete");
        yes->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(deleted);
        QVERIFY(TestKit::waitFor([this] { return shownIds().isEmpty(); }));
        // The deleted chat has to turn up in the recycle bin, so the delete moves it there and
        // does more than hide the card.
        const auto bin = wait(RecycleBinService::instance().getDeletedConversations());
        QCOMPARE(int(bin.size()), 1);
    }

    // Every way of leaving the question keeps the chat. The question is window-modal: a
    // click outside it reaches nothing (not the card under it either) and leaves it open,
    // so it is then closed with Esc.
    void closingTheQuestionKeepsTheChat_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("click outside") << "outside";
    }
    void closingTheQuestionKeepsTheChat() {
        QFETCH(QString, way);
        seed("k", "2024-05-01T10:00:00.000");
        start();
        DeleteAsk ask;
        auto *dialog = askDelete(ask, "k");
        bool &done = ask.done;
        bool &deleted = ask.deleted;
        QVERIFY(dialog);
        // Turns null when the dialog is deleted, so the check after the outside clicks can ask
        // whether it still exists before touching it.
        QPointer<QDialog> guard(dialog);
        // The right word is entered in every case, so what keeps the chat is the way the question
        // is left and not a wrong word.
        dialog->findChild<QLineEdit *>(QStringLiteral("DeleteChatField"))->setText("delete");
        if (way == "cancel") {
            dialog->findChild<QPushButton *>(QStringLiteral("DeleteChatDialogNo"))->click();
        } else if (way == "esc") {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            // Both clicks aim at things that would react if the question did not block them: the
            // card would open its chat and the add button would open the new-chat dialog. The
            // checks below look for exactly these two effects.
            clickAt(card(0));
            clickAt(page()->addButton());
            // Not a condition wait: lets stray events run before checking that nothing else happened.
            QTest::qWait(50);
            QVERIFY(guard && dialog->isVisible());
            QVERIFY(!done);
            QVERIFY(m_opened.isEmpty());
            // The new-chat dialog can be a window of its own or a page in the navigator, so both
            // places are looked at.
            QVERIFY(!ChatRecordDialogFinder() && !qobject_cast<ChatRecordDialog *>(AppNavigator::root()->currentPage()));
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!deleted);
        QCOMPARE(shownIds(), QStringList{"k"});
        // The list alone could be out of date, so the stored record and the empty bin are checked
        // as well.
        QCOMPARE(toQString(wait(ChatMetaManager::instance().getChatRecord("k"))["id"].get<std::string>()),
                 QStringLiteral("k"));
        QVERIFY(wait(RecycleBinService::instance().getDeletedConversations()).empty());
    }

    void deleteDialogTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("remove");
        QTest::addColumn<QString>("wrongWord");
        QTest::newRow("English") << "en"
                                 << "Confirm delete"
                                 << "Please enter \"delete\" to confirm deletion"
                                 << "Cancel"
                                 << "Delete"
                                 << "The input confirmation word is incorrect";
        QTest::newRow("Chinese") << "zh" << QString::fromUtf8("确认删除")
                                 << QString::fromUtf8("请输入\"delete\"以确认删除") << QString::fromUtf8("取消")
                                 << QString::fromUtf8("删除") << QString::fromUtf8("输入的确认词不正确");
    }
    // The word to type is "delete" in both languages; the texts around it are what gets
    // translated. The capital letter in "Delete" makes it a wrong word in either row.
    void deleteDialogTexts() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QFETCH(QString, cancel);
        QFETCH(QString, remove);
        QFETCH(QString, wrongWord);
        setLanguage(language);
        seed("k", "2024-05-01T10:00:00.000");
        start();
        DeleteAsk ask;
        auto *dialog = askDelete(ask, "k");
        bool &done = ask.done;
        bool &deleted = ask.deleted;
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), title);
        QStringList labels;
        // The title has to appear twice: as the window's title and in a label inside the dialog.
        // Joining all labels lets a failure show what was there instead.
        for (QLabel *l : dialog->findChildren<QLabel *>()) labels << l->text();
        QVERIFY2(labels.contains(title), qPrintable(labels.join('|')));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("DeleteChatField"));
        QCOMPARE(field->placeholderText(), hint);
        auto *no = dialog->findChild<QPushButton *>(QStringLiteral("DeleteChatDialogNo"));
        auto *yes = dialog->findChild<QPushButton *>(QStringLiteral("DeleteChatDialogYes"));
        QCOMPARE(no->text(), cancel);
        QCOMPARE(yes->text(), remove);
        field->setText("Delete");
        yes->click();
        QCOMPARE(toast(), wrongWord);
        QVERIFY(dialog->isVisible());
        // The question has to be answered before the test ends, because the waiting coroutine
        // writes into the local `ask`.
        no->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!deleted);
        QCOMPARE(shownIds(), QStringList{"k"});
    }

    void deleteKeyOnACardAsks() {
        seed("k", "2024-05-01T10:00:00.000");
        start();
        // The card starts the delete itself here, so there is no DeleteAsk and no task to wait on.
        // That the question opens is the proof that the key reached the page.
        QTest::keyClick(card(0), Qt::Key_Delete);
        auto *dialog = waitForTop<QDialog>(QStringLiteral("DeleteChatDialog"));
        QVERIFY(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return !dialog->isVisible(); }));
        // Not a condition wait: lets stray events run before checking that nothing else happened.
        QTest::qWait(20);
        QCOMPARE(shownIds(), QStringList{"k"});
    }

    // A chat stored behind the chat manager's back shows only after a reload.
    void staleListReloads_data() {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("returning from a page") << "pop";
        QTest::newRow("application active again") << "active";
        QTest::newRow("entering the tab") << "refreshTab";
        QTest::newRow("F5 (the pull gesture)") << "F5";
    }
    void staleListReloads() {
        QFETCH(QString, trigger);
        seed("old", "2024-05-01T10:00:00.000");
        start();
        QCOMPARE(shownIds(), QStringList{"old"});
        if (trigger == "pop") {
            // An empty page is put on top before the new chat is stored, so that a later pop is a
            // return to the list and the push cannot be what brought the chat in.
            AppNavigator::root()->push(new QWidget);
            QVERIFY(TestKit::flushEvents());
        }
        seed("new", "2024-05-01T11:00:00.000");
        // Not a condition wait: a list that reloaded on its own would show it by now; it must not.
        QTest::qWait(20);
        QCOMPARE(shownIds(), QStringList{"old"});
        if (trigger == "pop") {
            AppNavigator::root()->pop();
        } else if (trigger == "active") {
            // The signal is emitted by hand, so the case does not depend on a window manager
            // really taking the focus away and giving it back.
            emit qApp->applicationStateChanged(Qt::ApplicationActive);
        } else if (trigger == "F5") {
            // The window becomes active as part of this step, which might itself count as a reason
            // to reload. The list is therefore compared once more before F5 is pressed.
            activate(card(0));
            // Not a condition wait: lets stray events run before checking that nothing else happened.
            QTest::qWait(20);
            QCOMPARE(shownIds(), QStringList{"old"}); // activating the window alone did not reload
            QTest::keyClick(card(0), Qt::Key_F5);
        } else {
            page()->refreshTab();
        }
        QVERIFY(TestKit::waitFor([this] { return shownIds() == QStringList{"new", "old"}; }));
    }

    void openUsesTheCurrentRoleCopy() {
        // The same role id carries two names: "Renamed" in the role settings and "Old" in the copy
        // inside the chat. The opened record must have the first, so the role is looked up by its
        // id when the chat is opened.
        Preferences::instance().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"Renamed\"}]");
        seed("c", "2024-05-01T10:00:00.000", Json(), J("{\"role\":{\"id\":\"r1\",\"name\":\"Old\"}}"));
        start();
        wait(page()->navigateToChat("c"));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(toQString(m_opened.front()["role"]["name"].get<std::string>()), QStringLiteral("Renamed"));
    }

    void settingsResetRunsTheChatPageReset() {
        StorageService s(Preferences::instance());
        // Two messages go in and one must remain: the role's first message, written as the
        // assistant's, with "{{user}}" replaced by "User". No user name is set in this test.
        Json record = J("{\"id\":\"rp\",\"title\":\"R\",\"role_play_enabled\":true,"
                        "\"role\":{\"id\":\"r1\",\"name\":\"Lia\",\"first_message\":\"Hello {{user}}\"},"
                        "\"messages\":[{\"role\":\"user\",\"content\":\"a\",\"timestamp\":\"2024-01-01T00:00:00.000\"},"
                        "{\"role\":\"assistant\",\"content\":\"b\",\"timestamp\":\"2024-01-01T00:00:01.000\"}]}");
        wait(s.chats().saveChatRecord(record));
        start();
        wait(page()->resetChat("rp"));
        const auto messages = wait(s.chats().getChatMessages("rp"));
        QCOMPARE(int(messages.size()), 1);
        QCOMPARE(toQString(messages.front()["content"].get<std::string>()), QStringLiteral("Hello User"));
        QCOMPARE(toQString(messages.front()["role"].get<std::string>()), QStringLiteral("assistant"));
    }

    // New conversation, Save: the new conversation opens, with the Lab's group chat on or off,
    // in the chat page for one role and in the room for a group.
    void newConversationOpens_data() {
        QTest::addColumn<bool>("lab");
        QTest::addColumn<QStringList>("roles");
        QTest::newRow("Lab off, one role") << false << QStringList{"r1"};
        QTest::newRow("Lab on, one role") << true << QStringList{"r1"};
        QTest::newRow("Lab on, two roles") << true << QStringList{"r1", "r2"};
    }
    void newConversationOpens() {
        QFETCH(bool, lab);
        QFETCH(QStringList, roles);
        Preferences::instance().setBool(QStringLiteral("group_chat_enabled"), lab);
        Preferences::instance().setString(QStringLiteral("role_configs"),
                                          "[{\"id\":\"r1\",\"name\":\"Alice\"},{\"id\":\"r2\",\"name\":\"Bob\"}]");
        saveLocalApi("Local");
        start();
        clickAt(page()->addButton());
        ChatRecordDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            dialog = qobject_cast<ChatRecordDialog *>(AppNavigator::root()->currentPage());
            return dialog && dialog->isVisible() && dialog->isLoaded();
        }));
        // The chips follow the order of role_configs, so the first click picks Alice and the
        // second, in the two-role row, Bob.
        for (int i = 0; i < roles.size(); ++i) dialog->roleChips()[i]->click();
        dialog->submit();
        const bool group = roles.size() > 1;
        // The list that is expected to receive the chat. The other one must stay empty, so a group
        // that opened in the single chat page would fail here, and so would the reverse.
        QList<Json> &opened = group ? m_openedGroups : m_opened;
        QVERIFY(TestKit::waitFor([&] { return opened.size() == 1; }));
        QCOMPARE((group ? m_opened : m_openedGroups).size(), 0);
        const Json &record = opened.front();
        QCOMPARE(boolValue(record, "is_group_chat", false), group);
        QVERIFY(!qobject_cast<ChatRecordDialog *>(AppNavigator::root()->currentPage()));
        // The conversation that opens is the stored new one.
        QVERIFY(TestKit::waitFor([&] { return shownIds() == QStringList{str(record, "id")}; }));
    }

    void addIsInertBeforeTheFirstLoad() {
        // A page on its own, without start() and the main window, so the test can catch it before
        // its first load has ended.
        ChatListPage standalone;
        QVERIFY(!standalone.controller()->isInitialized());
        standalone.handleAddChat();
        // Not a condition wait: lets stray events run before checking no dialog opened.
        QTest::qWait(20);
        QVERIFY(!ChatRecordDialogFinder());
        // The first load goes on by itself as events run. The same call to handleAddChat() that
        // did nothing before must open the dialog now.
        QVERIFY(TestKit::waitFor([&] { return standalone.controller()->isInitialized(); }));
        standalone.handleAddChat();
        QVERIFY(TestKit::waitFor([] { return ChatRecordDialogFinder(); }));
        // Without the main window the dialog shows as a top-level widget and not as the
        // navigator's page, so it is found here. It is cancelled before `standalone` goes out of
        // scope.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ChatRecordDialog *>(w)) d->cancel();
        QVERIFY(TestKit::flushEvents());
    }

    void copyLastMessagesInChinese() {
        setLanguage("zh");
        StorageService s(Preferences::instance());
        // Each message tests one rule of the copied text. The time "09:05:07.123456" is cut to
        // "09:05", the <think> part is left out while the line break after "Yo" stays, and "later"
        // is not a time, so that message gets its heading without one.
        Json record = J(
            "{\"id\":\"lia\",\"title\":\"Lia\",\"messages\":[{\"role\":\"user\",\"content\":\"Hi\",\"timestamp\":\"2024-05-01T09:05:07.123456\"},"
            "{\"role\":\"assistant\",\"content\":\"<think>t</think>Yo\\nthere\",\"timestamp\":\"2024-05-01T09:06:00.000\"},"
            "{\"role\":\"system\",\"content\":\"note\",\"timestamp\":\"later\"}]}");
        wait(s.chats().saveChatRecord(record));
        start();
        bool done = false;
        // The lambda has captures, and a coroutine reaches them through the lambda object. It
        // therefore needs a name and has to live until `done` is set; a temporary would leave the
        // resumed coroutine without them.
        auto run = [&]() -> QCoro::Task<> {
            co_await page()->copyLastMessagesToClipboard("lia", "Lia");
            done = true;
        };
        auto task = run();
        // The copy comes first and the question after it, so once this dialog is up the clipboard
        // and the first toast can be compared.
        auto *ask = waitForTop<QDialog>(QStringLiteral("DeleteLastDialog"));
        QVERIFY(ask);
        QCOMPARE(TestKit::clipboard().text(),
                 QString::fromUtf8(
                     "=== Lia ===\n最后3条聊天记录：\n\n[2024-05-01 09:05] 用户：\nHi\n\n[2024-05-01 09:06] AI助手：\nYo\nthere\n\n"
                     "系统：\nnote\n\n--- 复制于 2024-05-02 10:00:00 ---"));
        QCOMPARE(toast(), QStringLiteral("已复制最后3条聊天记录到剪贴板"));
        ask->findChild<QPushButton *>(QStringLiteral("DeleteLastDialogYes"))->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("已删除最后一条消息"));
        // Three messages were stored and one was deleted, so two remain.
        QCOMPARE(wait(s.chats().getChatMessagesCount("lia")), 2);
    }

    void withoutMessages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        const QString en = QStringLiteral("This chat has no messages yet");
        const QString zh = QString::fromUtf8("该对话暂无消息记录");
        QTest::newRow("copy, English") << "en"
                                       << "copy" << en;
        QTest::newRow("copy, Chinese") << "zh"
                                       << "copy" << zh;
        QTest::newRow("delete last, English") << "en"
                                              << "deleteLast" << en;
        QTest::newRow("delete last, Chinese") << "zh"
                                              << "deleteLast" << zh;
    }
    // Copying and deleting the last message share one answer for a chat without messages: the
    // toast, no question and an untouched clipboard.
    void withoutMessages() {
        QFETCH(QString, language);
        QFETCH(QString, action);
        QFETCH(QString, text);
        setLanguage(language);
        seed("e", "2024-05-01T10:00:00.000");
        start();
        // A known text is put in first. Finding it again shows that nothing was written, not even
        // an empty string.
        TestKit::clipboard().setText(QStringLiteral("before"));
        if (action == "copy") wait(page()->copyLastMessagesToClipboard("e", "e"));
        else wait(page()->deleteLastMessage("e"));
        QCOMPARE(toast(), text);
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("before"));
        // Not a condition wait: lets stray events run before checking no dialog opened.
        QTest::qWait(20);
        QVERIFY(!topVisible(QStringLiteral("DeleteLastDialog")));
    }

    void dialogSavesOnceAndHandsOver() {
        start();
        int submits = 0;
        auto *dialog = ChatRecordDialog::open([&](const Json &) { ++submits; }, std::nullopt);
        // The dialog deletes itself when it is finished, and the pointer then turns null. That is
        // what the wait below looks for; a plain pointer could not tell.
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        // The second call comes before any event has run, so the first save cannot have finished.
        // One callback and one row in the table show that the second call was ignored.
        dialog->submit();
        dialog->submit();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
        QCOMPARE(submits, 1);
        DbService db;
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), 1);
        // The column holds the whole record as JSON text, so it is parsed again to look at its
        // parts.
        const Json row = wait(db.database())->queryValue("SELECT data FROM chats");
        const Json data = Json::parse(row.get<std::string>());
        // The chat keeps a copy of its API configuration, but the key must not be in it.
        QVERIFY(!data["api"].contains("apiKey"));
        QCOMPARE(toQString(data["title"].get<std::string>()), QStringLiteral("New conversation"));
    }

    // At the window's first width and narrower, a role's or a configuration's name that does
    // not fit its chip in New conversation ends in "…" and shows whole in its tooltip.
    void dialogChipNamesFit_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        for (const char *language : {"en", "zh"})
            for (int width : {400, 320}) QTest::addRow("%s, %d", language, width) << language << width;
    }
    void dialogChipNamesFit() {
        QFETCH(QString, language);
        QFETCH(int, width);
        setLanguage(language);
        // The names cover long and short, with and without spaces, in Latin and Chinese script.
        // "Al" fits easily, so the test also sees a chip that has no need to cut its name.
        const QStringList names = {QStringLiteral("Lyra Valerian of the Silver Woods"), QStringLiteral("Seraphina"),
                                   QString::fromUtf8("星辰旅人莉拉·瓦莱里安"), QStringLiteral("Al")};
        Json roles = Json::array();
        for (int i = 0; i < names.size(); ++i)
            roles.push_back(Json{{"id", "r" + std::to_string(i)}, {"name", fromQString(names[i])}});
        Preferences::instance().setString(QStringLiteral("role_configs"), dumpJson(roles));
        saveLocalApi("Local model server on this machine");
        start();
        // The window starts 480 wide and gets its test width before the dialog is opened, so the
        // dialog is laid out at that width from the beginning.
        m_window->resize(width, 800);
        auto *dialog = ChatRecordDialog::open(nullptr, std::nullopt);
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded() && dialog->isVisible(); }));
        QVERIFY(TestKit::flushEvents());
        QStringList problems, full = names;
        full << QStringLiteral("Local model server on this machine");
        // Role chips first and the API chip after them, in the same order as `full`, so that one
        // index serves both lists: 4 names and 1 configuration make 5.
        const QList<QPushButton *> chips = dialog->roleChips() + dialog->apiChips();
        QCOMPARE(chips.size(), full.size());
        // Chosen, a chip keeps its whole name as well.
        QTest::mouseClick(chips[1], Qt::LeftButton);
        QVERIFY(chips[1]->isChecked());
        QVERIFY(TestKit::flushEvents());
        for (int i = 0; i < chips.size(); ++i) {
            // The name is the chip's own text, or a label's in it.
            QPushButton *chip = chips[i];
            auto *label = chip->findChild<QLabel *>();
            const QWidget *shownBy = label ? static_cast<QWidget *>(label) : chip;
            const QString shown = label ? label->text() : chip->text();
            // The chip's own tooltip is used if it has one, or if there is no label to ask.
            // Otherwise the label's tooltip counts.
            const QString tooltip = !chip->toolTip().isEmpty() || !label ? chip->toolTip() : label->toolTip();
            // An empty string means the line is fine. Problems are collected and reported together
            // after the loop, so one run names every chip that fails.
            const QString problem = lineFitProblem(shownBy, shown, full[i], tooltip);
            if (!problem.isEmpty()) problems << problem;
            // A chip narrower than its line had room to ask for: its whole name shows.
            if (chip->width() < chip->parentWidget()->contentsRect().width() && shown != full[i])
                problems << QStringLiteral("\"%1\" shows as \"%2\" in a chip %3 px wide on a line of %4 px")
                                .arg(full[i], shown)
                                .arg(chip->width())
                                .arg(chip->parentWidget()->contentsRect().width());
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        dialog->cancel();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
    }

    // At the window's first width and narrower, a chat's title and last message that do not
    // fit its line end in "…" and show whole in their tooltips.
    void chatLinesFit_data() { dialogChipNamesFit_data(); }
    void chatLinesFit() {
        QFETCH(QString, language);
        QFETCH(int, width);
        setLanguage(language);
        const QString title = QStringLiteral("An evening at the Gilded Goose with Lyra Valerian of the Silver Woods");
        const QString last = QString::fromUtf8("穿过老磨坊，翻过小山，到那家灯笼彻夜通明的客栈去吧");
        StorageService s(Preferences::instance());
        // The single message supplies the card's second line. The title is long Latin text and the
        // message is Chinese without spaces, so the two lines are cut under different conditions.
        Json record = Json{{"id", "long"},
                           {"title", fromQString(title)},
                           {"messages", Json::array({Json{{"role", "assistant"},
                                                          {"content", fromQString(last)},
                                                          {"timestamp", "2024-05-01T09:06:00.000"}}})}};
        wait(s.chats().saveChatRecord(record));
        start();
        m_window->resize(width, 800);
        QVERIFY(TestKit::waitFor([&] { return card(0) && card(0)->isVisible(); }));
        QVERIFY(TestKit::flushEvents());
        ChatCard *c = card(0);
        QStringList problems;
        for (const auto &[label, full] : {std::pair<QLabel *, QString>(c->titleLabel(), title),
                                          std::pair<QLabel *, QString>(c->secondLineLabel(), last)}) {
            const QString problem = lineFitProblem(label, label->text(), full, label->toolTip());
            if (!problem.isEmpty()) problems << problem;
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void dialogWithoutApiConfigurations() {
        // An explicit empty list, not a missing setting: dialogSavesOnceAndHandsOver stores no
        // configuration at all, and its save goes through.
        Preferences::instance().setString("api_configs", "[]");
        start();
        int submits = 0;
        auto *dialog = ChatRecordDialog::open([&](const Json &) { ++submits; }, std::nullopt);
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        dialog->submit();
        QVERIFY(TestKit::waitFor([&] { return toast() == QStringLiteral("Please add API configuration first"); }));
        // A refused save must leave the dialog open with Save enabled again, so the user can add a
        // configuration and try once more. Nothing is handed over and no row is written.
        QVERIFY(guard);
        QVERIFY(dialog->saveButton()->isEnabled());
        QCOMPARE(submits, 0);
        DbService db;
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), 0);
        dialog->cancel();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
    }

    void groupModeHidesTheSwitches() {
        Preferences::instance().setString("role_configs",
                                          "[{\"id\":\"r1\",\"name\":\"Alice\"},{\"id\":\"r2\",\"name\":\"Bob\"}]");
        // Choosing a second role as well needs the Lab's group chat setting. It is set before the
        // dialog is opened.
        Preferences::instance().setBool("group_chat_enabled", true);
        start();
        auto *dialog = ChatRecordDialog::open(nullptr, std::nullopt);
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        QCOMPARE(dialog->roleChips().size(), 2);
        // With one role the switch is visible. It is the same widget that must be hidden after the
        // second choice, so the change is shown to come from the dialog turning into a group.
        dialog->roleChips()[0]->click();
        auto *rolePlay = dialog->findChild<QCheckBox *>(QStringLiteral("RolePlaySwitch"));
        QVERIFY(rolePlay->isVisible());
        dialog->roleChips()[1]->click();
        auto *note = dialog->findChild<QLabel *>(QStringLiteral("GroupNote"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(),
                 QStringLiteral("Group chat mode has automatically enabled full screen display, closed long term memory"));
        QVERIFY(!rolePlay->isVisible());
        QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("MemorySwitch"))->isVisible());
        dialog->cancel();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
    }

    void rolesTabLauncher() {
        Preferences::instance().setString("role_configs",
                                          "[{\"id\":\"r1\",\"name\":\"Alice\",\"first_message\":\"Hello {{user}}\"}]");
        start();
        std::optional<Json> result;
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            // The launcher gets the role's id, so the dialog should open with that role chosen and
            // role play switched on. The result is the saved record, or stays empty if nothing
            // comes back.
            result = co_await ChatLaunchers::newChat()(page(), QStringLiteral("r1"));
            done = true;
        };
        auto task = run();
        ChatRecordDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            dialog = qobject_cast<ChatRecordDialog *>(AppNavigator::root()->currentPage());
            return dialog && dialog->isLoaded();
        }));
        QCOMPARE(dialog->choices().selectedRoleIds, QStringList{"r1"});
        QVERIFY(dialog->choices().rolePlayEnabled);
        QVERIFY(dialog->roleChips()[0]->isChecked());
        dialog->submit();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(result);
        // With a role chosen the title is the role's name and not "New conversation". The role's
        // first message is already the chat's first entry, with "{{user}}" filled in, and the
        // store has that one message too.
        QCOMPARE(toQString((*result)["title"].get<std::string>()), QStringLiteral("Alice"));
        QCOMPARE(toQString((*result)["messages"][0]["content"].get<std::string>()), QStringLiteral("Hello User"));
        StorageService s(Preferences::instance());
        QCOMPARE(wait(s.chats().getChatMessagesCount(toQString((*result)["id"].get<std::string>()))), 1);
    }

    // ---- the search button's long press ----

    // Old chat files present: holding the search button (or right-clicking it) asks before
    // recovering; Cancel leaves everything, Confirm recovers the valid new files only.
    void searchLongPressOffersRecovery_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("recovered");
        QTest::addColumn<QString>("none");
        const QString enTitle = QStringLiteral("Recover old chats"),
                      enText = QStringLiteral("Old chat files detected. Do you want to recover now?");
        const QString zhTitle = QString::fromUtf8("从旧版存储恢复聊天数据"),
                      zhText = QString::fromUtf8("检测到旧版聊天文件，是否立即恢复？");
        const QString enOk = QStringLiteral("Successfully recovered 2 chat records"),
                      enNone = QStringLiteral("No recoverable chat records found");
        const QString zhOk = QString::fromUtf8("已成功恢复 2 个聊天记录"),
                      zhNone = QString::fromUtf8("未找到可恢复的聊天记录");
        QTest::newRow("English, hold") << "en"
                                       << "hold" << enTitle << enText << "Cancel"
                                       << "Confirm" << enOk << enNone;
        QTest::newRow("English, right-click") << "en"
                                              << "right" << enTitle << enText << "Cancel"
                                              << "Confirm" << enOk << enNone;
        QTest::newRow("Chinese, hold") << "zh"
                                       << "hold" << zhTitle << zhText << QString::fromUtf8("取消")
                                       << QString::fromUtf8("确定") << zhOk << zhNone;
        QTest::newRow("Chinese, right-click")
            << "zh"
            << "right" << zhTitle << zhText << QString::fromUtf8("取消") << QString::fromUtf8("确定") << zhOk << zhNone;
    }
    void searchLongPressOffersRecovery() {
        QFETCH(QString, language);
        QFETCH(QString, gesture);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, cancel);
        QFETCH(QString, confirm);
        QFETCH(QString, recovered);
        QFETCH(QString, none);
        setLanguage(language);
        seed("e", "2024-05-01T10:00:00.000");
        start();
        ToastUtils::clearSnackBars(); // the home page's notice about API keys
        const QString chats = home() + "/chats/";
        // mkpath() makes both folders. The inner one has ".json" in its name but does not end in
        // it. Of the files below, a and b are valid and new, c is not JSON, e is stored already
        // and x has another ending. Two are recovered, and the list has three chats together with
        // e.
        QDir().mkpath(chats + "folder.json.d");
        writeFile(chats + "a.json", R"({"id":"a","title":"a"})");
        writeFile(chats + "b.json", R"({"id":"b","title":"b"})");
        writeFile(chats + "c.json", "{not json");
        writeFile(chats + "e.json", R"({"id":"e","title":"changed"})");
        writeFile(chats + "x.txt", R"({"id":"x","title":"x"})");

        // Opens the question with the row's gesture. For a hold the button stays down until the
        // dialog is there, so the hold lasts as long as it needs to. The result is null if no
        // question appears.
        const auto longPress = [&]() -> QDialog * {
            if (gesture == "hold") pressAt(page()->searchButton());
            else clickAt(page()->searchButton(), Qt::RightButton);
            auto *ask = waitForTop<QDialog>(QStringLiteral("RecoverDialog"));
            if (gesture == "hold") releaseAt(page()->searchButton());
            return ask;
        };
        // Cancel first: nothing is recovered.
        QDialog *ask = longPress();
        QVERIFY(ask);
        QCOMPARE(ask->findChild<QLabel *>(QStringLiteral("RecoverDialogTitle"))->text(), title);
        QCOMPARE(ask->findChild<QLabel *>(QStringLiteral("RecoverDialogText"))->text(), text);
        QCOMPARE(ask->findChild<QPushButton *>(QStringLiteral("RecoverDialogNo"))->text(), cancel);
        QCOMPARE(ask->findChild<QPushButton *>(QStringLiteral("RecoverDialogYes"))->text(), confirm);
        ask->findChild<QPushButton *>(QStringLiteral("RecoverDialogNo"))->click();
        // Not a condition wait: lets stray events run before checking that nothing else happened.
        QTest::qWait(50);
        QCOMPARE(shownIds(), QStringList{"e"});
        QVERIFY2(toast().isEmpty(), qPrintable(toast()));
        QVERIFY(!page()->searchBar()->isVisible()); // the long press is not also a tap

        ask = longPress();
        QVERIFY(ask);
        ask->findChild<QPushButton *>(QStringLiteral("RecoverDialogYes"))->click();
        QVERIFY(TestKit::waitFor([&] { return toast() == recovered; }));
        // The toast and the refreshed list need not arrive in the same turn of the event loop, so
        // each is waited for.
        QVERIFY(TestKit::waitFor([this] { return shownIds().size() == 3; }));
        QVERIFY(shownIds().contains("a") && shownIds().contains("b"));
        // The file for e carries the title "changed". The stored chat must keep its own, so an old
        // file never replaces a chat that exists.
        QCOMPARE(toQString(wait(ChatMetaManager::instance().getChatRecord("e"))["title"].get<std::string>()),
                 QStringLiteral("e"));
        QVERIFY(!page()->searchBar()->isVisible());

        // The toast from the successful run is removed, so the next wait can be met just by a new
        // one.
        ToastUtils::clearSnackBars();
        // The old files are still there, so the question appears again, but a and b are stored by
        // now and nothing new is found.
        ask = longPress();
        QVERIFY(ask);
        ask->findChild<QPushButton *>(QStringLiteral("RecoverDialogYes"))->click();
        QVERIFY(TestKit::waitFor([&] { return toast() == none; }));
        QCOMPARE(shownIds().size(), 3);
    }

    // Without a ".json" entry in the old folder the long press is the search.
    void searchLongPressWithoutOldFiles_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("gesture");
        QTest::newRow("no folder, hold") << "none"
                                         << "hold";
        QTest::newRow("no folder, right-click") << "none"
                                                << "right";
        QTest::newRow("no .json entry, hold") << "other"
                                              << "hold";
        QTest::newRow("no .json entry, right-click") << "other"
                                                     << "right";
    }
    void searchLongPressWithoutOldFiles() {
        QFETCH(QString, layout);
        QFETCH(QString, gesture);
        if (layout == "other") {
            // The folder exists and has entries, but none ends in ".json": "a.json.bak" has it in
            // the middle and "x.txt" not at all. The long press has to treat this like a missing
            // folder.
            QDir().mkpath(home() + "/chats/sub");
            writeFile(home() + "/chats/x.txt", R"({"id":"x"})");
            writeFile(home() + "/chats/a.json.bak", R"({"id":"a"})");
        }
        start();
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::EmptyPage));
        QVERIFY(!page()->recoverButton()->isVisible());
        if (gesture == "hold") {
            pressAt(page()->searchButton());
            QVERIFY(TestKit::waitFor([this] { return page()->searchBar()->isVisible(); }));
            // Released after the search has opened, and the checks below show that the release
            // neither closes it nor brings up the recovery question.
            releaseAt(page()->searchButton());
        } else {
            clickAt(page()->searchButton(), Qt::RightButton);
            QVERIFY(TestKit::waitFor([this] { return page()->searchBar()->isVisible(); }));
        }
        // Not a condition wait: lets stray events run before checking no dialog opened.
        QTest::qWait(20);
        QVERIFY(!topVisible(QStringLiteral("RecoverDialog")));
        QVERIFY(page()->searchBar()->isVisible());
    }

    // ---- a card's presses, keys and menu ----

    // Held 500 ms a card copies its last messages (and asks about deleting the last one);
    // a short click opens it; a press that moves is neither.
    void cardPresses_data() {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("moveBy");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("copies");
        // The click is let go at once: a held wait could outlast the long press on a busy machine.
        QTest::newRow("click") << 0 << 0 << true << false;
        // 700 ms leaves a margin above the 500 ms at which a press becomes a hold. The moving
        // press lasts just as long, so time alone cannot be what stops it from copying.
        QTest::newRow("hold 500 ms") << 700 << 0 << false << true;
        QTest::newRow("press that moves") << 700 << 20 << false << false;
    }
    void cardPresses() {
        QFETCH(int, holdMs);
        QFETCH(int, moveBy);
        QFETCH(bool, opens);
        QFETCH(bool, copies);
        StorageService s(Preferences::instance());
        Json record = J(
            R"({"id":"m","title":"M","messages":[{"role":"user","content":"Hi","timestamp":"2024-05-01T09:05:07.123456"}]})");
        wait(s.chats().saveChatRecord(record));
        start();
        // Emptied first, so that an empty clipboard at the end proves nothing was copied.
        TestKit::clipboard().setText(QString());
        ChatCard *c = card(0);
        QWindow *window = m_window->windowHandle();
        const QPoint at = inWindow(c, QPoint(c->width() / 3, c->height() / 2));
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        if (moveBy) QTest::mouseMove(window, at + QPoint(0, moveBy));
        // Not a condition wait: the press is held this long (a busy machine holds longer, which a
        // hold that copies waits for below and a press that moved ignores).
        if (holdMs) QTest::qWait(holdMs);
        // Waited for while the button is still down, so the copy has to be caused by the hold and
        // not by the release.
        QDialog *ask = copies ? waitForTop<QDialog>(QStringLiteral("DeleteLastDialog")) : nullptr;
        // Let go where the pointer ended up. After a hold this release must not open the chat as
        // well, which the count of opened chats checks at the end.
        QTest::mouseRelease(window, Qt::LeftButton, {}, at + QPoint(0, moveBy));
        if (copies) {
            QVERIFY(ask);
            // section() takes the first two lines: the title line and the count. The rest of the
            // text is compared in copyLastMessagesInChinese.
            QCOMPARE(TestKit::clipboard().text().section('\n', 0, 1), QStringLiteral("=== M ===\nLast 1 chat messages:"));
            QCOMPARE(toast(), QStringLiteral("Copied the last 1 chat messages to the clipboard"));
            ask->findChild<QPushButton *>(QStringLiteral("DeleteLastDialogNo"))->click();
            // Not a condition wait: lets stray events run before checking nothing was deleted.
            QTest::qWait(20);
            QCOMPARE(wait(s.chats().getChatMessagesCount("m")), 1);
        } else {
            // Not a condition wait: lets stray events run before checking nothing was copied.
            QTest::qWait(50);
            QVERIFY(TestKit::clipboard().text().isEmpty());
            QVERIFY(!topVisible(QStringLiteral("DeleteLastDialog")));
        }
        if (opens) QVERIFY(TestKit::waitFor([this] { return m_opened.size() == 1; }));
        // Not a condition wait: gives a second opening the chance to arrive; there must be none.
        QTest::qWait(20);
        QCOMPARE(m_opened.size(), opens ? 1 : 0);
        if (opens) QCOMPARE(toQString(m_opened.front()["id"].get<std::string>()), QStringLiteral("m"));
    }

    void enterOpensTheFocusedCard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter);
    }
    void enterOpensTheFocusedCard() {
        QFETCH(int, key);
        seed("A", "2024-05-01T10:00:00.000");
        seed("B", "2024-05-01T11:00:00.000");
        start();
        // Row 1 is A, the older chat. Using a card that is not the first shows that the focus
        // decides what opens and not the position in the list.
        activate(card(1));
        QTest::keyClick(card(1), Qt::Key(key));
        QVERIFY(TestKit::waitFor([this] { return m_opened.size() == 1; }));
        QCOMPARE(toQString(m_opened.front()["id"].get<std::string>()), QStringLiteral("A"));
    }

    // The search field grows in and shrinks away; each card makes its entrance once. With the
    // desktop's animations off both happen at once.
    void listAnimations_data() {
        QTest::addColumn<bool>("animated");
        QTest::newRow("animations on") << true;
        QTest::newRow("animations off") << false;
    }
    void listAnimations() {
        QFETCH(bool, animated);
        // Set before start(), because the cards make their entrance as the list first shows.
        MotionSettings::setAnimationsEnabled(animated);
        seed("A", "2024-05-01T10:00:00.000");
        seed("B", "2024-05-01T11:00:00.000");
        // The counter is static and runs on through all tests, so just the difference counts: 2
        // after the first two cards, 3 once C has joined, and 0 throughout with animations off.
        const int before = FadeRiseEffect::entrances();
        start();
        QCOMPARE(FadeRiseEffect::entrances() - before, animated ? 2 : 0);
        // A card's graphics effect exists for the time of the entrance. The refresh follows when
        // both are gone, so a further entrance can be told from the first two.
        QTRY_VERIFY_WITH_TIMEOUT(!card(0)->graphicsEffect() && !card(1)->graphicsEffect(), TestKit::kPatienceMs);
        seed("C", "2024-05-01T12:00:00.000");
        wait(page()->refreshChatList());
        QVERIFY(TestKit::waitFor([this] { return shownIds() == QStringList{"C", "B", "A"}; }));
        QCOMPARE(FadeRiseEffect::entrances() - before, animated ? 3 : 0); // only the new card

        QWidget *bar = page()->searchBar();
        page()->showSearch();
        QVERIFY(bar->isVisible());
        if (animated) {
            // The field opens from a height limit of 0 and ends at QWIDGETSIZE_MAX, Qt's value for
            // no limit. Without animations the limit must be gone at once.
            QCOMPARE(bar->maximumHeight(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(bar->maximumHeight(), QWIDGETSIZE_MAX, TestKit::kPatienceMs);
        } else {
            QCOMPARE(bar->maximumHeight(), QWIDGETSIZE_MAX);
        }
        QVERIFY(bar->height() >= page()->searchField()->sizeHint().height());
        page()->hideSearch();
        if (animated) {
            // Still visible right after the call, since it has to shrink first and is hidden at
            // the end.
            QVERIFY(bar->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), TestKit::kPatienceMs);
        } else {
            QVERIFY(!bar->isVisible());
        }
        // The setting is static and would carry over into the tests that follow.
        MotionSettings::setAnimationsEnabled(true);
    }

    void ctrlFSearchesAndEscClosesIt() {
        seed("Alice", "2024-05-01T10:00:00.000");
        seed("Bob", "2024-05-01T11:00:00.000");
        start();
        activate(card(0));
        QTest::keyClick(card(0), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(page()->searchBar()->isVisible());
        QVERIFY(!page()->searchButton()->isVisible());
        QVERIFY(TestKit::waitFor([this] { return page()->searchField()->hasFocus(); }));
        QTest::keyClicks(page()->searchField(), "ali");
        QCOMPARE(shownIds(), QStringList{"Alice"});
        // Esc in the field closes the search and also clears the text, so the full list is back
        // and the button returns.
        QTest::keyClick(page()->searchField(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!page()->searchBar()->isVisible(), TestKit::kPatienceMs); // after its 200 ms shrink
        QVERIFY(page()->searchField()->text().isEmpty());
        QCOMPARE(shownIds(), (QStringList{"Bob", "Alice"}));
        QVERIFY(page()->searchButton()->isVisible());
    }

    void cardMenuTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("English") << "en" << false
                                 << QStringList{"Open", "Settings", "Copy last messages", "Pin", "Delete"};
        QTest::newRow("English, pinned") << "en" << true
                                         << QStringList{"Open", "Settings", "Copy last messages", "Unpin", "Delete"};
        QTest::newRow("Chinese") << "zh" << false
                                 << QStringList{QString::fromUtf8("打开"), QString::fromUtf8("设置"),
                                                QString::fromUtf8("复制最后的消息"), QString::fromUtf8("置顶"),
                                                QString::fromUtf8("删除")};
        QTest::newRow("Chinese, pinned") << "zh" << true
                                         << QStringList{QString::fromUtf8("打开"), QString::fromUtf8("设置"),
                                                        QString::fromUtf8("复制最后的消息"),
                                                        QString::fromUtf8("取消置顶"), QString::fromUtf8("删除")};
    }
    // A right-click on a card is its context menu; the settings entry waits for the
    // conversation settings to register.
    void cardMenuTexts() {
        QFETCH(QString, language);
        QFETCH(bool, pinned);
        QFETCH(QStringList, texts);
        setLanguage(language);
        seed("k", "2024-05-01T10:00:00.000", pinned);
        start();
        QStringList shown;
        // Starts as true, so the check below fails if the settings entry is not found at all.
        bool settingsEnabled = true;
        // Registered before the click, so the handler is in place when the menu opens. It notes
        // the texts and closes the menu without choosing anything, which is why no chat may open
        // afterwards.
        onNextMenu([&](QMenu *menu) {
            shown = menuTexts(menu);
            for (QAction *a : menu->actions())
                if (a->text() == texts[1]) settingsEnabled = a->isEnabled();
            menu->close();
        });
        clickAt(card(0), Qt::RightButton);
        QVERIFY(TestKit::waitFor([&] { return !shown.isEmpty(); }));
        QCOMPARE(shown, texts);
        QVERIFY(!settingsEnabled);
        // Not a condition wait: lets stray events run before checking that nothing else happened.
        QTest::qWait(20);
        QVERIFY(m_opened.isEmpty());
    }

    void cardMenuActions_data() {
        QTest::addColumn<QString>("entry");
        QTest::newRow("Open") << "Open";
        QTest::newRow("Copy last messages") << "Copy last messages";
        QTest::newRow("Pin") << "Pin";
        QTest::newRow("Delete") << "Delete";
    }
    void cardMenuActions() {
        QFETCH(QString, entry);
        StorageService s(Preferences::instance());
        Json record = J(
            R"({"id":"m","title":"M","messages":[{"role":"user","content":"Hi","timestamp":"2024-05-01T09:05:07.123456"}]})");
        wait(s.chats().saveChatRecord(record));
        // Dated far back, so "n" stays below "m" whatever time the save gives to "m", whose record
        // does not set one.
        seed("n", "2000-01-01T00:00:00.000");
        start();
        QCOMPARE(shownIds(), (QStringList{"m", "n"}));
        TestKit::clipboard().setText(QString());
        bool chosen = false;
        onNextMenu([&](QMenu *menu) {
            for (QAction *a : menu->actions())
                if (a->text() == entry) {
                    // The entry is made active here and chosen with Return below, so the menu
                    // triggers it as it would for a user at the keyboard.
                    menu->setActiveAction(a);
                    chosen = true;
                }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        clickAt(card(1), Qt::RightButton); // "n", the older one
        QVERIFY(TestKit::waitFor([&] { return chosen; }));
        if (entry == "Open") {
            QVERIFY(TestKit::waitFor([this] { return m_opened.size() == 1; }));
            QCOMPARE(toQString(m_opened.front()["id"].get<std::string>()), QStringLiteral("n"));
        } else if (entry == "Copy last messages") {
            // "n" has no messages, so its entry ends in this notice. The path with a message is
            // tried on "m" straight after.
            QVERIFY(TestKit::waitFor([] { return toast() == QStringLiteral("This chat has no messages yet"); }));
            // The same entry on the chat with a message copies it and asks about deleting it.
            onNextMenu([&](QMenu *menu) {
                for (QAction *a : menu->actions())
                    if (a->text() == entry) menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            clickAt(card(0), Qt::RightButton);
            auto *ask = waitForTop<QDialog>(QStringLiteral("DeleteLastDialog"));
            QVERIFY(ask);
            QVERIFY(TestKit::clipboard().text().startsWith(QStringLiteral("=== M ===\n")));
            ask->findChild<QPushButton *>(QStringLiteral("DeleteLastDialogNo"))->click();
        } else if (entry == "Pin") {
            // Once pinned, "n" comes before the much newer "m", and the pin is stored as a
            // boolean.
            QVERIFY(TestKit::waitFor([this] { return shownIds() == QStringList{"n", "m"}; }));
            QVERIFY(card(0)->starFilled());
            QCOMPARE(wait(ChatMetaManager::instance().getChatRecord("n"))["is_pinned"].get<bool>(), true);
        } else {
            auto *dialog = waitForTop<QDialog>(QStringLiteral("DeleteChatDialog"));
            QVERIFY(dialog);
            dialog->findChild<QLineEdit *>(QStringLiteral("DeleteChatField"))->setText("delete");
            dialog->findChild<QPushButton *>(QStringLiteral("DeleteChatDialogYes"))->click();
            QVERIFY(TestKit::waitFor([this] { return shownIds() == QStringList{"m"}; }));
        }
        // Not a condition wait: lets stray events run before checking that nothing else happened.
        QTest::qWait(20);
        // Copy, Pin and Delete must not open the chat on the side, although they were chosen by a
        // click on its card.
        if (entry != "Open") QVERIFY(m_opened.isEmpty());
    }

    // ---- the new-chat dialog's keys ----

    void dialogKeys_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("stores");
        QTest::newRow("Ctrl+S saves") << "Ctrl+S" << true;
        QTest::newRow("Esc closes") << "Esc" << false;
    }
    void dialogKeys() {
        QFETCH(QString, keys);
        QFETCH(bool, stores);
        start();
        int submits = 0;
        auto *dialog = ChatRecordDialog::open([&](const Json &) { ++submits; }, std::nullopt);
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        activate(dialog->saveButton());
        if (keys == "Ctrl+S") QTest::keyClick(dialog->saveButton(), Qt::Key_S, Qt::ControlModifier);
        else QTest::keyClick(dialog->saveButton(), Qt::Key_Escape);
        // Both keys end with the dialog gone, so that alone does not tell them apart. The number
        // of callbacks and the rows in the table do.
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
        QCOMPARE(submits, stores ? 1 : 0);
        DbService db;
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), stores ? 1 : 0);
        QVERIFY(page()->isVisible());
    }

    // ---- a failing load ----

    // The failure in words (SQLite's text goes to the log), with Retry.
    void failingLoadShowsRetry_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("retry");
        QTest::newRow("English") << "en"
                                 << "Refresh list failed: The database cannot be read or written"
                                 << "Retry";
        QTest::newRow("Chinese") << "zh" << QString::fromUtf8("刷新列表失败: 数据库无法读取或写入")
                                 << QString::fromUtf8("重试");
    }
    void failingLoadShowsRetry() {
        QFETCH(QString, language);
        QFETCH(QString, error);
        QFETCH(QString, retry);
        setLanguage(language);
        seed("k", "2024-05-01T10:00:00.000");
        start();
        QCOMPARE(shownIds(), QStringList{"k"});
        DbService db;
        // Renaming the table makes each read of chats fail but keeps its rows, so it can be put
        // back below with "k" still in it.
        wait(db.database())->execute("ALTER TABLE chats RENAME TO chats_hidden");
        page()->refreshTab();
        QVERIFY(TestKit::waitFor([this] { return page()->body()->currentIndex() == int(ChatListPage::ErrorPage); }));
        QCOMPARE(page()->errorLabel()->text(), error);
        QCOMPARE(page()->retryButton()->text(), retry);
        QVERIFY(page()->retryButton()->isVisible());

        // Still unreadable: Retry loads again and shows the error again.
        QSignalSpy changes(page()->controller(), &ChatListController::changed);
        clickAt(page()->retryButton());
        // The load starts (one change) and ends (another).
        QVERIFY(TestKit::waitFor([&] { return changes.count() >= 2 && !page()->controller()->isLoading(); }));
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::ErrorPage));

        wait(db.database())->execute("ALTER TABLE chats_hidden RENAME TO chats");
        // Added while the error is still on screen. The list must then show both chats, so Retry
        // reads the store again and does not bring back an earlier list.
        seed("later", "2024-05-01T11:00:00.000");
        clickAt(page()->retryButton());
        // The heads are read on the database worker: the list shows once that read is in.
        QVERIFY(TestKit::waitFor([this] {
            return page()->body()->currentIndex() == int(ChatListPage::ListPage) && !page()->controller()->isLoading();
        }));
        QCOMPARE(shownIds(), (QStringList{"later", "k"}));
    }

private:
    // Refreshes the tab, checks the button's text and clicks it. It does not wait for the recovery
    // to end, so the caller has to wait for the recovered chats to appear.
    void fireAndForgetRecover(const QString &buttonText) {
        // The recovery button appears once the folder holds a ".json" entry.
        QMetaObject::invokeMethod(page(), [this] { page()->refreshTab(); });
        QVERIFY(TestKit::waitFor([this] { return page()->recoverButton()->isVisible(); }));
        QCOMPARE(page()->recoverButton()->text(), buttonText);
        page()->recoverButton()->click();
    }
    // Sees the dialog just when it is a window of its own. Inside the main window it is a page of
    // the navigator and no top-level widget, so tests that run there ask for currentPage() as
    // well.
    static bool ChatRecordDialogFinder() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<ChatRecordDialog *>(w) && w->isVisible()) return true;
        return false;
    }
};

// The class has Q_OBJECT and is declared in this .cpp, so the output of moc is included below; the
// slots that Qt Test runs are found through it.
KOVRA_TEST_MAIN(TestChatListPage)
#include "tst_chat_list_page.moc"
