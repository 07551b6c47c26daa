// The tool test page: initialisation when shown, the tool lists of both tabs, the coloured
// log that follows its end, the busy state, Ctrl+Enter, clearing, leaving mid-test, and the
// chat page's "Tool Test" entry in agent mode.
#include "ChatPageDoubles.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/tool_test/ToolTestLogModel.h"
#include "pages/tool_test/ToolTestPage.h"
#include "platform/Preferences.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageService.h"
#include "services/tools/UtilityTools.h"
#include "services/tools/WebScrapeTool.h"
#include "widgets/navigation/AppNavigator.h"

#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// Offers the same two tools for whatever id is passed and reports full text as unavailable, so the
// tool count is fixed at 2 and does not depend on stored settings.
ToolTestSession::Catalogue fakeCatalogue() {
    ToolTestSession::Catalogue c;
    c.chatTools = [](QString) -> QCoro::Task<QList<ToolDefinition>> {
        co_return QList<ToolDefinition>{UtilityTools::createCalculatorTool(), WebScrapeTool::createWebScrapingTool()};
    };
    c.fullTextAvailable = [](QString) -> QCoro::Task<bool> { co_return false; };
    c.fullTextTool = [](QString) { return ToolDefinition{}; };
    return c;
}

QStringList items(QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

} // namespace

