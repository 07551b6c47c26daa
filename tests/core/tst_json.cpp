/*
 * Pins how JSON values are written as text and as UTF-8 bytes, and how typed reads fall back when
 * a field does not fit. The cases build or parse a small record and compare exact output, so a
 * change of key order, number form or fallback shows up.
 */
#include "TestKit.h"
#include "core/Json.h"

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void keepsOrderAndKinds() {
        Json rec = Json::object();
        // The keys go in as z, a, m, which sorting would turn into a, m, z; 1 and 1.0 must stay
        // distinguishable as integer and real.
        rec["z"] = 1;
        rec["a"] = 1.0;
        rec["m"] = "t";
        QCOMPARE(dumpJson(rec), QStringLiteral(R"({"z":1,"a":1.0,"m":"t"})"));
        QCOMPARE(dumpJson(rec, true), QStringLiteral("{\n  \"z\": 1,\n  \"a\": 1.0,\n  \"m\": \"t\"\n}"));
    }
    // The UTF-8 dump is byte for byte the text that goes through QString, whatever the strings.
    void utf8DumpMatchesTheTextForm_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain") << QByteArray("abc");
        QTest::newRow("byte-order mark first") << QByteArray("\xEF\xBB\xBFhead");
        QTest::newRow("CJK and emoji") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80");
        QTest::newRow("noncharacter") << QByteArray("\xEF\xBF\xBE");
        // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that "(" does not
        // continue.
        QTest::newRow("invalid UTF-8") << QByteArray("a\xFF\xC3(b");
        QTest::newRow("escapes") << QByteArray("quote \" slash \\ tab \t nul-free \x01");
    }
    void utf8DumpMatchesTheTextForm() {
        QFETCH(QByteArray, text);
        Json value = Json::object();
        // The raw bytes go in undecoded, so both dumps meet the same invalid input.
        value["k"] = text.toStdString();
        value["list"] = Json::array({text.toStdString(), 1, 2.5, nullptr});
        QCOMPARE(dumpJsonUtf8(value), fromQString(dumpJson(value)));
    }
    void typedReads() {
        const Json rec = *parseJson(std::string(R"({"s":"x","b":true,"i":3,"r":2.5,"n":null,"l":["a",1,"b"]})"));
        QCOMPARE(str(rec, "s"), QStringLiteral("x"));
        QCOMPARE(str(rec, "missing", QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(str(rec, "i", QStringLiteral("d")), QStringLiteral("d")); // wrong kind counts as absent
        QCOMPARE(str(rec, "n", QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(boolValue(rec, "b"), true);
        QCOMPARE(intValue(rec, "i"), qint64(3));
        // A real is not cut down to an integer: 2.5 yields the default 9, while the next line
        // widens integer 3 to 3.0.
        QCOMPARE(intValue(rec, "r", 9), qint64(9));
        QCOMPARE(realValue(rec, "i"), 3.0);
        // The number between the strings is skipped without spoiling the list.
        QCOMPARE(stringList(rec, "l"), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }
    void keepsALeadingByteOrderMark() {
        // U+FEFF at the start is text here, and a decoder taking it for an encoding mark would
        // drop it.
        const QString text = QChar(0xFEFF) + QStringLiteral("x");
        QCOMPARE(toQString(fromQString(text)), text);
        QCOMPARE(str(Json{{"k", fromQString(text)}}, "k"), text);
    }
    void malformedText() {
        QString error;
        QVERIFY(!parseJson(QStringLiteral("{\"a\":"), &error));
        QVERIFY(!error.isEmpty());
    }
};

KOVRA_TEST_MAIN(TestJson)
#include "tst_json.moc"
