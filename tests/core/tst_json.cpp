#include "TestKit.h"
#include "core/Json.h"

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void keepsOrderAndKinds() {
        Json rec = Json::object();
        rec["z"] = 1;
        rec["a"] = 1.0;
        rec["m"] = "t";
        QCOMPARE(dumpJson(rec), QStringLiteral(R"({"z":1,"a":1.0,"m":"t"})"));
        QCOMPARE(dumpJson(rec, true), QStringLiteral("{\n  \"z\": 1,\n  \"a\": 1.0,\n  \"m\": \"t\"\n}"));
    }
    void typedReads() {
        const Json rec = *parseJson(std::string(R"({"s":"x","b":true,"i":3,"r":2.5,"n":null,"l":["a",1,"b"]})"));
        QCOMPARE(str(rec, "s"), QStringLiteral("x"));
        QCOMPARE(str(rec, "missing", QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(str(rec, "i", QStringLiteral("d")), QStringLiteral("d")); // wrong kind counts as absent
        QCOMPARE(str(rec, "n", QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(boolValue(rec, "b"), true);
        QCOMPARE(intValue(rec, "i"), qint64(3));
        QCOMPARE(intValue(rec, "r", 9), qint64(9));
        QCOMPARE(realValue(rec, "i"), 3.0);
        QCOMPARE(stringList(rec, "l"), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }
    void keepsALeadingByteOrderMark() {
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
