// New topic on a real chat page, attached through the registry, with the real full-text
// memory: the menu's row and the input box's button open the topic dialog, whose index switch
// shows only for a chat with persistent memory and decides whether the archived messages
// leave the index; Cancel changes nothing; a title typed in the input box's own dialog starts
// at once and keeps the index.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/NewTopicFeature.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/database/DbService.h"
#include "services/memory/JiebaSegmenter.h"
#include "services/memory/PersistentMemoryService.h"
#include "services/storage/StorageService.h"
#include "widgets/chat/ChatInputBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using WidgetTest::dialog;

using TestKit::FakeHttpServer;
using TestKit::wait;

namespace {

// Looks once, without waiting, so callers poll it through waitFor or call it when the outcome is
// settled. A closed dialog can stay among the top-level widgets until it is deleted, hence the
// isVisible() test beside the name.
bool anyVisibleDialog(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) return true;
    return false;
}

// Loading the dictionary takes seconds in sanitizer builds: done once up front, later
// segmenters share it.
bool preloadSegmenter() {
    // The coroutine catches what create() throws, so a failed load does not escape from here; only
    // tests that use the index would then show it.
    return TestKit::runTask(
        []() -> QCoro::Task<> {
            try {
                co_await JiebaSegmenter::create();
            } catch (const std::exception &) {
            }
        }(),
        180000);
}

} // namespace

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so every row
// starts with a new home, chat id, server and page, and only the preloaded dictionary is shared.
class TestChatPageNewTopic : public QObject {
    Q_OBJECT
    QPointer<ChatDetailPage> m_page;
    // Ties together the saved record, its messages, the archived histories and the MessageManager
    // released in cleanup().
    QString m_chatId;
    // Must be listening before openPage(), which writes its address into the chat's API settings.
    std::unique_ptr<FakeHttpServer> m_server;

