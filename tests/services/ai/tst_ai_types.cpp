#include "AiTestSupport.h"

using namespace AiTest;

class TestAiTypes : public QObject {
    Q_OBJECT
private slots:
    void fromMap_data();
    void fromMap();
    void roundTripImages();
    void textForms();
};

void TestAiTypes::fromMap_data() {
    QTest::addColumn<QString>("map");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("written"); // toMap of the result, compact

    QTest::newRow("tool role") << R"({"role":"tool","content":"x"})" << false << int(AIMessageRole::assistant)
                               << R"({"role":"assistant","content":"x"})";
    QTest::newRow("no role") << R"({"content":"x"})" << false << int(AIMessageRole::assistant)
                             << R"({"role":"assistant","content":"x"})";
    QTest::newRow("system") << R"({"role":"system","content":""})" << false << int(AIMessageRole::system)
                            << R"({"role":"system","content":""})";
    QTest::newRow("no content") << R"({"role":"user"})" << true << 0 << "";
    QTest::newRow("content 5") << R"({"role":"user","content":5})" << true << 0 << "";
    QTest::newRow("images null") << R"({"role":"user","content":"x","imageUrls":null})" << false
                                 << int(AIMessageRole::user) << R"({"role":"user","content":"x"})";
    QTest::newRow("images empty") << R"({"role":"user","content":"x","imageUrls":[]})" << false
                                  << int(AIMessageRole::user) << R"({"role":"user","content":"x","imageUrls":[]})";
    QTest::newRow("images a and 3") << R"({"role":"user","content":"x","imageUrls":["a",3]})" << true << 0 << "";
    QTest::newRow("images not a list") << R"({"role":"user","content":"x","imageUrls":"a"})" << true << 0 << "";
}

void TestAiTypes::fromMap() {
    QFETCH(QString, map);
    QFETCH(bool, fails);
    QFETCH(int, role);
    QFETCH(QString, written);
    const Json input = Json::parse(map.toStdString());
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(AIError, AIMessage::fromMap(input));
        return;
    }
    const AIMessage message = AIMessage::fromMap(input);
    QCOMPARE(int(message.role), role);
    QCOMPARE(toQString(message.toMap().dump()), written);
}

void TestAiTypes::roundTripImages() {
    const AIMessage message = AIMessage::fromMap(
        Json::parse(R"({"role":"user","content":"c","imageUrls":["data:image/png;base64,AA","https://x/y.png"]})"));
    QVERIFY(message.imageUrls.has_value());
    QCOMPARE(*message.imageUrls, (QStringList{"data:image/png;base64,AA", "https://x/y.png"}));
    QCOMPARE(toQString(AIMessage::fromMap(message.toMap()).toMap().dump()), toQString(message.toMap().dump()));
}

void TestAiTypes::textForms() {
    QCOMPARE(toString(AIMessageRole::user), QStringLiteral("AIMessageRole.user"));
    QCOMPARE(toString(AIApiSpec::claude), QStringLiteral("AIApiSpec.claude"));
}

KOVRA_TEST_MAIN(TestAiTypes)
#include "tst_ai_types.moc"
