// The chat's regex rules: which owners' rules load, depth ranges on the request, chaining,
// failing rules, and notebook-key rules with their one read per category.

#include "PipelineFakes.h"

#include <QTest>

namespace {

// Builds one rule in the JSON shape the tests store. The script name is the pattern with "rule "
// in front, so rule("a", "A") is listed as "rule a", which is what the load test compares.
// Placement defaults to the request side.
Json rule(const QString &find, const QString &replace, const char *placement = "BEFORE_TO_API",
          std::optional<int> minDepth = std::nullopt, std::optional<int> maxDepth = std::nullopt) {
    Json r = Json::object();
    r["id"] = fromQString(find);
    r["scriptName"] = fromQString(QStringLiteral("rule ") + find);
    r["findRegex"] = fromQString(find);
    r["replaceString"] = fromQString(replace);
    r["useReplaceStringAsNotebookKey"] = false;
    r["notebookCategory"] = "character";
    r["placement"] = placement;
    r["enabled"] = true;
    // A missing bound is written as an explicit null, so the key is present but leaves that side
    // of the depth range open.
    r["minDepth"] = minDepth ? Json(*minDepth) : Json();
    r["maxDepth"] = maxDepth ? Json(*maxDepth) : Json();
    r["group"] = Json();
    return r;
}

QString rulesText(std::initializer_list<Json> rules) {
    Json list = Json::array();
    for (const Json &r : rules) list.push_back(r);
    return dumpJson(list);
}

// A null role leaves the key out altogether, which gives a chat whose rules can come from the API
// record only.
Json chatWith(const Json &api, const Json &role) {
    Json record = Json::object();
    record["id"] = "chat-1";
    record["api"] = api;
    if (!role.is_null()) record["role"] = role;
    return record;
}

// Depth counts back from the newest row: x3 has depth 0, x2 depth 1, x1 depth 2 and x0 depth 3.
// The expected lists of the depth tests rest on this order.
std::vector<Json> fourRows() {
    return {msg("user", "x0"), msg("assistant", "x1"), msg("user", "x2"), msg("assistant", "x3")};
}

} // namespace

// Each test puts the record together first, because the rig takes it when it is built, then awaits
// loadRegexConfig(), and only then reads or applies the rules through regex().
class TestChatPipelineRegex : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }

    void loading_data();
    void loading();
    void depthRanges_data();
    void depthRanges();
    void rulesChainAndBadPatternIsSkipped();
    void storageRuleRewritesOnlyText();
    void notebookKeyRule();
    void concurrentApplicationsReadCategoryOnce();
    void unreadableCategoryKeepsReplacement();
};

void TestChatPipelineRegex::loading_data() {
    QTest::addColumn<QString>("apiSwitch"); // JSON of the value, "" for absent
    QTest::addColumn<QString>("apiRules");
    QTest::addColumn<QString>("roleSwitch");
    QTest::addColumn<QString>("roleRules");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("failed");

    const QString a = rulesText({rule("a", "A")});
    const QString b = rulesText({rule("b", "B")});
    // The text "True" with a capital turns the rules on. The role has no switch of its own, yet
    // its rule loads too and comes after the API's.
    QTest::newRow("API True, role without switch: both")
        << R"("True")" << a << "" << b << true << QStringList{"rule a", "rule b"} << false;
    // One switch that is on is enough for both owners, so the API rules load here without a
    // regexEnabled key.
    QTest::newRow("role switch only: API rules still load")
        << "" << a << R"("true")" << b << true << QStringList{"rule a", "rule b"} << false;
    QTest::newRow("both off") << R"("false")" << a << R"(false)" << b << false << QStringList{} << false;
    // A number is not taken as a switch. Unlike the row above, where both are plainly off, this
    // counts as a failed load and has to raise the warning.
    QTest::newRow("numeric switch: off") << "1" << a << "" << b << false << QStringList{} << true;
    // Rule text that does not parse costs only its own owner: the role's rule still loads and the
    // load is not reported as failed.
    QTest::newRow("invalid JSON of one owner") << R"(true)"
                                               << "[{not json"
                                               << "" << b << true << QStringList{"rule b"} << false;
    // Here the text parses but the rule lacks its pattern, and that fails the whole load: the
    // API's valid rule a is dropped with it.
    QTest::newRow("rule without findRegex: all off")
        << R"("true")" << a << ""
        << R"([{"id":"x","scriptName":"n","replaceString":"r","placement":"BEFORE_TO_API"}])" << false << QStringList{}
        << true;
    // Outside text held in the record: refused before any value exists, the load fails.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    QTest::newRow("role rules 100,000 deep: all off") << "" << a << R"("true")" << deep << false << QStringList{} << true;
    QTest::newRow("API rules 100,000 deep: all off") << R"("true")" << deep << "" << b << false << QStringList{} << true;
    // 513 levels are already refused, which pins the nesting limit at 512 or lower, far below the
    // extreme rows above.
    QTest::newRow("513 deep: all off") << R"("true")"
                                       << (QString(513, QLatin1Char('[')) + QString(513, QLatin1Char(']'))) << "" << b
                                       << false << QStringList{} << true;
}

