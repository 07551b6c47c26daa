/*
 * Checks that secrets are replaced by "[redacted]" in text and in log lines. The table covers two
 * ways of finding one, by its own value and by the parameter or header name in front of it; the
 * last test follows a secret from the secure store to a captured log line.
 */
#include "TestKit.h"
#include "core/LogHandler.h"
#include "core/Redact.h"
#include "platform/SecureStore.h"

class TestRedact : public QObject {
    Q_OBJECT
private slots:
    void table_data() {
        const QString s = TestKit::markerSecret(1);
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // No parameter or header form marks the value here, so it must be recognised by itself.
        QTest::newRow("stored secret in an error") << "HTTP 401: bad key " + s + " given"
                                                   << "HTTP 401: bad key [redacted] given";
        // The replacement stops at "&", so later parameters stay readable.
        QTest::newRow("api_key query keeps others") << "https://h/v1?api_key=S&x=1"
                                                    << "https://h/v1?api_key=[redacted]&x=1";
        QTest::newRow("key query") << "GET https://h/m?key=abc123"
                                   << "GET https://h/m?key=[redacted]";
        // The name matches in any case but is written back as it was.
        QTest::newRow("access_token any case") << "u?a=1&Access_Token=T9"
                                               << "u?a=1&Access_Token=[redacted]";
        // The whole header value goes, including the scheme word "Bearer".
        QTest::newRow("authorization header") << "Authorization: Bearer S"
                                              << "Authorization: [redacted]";
        QTest::newRow("x-api-key header") << "x-api-key: abcd\nnext line"
                                          << "x-api-key: [redacted]\nnext line";
        QTest::newRow("goog header in json") << R"({"x-goog-api-key": "zz"})"
                                             << R"({"x-goog-api-key": "[redacted]"})";
        // "monkey=1" ends in "key=", but only a complete parameter name counts.
        QTest::newRow("nothing to remove") << "plain text, key words, monkey=1"
                                           << "plain text, key words, monkey=1";
        QTest::newRow("short value not a secret") << "abc"
                                                  << "abc";
    }
    void table() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(redactSecrets(input), expected);
    }

    // A secret written through the secure store never reaches the log.
    void secureStoreSecretInLog() {
        const QString secret = TestKit::markerSecret(2);
        // The write has to finish before the warning is logged, because it is the only step here
        // that makes this value known as a secret.
        QVERIFY(TestKit::runTask(SecureStore::instance().set(QStringLiteral("api_key_x"), secret)));
        QStringList captured;
        setLogCapture([&](const QString &line) { captured << line; });
        qWarning() << "request failed with" << secret;
        // Ends the capture before the checks, so the list holds the warning alone and the lambda
        // does not outlive it.
        setLogCapture({});
        QCOMPARE(captured.size(), 1);
        QVERIFY(!captured.first().contains(secret));
        QVERIFY(captured.first().contains(QStringLiteral("[redacted]")));
    }
};

KOVRA_TEST_MAIN(TestRedact)
#include "tst_redact.moc"
