// The context one role is asked with: its system messages, the history window and budget,
// the line labels, the prompt overrides and the last-context report.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/group_chat/GroupContextBuilder.h"
#include "services/group_chat/GroupContextReport.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/tokens/TokenCounter.h"

#include <QTest>

namespace {

// Without a personality the key is left out entirely rather than stored empty, which is how Bob
// differs from Alice in these tests.
Json role(const char *name, const char *desp, const char *personality = nullptr) {
    Json r = Json::object();
    r["name"] = name;
    r["desp"] = desp;
    if (personality) r["personality"] = personality;
    return r;
}

// A missing sender also leaves its key out; lineLabels relies on this to get the generic AI label.
Json msg(const char *role, const QString &content, const char *sender = nullptr) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = fromQString(content);
    if (sender) m["sender"] = sender;
    return m;
}

// The empty default makes a message without content read as "" instead of throwing.
QString contentOf(const Json &m) { return toQString(m.value("content", std::string())); }
QString roleOf(const Json &m) { return toQString(m.value("role", std::string())); }

// The history message's text after its label, or "" when there is none.
QString historyOf(const std::vector<Json> &context) {
    // The number passed to mid() is the length of the matched prefix, including the colon and
    // space: 19 for the English one, 10 for the Chinese one. Changing either text means changing
    // its number too.
    for (const Json &m : context) {
        const QString c = contentOf(m);
        if (c.startsWith(QStringLiteral("Role chat history: "))) return c.mid(19);
        if (c.startsWith(QStringLiteral("角色们的聊天历史: "))) return c.mid(10);
    }
    return {};
}

} // namespace

