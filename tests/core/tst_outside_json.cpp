/*
 * Exercises the parser for JSON from outside under its limits on size and nesting, and the bracket
 * scan that measures nesting. The first tests go through parseOutsideJson and look at both the
 * value and the error text; the later ones call nestingDepth directly, on hand-made texts and on
 * generated ones compared with a simple reference scanner.
 */
#include "TestKit.h"
#include "core/OutsideJson.h"

namespace {

// Depth 2 gives "[[]]". With an object opener such as {"a": the innermost key has no value, so
// that text is not valid JSON.
QByteArray nested(int depth, const QByteArray &open = "[", const QByteArray &close = "]") {
    return open.repeated(depth) + close.repeated(depth);
}

} // namespace

class TestOutsideJson : public QObject {
    Q_OBJECT
private slots:
    void limits_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("error"); // empty: parses; else a part of the error text

        const qint64 big = 64 * 1024 * 1024;
        QTest::newRow("plain object") << QByteArray(R"({"a":[1,2.5,"x",null,true]})") << big << QString();
        // The limit itself is allowed; only the next level is refused.
        QTest::newRow("at the depth limit") << nested(OutsideJson::kMaxDepth) << big << QString();
        QTest::newRow("one level too deep") << nested(OutsideJson::kMaxDepth + 1) << big << "JSON nested too deeply";
        // The innermost "a" lacks a value, yet the depth error is expected, so nesting has to be
        // judged before the grammar.
        QTest::newRow("deep objects") << nested(OutsideJson::kMaxDepth + 1, "{\"a\":", "}") << big
                                      << "JSON nested too deeply";
        QTest::newRow("100000 levels inside error")
            << QByteArray("{\"error\":") + nested(100000) + "}" << big << "JSON nested too deeply";
        // A missing end would also be an error, but depth must win here too.
        QTest::newRow("100000 levels, unclosed") << QByteArray("[").repeated(100000) << big << "JSON nested too deeply";
        // The 4000 brackets stand inside one string. The escaped quote after them does not close
        // it, so the real depth is 1.
        QTest::newRow("brackets inside strings do not count")
            << QByteArray("[\"") + QByteArray("[{").repeated(2000) + "\\\"]\"]" << big << QString();
        // The text ["abc"] is exactly 7 bytes and passes; one more letter makes 8 and fails.
        QTest::newRow("at the size limit") << QByteArray(R"(["abc"])") << qint64(7) << QString();
        QTest::newRow("over the size limit") << QByteArray(R"(["abcd"])") << qint64(7) << "JSON too large";
        QTest::newRow("truncated object") << QByteArray(R"({"a":[1,2)") << big << "unexpected end of input";
        QTest::newRow("truncated string") << QByteArray("{\"a\":\"tex") << big << "missing closing quote";
        QTest::newRow("empty text") << QByteArray() << big << "unexpected end of input";
        QTest::newRow("invalid UTF-8 in a string")
            << QByteArray("{\"a\":\"\xff\xfe\"}") << big << "ill-formed UTF-8 byte";
        // 0xE4 announces three bytes, but the closing quote comes after two.
        QTest::newRow("cut UTF-8 sequence") << QByteArray("[\"\xe4\xb8\"]") << big << "ill-formed UTF-8 byte";
        QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << big << "syntax error";
    }
    void limits() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, error);
        // The preset text shows whether the parser touched the message: success must leave it
        // alone, failure must replace it.
        QString message = QStringLiteral("unchanged");
        const std::optional<Json> value = parseOutsideJson(text, maxBytes, &message);
        if (error.isEmpty()) {
            QVERIFY2(value.has_value(), qPrintable(message));
            QCOMPARE(message, QStringLiteral("unchanged"));
        } else {
            QVERIFY(!value);
            QVERIFY2(message.contains(error), qPrintable(message));
            // A cut message may run up to three characters past the limit.
            QVERIFY(message.size() <= OutsideJson::kMaxErrorChars + 3);
        }
    }

    void valuesAreKeptAsTheParserReadsThem() {
        const auto value = parseOutsideJson(QStringLiteral(R"({"z":1,"a":1.0,"t":"中文"})"), 1024);
        QVERIFY(value);
        // Key order, the difference between 1 and 1.0, and unescaped Chinese text all survive the
        // trip.
        QCOMPARE(dumpJson(*value), QStringLiteral(R"({"z":1,"a":1.0,"t":"中文"})"));
    }

    void errorTextQuotesABoundedPrefix() {
        // The parser's message quotes the token it read; a long broken token is cut.
        const QByteArray text = "[\"" + QByteArray(100000, 'x') + "\xff\"]";
        QString message;
        // The text has 100005 bytes, well below 1 << 20, so the size limit cannot be what refuses
        // it. The bad byte comes last, after the whole long token was read.
        QVERIFY(!parseOutsideJson(text, 1 << 20, &message));
        QVERIFY(message.contains(QStringLiteral("ill-formed UTF-8 byte")));
        QCOMPARE(message.size(), OutsideJson::kMaxErrorChars + 3);
    }

    // Brackets inside strings never count, whatever escapes stand before a string's quotes.
    void nestingDepthSkipsStrings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("depth");
        QTest::newRow("bracket in a string") << QByteArray("[\"[[[\", 1]") << 1;
        QTest::newRow("escaped quote") << QByteArray("[\"a\\\"[[\", [2]]") << 2;
        // The two backslashes are one escaped backslash, so the quote after them closes the string
        // and the later brackets count: 1 + 2 = 3.
        QTest::newRow("escaped backslash") << QByteArray("[\"a\\\\\", [[3]]]") << 3;
        // Three backslashes are an escaped backslash plus an escaped quote, so the string goes on
        // over the next bracket and ends at the second quote.
        QTest::newRow("three backslashes") << QByteArray("[\"\\\\\\\"[\", [[3]]]") << 3;
        QTest::newRow("escaped quotes in a row") << QByteArray("[[\"\\\"\\\"[{\"], {}]") << 2;
        // Outside a string a backslash escapes nothing, so this quote does open one.
        QTest::newRow("backslash run before the string") << QByteArray("[\\\\\"x\"]") << 1;
        QTest::newRow("unterminated string") << QByteArray("[[\"abc[[[") << 2;
        QTest::newRow("empty strings") << QByteArray("{\"\":[\"\"],\"b\":\"{\"}") << 2;
        QTest::newRow("quote at the end") << QByteArray("[\"") << 1;
    }
    void nestingDepthSkipsStrings() {
        QFETCH(QByteArray, text);
        QFETCH(int, depth);
        QCOMPARE(OutsideJson::nestingDepth(text), depth);
    }

    // Against a character-by-character reading of the same rules, on random texts made of
    // brackets, quotes, backslashes and letters.
    void nestingDepthMatchesAPlainScan() {
        const auto plain = [](const QByteArray &text) {
            int depth = 0, deepest = 0;
            bool inString = false, escaped = false;
            for (const char c : text) {
                if (inString) {
                    // An escape covers just one character, which is why the flag is cleared before
                    // that character is looked at.
                    if (escaped) escaped = false;
                    else if (c == '\\') escaped = true;
                    else if (c == '"') inString = false;
                } else if (c == '"') {
                    inString = true;
                } else if (c == '[' || c == '{') {
                    // The deepest level is kept apart from the current one, since closing brackets
                    // lower the latter: "[[]]" ends at 0 but reports 2.
                    deepest = std::max(deepest, ++depth);
                } else if ((c == ']' || c == '}') && depth > 0) {
                    // Surplus closing brackets are ignored instead of going negative, so "]]["
                    // still has depth 1. Bracket kinds are not matched either.
                    --depth;
                }
            }
            return deepest;
        };
        // A list of characters, not a string literal, so sizeof gives the 7 entries with no
        // terminator among them.
        const char alphabet[] = {'[', ']', '{', '}', '"', '\\', 'a'};
        // The fixed start value makes each run produce the same texts, so a failure can be
        // repeated. The unsigned arithmetic wraps by definition.
        quint32 state = 12345;
        for (int round = 0; round < 3000; ++round) {
            QByteArray text;
            state = state * 1664525u + 1013904223u;
            // The top byte is 0 to 255, so the length falls between 0 and 39.
            const int length = int(state >> 24) % 40;
            for (int i = 0; i < length; ++i) {
                state = state * 1664525u + 1013904223u;
                text += alphabet[(state >> 16) % sizeof alphabet];
            }
            // No text can nest deeper than 39, so the limit of 1000 never stops the scan and full
            // depths are compared.
            QCOMPARE(OutsideJson::nestingDepth(text, 1000), plain(text));
        }
    }

    void nestingDepthStopsEarly() {
        QCOMPARE(OutsideJson::nestingDepth("1"), 0);
        QCOMPARE(OutsideJson::nestingDepth(R"({"a":[{},[[]]]})"), 4);
        QCOMPARE(OutsideJson::nestingDepth(R"(["\\", [1]])"), 2);
        // The scan stops at the first level past the limit: 11 already proves that 10 is exceeded,
        // and the other 989 brackets need no reading.
        QCOMPARE(OutsideJson::nestingDepth(QByteArray("[").repeated(1000), 10), 11);
    }
};

KOVRA_TEST_MAIN(TestOutsideJson)
#include "tst_outside_json.moc"
