// The speech parameter strings: the form-style split, the nesting by dots and the typing of
// values, with the cases where the conversion fails.

#include "TestKit.h"
#include "core/Json.h"
#include "services/voice/SpeechParams.h"

// Runs parameter text through three SpeechParams functions and compares the compact JSON they
// give, so that the order of keys and the difference between 1 and 1.0 count as much as the
// values. Qt Test fills queries() from queries_data() and values() from values_data(); the sorting
// test stands alone. The rows share no state. A result can be empty, which stands for a failed
// conversion, so each row checks that before it looks at the value.
class TestSpeechParams : public QObject {
    Q_OBJECT
private slots:
    void queries_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected"); // compact JSON; empty: the conversion fails
        QTest::newRow("nested and typed") << "voice=alloy&speed=1.2&extra.emotion=happy&extra.level=2"
                                          << R"({"voice":"alloy","speed":1.2,"extra":{"emotion":"happy","level":2}})";
        QTest::newRow("repeated name keeps its place") << "a=1&b=2&a=3"
                                                       << R"({"a":3,"b":2})";
        // The piece "=x" has no name and is dropped, as is the empty piece between the two
        // ampersands. The bare k gets an empty string. Only the first equals sign splits, so c
        // holds "a=b".
        QTest::newRow("skipped and bare pieces") << "=x&k&&c=a=b"
                                                 << R"({"k":"","c":"a=b"})";
        // The plus turns into a space while %2B ends as a real plus. Swapping the two decoding
        // steps would turn both into spaces.
        QTest::newRow("form decoding") << "t=a+b%2Bc"
                                       << R"({"t":"a b+c"})";
        // By the time a.b needs a map under a, the number 1 is there. The whole query fails; the
        // reverse order, further down, succeeds.
        QTest::newRow("name runs into a value") << "a=1&a.b=2"
                                                << "";
        QTest::newRow("malformed escape") << "x=%zz"
                                          << "";
        QTest::newRow("integer out of range") << "n=9223372036854775808"
                                              << "";
        QTest::newRow("a value replaces a map") << "a.b=2&a=1"
                                                << R"({"a":1})";
        QTest::newRow("real and integer apart") << "s=1.0&i=1"
                                                << R"({"s":1.0,"i":1})";
        QTest::newRow("empty") << ""
                               << "{}";
    }
    void queries() {
        QFETCH(QString, query);
        QFETCH(QString, expected);
        const auto typed = SpeechParams::typedParams(query);
        if (expected.isEmpty()) {
            QVERIFY2(!typed, typed ? qPrintable(dumpJson(*typed)) : "");
            return;
        }
        QVERIFY(typed);
        QCOMPARE(dumpJson(*typed), expected);
    }

    void values_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // compact JSON of the typed value
        QTest::newRow("integer") << "42"
                                 << "42";
        QTest::newRow("negative real") << "-0.5"
                                       << "-0.5";
        QTest::newRow("True") << "True"
                              << "true";
        QTest::newRow("FALSE") << "FALSE"
                               << "false";
        QTest::newRow("leading zeros") << "007"
                                       << "7";
        QTest::newRow("minus zero") << "-0"
                                    << "0";
        QTest::newRow("largest integer") << "9223372036854775807"
                                         << "9223372036854775807";
        QTest::newRow("smallest integer") << "-9223372036854775808"
                                          << "-9223372036854775808";
        // Near misses of a number or a Boolean stay strings, spaces included. A number may have a
        // leading minus but no plus and no exponent, and a point needs digits on both sides.
        for (const char *text : {"1.5.2", "+1", "1e3", " 1", "1.", ".5", "-", "", "tru", "1 "})
            QTest::newRow(qPrintable(QStringLiteral("string '%1'").arg(QString::fromUtf8(text))))
                << QString::fromUtf8(text) << dumpJson(Json(text));
    }
    void values() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto typed = SpeechParams::convertToAppropriateType(text);
        QVERIFY(typed);
        QCOMPARE(dumpJson(*typed), expected);
    }

    void sortedKeysFollowUtf16() {
        // The input has b before a and z before y, so the nested map must be sorted too. In UTF-8
        // byte order U+FF5E (EF BD 9E) would come before U+1F600 (F0 9F 98 80), so the expected
        // text tells the two orders apart.
        const Json value = Json::parse(R"({"b":1,"a":{"z":1,"y":2},"\uff5e":1,"\ud83d\ude00":2})");
        // U+FF5E sorts after the surrogate pair of U+1F600 in UTF-16 (0xD83D < 0xFF5E).
        QCOMPARE(dumpJson(SpeechParams::sortedKeys(value)),
                 QString::fromUtf8(R"({"a":{"y":2,"z":1},"b":1,"😀":2,"～":1})"));
    }
};

KOVRA_TEST_MAIN(TestSpeechParams)
#include "tst_speech_params.moc"
