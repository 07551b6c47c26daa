// The conversation settings' display defaults, Tools, Memory and Sync tabs on screen: the
// stored default look, tool and server switches, memory settings and books, the index
// count, rebuild and clear, the sync switches, the last sync time, transfers and the log.
#include "../../services/sync/CloudTestUtil.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/LogHandler.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat_settings/ChatDisplayDefaults.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/memory/PersistentMemoryService.h"
#include "services/storage/StorageService.h"
#include "services/sync/CloudSyncService.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using WidgetTest::toast;

using TestKit::wait;

namespace {
// Lets a test write its records as JSON literals.
Json J(const char *text) { return Json::parse(text); }
// Comparing dumped text also checks the type and key order: 51.0 differs from 51, and the string
// "false" keeps its quotes where the boolean has none.
QString D(const Json &v) { return toQString(v.dump()); }

// Relies on the buttons being named after their dialog: for ResetDisplayDefaultDialog and yes, it
// clicks ResetDisplayDefaultDialogYes. The dialog has to be open already.
void answer(const QString &name, bool yes) {
    QDialog *d = WidgetTest::dialog(name);
    QVERIFY(d);
    d->findChild<QPushButton *>(name + (yes ? QStringLiteral("Yes") : QStringLiteral("No")))->click();
}

// Fifteen names; the tests compare the size of the saved tool map with 15, so a change here must
// be made there too.
const QStringList kToolNames{"calculator",          "scrape_webpage", "read_calendar_events",
                             "add_calendar_event",  "list_calendars", "query_chat_messages",
                             "character_notebook",  "scene_notebook", "item_notebook",
                             "custom_notebook",     "generate_image", "get_livepage_list",
                             "get_livepage_detail", "save_livepage",  "create_livepage_by_prompt"};

// With a null hold the catalogue is answered at once. Otherwise the task looks at the flag every
// 10 ms and answers after it turns false, so the flag has to outlive the task; the tests pass the
// member m_hold.
void registerTools(bool *hold = nullptr) {
    ChatPipelineLinks::ToolSource source;
    source.getChatBasicTools = [hold](QString) -> QCoro::Task<Json> {
        while (hold && *hold) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        Json list = Json::array();
        for (const QString &n : kToolNames) list.push_back(Json{{"name", fromQString(n)}, {"description", "d"}});
        co_return list;
    };
    ChatPipelineLinks::registerToolSource(std::move(source));
}

// Writes straight to the database, so the messages exist without having been indexed;
// rebuildAndClear depends on that.
void seedMessages(const QString &chatId, int count) {
    Json record = Json::object();
    record["id"] = fromQString(chatId);
    record["title"] = "t";
    DbService db;
    wait(db.chats().saveChatMetaDataFromRecord(record));
    std::vector<Json> rows;
    // Even rows are the user's, odd ones the assistant's. The index is put behind a 0 in the
    // seconds, so three rows get 00, 01 and 02, and timestamps stay well formed for up to 10 rows.
    for (int i = 0; i < count; ++i)
        rows.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                            {"content", "words " + std::to_string(i)},
                            {"timestamp", "2024-01-01T00:00:0" + std::to_string(i) + ".000"},
                            {"uuid", "u" + std::to_string(i)}});
    wait(db.chats().saveChatMessages(chatId, rows));
}

// Counts the rows in the search table itself, as a check on the number the page shows on its clear
// button.
int indexRows(const QString &chatId) {
    DbService db;
    return int(
        wait(db.database())->queryValue("SELECT COUNT(*) FROM fts_messages_v5 WHERE chat_id = ?", {chatId}).get<qint64>());
}
} // namespace

// The persistent memory index loads the word segmenter's dictionary on first use: seconds
// alone under the sanitizers, minutes on a machine busy with other builds.
constexpr int kIndexMs = 3 * TestKit::kPatienceMs;

