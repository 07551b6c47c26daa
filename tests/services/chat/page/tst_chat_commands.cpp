// The command table of a conversation: offered commands, the pinned row's fixed order,
// the menu rows, pin toggling, stored pins and the dispatch of filled and unfilled ids.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat/page/ChatCommands.h"

// Feeds hand-written JSON chat records to the ChatCommands functions and compares the string ids
// and texts that come back. Three lists are kept apart: what the menu offers for a record, what
// the user has pinned, and the row, which holds the pinned commands that can be shown for that
// record. The last tests use a separate Table object that maps ids to callbacks and on/off
// switches. Texts depend on the application language, so the localization service is initialized
// once and English is restored before each test.
Q_DECLARE_METATYPE(Json)

namespace {
void setLanguage(const char *code) { TestKit::switchLanguage(code); }
} // namespace

// QtTest runs the private slots as tests. A slot with a _data partner runs once per row of that
// table, and init() runs again before each row.
class TestChatCommands : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Since this also runs between data rows, a row that switches to Chinese cannot change the
    // texts seen by the next one.
    void init() { setLanguage("en"); }

    void defaultRow() {
        QCOMPARE(ChatCommands::rowIds(ChatCommands::defaultPinned(), Json::object()),
                 (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));
        // An empty pin list means an empty row. The default pins are not put back here, so a user
        // who unpins everything keeps an empty row.
        QVERIFY(ChatCommands::rowIds({}, Json::object()).isEmpty());
    }

    void rowKeepsFixedOrder() {
        QStringList pinned;
        // togglePinned returns a new list rather than changing its argument, so the result has to
        // be assigned back. A new id goes to the end, and an id already present is taken out, as
        // the third toggle shows.
        pinned = ChatCommands::togglePinned(pinned, "share");
        pinned = ChatCommands::togglePinned(pinned, "feedback");
        QCOMPARE(pinned, (QStringList{"share", "feedback"}));
        // The pins were stored as share, feedback, yet the row gives feedback first. The order of
        // pinning has no effect on what is displayed.
        QCOMPARE(ChatCommands::rowIds(pinned, Json::object()), (QStringList{"feedback", "share"}));
        pinned = ChatCommands::togglePinned(pinned, "share");
        QCOMPARE(pinned, QStringList{"feedback"});
    }

    void toolTestNeverInRow() {
        // Agent mode is switched on so that the menu does offer tool_test. The empty row below
        // therefore comes from the row's own rule and not from an unmet condition. The unknown id
        // is dropped without an error.
        const Json rec = {{"api", {{"agentMode", true}}}};
        QVERIFY(ChatCommands::menuIds(rec).contains("tool_test"));
        QVERIFY(ChatCommands::rowIds({"tool_test", "unknown"}, rec).isEmpty());
    }

    // Each row names ids that must be in the menu and ids that must not. Ids in neither list go
    // unchecked, so a row fails only for the condition it is about.
    void conditions_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("notOffered");
        QTest::newRow("memory off") << Json::object() << QStringList{} << QStringList{"memory"};
        // The memory flag must be a real boolean. The text "true" does not switch it on, although
        // the same text is accepted for agentMode further down.
        QTest::newRow("memory as text") << Json{{"long_term_memory_enabled", "true"}} << QStringList{}
                                        << QStringList{"memory"};
        QTest::newRow("memory on") << Json{{"long_term_memory_enabled", true}} << QStringList{"memory"} << QStringList{};
        // An empty asrModel counts as no model, so voice is missing while autospeech needs just
        // the speech model and the role's language_params.
        const Json speechOnly = {{"api", {{"speechModel", "tts"}, {"asrModel", ""}}},
                                 {"role", {{"language_params", "x"}}}};
        QTest::newRow("speech without asr") << speechOnly << QStringList{"autospeech"} << QStringList{"voice"};
        const Json both = {{"api", {{"speechModel", "tts"}, {"asrModel", "asr"}}}, {"role", {{"language_params", "x"}}}};
        QTest::newRow("speech and asr") << both << QStringList{"autospeech", "voice"} << QStringList{};
        // Both models are set here, but without language_params in the role neither speech command
        // is offered.
        const Json noParams = {{"api", {{"speechModel", "tts"}, {"asrModel", "asr"}}}};
        QTest::newRow("no language params") << noParams << QStringList{} << QStringList{"autospeech", "voice"};
        // agentMode accepts boolean true and the texts "true" and "1". The text "yes" and the
        // number 1 are refused, so the type of the value matters as well as its content.
        QTest::newRow("agent true") << Json{{"api", {{"agentMode", true}}}} << QStringList{"tool_test"} << QStringList{};
        QTest::newRow("agent \"true\"") << Json{{"api", {{"agentMode", "true"}}}} << QStringList{"tool_test"}
                                        << QStringList{};
        QTest::newRow("agent \"1\"") << Json{{"api", {{"agentMode", "1"}}}} << QStringList{"tool_test"} << QStringList{};
        QTest::newRow("agent \"yes\"") << Json{{"api", {{"agentMode", "yes"}}}} << QStringList{}
                                       << QStringList{"tool_test"};
        QTest::newRow("agent 1 as number")
            << Json{{"api", {{"agentMode", 1}}}} << QStringList{} << QStringList{"tool_test"};
    }
    void conditions() {
        QFETCH(Json, record);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, notOffered);
        const QStringList menu = ChatCommands::menuIds(record);
        // The id is passed as the failure message because one loop checks several ids and the row
        // name alone would not tell which one failed.
        for (const QString &id : offered) QVERIFY2(menu.contains(id), qPrintable(id));
        for (const QString &id : notOffered) QVERIFY2(!menu.contains(id), qPrintable(id));
        // Unconditional commands are always there.
        for (const char *id : {"management", "newtopic", "search", "share", "debug"}) QVERIFY(menu.contains(id));
    }

    void hiddenPinStaysPinned() {
        const QStringList pinned = {"memory"};
        // The pin list is filtered when the row is built and is not itself reduced. With memory
        // off the row is empty. Once the flag is true, the same pin appears again without being
        // toggled.
        QVERIFY(ChatCommands::rowIds(pinned, Json::object()).isEmpty());
        QCOMPARE(ChatCommands::rowIds(pinned, Json{{"long_term_memory_enabled", true}}), pinned);
    }

    void storedPinned() {
        // A missing key gives an empty optional, while a stored empty array gives an empty list.
        // Callers can thus tell "nothing stored yet" from "everything unpinned".
        QVERIFY(!ChatCommands::storedPinned(Json::object()));
        QCOMPARE(*ChatCommands::storedPinned(Json{{"pinned_buttons", Json::array()}}), QStringList{});
        // Entries that are not text are converted instead of dropped, so the number 3 becomes "3".
        QCOMPARE(*ChatCommands::storedPinned(Json{{"pinned_buttons", {"search", 3}}}), (QStringList{"search", "3"}));
    }

    void texts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("search en") << "en"
                                   << "search"
                                   << "Search"
                                   << "Search message";
        QTest::newRow("feedback zh") << "zh"
                                     << "feedback"
                                     << "反馈"
                                     << "反馈不适/冒犯内容";
        QTest::newRow("eventbook zh") << "zh"
                                      << "eventbook"
                                      << "事件书设置"
                                      << "事件书管理";
        QTest::newRow("debug en") << "en"
                                  << "debug"
                                  << "Context & Log"
                                  << "Context and Reasoning Log";
        // An unknown id does not give an empty text. Both lookups fall back to "Chat Management".
        QTest::newRow("unknown id") << "en"
                                    << "nope"
                                    << "Chat Management"
                                    << "Chat Management";
        QTest::newRow("livepage zh") << "zh"
                                     << "livepage"
                                     << "LivePage"
                                     << "LivePage";
    }
    void texts() {
        QFETCH(QString, language);
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, tooltip);
        // The language must be set before the lookups, since title and tooltip take no language
        // argument.
        setLanguage(language.toLatin1().constData());
        QCOMPARE(ChatCommands::title(id), title);
        QCOMPARE(ChatCommands::tooltip(id, false), tooltip);
    }
    void autoSpeechTooltipFollowsState() {
        // The tooltip names the opposite of the current state: while speech is on it reads "Auto
        // Speech Off".
        QCOMPARE(ChatCommands::tooltip("autospeech", true), QStringLiteral("Auto Speech Off"));
        QCOMPARE(ChatCommands::tooltip("autospeech", false), QStringLiteral("Auto Speech On"));
    }

    void table() {
        ChatCommands::Table t;
        int runs = 0;
        // The callback counts its runs through a reference, so the test can see that run() really
        // called it and that the failed run of feedback called nothing.
        t.set("search", [&] { ++runs; });
        QVERIFY(t.has("search"));
        QVERIFY(!t.has("feedback"));
        // An id that was not filled gives an empty action, and run() reports false for it instead
        // of failing.
        QVERIFY(!t.action("feedback"));
        QVERIFY(t.run("search"));
        QVERIFY(!t.run("feedback"));
        QCOMPARE(runs, 1);
        t.clear("search");
        QVERIFY(!t.has("search"));
    }
    void tableSwitches() {
        ChatCommands::Table t;
        bool on = false;
        // A switch that was not registered reads as off.
        QVERIFY(!t.isOn("autospeech"));
        // The switch is a function that is asked on each isOn() call. Changing the captured
        // variable is enough to change the answer, with no second setSwitch().
        t.setSwitch("autospeech", [&] { return on; });
        QVERIFY(!t.isOn("autospeech"));
        on = true;
        QVERIFY(t.isOn("autospeech"));
        QVERIFY(!t.isOn("search"));
        // A switch alone is no action: the command stays unfilled.
        QVERIFY(!t.has("autospeech"));
    }
};

KOVRA_TEST_MAIN(TestChatCommands)
#include "tst_chat_commands.moc"