    // A QVERIFY that fails in here returns from this helper only, not from the test. Callers
    // therefore check currentTestFailed() straight after the call, before they use m_page.
    void openPage(bool persistentMemory, bool concise = false) {
        Json record = Json::object();
        record["id"] = fromQString(m_chatId);
        record["title"] = "Chat";
        record["enable_time_prompt"] = false;
        record["persistent_memory_enabled"] = persistentMemory;
        record["concise_input_mode"] = concise;
        record["api"] = Json{{"id", "api-1"},
                             {"apiSpec", "openai"},
                             {"apiKey", TestKit::markerSecret(4).toStdString()},
                             {"apiBaseUrl", m_server->url(QStringLiteral("/v1")).toString().toStdString()},
                             {"chatModel", "gpt-test"}};
        StorageService storage(Preferences::instance());
        // The copy goes to the store, so the page is opened with the record exactly as built
        // above.
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));
        // The messages are stored before the page opens, so that its own loading brings them in;
        // the wait for two messages below relies on this.
        DbService db;
        wait(db.chats().saveChatMessages(
            m_chatId, {Json{{"role", "user"}, {"content", "我喜欢吃苹果"}, {"timestamp", "2024-01-01T10:00:00.000"}},
                       Json{{"role", "assistant"}, {"content", "苹果很好吃"}, {"timestamp", "2024-01-01T10:00:01.000"}}}));
        m_page = ChatDetailPage::open(record);
        QVERIFY(m_page);
        m_page->resize(800, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        QVERIFY(TestKit::waitFor([this] { return m_page && m_page->isSetUp() && m_page->messages().size() == 2; }));
        // The index is built by hand so that later counts start from a known 2: a cleared index
        // then reads 0 and a kept one 2.
        if (persistentMemory) {
            // Rows stored straight into the database have no entries yet.
            wait(m_page->messageManager()->rebuildPersistentMemoryIndexWithProgress([](int, int, const QString &) {}));
            QCOMPARE(indexed(), 2);
        }
    }
    ChatInputBox *inputBox() const { return m_page->findChild<ChatInputBox *>(); }
    // Asks the page's own message manager, so it needs an open page.
    int indexed() const {
        return wait(m_page->messageManager()->getPersistentMemoryStats())["indexed_messages"].get<int>();
    }
    // Reads the archives from storage rather than from the page, so an entry here shows that the
    // topic was really archived.
    std::vector<Json> histories() const {
        StorageService storage(Preferences::instance());
        return wait(storage.archives().getChatHistories(m_chatId));
    }
    // Opens the topic dialog from the app bar's menu or the input box's button.
    QDialog *openTopicDialog(const QString &from) {
        // Either way in ends at the same dialog. A missing or disabled menu row, or a button that
        // never becomes active, gives nullptr, which the caller's QVERIFY reports.
        if (from == QLatin1String("menu")) {
            auto *bar = m_page->findChild<ChatAppBar *>(QStringLiteral("chatAppBar"));
            bar->showMenu();
            QAction *row = nullptr;
            for (QAction *a : bar->openMenu()->actions())
                if (a->objectName() == NewTopicFeature::kName) row = a;
            if (!row || !row->isEnabled()) return nullptr;
            row->trigger();
        } else {
            QToolButton *button = inputBox()->button(QStringLiteral("newTopic"));
            // The button may not be active yet just after the page is set up, so its "active"
            // property is awaited before the click.
            if (!TestKit::waitFor([button] { return button->property("active").toBool(); })) return nullptr;
            button->click();
        }
        return dialog(QStringLiteral("topicDialog"));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(preloadSegmenter());
    }
    void init() {
        TestKit::freshHome();
        // The tests compare English texts such as the dialog title and the button's tooltip.
        QVERIFY(TestKit::switchLanguage("en"));
        // Both registrations come before any page is opened and are undone in cleanup(), since
        // they outlive the page.
        PersistentMemoryService::registerFactory();
        NewTopicFeature::registerFeature();
        m_chatId = uuidV4();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        // A test that failed midway may leave its dialog open. deleteLater() only queues the
        // deletion, which flushEvents() below carries out; a dialog already destroyed along with
        // the page drops its queued event.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        delete m_page.data();
        TestKit::flushEvents();
        // Released after the page is gone, since the page works through this manager.
        MessageManager::releaseInstance(m_chatId);
        ChatFeatureRegistry::unregisterFeature(NewTopicFeature::kName);
        PersistentMemoryIndex::setFactory(nullptr);
        ChatInputBox::resetQuickActionForTests();
        m_server.reset();
    }

    void cancelChangesNothing_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("persistentMemory");
        QTest::newRow("menu, persistent memory") << "menu" << true;
        QTest::newRow("menu, no persistent memory") << "menu" << false;
        QTest::newRow("input box, persistent memory") << "input box" << true;
        QTest::newRow("input box, no persistent memory") << "input box" << false;
    }
    void cancelChangesNothing() {
        QFETCH(QString, from);
        QFETCH(bool, persistentMemory);
        openPage(persistentMemory);
        if (QTest::currentTestFailed()) return;
        QDialog *d = openTopicDialog(from);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("New topic title"));
        QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("topicTitle"))->placeholderText(),
                 QStringLiteral("Please enter topic title( can be empty )"));
        auto *clearIndex = d->findChild<QCheckBox *>(QStringLiteral("topicClearIndex"));
        // The switch must be absent, not just hidden or disabled, when the chat has no persistent
        // memory.
        QCOMPARE(clearIndex != nullptr, persistentMemory);
        if (clearIndex) {
            QCOMPARE(clearIndex->text(), QStringLiteral("Clear persistent memory index"));
            // The switch is ticked and a title typed before Cancel, so the checks below prove that
            // both are dropped.
            clearIndex->setChecked(true);
        }
        d->findChild<QLineEdit *>(QStringLiteral("topicTitle"))->setText(QStringLiteral("Kept"));
        d->findChild<QPushButton *>(QStringLiteral("topicCancel"))->click();
        QVERIFY(TestKit::waitFor([] { return !anyVisibleDialog(QStringLiteral("topicDialog")); }));
        // Work queued by the closing dialog gets its turn before the counts are compared;
        // otherwise a late change could be missed.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_page->messages().size(), size_t(2));
        QCOMPARE(wait(m_page->messageManager()->getAllMessages()).size(), size_t(2));
        QVERIFY(histories().empty());
        QCOMPARE(m_server->requests().size(), 0);
        if (persistentMemory) QCOMPARE(indexed(), 2);
    }

    void indexSwitchDecides_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("clear");
        // Of the two messages indexed by openPage(), 0 remain with the switch on and 2 with it
        // off.
        QTest::addColumn<int>("indexedAfter");
        QTest::newRow("menu, switch on") << "menu" << true << 0;
        QTest::newRow("menu, switch off") << "menu" << false << 2;
        QTest::newRow("input box, switch on") << "input box" << true << 0;
    }
    void indexSwitchDecides() {
        QFETCH(QString, from);
        QFETCH(bool, clear);
        QFETCH(int, indexedAfter);
        openPage(true);
        if (QTest::currentTestFailed()) return;
        QDialog *d = openTopicDialog(from);
        QVERIFY(d);
        auto *clearIndex = d->findChild<QCheckBox *>(QStringLiteral("topicClearIndex"));
        QVERIFY(clearIndex);
        // Clearing is opt-in: the switch starts off.
        QVERIFY(!clearIndex->isChecked());
        clearIndex->setChecked(clear);
        d->findChild<QLineEdit *>(QStringLiteral("topicTitle"))->setText(QStringLiteral("Apples"));
        d->findChild<QPushButton *>(QStringLiteral("topicContinue"))->click();
        // The history entry and the emptied page are awaited together, as either may come first.
        QVERIFY(TestKit::waitFor([this] { return histories().size() == 1 && m_page->messages().empty(); }));
        QVERIFY(TestKit::waitFor([this] { return !m_page->isLoading(); }));
        QCOMPARE(str(histories()[0], "title"), QStringLiteral("Apples"));
        QCOMPARE(histories()[0]["message_count"].get<int>(), 2);
        QVERIFY(wait(m_page->messageManager()->getAllMessages()).empty());
        QCOMPARE(indexed(), indexedAfter);
        // Both stored messages contain 苹果, as the query does, so a kept index returns 2 and a
        // cleared one 0. The limit of 10 is above both and cannot hide a difference.
        QCOMPARE(wait(m_page->messageManager()->searchPersistentMemory(QStringLiteral("苹果好吃吗"), 10)).size(),
                 size_t(indexedAfter));
        QCOMPARE(m_server->requests().size(), 0); // titled: no title request
    }

    // The input box's own title dialog (the quick button's "New topic"): a typed title
    // archives at once, with no topic dialog and the index kept.
    void titledTopicAsksNothing() {
        // The second argument turns on concise input mode for the quick button used below.
        openPage(true, true);
        if (QTest::currentTestFailed()) return;
        Preferences::instance().setString(QStringLiteral("concise_left_action_id"), QStringLiteral("new_topic"));
        // The page is already open when the preference changes, so the remembered quick action is
        // dropped first.
        ChatInputBox::resetQuickActionForTests();
        m_page->setInputText(QStringLiteral("x")); // any refresh reads the quick action again
        QToolButton *quick = inputBox()->button(QStringLiteral("quick"));
        QVERIFY(quick);
        // Until the tooltip changes the button may still hold another action, and the click would
        // run that one.
        QVERIFY(TestKit::waitFor([quick] { return quick->toolTip() == QLatin1String("New topic"); }));
        QTest::mouseClick(quick, Qt::LeftButton);
        QDialog *d = dialog(QStringLiteral("newTopicDialog"));
        QVERIFY(d);
        // The spaces around the title are deliberate: the archive is expected to hold "Mine".
        d->findChild<QLineEdit *>(QStringLiteral("title"))->setText(QStringLiteral("  Mine "));
        d->findChild<QPushButton *>(QStringLiteral("continue"))->click();
        QVERIFY(TestKit::waitFor([this] { return histories().size() == 1 && m_page->messages().empty(); }));
        // Checked once the archive is complete, when a second dialog would already have been asked
        // for.
        QVERIFY(!anyVisibleDialog(QStringLiteral("topicDialog")));
        QCOMPARE(str(histories()[0], "title"), QStringLiteral("Mine"));
        QCOMPARE(indexed(), 2);
        QCOMPARE(m_server->requests().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestChatPageNewTopic)
#include "tst_chat_page_new_topic.moc"