// Each test builds a context from the shared roles and chat record, then checks it by position:
// the time line, the group prompt, an optional personality or chat prompt, the history, and a
// closing user message with the asked role's label. Tests set m_record or a preference before
// building, and init() puts the language, clock, roles and record back first.
class TestGroupContext : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Runs before every test function and every data row, all on the same object, so a mask or
    // system_prompt written by one case does not reach the next.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 5), QTime(14, 30)));
        m_roles = {role("Alice", "d1", "calm"), role("Bob", "d2")};
        m_record = Json::object();
    }

    // Alice's own empty reply, the last message, adds no history line. It shows up only as the
    // closing label she is asked to continue from.
    void aliceWithPersonality() {
        const std::vector<Json> messages{msg("user", "hi"), msg("assistant", "", "Alice")};
        const auto ctx = build(m_roles[0], messages, 20, 20000);
        QCOMPARE(int(ctx.size()), 5);
        QCOMPARE(contentOf(ctx[0]), QStringLiteral("Current time: 2025/03/05 14:30"));
        QVERIFY(contentOf(ctx[1]).contains(QStringLiteral("Alice:d1\n===\nBob:d2")));
        QVERIFY(contentOf(ctx[2]).contains(QStringLiteral("calm")));
        QCOMPARE(contentOf(ctx[3]), QString::fromUtf8("Role chat history: 【User（user）】: hi"));
        QCOMPARE(roleOf(ctx[4]), QStringLiteral("user"));
        QCOMPARE(contentOf(ctx[4]), QString::fromUtf8("【Alice】: "));
        for (int i = 0; i < 4; ++i) QCOMPARE(roleOf(ctx[i]), QStringLiteral("system"));
    }

    // The Chinese time line stops at the hour, so 14:30 gives 14点 with no minutes.
    void chineseTimeLine() {
        QVERIFY(TestKit::switchLanguage("zh"));
        const auto ctx = build(m_roles[0], {msg("user", "hi")}, 20, 20000);
        QCOMPARE(contentOf(ctx[0]), QString::fromUtf8("当前时间: 2025年03月05日14点"));
        QCOMPARE(historyOf(ctx), QString::fromUtf8("【用户（user）】: hi"));
    }

    // Bob has no personality, so the chat's system_prompt takes the third place, with {{char}}
    // replaced by his name. Alice's personality must not appear anywhere in his context, though
    // her description is in the shared role list.
    void bobWithChatPrompt() {
        m_record["system_prompt"] = "Be {{char}}";
        const auto ctx = build(m_roles[1], {msg("user", "hi")}, 20, 20000);
        QCOMPARE(int(ctx.size()), 5);
        QVERIFY(contentOf(ctx[1]).contains(QStringLiteral("Alice:d1\n===\nBob:d2")));
        QCOMPARE(contentOf(ctx[2]), QStringLiteral("Be Bob"));
        for (const Json &m : ctx) QVERIFY(!contentOf(m).contains(QStringLiteral("calm")));
    }

    void historyWindowAndBudget_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QString>("history");
        // Oldest first: user "one", Alice "two", user "three", then the asking role's empty reply.
        const QString l1 = QString::fromUtf8("【User（user）】: one");
        const QString l2 = QString::fromUtf8("【Alice（assistant）】: two");
        const QString l3 = QString::fromUtf8("【User（user）】: three");
        QTest::newRow("count 1: only the own empty reply") << qint64(1) << qint64(20000) << QString();
        // The window counts the trailing empty reply, so a count of 2 leaves room for just one
        // visible line.
        QTest::newRow("count 2: the newest line") << qint64(2) << qint64(20000) << l3;
        QTest::newRow("all") << qint64(20) << qint64(20000) << l1 + "\n\n" + l2 + "\n\n" + l3;
        // The newest line is 19 characters, so the budget is 18. The oldest line has 17 and would
        // fit, yet the history stays empty: older lines are not used to fill in once a newer one
        // is too long, and no line is cut short.
        QTest::newRow("budget below the newest line") << qint64(20) << qint64(l3.size() - 1) << QString();
        // The budget is 23 + 19 = 42 and both lines still fit, so the blank line joining them is
        // not charged. The 17 characters of the oldest line no longer fit.
        QTest::newRow("budget for two lines") << qint64(20) << qint64(l3.size() + l2.size()) << l2 + "\n\n" + l3;
        QTest::newRow("budget 0") << qint64(20) << qint64(0) << QString();
    }
    void historyWindowAndBudget() {
        QFETCH(qint64, count);
        QFETCH(qint64, budget);
        QFETCH(QString, history);
        // The system message in the middle must leave no line in the history, even in the row that
        // takes everything.
        const std::vector<Json> messages{msg("user", "one"), msg("assistant", "two", "Alice"), msg("system", "sys"),
                                         msg("user", "three"), msg("assistant", "", "Bob")};
        const auto ctx = build(m_roles[1], messages, count, budget);
        QCOMPARE(historyOf(ctx), history);
        // The closing label is sent only along with a history. Without one, just the time line and
        // the group prompt remain, hence 2 messages instead of 4.
        const bool closing = !ctx.empty() && roleOf(ctx.back()) == QLatin1String("user");
        QCOMPARE(closing, !history.isEmpty());
        QCOMPARE(int(ctx.size()), history.isEmpty() ? 2 : 4);
    }

    void lineLabels_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("maskName"); // "-" for no mask, "" for a mask without name
        QTest::addColumn<QString>("history");
        // An assistant message without a sender is labelled AI in both languages, so all rows
        // share this ending.
        const QString reply = QString::fromUtf8("\n\n【AI（assistant）】: ok");
        QTest::newRow("mask Lin") << "en"
                                  << "Lin" << QString::fromUtf8("【Lin（user）】: hi") + reply;
        QTest::newRow("no mask, Chinese") << "zh"
                                          << "-" << QString::fromUtf8("【用户（user）】: hi") + reply;
        QTest::newRow("nameless mask") << "en"
                                       << "" << QString::fromUtf8("【User（user）】: hi") + reply;
    }
    void lineLabels() {
        QFETCH(QString, language);
        QFETCH(QString, maskName);
        QFETCH(QString, history);
        QVERIFY(TestKit::switchLanguage(language));
        if (maskName != QLatin1String("-")) {
            Json mask = Json::object();
            mask["id"] = "m1";
            // An empty maskName still stores a mask, only without a name, and the label must then
            // fall back to the localized word for the user.
            if (!maskName.isEmpty()) mask["name"] = fromQString(maskName);
            m_record["mask"] = mask;
        }
        // The think block has to be stripped before the line is written: only "ok" may remain, and
        // "plan" must not turn up in any message.
        const auto ctx = build(
            m_roles[0], {msg("user", "hi"), msg("assistant", "<think>plan</think>ok"), msg("assistant", "")}, 20, 20000);
        QCOMPARE(historyOf(ctx), history);
        for (const Json &m : ctx) QVERIFY(!contentOf(m).contains(QStringLiteral("plan")));
    }

    void groupPromptOverride() {
        Preferences::instance().setString(QStringLiteral("custom_prompts"),
                                          QStringLiteral(R"({"groupChatSystem":"G {{char}} {{user}} {{roles_info}}"})"));
        // Calls the builder directly because the build() helper fixes the user name to ME, while
        // {{user}} is expected to become Lin here.
        const auto ctx = GroupContextBuilder::build(m_roles[0], QStringLiteral("Lin"),
                                                    {m_roles, m_record, m_empty, 20, 20000});
        QCOMPARE(contentOf(ctx[1]), QStringLiteral("G Alice Lin Alice:d1\n===\nBob:d2"));
    }

    // Malformed override JSON must surface as an exception from the build, not be replaced quietly
    // by the built-in prompts.
    void brokenOverridesFailTheBuild() {
        Preferences::instance().setString(QStringLiteral("custom_prompts"), QStringLiteral("{broken"));
        QVERIFY_THROWS_EXCEPTION(std::exception, build(m_roles[0], {}, 20, 20000));
    }

    void reportTexts() {
        const std::vector<Json> ctx{msg("system", "Be kind"), msg("user", QString::fromUtf8("【Alice】: "))};
        const TokenCounter &counter = TokenCounter::instance();
        const int t0 = counter.countMessageTokens(QStringLiteral("system"), QStringLiteral("Be kind"));
        const int t1 = counter.countMessageTokens(QStringLiteral("user"), QString::fromUtf8("【Alice】: "));
        const int total = GroupContextReport::totalTokens(ctx);
        // The total is the sum of the per-message counts plus a fixed 3 for the whole context, not
        // 3 for each message. Taking t0 and t1 from the counter keeps the check free of hard-coded
        // token numbers.
        QCOMPARE(total, t0 + t1 + 3);
        QCOMPARE(GroupContextReport::copyAllText(ctx),
                 QStringLiteral("Role: system\nContent: Be kind\ntokens: %1\n\n").arg(t0) +
                     QString::fromUtf8("Role: user\nContent: 【Alice】: \ntokens: %1").arg(t1) +
                     QStringLiteral("\n\nTotal tokens: %1 (cl100k_base)").arg(total));
        QVERIFY(TestKit::switchLanguage("zh"));
        // Only the headings are translated; the role value stays "system". With one message the
        // total is t0 + 3.
        QCOMPARE(GroupContextReport::copyAllText({ctx[0]}),
                 QString::fromUtf8("角色: system\n内容: Be kind\ntokens: %1\n\n总tokens约为: %2 (按cl100k_base计算)")
                     .arg(t0)
                     .arg(t0 + 3));
        // An empty context gives an empty text, without a total line showing the fixed 3.
        QCOMPARE(GroupContextReport::copyAllText({}), QString());
    }

private:
    // Passes ME as the user name, yet the expected history labels say User or the mask's name, so
    // a label taken from this argument by mistake would fail the comparisons.
    std::vector<Json> build(const Json &answering, const std::vector<Json> &messages, qint64 count, qint64 budget) {
        return GroupContextBuilder::build(answering, QStringLiteral("ME"), {m_roles, m_record, messages, count, budget});
    }

    std::vector<Json> m_roles;
    std::vector<Json> m_empty;
    Json m_record;
};

KOVRA_TEST_MAIN(TestGroupContext)
#include "tst_group_context.moc"
