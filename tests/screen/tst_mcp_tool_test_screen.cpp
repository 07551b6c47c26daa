// Screenshots of the MCP server pages and the tool test page in English and Chinese: the
// list empty and with two servers, the form adding with headers and a success box, editing
// with a failure box, the JSON import dialog, and the tool test page on both tabs.
#include "FakeMcpServer.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "pages/mcp/McpServerFormPage.h"
#include "pages/mcp/McpServerPage.h"
#include "pages/tool_test/ToolTestPage.h"
#include "platform/Preferences.h"
#include "services/mcp/McpClient.h"
#include "services/storage/StorageService.h"
#include "services/tools/UtilityTools.h"
#include "services/tools/WebScrapeTool.h"
#include "widgets/navigation/AppNavigator.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

namespace {
// Builds a server record in the column layout that insertMcpServer() takes. The active flag is
// written as the number 1 or 0, headers are left null, and the creation time doubles as the update
// time.
Json row(const char *id, const char *name, const char *url, bool active, const char *created) {
    return Json{{"id", id},
                {"name", name},
                {"url", url},
                {"headers", Json()},
                {"is_active", active ? 1 : 0},
                {"created_at", created},
                {"updated_at", created}};
}

// Stands in for the chat's own tool lookups, so the tool test page lists the same two built-in
// tools on each run. Full text is reported as unavailable, and its tool is accordingly an empty
// definition.
ToolTestSession::Catalogue catalogue() {
    ToolTestSession::Catalogue c;
    c.chatTools = [](QString) -> QCoro::Task<QList<ToolDefinition>> {
        co_return QList<ToolDefinition>{UtilityTools::createCalculatorTool(), WebScrapeTool::createWebScrapingTool()};
    };
    c.fullTextAvailable = [](QString) -> QCoro::Task<bool> { co_return false; };
    c.fullTextTool = [](QString) { return ToolDefinition{}; };
    return c;
}
} // namespace

