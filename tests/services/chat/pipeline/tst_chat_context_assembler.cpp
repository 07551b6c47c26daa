// The context assembler on its own, built from fakes of its sources (no pipeline, no page):
// the order of the rows, the limits of its input, the active event it is handed, the
// persistent memory of its message store, the whole history cut by the budget, and injected
// prompts read as their list rows show them, whatever keys a record lacks.

#include "PipelineFakes.h"

#include "services/chat/pipeline/ChatContextAssembler.h"
#include "services/chat/pipeline/ChatRegexRunner.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/SettingsStore.h"
#include "utils/prompts/InjectedPrompt.h"
#include "utils/prompts/InjectedPromptRules.h"
#include "utils/prompts/ThinkingLog.h"

#include <QTest>

namespace {

// The sources of one assembler.
struct AssemblerRig {
    std::shared_ptr<FakeMessageStore> store = std::make_shared<FakeMessageStore>();
    std::shared_ptr<FakeDataSource> data = std::make_shared<FakeDataSource>();
    RecordListStore lists{Preferences::instance()};
    SettingsStore settings{Preferences::instance()};
    ChatRegexRunner regex{data};
    ChatContextAssembler assembler{store, data, lists, settings, regex};

    AssembledContext assemble(ContextInput input) { return TestKit::wait(assembler.assemble(std::move(input))); }
};

Json chat() {
    Json record = Json::object();
    record["id"] = "chat-1";
    record["enable_time_prompt"] = false;
    return record;
}

ContextInput input(Json record, std::vector<Json> history, const QString &current = QStringLiteral("now")) {
    ContextInput in;
    in.chatRecord = std::move(record);
    history.push_back(msg("user", current));
    in.history = std::move(history);
    return in;
}

void storePrompts(const Json &list) {
    Preferences::instance().setString(QStringLiteral("injected_prompts"), dumpJson(list));
}

} // namespace

