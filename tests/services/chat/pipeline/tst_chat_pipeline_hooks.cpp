// The pipeline's hook lists on their own: registration order, the first active event that
// answers, skipped hooks of a gone owner, and throwing hooks logged by feature name while the
// next one still runs.

#include "TaskWait.h"
#include "TestKit.h"
#include "core/LogHandler.h"
#include "services/chat/pipeline/ChatPipelineHooks.h"

#include <QObject>
#include <QTest>
#include <memory>

// Runs the hook lists without a pipeline around them, using small lambdas that record their names
// when called. Each test builds its own ChatPipelineHooks, registers hooks with a feature name and
// an optional owner, runs the list and compares the recorded names with the expected order. Log
// lines are captured into m_log for the whole run and cleared before each test, so the tests can
// also count what a throwing hook logged.
class TestChatPipelineHooks : public QObject {
    Q_OBJECT

    QStringList m_log;

    // Plain case-sensitive substring search. Callers pass the feature name with its quotes, so
    // "one" in quotes does not match a line where those letters merely occur inside another word.
    QStringList logLinesWith(const QString &needle) const {
        QStringList out;
        for (const QString &line : m_log)
            if (line.contains(needle)) out << line;
        return out;
    }

private slots:
    void initTestCase() {
        // The callback holds this, so cleanupTestCase() has to replace it before the test object
        // is destroyed.
        setLogCapture([this](const QString &line) { m_log << line; });
    }
    void cleanupTestCase() { setLogCapture({}); }
    // Qt Test calls init() before every test function and data row, which keeps the line counts
    // below limited to one row.
    void init() { m_log.clear(); }

    void emptyListsDoNothing() {
        ChatPipelineHooks hooks;
        QVERIFY(TestKit::runTask(hooks.runEventChecks()));
        QVERIFY(TestKit::runTask(hooks.runAfterReply()));
        QVERIFY(!hooks.activeEvent());
        QCOMPARE(hooks.afterReplyCount(), 0);
    }

    void listsRunInOrder_data() {
        QTest::addColumn<bool>("afterReply");
        QTest::newRow("event checks") << false;
        QTest::newRow("after reply") << true;
    }
    void listsRunInOrder() {
        QFETCH(bool, afterReply);
        ChatPipelineHooks hooks;
        QStringList ran;
        // Builds a hook that records its name before it may throw, so a failing hook still shows
        // up in ran. The name and the flag are captured by value because the task runs after this
        // factory has returned; ran is captured by reference and outlives the run.
        auto hook = [&ran](const char *name, bool fail) {
            return [&ran, name, fail]() -> QCoro::Task<> {
                ran << QString::fromLatin1(name);
                // The marker in the message lets the test check that the log keeps the readable
                // part of the error but drops the secret.
                if (fail) throw std::runtime_error("hook broke with " + TestKit::markerSecret(3).toStdString());
                co_return;
            };
        };
        auto owner = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        // Sends the same registrations to either list, so both data rows share one set of
        // expectations.
        auto add = [&](const QString &feature, QObject *o, ChatPipelineHooks::TaskHook fn) {
            if (afterReply) hooks.addAfterReply(feature, o, std::move(fn));
            else hooks.addEventCheck(feature, o, std::move(fn));
        };
        add(QStringLiteral("one"), owner.get(), hook("one", true));
        add(QStringLiteral("two"), gone.get(), hook("two", false));
        // A null owner means the hook is not tied to any object's lifetime, so it is expected to
        // stay active.
        add(QStringLiteral("three"), nullptr, hook("three", false));
        gone.reset();
        // Three hooks were registered and the owner of "two" has been destroyed, so the count is
        // 2.
        QCOMPARE(afterReply ? hooks.afterReplyCount() : hooks.eventCheckCount(), 2);
        QVERIFY(TestKit::runTask(afterReply ? hooks.runAfterReply() : hooks.runEventChecks()));
        // "one" recorded itself and then threw, "two" was skipped with its owner, and "three"
        // still ran after the failure.
        QCOMPARE(ran, (QStringList{"one", "three"}));
        const QStringList lines = logLinesWith(QStringLiteral("\"one\""));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains(QLatin1String("hook broke with")));
        QVERIFY(!lines[0].contains(QLatin1String("kovra-marker-secret-")));
    }

    void firstActiveEventWins() {
        ChatPipelineHooks hooks;
        QStringList asked;
        auto gone = std::make_unique<QObject>();
        hooks.addActiveEventProvider(QStringLiteral("silent"), nullptr, [&] {
            asked << "silent";
            return std::optional<Json>();
        });
        // The return type is spelled out because the body only throws; without it the lambda would
        // be deduced to return void.
        hooks.addActiveEventProvider(QStringLiteral("broken"), nullptr, [&]() -> std::optional<Json> {
            asked << "broken";
            throw std::runtime_error("provider broke");
        });
        hooks.addActiveEventProvider(QStringLiteral("gone"), gone.get(), [&] {
            asked << "gone";
            return std::optional<Json>(Json{{"name", "gone"}});
        });
        hooks.addActiveEventProvider(QStringLiteral("first"), nullptr, [&] {
            asked << "first";
            return std::optional<Json>(Json{{"name", "first"}});
        });
        hooks.addActiveEventProvider(QStringLiteral("second"), nullptr, [&] {
            asked << "second";
            return std::optional<Json>(Json{{"name", "second"}});
        });
        gone.reset();
        const std::optional<Json> event = hooks.activeEvent();
        QVERIFY(event);
        QCOMPARE((*event)["name"].get<std::string>(), std::string("first"));
        // "silent" answered with nothing and "broken" threw, so the search went on. "gone" was
        // passed over without being called, and "second" was not asked because "first" had already
        // answered.
        QCOMPARE(asked, (QStringList{"silent", "broken", "first"}));
        QCOMPARE(logLinesWith(QStringLiteral("\"broken\"")).size(), 1);
    }

    void hookAddedWhileRunningWaitsForTheNextRun() {
        ChatPipelineHooks hooks;
        int late = 0;
        // This hook registers another "late" hook each time it runs. The first run adds one
        // without running it, so late stays 0. The second run executes that one and adds another
        // that has to wait, so late is 1 and not 2.
        hooks.addAfterReply(QStringLiteral("adder"), nullptr, [&]() -> QCoro::Task<> {
            hooks.addAfterReply(QStringLiteral("late"), nullptr, [&]() -> QCoro::Task<> {
                ++late;
                co_return;
            });
            co_return;
        });
        QVERIFY(TestKit::runTask(hooks.runAfterReply()));
        QCOMPARE(late, 0);
        QVERIFY(TestKit::runTask(hooks.runAfterReply()));
        QCOMPARE(late, 1);
    }
};

KOVRA_TEST_MAIN(TestChatPipelineHooks)
#include "tst_chat_pipeline_hooks.moc"