// Tests prepare preferences, tools and books first, then call open(), work the widgets by object
// name, and read the outcome from the toast, the records handed back or storage. What is prepared
// after open() may miss the page's first load.
class TestChatSettingsTabs : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    AppNavigator *m_nav = nullptr;
    // m_live collects the records a switch hands back at once, m_submitted those from Save. Many
    // tests check that m_live stays empty to show that an action did not touch the chat.
    QList<Json> m_live, m_submitted;
    // Becomes null by itself when the page is deleted, which lets find() and cleanup() run after a
    // test has closed it.
    QPointer<ChatManagementPage> m_page;
    // One entry for every opening of a stub route, in order, with the route's name added to the
    // arguments it was given.
    QList<Json> m_routeArgs;
    // While true, a tool source registered with its address holds back its answer.
    bool m_hold = false;

    // Waits for the load so that tests can look up widgets straight away. A second call in the
    // same test moves m_page to the new page, and find() and save() then work on that one.
    ChatManagementPage *open(const Json &record) {
        ChatManagementCallbacks c;
        c.onLive = [this](Json r) { m_live << r; };
        c.onSubmit = [this](Json r) { m_submitted << r; };
        m_page = ChatManagementPage::open(m_nav, record, std::move(c));
        TestKit::waitFor([this] { return m_page && m_page->isLoaded(); });
        return m_page;
    }
    // Searches below the current page only. The result is null when the page is gone or has no
    // such child, and some tests use this to show that a switch has not been built.
    template <class W>
    W *find(const QString &name) const {
        return m_page ? m_page->findChild<W *>(name) : nullptr;
    }
    // The list is emptied first so that entry 0 belongs to this submit. If nothing has been handed
    // back when handleSubmit() returns, the result is a default Json, not an earlier record.
    Json save() {
        m_submitted.clear();
        m_page->handleSubmit();
        return m_submitted.value(0);
    }
    // An absent preference and an empty one both give an empty string; resetToTheBuiltInLook reads
    // the optional itself where the difference matters.
    QString storedDefault() const {
        return Preferences::instance().readString(QStringLiteral("default_display_settings")).value.value_or(QString());
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        // Stubs stand in for both pages: they note their arguments and return a bare widget, so a
        // test can check what a button passes without building the real page.
        for (const char *route : {"/creator/notebook", "/memory_management"}) {
            const QString name = QString::fromLatin1(route);
            AppNavigator::registerRoute(name, [this, name](const Json &args) {
                Json entry = args;
                entry["route"] = fromQString(name);
                m_routeArgs << entry;
                return new QWidget;
            });
        }
    }
    // The fresh home comes first, so that what follows starts from empty storage.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        PersistentMemoryService::registerFactory();
        // An empty source replaces the one a previous test may have registered. Tests that want
        // tools call registerTools() before open().
        ChatPipelineLinks::registerToolSource({});
        m_live.clear();
        m_submitted.clear();
        m_routeArgs.clear();
        m_host = std::make_unique<WidgetTestHost>(QSize(800, 600));
        m_nav = m_host->nav;
        // A plain root page lies under the settings, so there is something to return to when they
        // are closed.
        m_nav->push(new QWidget, QStringLiteral("/"));
        QVERIFY(QTest::qWaitForWindowExposed(m_host->window.get()));
    }
    // Goes from the top down: open dialogs, the page, then the window. The managers are released
    // after the flush, when the page that used them has been closed.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
        if (m_page) m_page->goBack();
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
        for (const char *id : {"c1", "c2"}) MessageManager::releaseInstance(QString::fromLatin1(id));
        // Puts back the timeout that transfersFromTheTab lowers to 300 ms, since the setting is
        // static and would carry over to the next test.
        CloudSyncService::setRequestTimeoutMs(30000);
    }

    // ---- display defaults

    void saveAsDefaultStoresTheGolden_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("toast");
        QTest::newRow("en") << "en"
                            << "Display settings has been set to default";
        QTest::newRow("zh") << "zh"
                            << "显示设置已设为默认值";
    }
    // Both languages are compared with the same golden file, so the stored text must not depend on
    // the language. The record differs from the built-in look in its font size, 18.
    void saveAsDefaultStoresTheGolden() {
        QFETCH(QString, language);
        QFETCH(QString, toast);
        QVERIFY(TestKit::switchLanguage(language));
        open(J(R"({"id":"c1","title":"T","font_size":18.0})"));
        find<QPushButton>(QStringLiteral("SaveDisplayDefault"))->click();
        // The fetched column named toast hides the function of that name, hence the leading
        // colons.
        QTRY_COMPARE_WITH_TIMEOUT(::toast(), toast, TestKit::kPatienceMs);
        QFile golden(QStringLiteral(KOVRA_TEST_SOURCE_DIR "/data/display_defaults_font18.json"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        // The file may end in a line break that the preference does not have, so its text is
        // trimmed.
        QCOMPARE(storedDefault(), QString::fromUtf8(golden.readAll()).trimmed());
        QVERIFY(!storedDefault().contains(QLatin1String("user_text_opacity")));
        QVERIFY(m_live.isEmpty());
    }

    // The default is taken from what the page shows, not from the chat's saved record: one slider
    // step gives 51.0, and that value is stored although Save was not pressed.
    void sliderWithoutSaveGoesIntoTheDefault() {
        open(J(R"({"id":"c1","title":"T"})"));
        find<EnhancedSlider>(QStringLiteral("DisplayRatioSlider"))->increment();
        find<QPushButton>(QStringLiteral("SaveDisplayDefault"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(storedDefault().startsWith(QLatin1String(R"({"chat_display_ratio":51.0,)")),
                                 TestKit::kPatienceMs);
        QVERIFY(m_live.isEmpty()); // the chat has not got it
        StorageService storage(Preferences::instance());
        // Reading through the storage service shows that the number comes back as the real 51.0
        // and not as the integer 51.
        const auto read = wait(storage.settings().getDefaultDisplaySettings());
        QVERIFY(read);
        QCOMPARE(D((*read)["chat_display_ratio"]), QStringLiteral("51.0"));
    }

    // Answers No and then Yes. The marker {"x":1} is no real look, so it is easy to tell whether
    // the stored default was touched.
    void resetToTheBuiltInLook() {
        Preferences::instance().setString(QStringLiteral("default_display_settings"), QStringLiteral(R"({"x":1})"));
        open(J(R"({"id":"c1","title":"T","font_size":20.0,"show_status_bar":false})"));
        find<QPushButton>(QStringLiteral("ResetDisplayDefault"))->click();
        answer(QStringLiteral("ResetDisplayDefaultDialog"), false);
        // Gives a write wrongly started by No the chance to happen before the checks below.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(storedDefault(), QStringLiteral(R"({"x":1})"));
        QCOMPARE(m_page->model().real(QStringLiteral("font_size")), 20.0);

        find<QPushButton>(QStringLiteral("ResetDisplayDefault"))->click();
        answer(QStringLiteral("ResetDisplayDefaultDialog"), true);
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Reset to default display settings success"),
                                  TestKit::kPatienceMs);
        // Yes removes the preference altogether instead of storing the built-in values. The page
        // changes with it: the font size goes from 20 to 16 and the status bar switch comes on.
        QVERIFY(!Preferences::instance().readString(QStringLiteral("default_display_settings")).value);
        QCOMPARE(m_page->model().real(QStringLiteral("font_size")), 16.0);
        QVERIFY(find<QCheckBox>(QStringLiteral("ShowStatusBarSwitch"))->isChecked());
        QVERIFY(m_live.isEmpty()); // nothing handed back, live keys included

        // With the page back on the built-in look, saving it as the default must give exactly the
        // built-in set, key order included.
        find<QPushButton>(QStringLiteral("SaveDisplayDefault"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(storedDefault(), toQString(ChatDisplayDefaults::builtIns().dump()),
                                  TestKit::kPatienceMs);
        // Adding or dropping a display key means changing this number.
        QCOMPARE(ChatDisplayDefaults::keys().size(), 49);
    }

    // ---- Tools tab

    void toolsWithoutAMapAreOff() {
        // A record without a tool map shows every tool off, and Save then writes all fifteen as
        // false instead of leaving the map out. No server is stored, so that map is saved as an
        // empty object.
        registerTools();
        open(J(R"({"id":"c1","title":"T"})"));
        // The catalogue arrives through a coroutine, so the switches can appear later than the
        // page itself.
        QVERIFY(TestKit::waitFor([this] { return find<QCheckBox>(QStringLiteral("ToolSwitch_calculator")); }));
        for (const QString &n : kToolNames) QVERIFY(!find<QCheckBox>(QStringLiteral("ToolSwitch_") + n)->isChecked());
        const Json saved = save();
        QCOMPARE(saved["enabled_tools"].size(), size_t(15));
        for (const auto &item : saved["enabled_tools"].items()) QCOMPARE(D(item.value()), QStringLiteral("false"));
        QCOMPARE(D(saved["enabled_mcp_servers"]), QStringLiteral("{}"));
    }

    void noToolsRegistered_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("tools");
        QTest::addColumn<QString>("servers");
        QTest::newRow("en") << "en"
                            << "No available builtin tools"
                            << "No available MCP servers, please configure MCP servers in settings";
        QTest::newRow("zh") << "zh"
                            << "没有可用的内置工具"
                            << "没有可用的 MCP 服务器，请先在设置中配置 MCP 服务器";
    }
    // Uses the empty source from init() and a home without servers. The record still names a
    // server, "gone", and Save must keep that entry although there is no row for it.
    void noToolsRegistered() {
        QFETCH(QString, language);
        QFETCH(QString, tools);
        QFETCH(QString, servers);
        QVERIFY(TestKit::switchLanguage(language));
        open(J(R"({"id":"c1","title":"T","enabled_mcp_servers":{"gone":true}})"));
        QVERIFY(TestKit::flushEvents());
        auto *toolCard = find<QWidget>(QStringLiteral("BuiltinToolsCard"));
        auto *serverCard = find<QWidget>(QStringLiteral("McpServersCard"));
        // Both cards call their label EmptyText, so each lookup starts from its own card and not
        // from the page.
        QTRY_VERIFY_WITH_TIMEOUT(toolCard->findChild<QLabel *>(QStringLiteral("EmptyText")), TestKit::kPatienceMs);
        QCOMPARE(toolCard->findChild<QLabel *>(QStringLiteral("EmptyText"))->text(), tools);
        QCOMPARE(serverCard->findChild<QLabel *>(QStringLiteral("EmptyText"))->text(), servers);
        QCOMPARE(D(save()["enabled_mcp_servers"]), QStringLiteral(R"({"gone":true})"));
    }

    void switchesHandBackTheirMaps_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("toasts");
        QTest::newRow("en") << "en"
                            << QStringList{"Tool calculator enabled", "Tool calculator disabled", "MCP server S enabled"};
        QTest::newRow("zh") << "zh"
                            << QStringList{"工具 calculator 已启用", "工具 calculator 已禁用", "MCP服务器 S 已启用"};
    }
    // Each click hands back the whole record at once, so m_live[0], [1] and [2] belong to
    // calculator on, calculator off and the server on.
    void switchesHandBackTheirMaps() {
        QFETCH(QString, language);
        QFETCH(QStringList, toasts);
        QVERIFY(TestKit::switchLanguage(language));
        registerTools();
        StorageService storage(Preferences::instance());
        wait(storage.mcpServers().insertMcpServer(J(
            R"({"id":"s1","name":"S","url":"http:\/\/127.0.0.1:1/mcp","is_active":1,"created_at":"2024-01-01T00:00:00.000","updated_at":"2024-01-01T00:00:00.000"})")));
        // One tool alone is in the map, which shows that the first click fills in the other names
        // and keeps scene_notebook on.
        open(J(R"({"id":"c1","title":"T","enabled_tools":{"scene_notebook":true}})"));
        QVERIFY(TestKit::waitFor([this] { return find<QCheckBox>(QStringLiteral("McpSwitch_s1")); }));
        QVERIFY(find<QCheckBox>(QStringLiteral("ToolSwitch_scene_notebook"))->isChecked());
        find<QCheckBox>(QStringLiteral("ToolSwitch_calculator"))->click();
        QCOMPARE(toast(), toasts[0]);
        QCOMPARE(m_live.size(), 1);
        QCOMPARE(m_live[0]["enabled_tools"].size(), size_t(15));
        QCOMPARE(D(m_live[0]["enabled_tools"]["calculator"]), QStringLiteral("true"));
        QCOMPARE(D(m_live[0]["enabled_tools"]["scene_notebook"]), QStringLiteral("true"));
        find<QCheckBox>(QStringLiteral("ToolSwitch_calculator"))->click();
        QCOMPARE(toast(), toasts[1]);
        // Switching off stores false; the key is not taken out of the map.
        QCOMPARE(D(m_live[1]["enabled_tools"]["calculator"]), QStringLiteral("false"));
        find<QCheckBox>(QStringLiteral("McpSwitch_s1"))->click();
        QCOMPARE(toast(), toasts[2]);
        QCOMPARE(D(m_live[2]["enabled_mcp_servers"]), QStringLiteral(R"({"s1":true})"));
        // The server's click has to carry the earlier tool change too, since the record handed
        // back holds both maps.
        QCOMPARE(D(m_live[2]["enabled_tools"]["calculator"]), QStringLiteral("false"));
    }

    // The servers are inserted oldest first, so the expected order cannot come from insertion
    // alone. The newer one is inactive: its row is shown, but its switch is disabled.
    void serversNewestFirstInactiveFixed() {
        StorageService storage(Preferences::instance());
        wait(storage.mcpServers().insertMcpServer(J(
            R"({"id":"old","name":"Old","url":"http:\/\/a","is_active":1,"created_at":"2024-01-01T00:00:00.000","updated_at":"2024-01-01T00:00:00.000"})")));
        wait(storage.mcpServers().insertMcpServer(J(
            R"({"id":"new","name":"New","url":"http:\/\/b","is_active":0,"created_at":"2024-06-01T00:00:00.000","updated_at":"2024-06-01T00:00:00.000"})")));
        open(J(R"({"id":"c1","title":"T","enabled_mcp_servers":{"gone":true,"old":true}})"));
        QVERIFY(TestKit::waitFor([this] { return find<QCheckBox>(QStringLiteral("McpSwitch_new")); }));
        QVERIFY(TestKit::flushEvents()); // the rows of the first build are gone
        const auto boxes = find<QWidget>(QStringLiteral("McpServersCard"))->findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0]->objectName(), QStringLiteral("McpSwitch_new"));
        QVERIFY(!boxes[0]->isEnabled());
        QVERIFY(boxes[1]->isEnabled() && boxes[1]->isChecked());
        // Save keeps the unknown "gone" and the chosen "old" in their places and adds "new" at the
        // end as false.
        QCOMPARE(D(save()["enabled_mcp_servers"]), QStringLiteral(R"({"gone":true,"old":true,"new":false})"));
    }

    // Two screens on the same record: the first saves while its catalogue is held, the second
    // after its catalogue has come. Together they show that odd values are turned into booleans by
    // the load and not by Save alone.
    void oddMapValueAndAHeldCatalogue() {
        m_hold = true;
        registerTools(&m_hold);
        const Json record = J(
            R"({"id":"c1","title":"T","enabled_tools":{"calculator":"yes"},"enabled_mcp_servers":{"x":null}})");
        open(record);
        // Held: no switch, Save carries both maps as received.
        QVERIFY(!find<QCheckBox>(QStringLiteral("ToolSwitch_calculator")));
        Json saved = save();
        QCOMPARE(D(saved["enabled_tools"]), QStringLiteral(R"({"calculator":"yes"})"));
        QCOMPARE(D(saved["enabled_mcp_servers"]), QStringLiteral(R"({"x":null})"));

        QStringList lines;
        // The capture writes into a local list, so it is taken off again before the test returns.
        setLogCapture([&](const QString &line) { lines << line; });
        registerTools(); // the first screen's load stays held
        open(record);
        QVERIFY(TestKit::waitFor([this] { return find<QCheckBox>(QStringLiteral("ToolSwitch_calculator")); }));
        setLogCapture(nullptr);
        // Lets the first screen's waiting task finish; it polls this flag, not the source
        // registered since.
        m_hold = false;
        QVERIFY(!find<QCheckBox>(QStringLiteral("ToolSwitch_calculator"))->isChecked());
        // One line for two odd values: "yes" is reported, while null counts as a permitted value.
        // Both end up as false.
        QCOMPARE(lines.filter(QStringLiteral("neither true, false nor null")).size(), 1);
        saved = save();
        QCOMPARE(D(saved["enabled_tools"]["calculator"]), QStringLiteral("false"));
        QCOMPARE(saved["enabled_tools"].size(), size_t(15));
        // The server x is not in storage, yet its entry stays and its null becomes false.
        QCOMPARE(D(saved["enabled_mcp_servers"]), QStringLiteral(R"({"x":false})"));
    }

    // Both buttons must pass the id of the open chat. The pop after each one brings the settings
    // back on top before the next step.
    void notebookAndMemoryPagesOpenForTheChat() {
        open(J(R"({"id":"c1","title":"T","long_term_memory_enabled":true})"));
        find<QPushButton>(QStringLiteral("ManageNotebookButton"))->click();
        QCOMPARE(m_routeArgs.size(), 1);
        QCOMPARE(D(m_routeArgs[0]), QStringLiteral(R"({"chatId":"c1","route":"/creator/notebook"})"));
        m_nav->pop();
        find<QPushButton>(QStringLiteral("ManageMemoryButton"))->click();
        QCOMPARE(D(m_routeArgs[1]), QStringLiteral(R"({"chatId":"c1","route":"/memory_management"})"));
        m_nav->pop();
    }

    // ---- Memory tab

    void notesFollowTheSliders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("en") << "en"
                            << QStringList{"Trigger memory extraction every time",
                                           "Trigger memory extraction every 2 conversations",
                                           "When the trigger count is greater than 4, use the trigger count, otherwise "
                                           "use 4 conversation messages for memory extraction",
                                           "Load 20 related history conversations from persistent memory"};
        QTest::newRow("zh") << "zh"
                            << QStringList{"每次对话都会触发记忆提取", "每 2 条对话触发一次记忆提取",
                                           "当触发轮次大于 4 时使用触发轮次，否则使用 4 条对话进行记忆提取",
                                           "从永久记忆中检索并载入最多 20 条相关历史对话"};
    }
    // The notes are worded from the slider values. The trigger starts at 1, which has its own
    // sentence, and one step to 2 switches to the counting form.
    void notesFollowTheSliders() {
        QFETCH(QString, language);
        QFETCH(QStringList, notes);
        QVERIFY(TestKit::switchLanguage(language));
        open(J(R"({"id":"c1","title":"T","long_term_memory_enabled":true,"persistent_memory_enabled":false})"));
        auto note = [this](const char *name) { return find<QLabel>(QString::fromLatin1(name))->text(); };
        QCOMPARE(note("ExtractionTriggerSliderNote"), notes[0]);
        find<EnhancedSlider>(QStringLiteral("ExtractionTriggerSlider"))->increment();
        QCOMPARE(note("ExtractionTriggerSliderNote"), notes[1]);
        QCOMPARE(note("ExtractionMinimumSliderNote"), notes[2]);
        auto *context = find<EnhancedSlider>(QStringLiteral("ContextCountSlider"));
        // Three steps bring the count to the 20 that the note names and that Save writes below.
        for (int i = 0; i < 3; ++i) context->increment();
        QCOMPARE(note("ContextCountSliderNote"), notes[3]);
        // Creating a manager is how a count read would show, and with persistent memory off there
        // must be none.
        QVERIFY(!MessageManager::existing(QStringLiteral("c1"))); // no count read while off
        const Json saved = save();
        // Compared as text, so the sliders' values must be saved as the integers 2 and 20, not as
        // 2.0 and 20.0.
        QCOMPARE(D(saved["memory_extraction_trigger"]), QStringLiteral("2"));
        QCOMPARE(D(saved["persistent_memory_context_count"]), QStringLiteral("20"));
    }

    void longTermOffHidesButSaves() {
        open(J(R"({"id":"c1","title":"T","long_term_memory_enabled":true,"max_memories":77})"));
        // isVisibleTo() follows the hidden state of the widgets between the items and the page, so
        // the tab has to be the current one before the items can count as visible.
        m_page->setCurrentTab(ChatManagementPage::Memory);
        QVERIFY(find<QWidget>(QStringLiteral("LongTermMemoryItems"))->isVisibleTo(m_page));
        find<QCheckBox>(QStringLiteral("LongTermMemorySwitch"))->click();
        QVERIFY(!find<QWidget>(QStringLiteral("LongTermMemoryItems"))->isVisibleTo(m_page));
        const Json saved = save();
        QCOMPARE(D(saved["long_term_memory_enabled"]), QStringLiteral("false"));
        // The hidden settings keep their values: 77 is saved although long-term memory is now off,
        // so switching it on again loses nothing.
        QCOMPARE(D(saved["max_memories"]), QStringLiteral("77"));
    }

    // Creates the book twice. The first click makes it and selects it for the chat; the second
    // finds it there and must leave its text, group and selection alone.
    void createTheMemoryBook() {
        StorageService storage(Preferences::instance());
        wait(storage.knowledgeBooks().createEmptyKnowledgeBook(QStringLiteral("other.txt")));
        // A book selected beforehand shows that the new one is added behind it and does not
        // replace the selection.
        wait(storage.knowledgeBooks().saveSelectedKnowledgeBooks({QStringLiteral("other.txt")}));
        open(J(R"({"id":"c1","title":"My chat 1","long_term_memory_enabled":true,"save_memory_to_kb":true})"));
        find<QPushButton>(QStringLiteral("CreateMemoryBook"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Create success"), TestKit::kPatienceMs);
        // The name comes from the title, with underscores for the spaces and KB.txt at the end:
        // "My chat 1" gives My_chat_1KB.txt.
        QCOMPARE(m_page->model().text(QStringLiteral("memory_kb_file")), QStringLiteral("My_chat_1KB.txt"));
        QCOMPARE(find<QComboBox>(QStringLiteral("MemoryBookList"))->currentText(), QStringLiteral("My_chat_1KB.txt"));
        QCOMPARE(wait(storage.knowledgeBooks().getSelectedKnowledgeBooks()),
                 (QStringList{QStringLiteral("other.txt"), QStringLiteral("My_chat_1KB.txt")}));

        wait(storage.knowledgeBooks().updateKnowledgeBookContent(QStringLiteral("My_chat_1KB.txt"),
                                                                 QStringLiteral("kept text")));
        wait(storage.knowledgeBooks().updateKnowledgeBookMeta(QStringLiteral("My_chat_1KB.txt"), QStringLiteral("G")));
        // Both clicks give the same toast, so the first has to be cleared or the wait below would
        // end before the second click's work is done.
        ToastUtils::clearSnackBars();
        find<QPushButton>(QStringLiteral("CreateMemoryBook"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Create success"), TestKit::kPatienceMs);
        QCOMPARE(wait(storage.knowledgeBooks().readKnowledgeBookContent(QStringLiteral("My_chat_1KB.txt"))),
                 QStringLiteral("kept text"));
        QCOMPARE(D(wait(storage.knowledgeBooks().getKnowledgeBooksMeta())["My_chat_1KB.txt"]["group"]),
                 QStringLiteral(R"("G")"));
        // Still two: the second click must not list the book again.
        QCOMPARE(wait(storage.knowledgeBooks().getSelectedKnowledgeBooks()).size(), 2);
        QCOMPARE(D(save()["memory_kb_file"]), QStringLiteral(R"("My_chat_1KB.txt")"));
    }

    void vanishedMemoryBook_data() {
        QTest::addColumn<bool>("toBook");
        // This column holds JSON text, so the inner quotes are part of the value and "" stands for
        // a saved empty string.
        QTest::addColumn<QString>("saved");
        QTest::newRow("on") << true << R"("")";
        QTest::newRow("off") << false << R"("gone.txt")";
    }
    // The record names a book that the fresh home does not have. With saving to a book on, the
    // dead name is emptied; with it off, the name is kept as received.
    void vanishedMemoryBook() {
        QFETCH(bool, toBook);
        QFETCH(QString, saved);
        Json record = J(R"({"id":"c1","title":"T","long_term_memory_enabled":true,"memory_kb_file":"gone.txt"})");
        record["save_memory_to_kb"] = toBook;
        open(record);
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(D(save()["memory_kb_file"]), saved);
    }

    // ---- index actions

    void countAppearsWhenSwitchedOn() {
        // The record says nothing about persistent memory, which counts as off, so no manager
        // exists until the switch is clicked.
        open(J(R"({"id":"c1","title":"T"})"));
        QVERIFY(!MessageManager::existing(QStringLiteral("c1")));
        find<QCheckBox>(QStringLiteral("PersistentMemorySwitch"))->click();
        auto *clear = find<QPushButton>(QStringLiteral("ClearIndexButton"));
        // Read right after the click, before the count can arrive: both index buttons stay
        // disabled until the number is known.
        QCOMPARE(clear->text(), QStringLiteral("Loading..."));
        QVERIFY(!clear->isEnabled());
        QVERIFY(!find<QPushButton>(QStringLiteral("RebuildIndexButton"))->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(clear->text(), QStringLiteral("Clear index (0)"), kIndexMs);
        QVERIFY(clear->isEnabled());
        // Opened without a chat page: closing leaves no manager kept.
        m_page->goBack();
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!MessageManager::existing(QStringLiteral("c1")));
    }

    // Follows the index of one chat from empty to 3 rows and back, comparing the button's number
    // with the table at each stage.
    void rebuildAndClear() {
        seedMessages(QStringLiteral("c2"), 3);
        open(J(R"({"id":"c2","title":"T","persistent_memory_enabled":false})"));
        find<QCheckBox>(QStringLiteral("PersistentMemorySwitch"))->click();
        auto *clear = find<QPushButton>(QStringLiteral("ClearIndexButton"));
        // Starts at 0 although three messages are stored, so the 3 seen later must come from the
        // rebuild.
        QTRY_COMPARE_WITH_TIMEOUT(clear->text(), QStringLiteral("Clear index (0)"), kIndexMs);
        find<QPushButton>(QStringLiteral("RebuildIndexButton"))->click();
        QDialog *dialog = WidgetTest::dialog(QStringLiteral("RebuildIndexDialog"));
        QVERIFY(dialog);
        // The dialog is up while the rebuild runs. Escape must not break the work off, which the
        // success toast and the three rows then prove.
        QTest::keyClick(dialog, Qt::Key_Escape); // ignored
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Rebuild persistent memory index success"), kIndexMs);
        QCOMPARE(clear->text(), QStringLiteral("Clear index (3)"));
        QCOMPARE(indexRows(QStringLiteral("c2")), 3);

        clear->click();
        QDialog *ask = WidgetTest::dialog(QStringLiteral("ClearIndexDialog"));
        QVERIFY(ask);
        bool named = false;
        // The question has to name the current count; the labels are searched by text, as the
        // sentence may be in any of them.
        for (QLabel *l : ask->findChildren<QLabel *>())
            named = named || l->text().contains(QLatin1String("This will delete 3 index records."));
        QVERIFY(named);
        // After No, both the table and the button must still say 3.
        answer(QStringLiteral("ClearIndexDialog"), false);
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(indexRows(QStringLiteral("c2")), 3);
        QCOMPARE(clear->text(), QStringLiteral("Clear index (3)"));

        clear->click();
        answer(QStringLiteral("ClearIndexDialog"), true);
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Permanent memory index cleared"), TestKit::kPatienceMs);
        QCOMPARE(clear->text(), QStringLiteral("Clear index (0)"));
        QCOMPARE(indexRows(QStringLiteral("c2")), 0);
        DbService db;
        // Clearing removes index rows alone; the three chat messages stay, so the index can be
        // built again from them.
        QCOMPARE(wait(db.chats().getChatMessagesCount(QStringLiteral("c2"))), 3);
    }

    // ---- Sync tab

    void chatSyncNeedsTheAppSwitch_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("saved");
        QTest::newRow("en") << "en"
                            << "Please enable cloud sync first in Settings -> Cloud Service"
                            << "Settings saved";
        QTest::newRow("zh") << "zh"
                            << "请先到设置→云服务中开启同步开关"
                            << "设置已保存";
    }
    // Goes through the switch three times on one open page: refused, accepted, and off again.
    // Changing the preference between the clicks shows that it is read at the click and not when
    // the page opens.
    void chatSyncNeedsTheAppSwitch() {
        QFETCH(QString, language);
        QFETCH(QString, warning);
        QFETCH(QString, saved);
        QVERIFY(TestKit::switchLanguage(language));
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), false);
        open(J(R"({"id":"c1","title":"T"})"));
        m_page->setCurrentTab(ChatManagementPage::Sync);
        auto *sync = find<QCheckBox>(QStringLiteral("CloudSyncSwitch"));
        sync->click();
        QTRY_COMPARE_WITH_TIMEOUT(toast(), warning, TestKit::kPatienceMs);
        // A refused click puts the switch back, hands no record over and leaves the sync items
        // hidden.
        QVERIFY(!sync->isChecked());
        QVERIFY(m_live.isEmpty());
        QVERIFY(!find<QWidget>(QStringLiteral("SyncItems"))->isVisibleTo(m_page));

        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), true);
        sync->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_live.size(), 1, TestKit::kPatienceMs);
        QCOMPARE(toast(), saved);
        QCOMPARE(D(m_live[0]["sync_to_cloud_enabled"]), QStringLiteral("true"));
        QVERIFY(find<QWidget>(QStringLiteral("SyncItems"))->isVisibleTo(m_page));
        // This second switch hands its change back during the click, so the size is compared
        // without waiting.
        find<QCheckBox>(QStringLiteral("AutoSyncSwitch"))->click();
        QCOMPARE(m_live.size(), 2);
        QCOMPARE(D(m_live[1]["auto_sync_enabled"]), QStringLiteral("true"));

        // Off always works, whatever the application switch says.
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), false);
        // The toast from switching on has the same text; unless it is cleared, it could pass for
        // the one expected from switching off.
        ToastUtils::clearSnackBars();
        sync->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_live.size(), 3, TestKit::kPatienceMs);
        QCOMPARE(D(m_live[2]["sync_to_cloud_enabled"]), QStringLiteral("false"));
        QCOMPARE(toast(), saved);
        QVERIFY(!find<QWidget>(QStringLiteral("SyncItems"))->isVisibleTo(m_page));
    }

    // The last column is what Save must write, as JSON text. A missing time is saved as null and
    // an unreadable one exactly as it came, so showing the line does not alter the record.
    void lastSyncLine_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("saved");
        QTest::newRow("stored") << R"({"last_sync_time":"2025-03-04T05:06:07.000"})"
                                << "Last sync time: 2025-03-04 05:06:07"
                                << R"("2025-03-04T05:06:07.000")";
        QTest::newRow("absent") << "{}"
                                << ""
                                << "null";
        QTest::newRow("garbage") << R"({"last_sync_time":"garbage"})"
                                 << ""
                                 << R"("garbage")";
    }
    void lastSyncLine() {
        QFETCH(QString, record);
        QFETCH(QString, line);
        QFETCH(QString, saved);
        Json r = Json::parse(record.toStdString());
        r["id"] = "c1";
        // Sync is on for every row, because the sync items are hidden while it is off and the
        // label's visibility would prove nothing.
        r["sync_to_cloud_enabled"] = true;
        open(r);
        m_page->setCurrentTab(ChatManagementPage::Sync);
        auto *label = find<QLabel>(QStringLiteral("LastSyncTime"));
        // An empty expected line means that the label is hidden. For the stored row the T becomes
        // a space and the milliseconds are dropped.
        QCOMPARE(label->isVisibleTo(m_page), !line.isEmpty());
        if (!line.isEmpty()) QCOMPARE(label->text(), line);
        QCOMPARE(D(save()["last_sync_time"]), saved);
    }

    // Takes three steps that build on each other: a transfer without a key, a download that gets
    // no answer, and the log page, which then has entries to show.
    void transfersFromTheTab() {
        open(J(R"({"id":"c1","title":"T","sync_to_cloud_enabled":true})"));
        find<QPushButton>(QStringLiteral("FullUploadButton"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Cloud sync not configured, please configure the key first"),
                                  TestKit::kPatienceMs);

        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        // Comes after the first click on purpose, since that click needs the service to be
        // unconfigured.
        CloudTest::store(server.baseUrl());
        // The held reply keeps the download running long enough to see the buttons disabled; the
        // short timeout then ends it without a long wait.
        CloudSyncService::setRequestTimeoutMs(300);
        server.onPrefix("GET", QStringLiteral("/api/messages/"), TestKit::Response::held());
        find<QPushButton>(QStringLiteral("FullDownloadButton"))->click();
        // One running transfer blocks all four buttons, not just the one that was clicked.
        QTRY_VERIFY_WITH_TIMEOUT(!find<QPushButton>(QStringLiteral("FullUploadButton"))->isEnabled(),
                                 TestKit::kPatienceMs);
        for (const char *name : {"IncrementalUploadButton", "FullDownloadButton", "IncrementalDownloadButton"})
            QVERIFY(!find<QPushButton>(QString::fromLatin1(name))->isEnabled());
        // The timed-out request ends with the same message as an empty cloud, and the buttons come
        // back with it.
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("No messages on cloud"), TestKit::kPatienceMs);
        QVERIFY(find<QPushButton>(QStringLiteral("FullUploadButton"))->isEnabled());

        find<QPushButton>(QStringLiteral("SyncLogButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->currentPage() && m_nav->currentPage()->objectName() == "ChatSyncLogPage",
                                 TestKit::kPatienceMs);
        QWidget *log = m_nav->currentPage();
        // The text is visible because the transfers above were logged. Clearing hides nothing but
        // must bring up the label for an empty log.
        QVERIFY(log->findChild<QWidget *>(QStringLiteral("SyncLogText"))->isVisibleTo(log));
        log->findChild<QToolButton *>(QStringLiteral("ClearSyncLog"))->click();
        auto *empty = log->findChild<QLabel *>(QStringLiteral("SyncLogEmpty"));
        QVERIFY(empty->isVisibleTo(log));
        QCOMPARE(empty->text(), QStringLiteral("No sync log available, please sync first"));
        // A widget gets keyboard focus only in an active window, so the window is activated before
        // the focus is set and Escape is sent.
        m_host->window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host->window.get()));
        log->setFocus(Qt::OtherFocusReason);
        QVERIFY(TestKit::waitFor([log] { return log->hasFocus(); }));
        QTest::keySequence(log, QKeySequence(Qt::Key_Escape));
        // Escape closes the log alone and leads back to the same settings page. The cast gives
        // both sides of the comparison one type.
        QTRY_COMPARE_WITH_TIMEOUT(m_nav->currentPage(), static_cast<QWidget *>(m_page.data()), TestKit::kPatienceMs);
    }
};

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same file.
KOVRA_TEST_MAIN(TestChatSettingsTabs)
#include "tst_chat_settings_tabs.moc"
