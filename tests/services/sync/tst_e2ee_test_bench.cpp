// The encrypt and decrypt test bench: known envelopes, nonces, and every refusal with its
// toast.
#include "CloudTestUtil.h"
#include "LanguageSwitch.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/sync/E2eeTestBench.h"

#include <QProcess>
#include <QTest>

using namespace CloudTest;
using Tone = E2eeTestBench::Tone;

// Tone is a column type in encryptRefusals_data, and QTest carries column values as meta types, so
// the enum is declared to QMetaType. The macro has to stand at global scope, outside the namespace
// below.
Q_DECLARE_METATYPE(E2eeTestBench::Tone)

namespace {
// The reference result for the plaintext hello. The 28 base64 characters of the cipher are 21
// bytes: 5 of text and the 16 byte GCM tag. knownEnvelope compares the whole string, so the order
// of the members and the lack of spaces are fixed here too.
const QString kEnvelope = QStringLiteral(
    R"({"cipher":"L2e6d6onl/81O4oEbSgjbc2dBXu7","nonce":"AAECAwQFBgcICQoL","alg":"AES-256-GCM"})");
// One text covers a changed cipher, a wrong or short nonce and a plaintext that is not UTF-8, so
// the message does not tell these causes apart.
const QString kFailed = QStringLiteral("Decryption failed. Please check the encrypted content and your E2EE password.");
} // namespace

class TestE2eeTestBench : public QObject {
    Q_OBJECT

private slots:
    // Messages are compared word for word, so the language is fixed before the first test runs.
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void knownEnvelope() {
        // A given nonce makes the output repeatable, which the comparison with a fixed envelope
        // needs. The blanks around it must be trimmed and not reach the result.
        const auto out = E2eeTestBench::encrypt(QStringLiteral("hello"), QStringLiteral(" AAECAwQFBgcICQoL "), keyText());
        QVERIFY(out.ok);
        QCOMPARE(out.result, kEnvelope);
        QCOMPARE(out.tone, Tone::Info);
        QCOMPARE(out.message, QStringLiteral("Encryption successful"));
    }