class TestChatContextAssembler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(useEnglish()); }
    void init() {
        TestKit::freshHome();
        ThinkingLog::clear();
    }

    // The global prompt (settings store), the chat's prompt, the history cut to the input's
    // count, the current message.
    void rowsInOrderFromTheSources() {
        Preferences::instance().setString(QStringLiteral("system_prompt"), QStringLiteral("global"));
        AssemblerRig rig;
        Json record = chat();
        record["system_prompt"] = "chat prompt";
        ContextInput in = input(record, {msg("user", "h1"), msg("assistant", "h2"), msg("user", "h3")});
        in.historyCount = 2;
        const AssembledContext out = rig.assemble(std::move(in));
        QCOMPARE(contents(out.rows), (QStringList{"global", "chat prompt", "h2", "h3", "now"}));
        QVERIFY(!out.historyDropped);
    }

    // The budget of the input decides; the whole history cut is reported, not shown.
    void budgetDropsTheWholeHistory() {
        AssemblerRig rig;
        ContextInput in = input(chat(), {msg("user", QString(30, QLatin1Char('h')))});
        in.maxTokens = 10;
        const AssembledContext out = rig.assemble(std::move(in));
        QCOMPARE(contents(out.rows), QStringList{"now"});
        QVERIFY(out.historyDropped);
    }

    // The active event is the input's: its description stands in for the scenario.
    void activeEventOfTheInput() {
        AssemblerRig rig;
        Json record = chat();
        record["role_play_enabled"] = true;
        record["role"] = Json{{"name", "Guard"}, {"desp", "A guard"}, {"scenario", "A plain road"}};
        ContextInput in = input(record, {});
        in.activeEvent = Json{{"title", "Gate"}, {"desp", "At the north gate"}};
        const QString all = contents(rig.assemble(std::move(in)).rows).join(QLatin1Char('|'));
        QVERIFY(all.contains(QLatin1String("At the north gate")));
        QVERIFY(!all.contains(QLatin1String("A plain road")));
    }

    // Persistent memory asks the message store it was built with; hits already in the context
    // are left out.
    void persistentMemoryFromItsStore() {
        AssemblerRig rig;
        rig.store->persistentHits = {Json{{"message_id", "7"}, {"role", "user"}, {"content", "old talk"}},
                                     Json{{"message_id", "8"}, {"role", "user"}, {"content", "in context"}}};
        Json record = chat();
        record["persistent_memory_enabled"] = true;
        const AssembledContext out = rig.assemble(input(record, {msg("user", "in context", 8)}));
        QVERIFY(rig.store->persistentOn);
        const QString all = contents(out.rows).join(QLatin1Char('|'));
        QVERIFY(all.contains(QLatin1String("User: old talk")));
        QVERIFY(!all.contains(QLatin1String("User: in context")));
    }

    // The notebook auto-load reads the settings store's categories and the data source's rows.
    void notebookAutoLoad() {
        AssemblerRig rig;
        TestKit::wait(rig.settings.saveNotebookAutoLoadCategories(QStringLiteral("chat-1"), {QStringLiteral("facts")}));
        rig.data->note(QStringLiteral("chat-1"), QStringLiteral("facts"), QStringLiteral("sky"), QStringLiteral("blue"));
        rig.data->note(QStringLiteral("chat-1"), QStringLiteral("other"), QStringLiteral("hidden"), QStringLiteral("x"));
        const QString all = contents(rig.assemble(input(chat(), {})).rows).join(QLatin1Char('|'));
        QVERIFY(all.contains(QLatin1String("- sky: blue")));
        QVERIFY(!all.contains(QLatin1String("hidden")));
    }

    // A record without one of the keys takes part as its list row shows it: the screen's
    // reading (InjectedPrompt's readers) and the request's agree.
    void injectedPromptMissingKeys_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("position");
        QTest::addColumn<int>("depth");
        QTest::newRow("no enableStatus") << "enableStatus"
                                         << "global"
                                         << "chat_history" << 2;
        QTest::newRow("no position") << "position"
                                     << "global"
                                     << "relative" << 2;
        QTest::newRow("no depth") << "depth"
                                  << "global"
                                  << "chat_history" << 1;
        QTest::newRow("no role") << "role"
                                 << "global"
                                 << "chat_history" << 2;
        QTest::newRow("none of them") << "all"
                                      << "global"
                                      << "relative" << 1;
        QTest::newRow("manual, not enabled") << ""
                                             << "manual"
                                             << "chat_history" << 2;
        QTest::newRow("disabled") << ""
                                  << "disabled"
                                  << "relative" << 1;
    }
    void injectedPromptMissingKeys() {
        QFETCH(QString, missing);
        QFETCH(QString, status);
        QFETCH(QString, position);
        QFETCH(int, depth);
        Json prompt = Json{{"id", "p1"},
                           {"name", "P"},
                           {"content", "INJECTED"},
                           {"role", "system"},
                           {"position", fromQString(position)},
                           {"depth", depth},
                           {"enableStatus", fromQString(status)}};
        if (missing == QLatin1String("all")) {
            for (const char *key : {"enableStatus", "position", "depth", "role"}) prompt.erase(key);
        } else if (!missing.isEmpty()) {
            prompt.erase(missing.toStdString());
        }
        storePrompts(Json::array({prompt}));

        // What the screen shows for the record.
        const bool on = InjectedPromptRules::takesPart(prompt, {});
        QCOMPARE(on, InjectedPrompt::enableStatus(prompt) == QLatin1String("global"));
        const QString shownPosition = InjectedPrompt::position(prompt);
        const qint64 shownDepth = InjectedPrompt::depth(prompt);
        QCOMPARE(shownPosition, position);
        QCOMPARE(shownDepth, qint64(depth));

        // What the request sends: the place follows from the same reading.
        AssemblerRig rig;
        const QStringList rows = contents(rig.assemble(input(chat(), {msg("user", "h1"), msg("assistant", "h2")})).rows);
        QStringList expected{"h1", "h2", "now"};
        if (on && shownPosition == QLatin1String("relative")) expected.prepend(QStringLiteral("INJECTED"));
        if (on && shownPosition == QLatin1String("chat_history"))
            expected.insert(int(std::max<qint64>(0, 2 - (shownDepth - 1))), QStringLiteral("INJECTED"));
        QCOMPARE(rows, expected);
    }
};

KOVRA_TEST_MAIN(TestChatContextAssembler)

#include "tst_chat_context_assembler.moc"