void TestChatPipelineRegex::loading() {
    QFETCH(QString, apiSwitch);
    QFETCH(QString, apiRules);
    QFETCH(QString, roleSwitch);
    QFETCH(QString, roleRules);
    QFETCH(bool, enabled);
    QFETCH(QStringList, names);
    QFETCH(bool, failed);

    Json api = Json::object();
    // The switch column is JSON source and the parse result is dereferenced unchecked, so a row
    // must hold valid JSON or be empty. Empty leaves the key out, which is a different case from a
    // switch that is off.
    if (!apiSwitch.isEmpty()) api["regexEnabled"] = *parseJson(apiSwitch);
    api["regexSettings"] = fromQString(apiRules);
    Json role = Json::object();
    role["id"] = "r1";
    // The role record spells its keys regex_enabled and regex_settings_json, while the API record
    // uses regexEnabled and regexSettings. Mixing them up would make a row test an absent switch.
    if (!roleSwitch.isEmpty()) role["regex_enabled"] = *parseJson(roleSwitch);
    role["regex_settings_json"] = fromQString(roleRules);

    PipelineRig rig(chatWith(api, role));
    TestKit::wait(rig.pipeline->loadRegexConfig());
    QCOMPARE(rig.pipeline->regex().isEnabled(), enabled);
    QStringList loaded;
    // The names are collected in load order, so the comparison also fixes that API rules run
    // before role rules.
    for (const RegexScript &r : std::as_const(rig.pipeline->regex().scripts())) loaded << r.scriptName;
    QCOMPARE(loaded, names);
    QCOMPARE(rig.pipeline->regex().loadFailed(), failed);
    // A failed load says so in one warning, also when the page loads the rules again.
    TestKit::wait(rig.pipeline->loadRegexConfig());
    QCOMPARE(rig.view.warnings.size(), failed ? 1 : 0);
}

void TestChatPipelineRegex::depthRanges_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("expected");
    // x3 is at depth 0, below the minimum of 1, so it is the one row left alone.
    QTest::newRow("minDepth 1 leaves depth 0")
        << rulesText({rule("x", "y", "BEFORE_TO_API", 1)}) << QStringList{"y0", "y1", "y2", "x3"};
    QTest::newRow("maxDepth 0 touches only depth 0")
        << rulesText({rule("x", "y", "BEFORE_TO_API", std::nullopt, 0)}) << QStringList{"x0", "x1", "x2", "y3"};
    QTest::newRow("no range: every row") << rulesText({rule("x", "y")}) << QStringList{"y0", "y1", "y2", "y3"};
    QTest::newRow("storage rule never touches the request")
        << rulesText({rule("x", "y", "BEFORE_TO_DATABASE")}) << QStringList{"x0", "x1", "x2", "x3"};
    // "$1x" is group 1 followed by a literal x, so x0 becomes 0x and x3 becomes 3x. Groups kept
    // over from an earlier row would show up as a repeated digit.
    QTest::newRow("one pattern over every row, each row its own groups")
        << rulesText({rule("x(\\d)", "$1x")}) << QStringList{"0x", "1x", "2x", "3x"};
    // "(" does not compile. The second rule starts at depth 2, so it reaches x1 (depth 2) and x0
    // (depth 3) but neither of the two newest rows.
    QTest::newRow("a bad pattern rewrites no row, the next rule still runs")
        << rulesText({rule("(", "never"), rule("x", "y", "BEFORE_TO_API", 2)}) << QStringList{"y0", "y1", "x2", "x3"};
}

void TestChatPipelineRegex::depthRanges() {
    QFETCH(QString, rules);
    QFETCH(QStringList, expected);
    Json api = Json::object();
    api["regexEnabled"] = "true";
    api["regexSettings"] = fromQString(rules);
    PipelineRig rig(chatWith(api, Json()));
    TestKit::wait(rig.pipeline->loadRegexConfig());
    const std::vector<Json> input = fourRows();
    const std::vector<Json> out = TestKit::wait(rig.pipeline->regex().applyMessages(input));
    QCOMPARE(contents(out), expected);
    QCOMPARE(contents(input), (QStringList{"x0", "x1", "x2", "x3"})); // the caller's rows stay
}

// Each rule works on the result of the one before: a1a22 becomes b1b22, the broken rule changes
// nothing, then c1c22, and the digit rule gives c[1]c[22]. Any other order of the first and third
// rule would leave a b.
void TestChatPipelineRegex::rulesChainAndBadPatternIsSkipped() {
    Json api = Json::object();
    api["regexEnabled"] = true;
    api["regexSettings"] = fromQString(
        rulesText({rule("a", "b"), rule("(", "never"), rule("b", "c"), rule("(\\d+)", "[$1]")}));
    PipelineRig rig(chatWith(api, Json()));
    TestKit::wait(rig.pipeline->loadRegexConfig());
    const std::vector<Json> out = TestKit::wait(rig.pipeline->regex().applyMessages({msg("user", "a1a22")}));
    QCOMPARE(contents(out), QStringList{"c[1]c[22]"});
}