// Drives a real ToolTestPage in a shown window, with a local HTTP server standing in for the
// model. openPage() builds the page over the fake catalogue and waits for initialisation to end; a
// test then types a prompt, presses a button or key, and watches the session's busy flag and the
// log model. Replies must be scripted on m_model before a test run is started. The last test takes
// another way in, through the chat page, and has to undo its global registrations itself.
class TestToolTestPage : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> m_window;
    // Made anew in init() with m_window as its parent argument, and not deleted separately here.
    AppNavigator *m_nav = nullptr;
    // Has to be listening before api() is called, since the base URL is taken from it, and it is
    // destroyed only after the window.
    std::unique_ptr<FakeHttpServer> m_model;

    // The base URL ends in /v1, and the page's requests arrive at /v1/chat/completions, the path
    // the tests script. agentMode is the string "true", not a JSON boolean.
    Json api() {
        return Json{{"id", "api1"},
                    {"apiSpec", "openai"},
                    {"apiKey", TestKit::markerSecret(4).toStdString()},
                    {"apiBaseUrl", m_model->url(QStringLiteral("/v1")).toString().toStdString()},
                    {"agentMode", "true"}};
    }
    ToolTestPage *openPage() {
        auto *page = new ToolTestPage(QStringLiteral("c1"), api(), fakeCatalogue());
        m_nav->push(page, QStringLiteral("/tool_test"));
        // Initialisation ends with the entry that carries the 💡 sign. Waiting for it keeps tests
        // from reading a half-written log or taking an initialisation line for the result of their
        // own action. The row count is checked first because last() must not be called on an empty
        // list.
        TestKit::waitFor([page] {
            return !page->session()->isBusy() && page->logModel()->rowCount() > 0 &&
                   page->logModel()->lines().last().contains(QStringLiteral("💡"));
        });
        return page;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // The server starts before any page can ask for its address. The window is really shown and
    // exposed because the tests check visibility, send keys and follow scrolling. The blank root
    // page lets leavingMidTestDropsLines pop the page above it.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        HttpSettings::reset();
        m_model = std::make_unique<FakeHttpServer>();
        QVERIFY(m_model->start());
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 900);
        m_nav = new AppNavigator(m_window.get());
        m_nav->setGeometry(0, 0, 800, 900);
        m_nav->push(new QWidget, QStringLiteral("/"));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // The window goes first, so pages and their open requests end while the server still exists.
    // Flushing then lets delayed deletions run before the server is destroyed.
    void cleanup() {
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
        m_model.reset();
    }

    void initialisesWhenShown() {
        ToolTestPage *page = openPage();
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("ToolTestTitle"))->text(), QStringLiteral("Tool Test"));
        const QStringList lines = page->logModel()->lines();
        QVERIFY(lines.first().endsWith(QStringLiteral(" 🔧 Init tool test service...")));
        // The model has to hold exactly the entries of the session, in the same order.
        QCOMPARE(lines, page->session()->logs());
        auto *heading = page->findChild<QLabel *>(QStringLiteral("ToolTestToolsHeading"));
        auto *list = page->findChild<QListWidget *>(QStringLiteral("ToolTestToolList"));
        QCOMPARE(heading->text(), QStringLiteral("🔧 📋 Total tools: 2"));
        QCOMPARE(items(list).first(), QStringLiteral("• calculator: Perform basic mathematical calculations"));
        page->findChild<QTabBar *>(QStringLiteral("ToolTestTabs"))->setCurrentIndex(1);
        QCOMPARE(heading->text(), QStringLiteral("🔧 📋 Total tools: 0"));
        // With no tools the list still has one row, the hint, so the heading's count of 0 and the
        // number of rows differ on purpose.
        QCOMPARE(items(list), QStringList{"No MCP tools, please configure and activate MCP servers in settings"});
        QVERIFY(list->maximumHeight() <= 200);

        // Colours follow the signs.
        auto *log = page->findChild<QListView *>(QStringLiteral("ToolTestLog"));
        QCOMPARE(log->font().pointSize(), 12);
        // fixedPitch() tells what was asked of the font, QFontInfo what the system actually
        // supplied. Either one is enough, since platforms differ in the fonts they have.
        QVERIFY(log->font().fixedPitch() || QFontInfo(log->font()).fixedPitch());
        // One row per line of an entry, each in the entry's colour; one height for all rows.
        QVERIFY(log->uniformItemSizes());
        // Counts rows across all entries: an entry with n line breaks takes n + 1 rows, and each
        // of them must have the colour of the whole entry, even where the part itself has no sign.
        int row = 0;
        for (const QString &entry : page->logModel()->lines())
            for (const QString &part : entry.split(QLatin1Char('\n'))) {
                const QModelIndex index = page->logModel()->index(row++);
                QCOMPARE(page->logModel()->data(index, Qt::DisplayRole).toString(), part);
                QCOMPARE(page->logModel()->data(index, Qt::ForegroundRole).value<QColor>(),
                         ToolTestLogModel::colorOf(entry));
            }
        // Equality here shows that the model has no rows beyond those the entries account for.
        QCOMPARE(row, page->logModel()->rowCount());
        // Makes sure the loop above met an entry of several lines: four breaks, hence five rows.
        QVERIFY(page->logModel()->lines().last().count(QLatin1Char('\n')) == 4);
        // The sign in the entry decides the colour: ❌ gives red, while 📡 gives plain white.
        QCOMPARE(ToolTestLogModel::colorOf(QStringLiteral("❌ x")), QColor(0xef, 0x53, 0x50));
        QCOMPARE(ToolTestLogModel::colorOf(QStringLiteral("📡 x")), QColor(Qt::white));
    }

    // Two refusals that end without a model call. A prompt of spaces counts as blank, and a test
    // on the MCP tab needs an agent, which this page does not have.
    void mcpTabWithoutAgentAndBlankPrompt() {
        ToolTestPage *page = openPage();
        auto *prompt = page->findChild<QPlainTextEdit *>(QStringLiteral("ToolTestPrompt"));
        prompt->setPlainText(QStringLiteral("   "));
        page->findChild<QPushButton *>(QStringLiteral("ToolTestNormal"))->click();
        QVERIFY(TestKit::waitFor([&] {
            // Compared by its end because a log entry has other text before the sign.
            return page->logModel()->lines().last().endsWith(QStringLiteral("⚠️ Please input test prompt"));
        }));
        QVERIFY(!page->session()->isBusy());
        page->findChild<QTabBar *>(QStringLiteral("ToolTestTabs"))->setCurrentIndex(1);
        // The prompt must hold text now, or the blank check could answer before the missing agent
        // is noticed.
        prompt->setPlainText(QStringLiteral("hi"));
        page->findChild<QPushButton *>(QStringLiteral("ToolTestStream"))->click();
        QVERIFY(TestKit::waitFor([&] {
            return page->logModel()->lines().last().endsWith(QStringLiteral("❌ AgentService not initialized"));
        }));
        // Covers the whole life of the page, so initialisation sent nothing to the model either.
        QCOMPARE(m_model->requests().size(), 0);
    }

    void busyDisablesThenEmptiesTheInput() {
        // The 300 ms delay keeps the request open long enough for the busy state to be seen. An
        // immediate reply could end it before the checks below run.
        m_model->on("POST", "/v1/chat/completions",
                    Response::json(R"({"choices":[{"message":{"role":"assistant","content":"S1S2"}}]})").delayed(300));
        ToolTestPage *page = openPage();
        auto *prompt = page->findChild<QPlainTextEdit *>(QStringLiteral("ToolTestPrompt"));
        auto *normal = page->findChild<QPushButton *>(QStringLiteral("ToolTestNormal"));
        auto *stream = page->findChild<QPushButton *>(QStringLiteral("ToolTestStream"));
        prompt->setPlainText(QStringLiteral("2+3?"));
        prompt->setFocus();
        // Ctrl+Enter starts a test without a button. The scripted reply is a single JSON message
        // rather than a stream, and its content turns up in the log as "AI response: S1S2".
        QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(TestKit::waitFor([&] { return page->session()->isBusy(); }));
        QVERIFY(!prompt->isEnabled());
        QVERIFY(!normal->isEnabled());
        QVERIFY(!stream->isEnabled());
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("ToolTestBusy"))->isVisible());
        QVERIFY(TestKit::waitFor([&] { return !page->session()->isBusy(); }));
        QVERIFY(page->logModel()->lines().last().endsWith(QStringLiteral("📄 AI response: S1S2")));
        // The prompt is emptied once the test ends, and the input and both buttons are usable
        // again.
        QVERIFY(prompt->toPlainText().isEmpty());
        QVERIFY(prompt->isEnabled() && normal->isEnabled() && stream->isEnabled());
        // The view follows the end of the log.
        auto *log = page->findChild<QListView *>(QStringLiteral("ToolTestLog"));
        // Waited for rather than checked at once, since the view may lay out new rows and scroll
        // only after the log has changed.
        QVERIFY(
            TestKit::waitFor([&] { return log->verticalScrollBar()->value() == log->verticalScrollBar()->maximum(); }));

        page->findChild<QToolButton *>(QStringLiteral("ToolTestClear"))->click();
        QCOMPARE(page->logModel()->rowCount(), 0);
    }

    void leavingMidTestDropsLines() {
        // A held reply never finishes by itself, so the test is certain to be under way when the
        // page is left.
        m_model->on("POST", "/v1/chat/completions", Response::held());
        ToolTestPage *page = openPage();
        page->findChild<QPlainTextEdit *>(QStringLiteral("ToolTestPrompt"))->setPlainText(QStringLiteral("x"));
        page->findChild<QPushButton *>(QStringLiteral("ToolTestStream"))->click();
        // The request must have reached the server before the pop; otherwise there might be no
        // connection to close.
        QVERIFY(m_model->waitForRequests(1));
        m_nav->pop();
        // The server sees the client hang up, which shows that leaving the page ends the request
        // instead of letting it wait on.
        QVERIFY(TestKit::waitFor([&] { return m_model->clientClosesMidReply() == 1; }));
        // Delivers whatever is still queued, so that a late log line for the page that was left
        // would surface inside this test.
        QVERIFY(TestKit::flushEvents());
    }

    // Speech and both kinds of AI service are replaced before the chat page is opened, so that its
    // set-up gets the silent doubles. The agent builder is a coroutine, unlike the plain instance
    // builder, and both are needed because the record is in agent mode.
    void chatPageOffersToolTestInAgentMode() {
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<TestKit::SilentSpeech>(); });
        AIServiceFactory::replaceInstanceBuilder(
            [](AIApiSpec, const QString &, const QString &, std::optional<Json>, std::optional<QString>) {
                return std::unique_ptr<AIService>(new TestKit::NullAIService);
            });
        AIServiceFactory::registerAgentBuilder([](Json) -> QCoro::Task<std::unique_ptr<AIService>> {
            co_return std::unique_ptr<AIService>(new TestKit::NullAIService);
        });
        ToolTestPage::registerFeature();
        const QString chatId = uuidV4();
        Json record = {{"id", chatId.toStdString()}, {"title", "Chat"}, {"api", api()}};
        StorageService storage(Preferences::instance());
        // Saving works on a copy, so the record given to open() stays as it was built.
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));
        // A QPointer turns null if the page is deleted elsewhere, and the wait below tests it
        // before each use.
        QPointer<ChatDetailPage> chat = ChatDetailPage::open(record);
        QVERIFY(chat);
        m_nav->push(chat);
        QVERIFY(TestKit::waitFor([&] { return chat && chat->isSetUp(); }));
        auto *bar = chat->findChild<ChatAppBar *>(QStringLiteral("chatAppBar"));
        bar->showMenu();
        QMenu *menu = bar->openMenu();
        QVERIFY(menu);
        QAction *entry = nullptr;
        // The action is found by its object name, which does not change with the language and is
        // also the command name run below.
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String("tool_test")) entry = a;
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Tool Test"));
        QVERIFY(entry->isEnabled());
        menu->close();
        // Runs the command directly instead of triggering the menu action, and run() must report
        // that it was handled.
        QVERIFY(chat->commands().run(QStringLiteral("tool_test")));
        auto *page = qobject_cast<ToolTestPage *>(m_nav->currentPage());
        QVERIFY(page);
        // This page was opened by the chat feature, so it does not use fakeCatalogue(). Its
        // session is left to settle before the page is popped.
        QVERIFY(TestKit::waitFor([&] { return !page->session()->isBusy() && !page->session()->logs().isEmpty(); }));
        m_nav->pop();
        // The chat page is deleted while the features and factories it was set up with are still
        // registered. They are global and would otherwise carry over into later tests, so they are
        // cleared right after; the empty functions take the place of the doubles.
        delete chat.data();
        for (const QString &name : ChatFeatureRegistry::names()) ChatFeatureRegistry::unregisterFeature(name);
        AppNavigator::unregisterRoute(QStringLiteral("/tool_test"));
        ChatPageMedia::registerSpeechFactory({});
        AIServiceFactory::replaceInstanceBuilder({});
        AIServiceFactory::registerAgentBuilder({});
        ChatPipelineLinks::resetForTests();
    }
};

KOVRA_TEST_MAIN(TestToolTestPage)
#include "tst_tool_test_page.moc"