    void freshNonceOpensInPython() {
        const auto out = E2eeTestBench::encrypt(QStringLiteral("hello"), QString(), keyText());
        QVERIFY(out.ok);
        const Json e = Json::parse(out.result.toStdString());
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(e["nonce"].get<std::string>())).size(), 12);
        // Reusing a nonce with the same key breaks AES-GCM, so an empty field must not fall back
        // to the fixed nonce of the test above.
        QVERIFY(e["nonce"] != Json("AAECAwQFBgcICQoL"));
        QCOMPARE(open(e["cipher"], e["nonce"]), QStringLiteral("hello"));
        QProcess p;
        // A second implementation opens the cipher. AESGCM wants the tag at the end of the cipher
        // and gets None as associated data, so both are part of the format. Key, cipher and nonce
        // arrive as argv[1] to argv[3]. Exit code 3 is kept for the missing module; a failed
        // assert ends with 1 and fails the test instead of skipping it.
        p.start(QStringLiteral("python3"),
                {QStringLiteral("-c"), QStringLiteral(R"(
import sys, base64
try:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError:
    sys.exit(3)
k, c, n = (base64.b64decode(x) for x in sys.argv[1:4])
assert AESGCM(k).decrypt(n, c, None) == b'hello'
)"),
                 keyText(), toQString(e["cipher"].get<std::string>()), toQString(e["nonce"].get<std::string>())});
        if (!p.waitForStarted(5000)) QSKIP("python3 is not installed");
        QVERIFY(p.waitForFinished(30000));
        if (p.exitCode() == 3) QSKIP("the cryptography module is not installed");
        QCOMPARE(p.exitCode(), 0);
    }

    void encryptRefusals_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<bool>("key");
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<QString>("message");
        // Sixteen bytes give 24 valid base64 characters, so this row passes the format check and
        // is stopped by the length alone.
        QTest::newRow("nonce of 16 bytes") << "hello" << QString::fromLatin1(QByteArray(16, 'n').toBase64()) << true
                                           << Tone::Error << "Nonce must be 12 bytes (16 chars in base64)";
        QTest::newRow("nonce not base64")
            << "hello"
            << "@@" << true << Tone::Error << "Invalid nonce format. Must be valid base64.";
        // Four characters is a length that base64 allows, but none of these is Latin-1. They must
        // be refused as a format error, not silently replaced on the way to bytes.
        QTest::newRow("nonce not latin") << "hello"
                                         << "密密密密" << true << Tone::Error
                                         << "Invalid nonce format. Must be valid base64.";
        QTest::newRow("no key") << "hello"
                                << "" << false << Tone::Error
                                << "E2EE password not configured. Please set it in Account Settings first.";
        QTest::newRow("empty input") << ""
                                     << "" << true << Tone::Warning << "Input Content";
    }
    void encryptRefusals() {
        QFETCH(QString, input);
        QFETCH(QString, nonce);
        QFETCH(bool, key);
        QFETCH(Tone, tone);
        QFETCH(QString, message);
        const auto out = E2eeTestBench::encrypt(input, nonce, key ? std::optional(keyText()) : std::nullopt);
        QVERIFY(!out.ok);
        QCOMPARE(out.tone, tone);
        QCOMPARE(out.message, message);
        QVERIFY(out.result.isEmpty());
        // An empty stored key is no key.
        if (!key) QCOMPARE(E2eeTestBench::encrypt(input, nonce, QString()).message, message);
    }

    void brokenStoredKey() {
        // AAAA is 3 bytes where AES-256 needs 32. It is not empty, so it does not count as a
        // missing key and fails later, as an encryption error. Only the prefix is compared; the
        // cause behind it is left open.
        const auto out = E2eeTestBench::encrypt(QStringLiteral("hello"), QString(), QStringLiteral("AAAA"));
        QVERIFY(!out.ok);
        QVERIFY(out.message.startsWith(QStringLiteral("Encryption error: ")));
    }

    void decryption_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message"); // the plaintext when ok
        QString changed = kEnvelope;
        // The text before the cipher takes indexes 0 to 10, so index 12 is the cipher's second
        // character, and its 2 becomes A. Another base64 letter keeps the text decodable, which
        // leaves the refusal to the tag check. The choice of two letters guarantees a real change
        // for any envelope.
        changed[12] = changed[12] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QTest::newRow("envelope") << "  " + kEnvelope + "\n"
                                  << "" << true << true << "hello";
        // The field holds a well-formed nonce, the same one that fails in the row "wrong nonce",
        // so hello can only come out if the envelope's own nonce is used.
        QTest::newRow("envelope nonce beats the field") << kEnvelope << "AAAAAAAAAAAAAAAA" << true << true << "hello";
        QTest::newRow("bare cipher, nonce in the field") << "L2e6d6onl/81O4oEbSgjbc2dBXu7"
                                                         << " AAECAwQFBgcICQoL " << true << true << "hello";
        QTest::newRow("cipher changed") << changed << "" << true << false << kFailed;
        QTest::newRow("wrong nonce") << "L2e6d6onl/81O4oEbSgjbc2dBXu7"
                                     << "AAAAAAAAAAAAAAAA" << true << false << kFailed;
        // encrypt names the 12 byte rule, but decrypt answers a nonce of 3 bytes with the general
        // failure.
        QTest::newRow("short nonce") << "L2e6d6onl/81O4oEbSgjbc2dBXu7"
                                     << "AAAA" << true << false << kFailed;
        QTest::newRow("no nonce anywhere") << R"({"cipher":"L2e6d6onl/81O4oEbSgjbc2dBXu7"})"
                                           << "" << true << false << "请输入nonce或粘贴包含nonce的完整JSON";
        QTest::newRow("other algorithm") << R"({"cipher":"L2e6d6onl/81O4oEbSgjbc2dBXu7","nonce":"AAECAwQFBgcICQoL","alg":"X"})"
                                         << "" << true << false << "Unsupported algorithm: X";
        QTest::newRow("empty cipher") << R"({"cipher":"","nonce":"AAECAwQFBgcICQoL"})"
                                      << "" << true << false << "Invalid encrypted content format";
        // A cipher that is a number does not make an envelope, so the JSON text itself is taken as
        // the cipher and the nonce comes from the field. Hence the general failure and not
        // "Invalid encrypted content format".
        QTest::newRow("members of another kind: the whole text is the cipher")
            << R"({"cipher":1,"nonce":"AAECAwQFBgcICQoL"})"
            << "AAECAwQFBgcICQoL" << true << false << kFailed;
        QTest::newRow("empty input") << "   "
                                     << "" << true << false << "Input Content";
        QTest::newRow("no key") << kEnvelope << "" << false << false
                                << "E2EE password not configured. Please set it in Account Settings first.";
    }
    void decryption() {
        QFETCH(QString, input);
        QFETCH(QString, nonce);
        QFETCH(bool, key);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        const auto out = E2eeTestBench::decrypt(input, nonce, key ? std::optional(keyText()) : std::nullopt);
        QCOMPARE(out.ok, ok);
        if (ok) {
            QCOMPARE(out.result, message);
            QCOMPARE(out.message, QStringLiteral("Decryption successful"));
        } else {
            QCOMPARE(out.message, message);
        }
    }

    void notUtf8Plaintext() {
        // The bytes are encrypted with the test key and a proper nonce, so the tag holds. 0xff
        // cannot occur in UTF-8, so the step from bytes to text has to refuse.
        EnvelopeCipher c(keyBytes());
        const QByteArray nonce(12, '\1');
        const QString cipher = QString::fromLatin1(c.encrypt(QByteArray("\xff\xfe", 2), nonce).toBase64());
        const auto out = E2eeTestBench::decrypt(cipher, QString::fromLatin1(nonce.toBase64()), keyText());
        QVERIFY(!out.ok);
        QCOMPARE(out.message, kFailed);
    }

    void inputReading() {
        // The nonce alone is enough to read the text as an envelope: the absent cipher comes back
        // empty and the unknown x is ignored.
        auto in = E2eeTestBench::readDecryptInput(QStringLiteral(R"({"nonce":"n","x":1})"));
        QCOMPARE(in.cipher, QString());
        QCOMPARE(in.nonce, QStringLiteral("n"));
        QVERIFY(!in.alg);
        in = E2eeTestBench::readDecryptInput(QStringLiteral(R"({"alg":null})"));
        // With neither cipher nor nonce the object is no envelope, and the text is passed on
        // unchanged as the cipher.
        QCOMPARE(in.cipher, QStringLiteral(R"({"alg":null})"));
        in = E2eeTestBench::readDecryptInput(QStringLiteral("[\"cipher\"]"));
        QCOMPARE(in.cipher, QStringLiteral("[\"cipher\"]"));
    }

    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(E2eeTestBench::encrypt(QStringLiteral("a"), QStringLiteral("@@"), keyText()).message,
                 QStringLiteral("Invalid nonce format. Must be valid base64."));
        QCOMPARE(E2eeTestBench::encrypt(QStringLiteral("a"), QString(), keyText()).message, QStringLiteral("加密成功"));
        QCOMPARE(E2eeTestBench::decrypt(kEnvelope, QString(), keyText()).message, QStringLiteral("解密成功"));
        QCOMPARE(E2eeTestBench::decrypt(QStringLiteral("x"), QString(), keyText()).message,
                 QStringLiteral("请输入nonce或粘贴包含nonce的完整JSON"));
        QCOMPARE(E2eeTestBench::decrypt(QString(), QString(), keyText()).message, QStringLiteral("输入内容"));
        QCOMPARE(E2eeTestBench::decrypt(kEnvelope, QString(), std::nullopt).message,
                 QStringLiteral("端到端加密密码未配置。请先在账户设置中设置密码。"));
        QCOMPARE(E2eeTestBench::decrypt(QStringLiteral("AAAA"), QStringLiteral("AAECAwQFBgcICQoL"), keyText()).message,
                 QStringLiteral("解密失败。请检查加密内容和您的端到端加密密码。"));
        // The nonce n is not valid either, yet the empty cipher is what gets reported, so it is
        // checked before the nonce is used.
        QCOMPARE(E2eeTestBench::decrypt(QStringLiteral(R"({"cipher":"","nonce":"n"})"), QString(), keyText()).message,
                 QStringLiteral("无效的加密内容格式"));
        // The language is set once per run, so a test function added below would otherwise start
        // in Chinese.
        QVERIFY(TestKit::switchLanguage("en"));
    }
};

KOVRA_TEST_MAIN(TestE2eeTestBench)
#include "tst_e2ee_test_bench.moc"
