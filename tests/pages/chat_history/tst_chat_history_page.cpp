// The archived topics page and its viewer over fixture history files: the list with its
// subtitles and empty state, rename, delete, clear all with its confirmation word, and the
// viewer's copy and reload into the chat, whose full-text memory then finds the restored
// messages.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_history/ChatHistoryPage.h"
#include "pages/chat_history/ChatHistoryViewerPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/database/DbService.h"
#include "services/memory/JiebaSegmenter.h"
#include "services/memory/PersistentMemoryService.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using WidgetTest::dialog;
using WidgetTest::toast;

using TestKit::wait;

namespace {

// One chat id ties the fixture together: writeHistory() stores under it, the pages are opened with
// it, and the tests and cleanup() take and release the MessageManager instance by it.
const QString kChat = QStringLiteral("chat-h");

// Evaluated at each call and not kept in a constant, so the path follows the data root in force
// after init() has run freshHome() for the current test.
QString folder() { return DataRoot::documentsRoot() + QStringLiteral("/chats/") + kChat + QStringLiteral("/history"); }

// Takes raw bytes and not a Json, so a test can also store text that does not parse. A failed
// QVERIFY returns from this helper only: the test is marked as failed, but the caller carries on.
void writeHistory(const QString &id, const QByteArray &bytes) {
    QDir().mkpath(folder());
    QFile f(folder() + QLatin1Char('/') + id + QStringLiteral(".json"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The count is independent of the messages, of which there are always three: a count of 12 is
// stored as 12 beside them. With nullopt the message_count key is left out altogether, which
// differs from storing 0 or null.
Json history(const QString &id, const QString &created, std::optional<int> count,
             const QString &title = QStringLiteral("T")) {
    Json h = Json::object();
    h["id"] = fromQString(id);
    h["chat_id"] = fromQString(kChat);
    h["title"] = fromQString(title);
    h["created_at"] = fromQString(created);
    if (count) h["message_count"] = *count;
    // One message per role, in time order. The viewer test counts three message widgets and the
    // reload tests compare the contents in this order, so a change here has to be carried over to
    // them.
    h["messages"] = Json::array(
        {Json{{"role", "user"}, {"content", "old q"}, {"timestamp", "2024-05-01T09:00:00.000"}},
         Json{{"role", "assistant"}, {"content", "old a"}, {"timestamp", "2024-05-01T09:00:01.000"}},
         Json{{"role", "system"}, {"content", "note"}, {"timestamp", "2024-05-01T09:00:02.000"}}});
    return h;
}

// Loading the dictionary takes seconds in sanitizer builds: done once up front, later
// segmenters share it.
bool preloadSegmenter() {
    // The lambda is called on the spot and its task handed to runTask(). A load that throws still
    // ends the task normally, so the result tells only how the run of the task went.
    return TestKit::runTask(
        []() -> QCoro::Task<> {
            try {
                co_await JiebaSegmenter::create();
            } catch (const std::exception &) {
            }
        }(),
        180000);
}

QStringList contentsOf(const std::vector<Json> &hits) {
    QStringList out;
    for (const Json &h : hits) out << str(h, "content");
    return out;
}

// Hidden rows are left out by isVisibleTo(), which looks at the widgets up to the page and not at
// whether the page itself is on screen. The order is that of the widget tree, not of screen
// positions.
QStringList rowTitles(ChatHistoryPage *page) {
    QStringList out;
    for (QLabel *l : page->findChildren<QLabel *>(QStringLiteral("historyRowTitle")))
        if (l->isVisibleTo(page)) out << l->text();
    return out;
}

} // namespace

// Fixture whose init() and cleanup() run around every test function and every data row, so each
// row starts with a fresh home, English texts and a new window. Tests write their history files
// first, then open a page, drive its dialogs by object name and check the toast, the disk or the
// message manager.
class TestChatHistoryPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host and valid only between init() and cleanup(). It is the parent of the
    // pages and navigators the tests create with new, which therefore die with the window.
    QWidget *m_window = nullptr;

    // Fixture files have to be on disk before this call, since the tests read the list as it was
    // loaded here. Loading ends through the event loop, hence the wait before the page is handed
    // out.
    ChatHistoryPage *openPage() {
        auto *page = new ChatHistoryPage(kChat, m_window);
        page->resize(600, 800);
        page->show();
        TestKit::waitFor([page] { return !page->isLoading(); });
        return page;
    }

    // Opens the archived topics through the navigator, the first one in the viewer, and
    // confirms its "Reload history record"; *answer is what the topics page answered.
    void reloadThroughTheViewer(bool *answer) {
        auto *nav = new AppNavigator(m_window);
        nav->resize(600, 800);
        nav->show();
        // A blank bottom page, so the depth can be checked at the end: 1 with this page, 2 with
        // the topics page, 3 with the viewer, and back to 1 once the reload has closed both.
        nav->push(new QWidget);
        bool done = false;
        // The lambda captures nothing and takes pointers as parameters, because a coroutine keeps
        // its parameters in its own frame while captures stay in the lambda object. The flag is
        // set after the answer, so once it is true the answer can be read.
        auto run = [](AppNavigator *n, bool *a, bool *d) -> QCoro::Task<> {
            *a = co_await ChatHistoryPage::open(n, kChat);
            *d = true;
        };
        // The coroutine runs up to its first suspension within this call, so the topics page is
        // already the current page when the next line asks for it.
        auto task = run(nav, answer, &done);
        auto *page = qobject_cast<ChatHistoryPage *>(nav->currentPage());
        QVERIFY(page);
        QVERIFY(TestKit::waitFor([page] { return !page->isLoading(); }));
        page->viewHistoryDetails(page->histories()[0]);
        auto *viewer = qobject_cast<ChatHistoryViewerPage *>(nav->currentPage());
        QVERIFY(viewer);
        viewer->findChild<QToolButton *>(QStringLiteral("viewerReload"))->click();
        QDialog *d = dialog(QStringLiteral("viewerReloadDialog"));
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Confirm reload"));
        d->findChild<QPushButton *>(QStringLiteral("viewerReloadDialogYes"))->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(TestKit::waitFor([nav] { return nav->depth() == 1; }));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<WidgetTestHost>(QSize(700, 900), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
    }
    void cleanup() {
        // A test that stopped at a failed check can leave its dialog open, and it must not be
        // found by the next test. The deletion is deferred and takes effect by the flushEvents()
        // at the end.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        m_window = nullptr;
        m_host.reset();
        // Comes after the window is gone, so no page is left that could still use the chat's
        // manager.
        MessageManager::releaseInstance(kChat);
        // Undoes the registration of the memory test even when that test returned early, so the
        // tests after it run without an index factory.
        PersistentMemoryIndex::setFactory(nullptr);
        QVERIFY(TestKit::flushEvents());
    }

    // The last two rows cover the fallbacks: without a count the separator stays with nothing
    // after it, and a time that cannot be parsed is shown as stored. A readable time is cut to
    // minutes, so 09:05:00.000 becomes 09:05.
    void subtitle_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("created");
        QTest::addColumn<int>("count"); // -1: absent
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "2024-05-01T09:05:00.000" << 12 << "2024-05-01 09:05 · Message count: 12";
        QTest::newRow("zh") << "zh"
                            << "2024-05-01T09:05:00.000" << 12 << "2024-05-01 09:05 · 消息数: 12";
        QTest::newRow("no count") << "en"
                                  << "2024-05-01T09:05:00.000" << -1 << "2024-05-01 09:05 · ";
        QTest::newRow("unreadable time") << "en"
                                         << "later" << 3 << "later · Message count: 3";
    }
    void subtitle() {
        QFETCH(QString, language);
        QFETCH(QString, created);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        const Json h = history(QStringLiteral("1"), created, count < 0 ? std::nullopt : std::optional<int>(count));
        QCOMPARE(ChatHistoryPage::subtitleFor(h), expected);
    }

    // The unreadable file 2 is skipped without hiding its neighbours. File 3 has the later
    // creation time and must come first, although it is last both by name and in the order of
    // writing.
    void listsReadableFilesNewestFirst() {
        writeHistory(QStringLiteral("1"), dumpJson(history("1", "2024-05-01T09:05:00.000", 12, "older")).toUtf8());
        writeHistory(QStringLiteral("2"), "{ broken");
        writeHistory(QStringLiteral("3"), dumpJson(history("3", "2024-06-01T09:05:00.000", 3, "newer")).toUtf8());
        auto *page = openPage();
        QCOMPARE(rowTitles(page), (QStringList{"newer", "older"}));
        QVERIFY(page->findChild<QToolButton *>(QStringLiteral("historyClearAll"))->isVisible());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("historyTitle"))->text(), QStringLiteral("Chat History"));
    }