void TestChatPipelineRegex::storageRuleRewritesOnlyText() {
    Json api = Json::object();
    api["regexEnabled"] = "true";
    api["regexSettings"] = fromQString(rulesText({rule("cat", "dog", "BEFORE_TO_DATABASE"), rule("dog", "cow")}));
    PipelineRig rig(chatWith(api, Json()));
    TestKit::wait(rig.pipeline->loadRegexConfig());
    // "to_db" selects the BEFORE_TO_DATABASE rules only. If the request rule ran as well, the dog
    // made by the first rule would become a cow.
    const Json text = TestKit::wait(rig.pipeline->regex().applyRules(Json("a cat"), QStringLiteral("to_db")));
    QCOMPARE(toQString(text.get<std::string>()), QStringLiteral("a dog"));
    // A value that is not a string comes back unchanged instead of being turned into text or
    // refused.
    const Json other = TestKit::wait(rig.pipeline->regex().applyRules(Json(5), QStringLiteral("to_db")));
    QVERIFY(other == Json(5));
}

// The replacement "mood" serves as a key into the chat's notebook. With a matching row its info
// text goes in for both matches; without one the replacement itself is used as plain text.
void TestChatPipelineRegex::notebookKeyRule() {
    for (const bool withRow : {true, false}) {
        Json r = rule("\\[mood\\]", "mood", "BEFORE_TO_DATABASE");
        r["useReplaceStringAsNotebookKey"] = true;
        Json api = Json::object();
        api["regexEnabled"] = "true";
        api["regexSettings"] = fromQString(rulesText({r}));
        PipelineRig rig(chatWith(api, Json()));
        if (withRow) rig.data->note("chat-1", "character", "mood", R"({"info":"calm"})");
        // The same key under another category is there in both passes. A lookup that ignored the
        // category would put "wrong category" into the pass without a character row.
        rig.data->note("chat-1", "event", "mood", "wrong category");
        TestKit::wait(rig.pipeline->loadRegexConfig());
        const QString out = TestKit::wait(rig.pipeline->regex().applySingleText(QStringLiteral("I am [mood], [mood].")));
        QCOMPARE(out, withRow ? QStringLiteral("I am calm, calm.") : QStringLiteral("I am mood, mood."));
    }
}

void TestChatPipelineRegex::concurrentApplicationsReadCategoryOnce() {
    Json r = rule("M", "mood");
    r["useReplaceStringAsNotebookKey"] = true;
    // A blank category falls back to "character", where the note is stored. Otherwise the lookup
    // would find nothing and both results would read "mood!".
    r["notebookCategory"] = "  ";
    Json api = Json::object();
    api["regexEnabled"] = "true";
    api["regexSettings"] = fromQString(rulesText({r}));
    PipelineRig rig(chatWith(api, Json()));
    rig.data->note("chat-1", "character", "mood", R"("sunny")");
    TestKit::wait(rig.pipeline->loadRegexConfig());

    std::vector<Json> first, second;
    bool doneA = false, doneB = false;
    // The coroutine takes all it needs as parameters, because these are copied into its frame
    // while captures would stay in the lambda object. The shared pointer keeps the pipeline alive;
    // out and done must outlive the task.
    auto run = [](std::shared_ptr<ChatPipeline> p, std::vector<Json> *out, bool *done) -> QCoro::Task<> {
        std::vector<Json> rows;
        rows.push_back(msg("user", "M!"));
        *out = co_await p->regex().applyMessages(std::move(rows));
        *done = true;
    };
    // QCoro tasks start running at the call, so the second application begins before the event
    // loop is entered again. Both need the same category, and the second has to share the first
    // one's read.
    auto a = run(rig.pipeline, &first, &doneA);
    auto b = run(rig.pipeline, &second, &doneB);
    QVERIFY(TestKit::waitFor([&] { return doneA && doneB; }));
    QCOMPARE(rig.data->categoryReads, 1);
    QCOMPARE(contents(first), QStringList{"sunny!"});
    QCOMPARE(contents(second), QStringList{"sunny!"});
}

// When the notebook cannot be read the rule still applies: the match is replaced by the bare key
// "mood", and the call neither fails nor leaves the M in place.
void TestChatPipelineRegex::unreadableCategoryKeepsReplacement() {
    Json r = rule("M", "mood");
    r["useReplaceStringAsNotebookKey"] = true;
    Json api = Json::object();
    api["regexEnabled"] = "true";
    api["regexSettings"] = fromQString(rulesText({r}));
    PipelineRig rig(chatWith(api, Json()));
    rig.data->failCategory = true;
    TestKit::wait(rig.pipeline->loadRegexConfig());
    const std::vector<Json> out = TestKit::wait(rig.pipeline->regex().applyMessages({msg("user", "M")}));
    QCOMPARE(contents(out), QStringList{"mood"});
}

KOVRA_TEST_MAIN(TestChatPipelineRegex)
#include "tst_chat_pipeline_regex.moc"
