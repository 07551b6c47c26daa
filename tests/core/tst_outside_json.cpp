#include "TestKit.h"
#include "core/OutsideJson.h"

namespace {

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
        QTest::newRow("at the depth limit") << nested(OutsideJson::kMaxDepth) << big << QString();
        QTest::newRow("one level too deep") << nested(OutsideJson::kMaxDepth + 1) << big << "JSON nested too deeply";
        QTest::newRow("deep objects") << nested(OutsideJson::kMaxDepth + 1, "{\"a\":", "}") << big
                                      << "JSON nested too deeply";
        QTest::newRow("100000 levels inside error")
            << QByteArray("{\"error\":") + nested(100000) + "}" << big << "JSON nested too deeply";
        QTest::newRow("100000 levels, unclosed") << QByteArray("[").repeated(100000) << big << "JSON nested too deeply";
        QTest::newRow("brackets inside strings do not count")
            << QByteArray("[\"") + QByteArray("[{").repeated(2000) + "\\\"]\"]" << big << QString();
        QTest::newRow("at the size limit") << QByteArray(R"(["abc"])") << qint64(7) << QString();
        QTest::newRow("over the size limit") << QByteArray(R"(["abcd"])") << qint64(7) << "JSON too large";
        QTest::newRow("truncated object") << QByteArray(R"({"a":[1,2)") << big << "unexpected end of input";
        QTest::newRow("truncated string") << QByteArray("{\"a\":\"tex") << big << "missing closing quote";
        QTest::newRow("empty text") << QByteArray() << big << "unexpected end of input";
        QTest::newRow("invalid UTF-8 in a string")
            << QByteArray("{\"a\":\"\xff\xfe\"}") << big << "ill-formed UTF-8 byte";
        QTest::newRow("cut UTF-8 sequence") << QByteArray("[\"\xe4\xb8\"]") << big << "ill-formed UTF-8 byte";
        QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << big << "syntax error";
    }
    void limits() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, error);
        QString message = QStringLiteral("unchanged");
        const std::optional<Json> value = parseOutsideJson(text, maxBytes, &message);
        if (error.isEmpty()) {
            QVERIFY2(value.has_value(), qPrintable(message));
            QCOMPARE(message, QStringLiteral("unchanged"));
        } else {
            QVERIFY(!value);
            QVERIFY2(message.contains(error), qPrintable(message));
            QVERIFY(message.size() <= OutsideJson::kMaxErrorChars + 3);
        }
    }

    void valuesAreKeptAsTheParserReadsThem() {
        const auto value = parseOutsideJson(QStringLiteral(R"({"z":1,"a":1.0,"t":"中文"})"), 1024);
        QVERIFY(value);
        QCOMPARE(dumpJson(*value), QStringLiteral(R"({"z":1,"a":1.0,"t":"中文"})"));
    }

    void errorTextQuotesABoundedPrefix() {
        // The parser's message quotes the token it read; a long broken token is cut.
        const QByteArray text = "[\"" + QByteArray(100000, 'x') + "\xff\"]";
        QString message;
        QVERIFY(!parseOutsideJson(text, 1 << 20, &message));
        QVERIFY(message.contains(QStringLiteral("ill-formed UTF-8 byte")));
        QCOMPARE(message.size(), OutsideJson::kMaxErrorChars + 3);
    }

    void nestingDepthStopsEarly() {
        QCOMPARE(OutsideJson::nestingDepth("1"), 0);
        QCOMPARE(OutsideJson::nestingDepth(R"({"a":[{},[[]]]})"), 4);
        QCOMPARE(OutsideJson::nestingDepth(R"(["\\", [1]])"), 2);
        QCOMPARE(OutsideJson::nestingDepth(QByteArray("[").repeated(1000), 10), 11);
    }
};

KOVRA_TEST_MAIN(TestOutsideJson)
#include "tst_outside_json.moc"
