// Token counts on the real cl100k_base table against counts made by js-tiktoken.

#include "TestKit.h"
#include "utils/tokens/TokenCounter.h"

#include <QFile>

// Compares the counter's sums with fixed numbers and with rows read from a fixture file, and
// checks which input it refuses by throwing. A test with a _data partner runs once for each row
// that partner adds and fetches the columns by name. All tests go through the one shared
// TokenCounter instance.
class TestTokenCounter : public QObject {
    Q_OBJECT

private slots:
    void tableLoads() { QVERIFY(TokenCounter::instance().tableSize() > 100000); }

    void fixedAdditions() {
        TokenCounter &tc = TokenCounter::instance();
        // An empty list costs 3 and a message with empty role and content costs 3, so of these 8
        // tokens 2 are left for the texts "user" and "hello".
        QCOMPARE(tc.countContextTokens(Json::parse(R"([{"role":"user","content":"hello"}])")), 8);
        QCOMPARE(tc.countContextTokens(Json::array()), 3);
        QCOMPARE(tc.countMessageTokens(QString(), QString()), 3);
    }

    void badMessages_data() {
        QTest::addColumn<QString>("messages");
        QTest::newRow("no content") << R"([{"role":"user"}])";
        QTest::newRow("content not text") << R"([{"role":"user","content":5}])";
        QTest::newRow("no role") << R"([{"content":"x"}])";
        QTest::newRow("not a list") << R"({"role":"user"})";
    }
    void badMessages() {
        QFETCH(QString, messages);
        // Each row is well-formed JSON, so the exception has to come from the counter's own look
        // at the shape.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 TokenCounter::instance().countContextTokens(Json::parse(messages.toStdString())));
    }

    void specialTokensRefused_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("token");
        QTest::newRow("endoftext") << "a <|endoftext|> b"
                                   << "<|endoftext|>";
        QTest::newRow("fim") << "x<|fim_middle|>"
                             << "<|fim_middle|>";
        // Two special tokens in one text: the error must name the one that comes first.
        QTest::newRow("leftmost wins") << "<|endofprompt|><|fim_prefix|>"
                                       << "<|endofprompt|>";
    }
    void specialTokensRefused() {
        QFETCH(QString, content);
        QFETCH(QString, token);
        try {
            TokenCounter::instance().countMessageTokens(QStringLiteral("user"), content);
            QFAIL("a special token must be refused");
        } catch (const DisallowedSpecialTokenError &e) {
            const QString message = QString::fromUtf8(e.what());
            // The closing quote is part of the comparison, so a longer name that merely begins
            // with the token fails.
            QVERIFY(message.startsWith(QStringLiteral("Encountered text corresponding to disallowed special token '") +
                                       token + "'"));
        }
    }

    void countsMatchTheReference_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QFile file(QStringLiteral(TOKEN_FIXTURE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json rows = Json::parse(file.readAll().toStdString());
        // Guards against a truncated fixture, which would otherwise pass with few rows.
        QVERIFY(rows.size() >= 100);
        int i = 0;
        for (const Json &row : rows) {
            QString text;
            if (row.contains("units")) {
                // Units are UTF-16 code units appended one by one, so a row can hold a lone
                // surrogate.
                for (const Json &unit : row["units"]) text += QChar(char16_t(unit.get<int>()));
            } else {
                text = toQString(row["text"].get<std::string>());
            }
            // The running number keeps row names distinct when texts share their first 24
            // characters.
            const QString name = QStringLiteral("%1 %2").arg(i++).arg(text.left(24).toHtmlEscaped().replace('\n', "\\n"));
            QTest::newRow(qPrintable(name)) << text << row["count"].get<int>();
        }
    }
    void countsMatchTheReference() {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(TokenCounter::instance().countTokens(text), count);
    }
};

KOVRA_TEST_MAIN(TestTokenCounter)
#include "tst_token_counter.moc"