    // Nothing is written beforehand, so the page has to cope with a chat for which the test made
    // no history folder.
    void emptyState() {
        auto *page = openPage();
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("historyEmpty"))->isVisible());
        QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("historyClearAll"))->isVisible());
    }

    // An empty title is a valid new title and not a cancel: the edit answers true and the title is
    // stored.
    void renameToEmptyTitle() {
        writeHistory(QStringLiteral("1"), dumpJson(history("1", "2024-05-01T09:05:00.000", 3, "named")).toUtf8());
        auto *page = openPage();
        bool saved = false;
        bool done = false;
        auto run = [](ChatHistoryPage *p, Json h, bool *s, bool *d) -> QCoro::Task<> {
            *s = co_await p->editTitle(h);
            *d = true;
        };
        auto task = run(page, page->histories()[0], &saved, &done);
        QDialog *d = dialog(QStringLiteral("historyEditDialog"));
        QVERIFY(d);
        d->findChild<QPlainTextEdit *>()->setPlainText(QString());
        d->findChild<QPushButton *>(QStringLiteral("historyEditSave"))->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(saved);
        // Loads the list again so that the title compared next comes from a fresh load after the
        // save.
        wait(page->loadChatHistories());
        QCOMPARE(str(page->histories()[0], "title"), QString());
        // The expected list has one entry that is an empty string, so the row must still be there;
        // a list without rows would fail.
        QCOMPARE(rowTitles(page), QStringList{QString()});
    }

    // The file goes away after the page has loaded, so the record is still listed and its dialog
    // still opens. The loss shows only on saving, as a toast, and editTitle() still returns
    // normally.
    void renameOfAVanishedFile() {
        writeHistory(QStringLiteral("1"), dumpJson(history("1", "2024-05-01T09:05:00.000", 3)).toUtf8());
        auto *page = openPage();
        QFile::remove(folder() + QStringLiteral("/1.json"));
        bool done = false;
        auto run = [](ChatHistoryPage *p, Json h, bool *d) -> QCoro::Task<> {
            co_await p->editTitle(h);
            *d = true;
        };
        auto task = run(page, page->histories()[0], &done);
        QDialog *d = dialog(QStringLiteral("historyEditDialog"));
        QVERIFY(d);
        d->findChild<QPushButton *>(QStringLiteral("historyEditSave"))->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("Update title failed: History record not found"));
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("delete") << true;
    }
    void deleteAsksFirst() {
        QFETCH(bool, confirm);
        writeHistory(QStringLiteral("1"), dumpJson(history("1", "2024-05-01T09:05:00.000", 3)).toUtf8());
        auto *page = openPage();
        bool deleted = false;
        bool done = false;
        auto run = [](ChatHistoryPage *p, bool *del, bool *d) -> QCoro::Task<> {
            *del = co_await p->confirmDelete(QStringLiteral("1"));
            *d = true;
        };
        auto task = run(page, &deleted, &done);
        QDialog *d = dialog(QStringLiteral("historyDeleteDialog"));
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Confirm delete"));
        d->findChild<QPushButton *>(confirm ? QStringLiteral("historyDeleteDialogYes")
                                            : QStringLiteral("historyDeleteDialogNo"))
            ->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(deleted, confirm);
        // The file must exist exactly when the deletion was not confirmed: answering No keeps it,
        // Yes removes it.
        QCOMPARE(QFileInfo::exists(folder() + QStringLiteral("/1.json")), !confirm);
        if (confirm) QCOMPARE(toast(), QStringLiteral("History record deleted"));
    }

    void clearAllWantsTheExactWord() {
        writeHistory(QStringLiteral("1"), dumpJson(history("1", "2024-05-01T09:05:00.000", 3)).toUtf8());
        auto *page = openPage();
        // Started without keeping a task, because the outcome is read from the toasts, the disk
        // and the page.
        fireAndForget(page->showClearAllDialog());
        QDialog *d = dialog(QStringLiteral("historyClearDialog"));
        QVERIFY(d);
        auto *word = d->findChild<QLineEdit *>(QStringLiteral("historyClearWord"));
        // The first word differs in case, the second only by a leading space, so the comparison
        // must neither ignore case nor trim. After each refusal the dialog stays open and the file
        // stays, and the same dialog then takes the right word.
        for (const QString &wrong : {QStringLiteral("Clean"), QStringLiteral(" clean")}) {
            word->setText(wrong);
            d->findChild<QPushButton *>(QStringLiteral("historyClearConfirm"))->click();
            QCOMPARE(toast(), QStringLiteral("Input confirmation word is incorrect"));
            QVERIFY(d->isVisible());
            QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/1.json")));
        }
        word->setText(QStringLiteral("clean"));
        d->findChild<QPushButton *>(QStringLiteral("historyClearConfirm"))->click();
        QVERIFY(TestKit::waitFor([&] { return toast() == QStringLiteral("All history records cleared"); }));
        QVERIFY(!QFileInfo::exists(folder() + QStringLiteral("/1.json")));
        // The empty state gets a wait of its own, since the toast does not prove that the list has
        // been refreshed yet.
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QLabel *>(QStringLiteral("historyEmpty"))->isVisible(); }));
    }

    void viewerCopiesAMessage() {
        const Json h = history("1", "2024-05-01T09:05:00.000", 3);
        // The viewer works from the record it is given; no history file is written for this test.
        ChatHistoryViewerPage viewer(h, {});
        viewer.resize(500, 700);
        viewer.show();
        QCOMPARE(viewer.findChildren<QWidget *>(QStringLiteral("viewerMessage")).size(), 3);
        viewer.copyToClipboard(QStringLiteral("old a"));
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("old a"));
        QCOMPARE(toast(), QStringLiteral("Copy to clipboard success"));
    }

    void reloadReplacesTheConversation() {
        const Json h = history("1", "2024-05-01T09:05:00.000", 3);
        writeHistory(QStringLiteral("1"), dumpJson(h).toUtf8());
        DbService db;
        // Stored before the manager is requested, so the chat already has a conversation for the
        // reload to replace.
        wait(db.chats().saveChatMessages(
            kChat, {Json{{"role", "user"}, {"content", "current"}, {"timestamp", "2024-06-01T09:00:00.000"}}}));
        auto manager = MessageManager::instance(kChat);
        bool answer = false;
        reloadThroughTheViewer(&answer);
        // A failed check in the helper leaves only the helper, so the test has to stop here
        // itself.
        if (QTest::currentTestFailed()) return;
        QVERIFY(answer);
        QStringList live;
        // Read through the manager obtained before the reload, which shows that an instance
        // already in use sees the restored messages too.
        for (const Json &m : wait(manager->getAllMessages())) live << str(m, "content");
        QCOMPARE(live, (QStringList{"old q", "old a", "note"}));
        manager.reset();
        MessageManager::releaseInstance(kChat);
    }

    // With persistent memory on, the reload leaves the index to the restored messages: the
    // search finds them and no longer the replaced ones, whether the chat's manager was open
    // and switched on or is made by the reload from the stored chat.
    void reloadIndexesTheRestoredMessages_data() {
        QTest::addColumn<bool>("chatOpen");
        QTest::newRow("chat open") << true;
        QTest::newRow("chat closed") << false;
    }
    void reloadIndexesTheRestoredMessages() {
        QFETCH(bool, chatOpen);
        QVERIFY(preloadSegmenter());
        // Has to come before the manager is used, so that a factory is in place when persistent
        // memory is switched on.
        PersistentMemoryService::registerFactory();
        Json record = Json::object();
        record["id"] = fromQString(kChat);
        record["title"] = "Chat";
        // The stored flag matters for the closed chat: nothing there calls
        // setPersistentMemoryEnabled() again, yet the manager fetched after the reload must report
        // it as enabled.
        record["persistent_memory_enabled"] = true;
        StorageService storage(Preferences::instance());
        wait(storage.chats().saveChatRecord(record));

        Json h = history("1", "2024-05-01T09:05:00.000", 3);
        // Only the first two messages are replaced; the third keeps its text "note", which the
        // expected conversation below includes.
        h["messages"][0]["content"] = "我喜欢吃苹果";
        h["messages"][1]["content"] = "苹果很好吃";
        writeHistory(QStringLiteral("1"), dumpJson(h).toUtf8());

        auto manager = MessageManager::instance(kChat);
        // Switched on before the message is added, so that the message reaches the index.
        manager->setPersistentMemoryEnabled();
        wait(manager->addMessage(
            Json{{"role", "user"}, {"content", "你喜欢香蕉吗"}, {"timestamp", "2024-06-01T09:00:00.000"}}));
        // Shows that the old message can be found before the reload; without this the final check
        // would also pass if it had never been indexed. The query shares words with the message,
        // such as 香蕉, but is not its text.
        QCOMPARE(contentsOf(wait(manager->searchPersistentMemory(QStringLiteral("香蕉好吃吗"), 10))),
                 QStringList{"你喜欢香蕉吗"});
        if (!chatOpen) {
            manager.reset();
            MessageManager::releaseInstance(kChat);
        }

        bool answer = false;
        reloadThroughTheViewer(&answer);
        if (QTest::currentTestFailed()) return;
        QVERIFY(answer);
        // Fetched again for both rows, because the pointer was dropped in the closed one.
        manager = MessageManager::instance(kChat);
        QVERIFY(manager->persistentMemoryEnabled());
        QStringList live;
        for (const Json &m : wait(manager->getAllMessages())) live << str(m, "content");
        QCOMPARE(live, (QStringList{"我喜欢吃苹果", "苹果很好吃", "note"}));
        // Checked with contains(), so neither the order of the hits nor further hits matter; on
        // failure the hits found are printed.
        const QStringList found = contentsOf(wait(manager->searchPersistentMemory(QStringLiteral("苹果好吃吗"), 10)));
        QVERIFY2(found.contains(QStringLiteral("我喜欢吃苹果")), qPrintable(found.join(QLatin1Char('|'))));
        QVERIFY2(found.contains(QStringLiteral("苹果很好吃")), qPrintable(found.join(QLatin1Char('|'))));
        // The replaced message left the index with the chat's other entries.
        QVERIFY(!contentsOf(wait(manager->searchPersistentMemory(QStringLiteral("香蕉好吃吗"), 10)))
                     .contains(QStringLiteral("你喜欢香蕉吗")));
        // Reached only when the checks above passed; cleanup() repeats the release and the factory
        // reset for a test that ended early.
        manager.reset();
        MessageManager::releaseInstance(kChat);
        PersistentMemoryIndex::setFactory(nullptr);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
KOVRA_TEST_MAIN(TestChatHistoryPage)
#include "tst_chat_history_page.moc"