// One long scenario is run once per language. Its steps depend on each other: the list page stays
// at the bottom of the navigator while forms are pushed and popped above it, and the rows inserted
// early on are what the edit form and the tool test page work with later.
class TestMcpToolTestScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Borrowed from m_host and set again in init(). It must not be used once cleanup() has reset
    // the host.
    AppNavigator *m_nav = nullptr;

    // Adds the data row's tag to the file name, so that the second language does not overwrite the
    // pictures of the first. A failing QVERIFY here leaves only this helper; the test is marked as
    // failed but its later steps still run.
    void shot(QWidget *what, const QString &name) {
        const QString lang = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(ScreenShots::shoot(what, "mcp_" + name + "_" + lang + ".png", 250));
    }
    // Waits until the navigator's current page is a Page, because navigation started with
    // fireAndForget() may not have pushed it yet. On timeout the last cast has left the pointer
    // null, so callers check the result before using it.
    template <class Page>
    Page *top() {
        Page *page = nullptr;
        TestKit::waitFor([&] { return (page = qobject_cast<Page *>(m_nav->currentPage())) != nullptr; });
        return page;
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() {
        TestKit::freshHome();
        m_host = std::make_unique<WidgetTestHost>(QSize(720, 960));
        m_nav = m_host->nav;
        QVERIFY(QTest::qWaitForWindowExposed(m_host->window.get()));
    }
    // The pages go first, then the wait lets exchanges they had started run out, so that no reply
    // from one language's run arrives during the next.
    void cleanup() {
        m_host.reset();
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
        QVERIFY(TestKit::flushEvents());
    }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        FakeMcpServer mcp;
        // One page of results holding two tools, each with a minimal object schema.
        mcp.pages = {Json::array({Json{{"name", "echo"}, {"inputSchema", Json{{"type", "object"}}}},
                                  Json{{"name", "add"}, {"inputSchema", Json{{"type", "object"}}}}})};
        QVERIFY(mcp.start());

        auto *list = new McpServerPage;
        m_nav->push(list, QStringLiteral("/creator/mcp"));
        QVERIFY(TestKit::waitFor([list] { return list->isLoaded(); }));
        shot(m_nav, QStringLiteral("list_empty"));

        StorageService storage(Preferences::instance());
        // Both addresses are local: the tool test page contacts the active one.
        TestKit::wait(storage.mcpServers().insertMcpServer(
            row("a", "Echo MCP", mcp.url().toString().toUtf8().constData(), true, "2024-01-02T00:00:00.000")));
        TestKit::wait(storage.mcpServers().insertMcpServer(
            row("b", "Local tools", "http://127.0.0.1:8931/mcp", false, "2024-01-01T00:00:00.000")));
        // The rows were written straight to storage, not through the page, so the list has to be
        // told to load again.
        TestKit::wait(list->loadServers());
        shot(m_nav, QStringLiteral("list_two"));

        // Not awaited, so that the test can go on and fill in the form while the navigation task
        // is still open.
        fireAndForget(list->navigateToAddServer());
        auto *form = top<McpServerFormPage>();
        QVERIFY(form);
        form->findChild<QLineEdit *>(QStringLiteral("McpFormName"))->setText(QStringLiteral("Echo server"));
        form->findChild<QLineEdit *>(QStringLiteral("McpFormUrl"))->setText(mcp.url().toString());
        // The header's key and value fields are looked up only after this call and a round of
        // events, since they belong to the row being added.
        form->addHeader();
        TestKit::flushEvents();
        form->findChild<QLineEdit *>(QStringLiteral("McpHeaderKey"))->setText(QStringLiteral("Authorization"));
        form->findChild<QLineEdit *>(QStringLiteral("McpHeaderValue"))->setText(QStringLiteral("Bearer your-token"));
        form->findChild<QPushButton *>(QStringLiteral("McpFormTest"))->click();
        // testResult() is an empty optional until the connection test has finished, so having a
        // value is the signal to go on. Only then may success() be read.
        QVERIFY(TestKit::waitFor([form] { return form->testResult().has_value(); }));
        QVERIFY(form->testResult()->success());
        shot(m_nav, QStringLiteral("form_add_success"));

        fireAndForget(form->showJsonImportDialog());
        QDialog *dialog = nullptr;
        // The dialog is a top-level window and not a child of the navigator, so it is searched for
        // among the application's windows. If several dialogs were visible, the last one in the
        // list would be taken.
        QVERIFY(TestKit::waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) dialog = d;
            return dialog != nullptr;
        }));
        dialog->findChild<QPlainTextEdit *>()->setPlainText(
            QStringLiteral("{\"mcpServers\": {\"wiki\": {\"url\": \"https://example.com/mcp\"}}}"));
        shot(dialog, QStringLiteral("import_dialog"));
        // Rejecting drops the typed JSON: the dialog is wanted for its picture, not for an import.
        // The pop that follows leaves the add form without saving it.
        dialog->reject();
        m_nav->pop();

        fireAndForget(list->navigateToEditServer(QStringLiteral("b")));
        auto *edit = top<McpServerFormPage>();
        QVERIFY(edit);
        // An ftp address in place of http is meant to give the failure box. The wait below asks
        // just for a result to exist, not for its kind.
        edit->findChild<QLineEdit *>(QStringLiteral("McpFormUrl"))->setText(QStringLiteral("ftp://127.0.0.1/mcp"));
        edit->findChild<QPushButton *>(QStringLiteral("McpFormTest"))->click();
        QVERIFY(TestKit::waitFor([edit] { return edit->testResult().has_value(); }));
        shot(m_nav, QStringLiteral("form_edit_failure"));
        m_nav->pop();

        auto *tools = new ToolTestPage(
            QStringLiteral("c1"), Json{{"apiSpec", "openai"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}}, catalogue());
        m_nav->push(tools, QStringLiteral("/tool_test"));
        // Both conditions count: an idle session alone could also mean that its run has not begun,
        // while more than five log lines show that it has.
        QVERIFY(TestKit::waitFor([tools] { return !tools->session()->isBusy() && tools->session()->logs().size() > 5; }));
        // An orange line too: the log then shows all five colours.
        TestKit::wait(tools->session()->testTool(ToolTestSession::BuiltIn, QStringLiteral("  ")));
        tools->findChild<QTabBar *>()->setCurrentIndex(0);
        auto *bar = tools->findChild<QListView *>(QStringLiteral("ToolTestLog"))->verticalScrollBar();
        // The newest log lines are at the bottom, so the picture waits for the view to get there.
        // With a log short enough not to scroll, value and maximum are equal from the start.
        QVERIFY(TestKit::waitFor([bar] { return bar->value() == bar->maximum(); }));
        shot(m_nav, QStringLiteral("tool_test_tools"));
        tools->findChild<QTabBar *>()->setCurrentIndex(1);
        shot(m_nav, QStringLiteral("tool_test_mcps"));
    }
};

KOVRA_TEST_MAIN(TestMcpToolTestScreen)
#include "tst_mcp_tool_test_screen.moc"
