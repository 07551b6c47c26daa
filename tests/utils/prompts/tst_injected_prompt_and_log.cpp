// Injected prompt readers and the legacy-word normaliser; the reasoning log.

#include "TestKit.h"
#include "core/Redact.h"
#include "utils/prompts/InjectedPrompt.h"
#include "utils/prompts/ThinkingLog.h"

// Pins down how stored prompt records are read and how the reasoning log keeps its lines. Old
// Chinese words are mapped to codes first one value at a time and then across a whole list, and
// the readers are checked with and without the keys they look for. The log is static state shared
// by the test methods, so both log tests clear it before writing and again at the end; without
// that, lines from one test would show up in the next.
class TestInjectedPromptAndLog : public QObject {
    Q_OBJECT

private slots:
    void normaliser_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("全局启用") << QStringLiteral("全局启用") << "global";
        QTest::newRow("手动启用") << QStringLiteral("手动启用") << "manual";
        QTest::newRow("停用") << QStringLiteral("停用") << "disabled";
        QTest::newRow("相对") << QStringLiteral("相对") << "relative";
        QTest::newRow("绝对") << QStringLiteral("绝对") << "absolute";
        QTest::newRow("聊天记录") << QStringLiteral("聊天记录") << "chat_history";
        QTest::newRow("聊天历史") << QStringLiteral("聊天历史") << "chat_history";
        QTest::newRow("code stays") << "manual"
                                    << "manual";
        // The match is on the whole word: 启用 is the tail of two mapped words and " 停用" differs by
        // one leading space, yet both come back unchanged.
        QTest::newRow("unknown stays") << QStringLiteral("启用") << QStringLiteral("启用");
        QTest::newRow("padded stays") << QStringLiteral(" 停用") << QStringLiteral(" 停用");
        QTest::newRow("empty stays") << ""
                                     << "";
    }
    void normaliser() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(InjectedPrompt::normalizeLegacyValue(value), expected);
    }

    void readerDefaults() {
        // Holds none of the five keys read below, so each reader has to supply its own default.
        const Json bare = {{"id", "1"}, {"name", "N"}, {"content", "C"}};
        QCOMPARE(InjectedPrompt::role(bare), QStringLiteral("system"));
        QCOMPARE(InjectedPrompt::position(bare), QStringLiteral("relative"));
        QCOMPARE(InjectedPrompt::enableStatus(bare), QStringLiteral("global"));
        QCOMPARE(InjectedPrompt::depth(bare), qint64(1));
        QCOMPARE(InjectedPrompt::group(bare), QString());
        const Json full = {
            {"role", "user"}, {"position", "chat_history"}, {"depth", 4}, {"enableStatus", "manual"}, {"group", "g"}};
        QCOMPARE(InjectedPrompt::role(full), QStringLiteral("user"));
        QCOMPARE(InjectedPrompt::position(full), QStringLiteral("chat_history"));
        QCOMPARE(InjectedPrompt::depth(full), qint64(4));
        QCOMPARE(InjectedPrompt::enableStatus(full), QStringLiteral("manual"));
        QCOMPARE(InjectedPrompt::group(full), QStringLiteral("g"));
    }

    void normalisesListsAndKeepsOtherKeys() {
        Json list = Json::parse(R"([{"id":"1","position":"聊天记录","enableStatus":"停用","extra":5},
                                    {"id":"2","position":"relative","enableStatus":"global"}])");
        QVERIFY(InjectedPrompt::normalizeList(list));
        QVERIFY(list[0]["position"] == Json("chat_history"));
        QVERIFY(list[0]["enableStatus"] == Json("disabled"));
        // Keys the normaliser does not know must survive, or rewriting a stored list would lose
        // data.
        QVERIFY(list[0]["extra"] == Json(5));
        // The result tells whether something was changed. The first run rewrote record 1, so the
        // second finds just codes and returns false.
        QVERIFY(!InjectedPrompt::normalizeList(list));
    }

    void log() {
        ThinkingLog::clear();
        ThinkingLog::log(QString());
        // An empty line is dropped instead of being stored as a blank entry.
        QCOMPARE(ThinkingLog::logs().size(), 0);
        ThinkingLog::log(QStringLiteral("[Rewrite] first"));
        // Taken between two writes: it must still hold one line after the second has been logged.
        const QStringList snapshot = ThinkingLog::logs();
        ThinkingLog::log(QStringLiteral("second"));
        QCOMPARE(snapshot, QStringList{QStringLiteral("[Rewrite] first")});
        QCOMPARE(ThinkingLog::getLogsAsString(), QStringLiteral("[Rewrite] first\nsecond"));
        ThinkingLog::clear();
        QCOMPARE(ThinkingLog::getLogsAsString(), QString());
    }

    void logLinesAreRedacted() {
        const QString secret = TestKit::markerSecret(1);
        ThinkingLog::clear();
        ThinkingLog::log(QStringLiteral("calling with key ") + secret + QStringLiteral(" now"));
        QVERIFY(!ThinkingLog::getLogsAsString().contains(secret));
        // Without this check the test would also pass on a log that dropped the whole line, since
        // an empty log does not contain the secret either.
        QVERIFY(ThinkingLog::getLogsAsString().startsWith(QLatin1String("calling with key ")));
        ThinkingLog::clear();
    }
};

KOVRA_TEST_MAIN(TestInjectedPromptAndLog)
#include "tst_injected_prompt_and_log.moc"
