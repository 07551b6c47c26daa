// The rows of the context assembler as they reach the request: history rows taken over as
// they came or filtered, the budget counted in UTF-16 code units, the injected prompts held
// parsed between assemblies while the stored list stays the same, and the copy kept for the
// context debug view.

#include "Fakes.h"
#include "PipelineFakes.h"

#include "services/chat/pipeline/ChatContextAssembler.h"
#include "services/chat/pipeline/ChatContextDebug.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatRegexRunner.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/SettingsStore.h"
#include "utils/prompts/ThinkingLog.h"

#include <QTest>
#include <random>

namespace {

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

class TestChatContextRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(useEnglish()); }
    void init() {
        TestKit::freshHome();
        ThinkingLog::clear();
    }

    // History rows whose text the filters leave alone go out as they came, keys and bytes;
    // the others are filtered, read as text (bytes that are not UTF-8 as replacement
    // characters) and dropped when blank; each counts its UTF-16 code units for the budget.
    void historyRowsAsTheyCameOrFiltered() {
        AssemblerRig rig;
        Json withKeys = msg("user", "plain words", 11);
        withKeys["timestamp"] = "2024-01-01T00:00:00.000";
        withKeys["extra"] = Json::object({{"kept", true}});
        Json notUtf8 = msg("assistant", "", 16);
        notUtf8["content"] = std::string("caf\xC3 ok \xFF");
        Json noContent = Json::object({{"id", 18}, {"role", "user"}});
        const std::vector<Json> history = {
            withKeys,
            msg("assistant", QStringLiteral("漢字 and ascii 😀"), 12),
            msg("user", QStringLiteral("漢字だけ"), 13),
            msg("assistant", "before<think>hidden</think>after", 14),
            msg("user", "x<details><summary>s</summary><fakecot/>cot</details>y", 15),
            notUtf8,
            msg("user", QStringLiteral(" \u3000\n"), 17),
            noContent,
            msg("assistant", "a < b and </ c", 19),
        };
        ContextInput in = input(chat(), history);
        const AssembledContext out = rig.assemble(std::move(in));
        QCOMPARE(contents(out.rows),
                 (QStringList{"plain words", QStringLiteral("漢字 and ascii 😀"), QStringLiteral("漢字だけ"),
                              "beforeafter", "xy", QStringLiteral("caf\uFFFD ok \uFFFD"), "a < b and </ c", "now"}));
        QVERIFY(out.rows.front() == withKeys);
        QStringList ids;
        for (const Json &row : out.rows) ids << ChatText::textOf(row.value("id", Json()));
        QCOMPARE(ids, (QStringList{"11", "12", "13", "14", "15", "16", "19", ""}));

        // Besides "now" (3 units) 30 are left: the two newest rows take 13 each (an emoji two),
        // "older" would take 5 more.
        ContextInput cut = input(chat(), {msg("user", "older", 1), msg("user", QStringLiteral("😀😀 漢字 words"), 2),
                                          msg("assistant", "thirteen char", 3)});
        cut.maxTokens = 3 + 30;
        QCOMPARE(contents(rig.assemble(std::move(cut)).rows),
                 (QStringList{QStringLiteral("😀😀 漢字 words"), "thirteen char", "now"}));
    }

    // Texts of every kind of byte: each goes out as reading it as UTF-8 and writing it back gives,
    // and counts as many code units as that reading has.
    void historyTextsOfAnyBytes() {
        AssemblerRig rig;
        std::mt19937 random(17);
        const std::vector<std::string> pieces = {"a",
                                                 " ",
                                                 "\n",
                                                 "word",
                                                 "\xC3\xA9",
                                                 "\xE6\xBC\xA2",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xC3",
                                                 "\x80",
                                                 "\xFF",
                                                 "\xED\xA0\x80",
                                                 "\xC0\xAF",
                                                 "\xF4\x90\x80\x80",
                                                 "\xE2\x80\xA8",
                                                 "\xEF\xBB\xBF",
                                                 std::string(1, '\0')};
        std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
        std::uniform_int_distribution<int> count(1, 12);
        for (int round = 0; round < 400; ++round) {
            std::string text;
            for (int i = count(random); i > 0; --i) text += pieces[pick(random)];
            const QString read = toQString(text);
            Json row = msg("user", "", round + 1);
            row["content"] = text;
            for (const qint64 room : {read.size(), read.size() - 1}) {
                ContextInput in = input(chat(), {row});
                in.maxTokens = 3 + room;
                const AssembledContext out = rig.assemble(std::move(in));
                const bool fits = room >= read.size() && !ChatText::isBlank(read);
                QCOMPARE(out.rows.size(), size_t(fits ? 2 : 1));
                if (fits) QCOMPARE(out.rows.front()["content"].get<std::string>(), fromQString(read));
            }
        }
    }

    // The injected prompts are held parsed between assemblies; an edited, added or removed
    // prompt counts at the next one.
    void injectedPromptsFollowTheStoredList() {
        Json prompt = Json{{"id", "p1"},
                           {"name", "P"},
                           {"content", "FIRST"},
                           {"role", "system"},
                           {"position", "relative"},
                           {"enableStatus", "global"}};
        storePrompts(Json::array({prompt}));
        AssemblerRig rig;
        QCOMPARE(contents(rig.assemble(input(chat(), {msg("user", "h1")})).rows), (QStringList{"FIRST", "h1", "now"}));

        prompt["content"] = "EDITED";
        QVERIFY(TestKit::wait(rig.lists.updateInjectedPrompt(prompt)));
        QCOMPARE(contents(rig.assemble(input(chat(), {msg("user", "h1")})).rows), (QStringList{"EDITED", "h1", "now"}));

        Json added = Json{{"name", "Q"}, {"content", "ADDED"},      {"role", "user"}, {"position", "chat_history"},
                          {"depth", 1},  {"enableStatus", "global"}};
        QVERIFY(TestKit::wait(rig.lists.addInjectedPrompt(added)));
        QCOMPARE(contents(rig.assemble(input(chat(), {msg("user", "h1")})).rows),
                 (QStringList{"EDITED", "h1", "ADDED", "now"}));

        // A legacy status word written by another way (a restore) is read as its list row shows it.
        storePrompts(Json::array({Json{{"id", "p2"}, {"content", "RESTORED"}, {"enableStatus", "停用"}},
                                  Json{{"id", "p3"}, {"content", "ON"}, {"enableStatus", "全局启用"}}}));
        QCOMPARE(contents(rig.assemble(input(chat(), {msg("user", "h1")})).rows), (QStringList{"ON", "h1", "now"}));

        QVERIFY(TestKit::wait(rig.lists.deleteInjectedPrompt(QStringLiteral("p3"))));
        QCOMPARE(contents(rig.assemble(input(chat(), {msg("user", "h1")})).rows), (QStringList{"h1", "now"}));
    }

    // The time variables fill every template of an assembly with the clock's local time: the
    // chat's prompt and the injected prompts at the top and at their depth, in their places.
    void timeVariablesFillEveryTemplate() {
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 4)));
        const std::string timed = "{{year}}-{{month}}-{{day}} {{hour}}:{{minute}}:{{second}} {{char}}/{{user}}";
        storePrompts(Json::array({Json{{"id", "p1"},
                                       {"content", "top " + timed},
                                       {"role", "system"},
                                       {"position", "relative"},
                                       {"enableStatus", "global"}},
                                  Json{{"id", "p2"},
                                       {"content", "deep " + timed},
                                       {"role", "user"},
                                       {"position", "chat_history"},
                                       {"depth", 1},
                                       {"enableStatus", "global"}}}));
        Json record = chat();
        record["role_play_enabled"] = true;
        record["system_prompt"] = "chat " + timed;
        AssemblerRig rig;
        const AssembledContext out = rig.assemble(input(record, {msg("user", "h1", 1)}));
        const QString at = QStringLiteral("2024-3-5 9:7:4 Assistant/User");
        QCOMPARE(contents(out.rows), (QStringList{"top " + at, "chat " + at, "h1", "deep " + at, "now"}));
    }

    // The context debug view holds what the last assembly sent, whatever the one before held:
    // more rows, fewer, other keys, longer and shorter texts, other kinds of values.
    void debugCopyIsTheLastContext() {
        AssemblerRig rig;
        Json odd = msg("assistant", "odd", 5);
        odd["extra"] = Json::array({1, 2});
        const std::vector<std::vector<Json>> histories = {
            {msg("user", "one", 1), msg("assistant", "two", 2), msg("user", "three", 3)},
            {msg("user", QString(500, QLatin1Char('x')), 1), odd},
            {msg("user", "s", 7), msg("assistant", "t", 8), msg("user", "u", 9), msg("assistant", "v", 10)},
            {msg("user", "one", 1), Json{{"role", "user"}, {"content", "no id"}, {"id", "text id"}}},
            {},
        };
        for (const std::vector<Json> &history : histories) {
            const AssembledContext out = rig.assemble(input(chat(), history));
            QVERIFY(ChatContextDebug::lastContextMessages == out.rows);
        }
    }
};

KOVRA_TEST_MAIN(TestChatContextRows)

#include "tst_chat_context_rows.moc"
