// Finding the cloud key in a scanned or pasted text.
#include "TestKit.h"
#include "services/sync/CloudKeyText.h"

#include <QTest>

// Each row feeds one text to CloudKeyText::extract() and names the key it must give. The rows
// cover three readings of a text, as name=value pairs, as a JSON object and as plain text, and the
// cases in which the whole text is the key.
class TestCloudKeyText : public QObject {
    Q_OBJECT

private slots:
    void extraction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key"); // null: none
        QTest::newRow("link query") << "https://x.test/a?foo=1&cloudKey=K1"
                                    << "K1";
        QTest::newRow("form text") << "cloud_key=K2"
                                   << "K2";
        // %20 decodes to a space, so the value of key is blank and the next name with a value,
        // token, supplies the key.
        QTest::newRow("blank value skipped") << "key=%20&token=T3"
                                             << "T3";
        QTest::newRow("json, spaces around") << R"({"pwd":"  P4 "})"
                                             << "P4";
        QTest::newRow("json number") << R"({"token":12345})"
                                     << "12345";
        QTest::newRow("plain text") << "  plain  "
                                    << "plain";
        QTest::newRow("link without a key") << "https://x.test/a?foo=1"
                                            << "https://x.test/a?foo=1";
        QTest::newRow("name order beats text order") << "token=T&cloudKey=C"
                                                     << "C";
        QTest::newRow("later pair wins") << "key=A&key=B"
                                         << "B";
        // %2B gives a literal plus while a bare + gives a space, and %E5%AF%86 is one character in
        // UTF-8.
        QTest::newRow("decoded components") << "cloudKey=a%2Bb+c%E5%AF%86"
                                            << "a+b c密";
        QTest::newRow("broken escape: whole text") << "cloudKey=%zz"
                                                   << "cloudKey=%zz";
        QTest::newRow("not utf-8: whole text") << "cloudKey=%ff"
                                               << "cloudKey=%ff";
        QTest::newRow("link query before json") << R"(https://x.test/?key=Q)"
                                                << "Q";
        QTest::newRow("json null skipped") << R"({"cloudKey":null,"key":"K"})"
                                           << "K";
        // JSON that holds none of the known names comes back as typed, not as an empty result.
        QTest::newRow("json without names") << R"({"a":"b"})"
                                            << R"({"a":"b"})";
        QTest::newRow("json list") << "[1]"
                                   << "[1]";
        QTest::newRow("blank") << "  \n " << QString();
        QTest::newRow("empty") << "" << QString();
    }
    void extraction() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        const std::optional<QString> found = CloudKeyText::extract(text);
        // A null key stands for no result at all, so an optional holding an empty string fails the
        // blank rows.
        QCOMPARE(found.has_value(), !key.isNull());
        if (found) QCOMPARE(*found, key);
    }
};

KOVRA_TEST_MAIN(TestCloudKeyText)
#include "tst_cloud_key_text.moc"
