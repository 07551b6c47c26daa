// The end-to-end key: its derivation (checked against Python's hashlib), the two stored
// records, saving again, the random salt, the reset, the reading on opening, the generated
// passwords, and a sync client configured from the records (checked with Python's AESGCM).
#include "CloudTestUtil.h"
#include "Fakes.h"
#include "services/sync/CloudSyncService.h"
#include "services/sync/E2eeKeySetup.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace CloudTest;
using Outcome = E2eeKeySetup::SaveOutcome;
using State = E2eeKeySetup::StoredState;

// Registers the enum as a metatype so that QTest can hold it in the state column of
// resetAndOpening_data(). The macro specialises a template and must stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(E2eeKeySetup::StoredState)

namespace {

// The known key and check value in accountSaltKnownValues() belong to this password; changing it
// means working them out again.
const QString kPassword = QStringLiteral(" 密码 pw ");

// No value means the record is missing; an empty string means it is there but empty. The tests of
// load() and reset() rely on the difference.
std::optional<QString> stored(const char *name) { return wait(SecureStore::instance().get(QString::fromLatin1(name))); }

// A missing record becomes JSON null, on which member() throws, so a test that expects a record
// fails instead of reading defaults.
Json storedParams() { return Json::parse(stored("e2ee_params").value_or(QStringLiteral("null")).toStdString()); }

std::string member(const Json &params, const char *name) { return params.at(name).get<std::string>(); }

// Runs a Python script with the values as arguments; none when python3 (or the module it
// imports) is missing, else whether it exited with 0.
std::optional<bool> python(const QString &code, const QStringList &values) {
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), code} + values);
    if (!process.waitForStarted(5000)) return std::nullopt;
    process.waitForFinished(60000);
    // 3 is the code a script uses for a missing module, which skips the test. A failed assert ends
    // Python with 1 and counts as a failure.
    if (process.exitCode() == 3) return std::nullopt;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Most tests save, load or reset through E2eeKeySetup and then read the e2ee_params and e2ee_key
// records straight from the store, so the returned outcome and what was written are checked
// separately. Whether a cloud key is stored beforehand decides the kind of salt: with one, the
// salt is fixed for the account; without, it is random.
class TestE2eeKeySetup : public QObject {
    Q_OBJECT

private slots:
    void init() { TestKit::freshHome(); }

    void accountSaltKnownValues() {
        wait(SecureStore::instance().set(QStringLiteral("cloud_key"), cloudKey()));
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 0, 123)));
        QCOMPARE(wait(E2eeKeySetup::save(kPassword, QStringLiteral("42"))), Outcome::Saved);

        const Json p = storedParams();
        QCOMPARE(member(p, "salt"), std::string("NWVj0dKKRVfOIBg3QeeHgw=="));
        const QString expectedKey = QStringLiteral("7YO69AWr4FZsW5RKJGSvdTdiqBT5jp/07HYLMO+7ivg=");
        QVERIFY(stored("e2ee_key") == expectedKey); // a key: not printed by QCOMPARE
        QCOMPARE(member(p, "keyCheck"), std::string("DYwqpYCYquMI1QZ/zMo5k3KuPla5Ot3lw9XERLa781w="));
        QCOMPARE(member(p, "saltDerivedFrom"), std::string("user_id#duzar-k7vb-w3"));

        // Compact, the members in their order.
        const QString text = *stored("e2ee_params");
        QVERIFY(!text.contains(QLatin1Char(' ')));
        QStringList names;
        for (const auto &item : p.items()) names << toQString(item.key());
        QCOMPARE(names, (QStringList{"alg", "kdf", "salt", "iterations", "keyLength", "nonceSize", "createdAt", "keyId",
                                     "keyCheck", "saltDerivedFrom"}));
        QCOMPARE(member(p, "alg"), std::string("AES-256-GCM"));
        QCOMPARE(member(p, "kdf"), std::string("PBKDF2-HMAC-SHA256"));
        JCOMPARE(p.at("iterations"), 200000);
        JCOMPARE(p.at("keyLength"), 32);
        JCOMPARE(p.at("nonceSize"), 12);
        QCOMPARE(member(p, "createdAt"), std::string("2024-03-05T09:07:00.123"));
        // Only the form is checked, since each save makes a new id, as savingAgainKeepsTheKey()
        // shows.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(toQString(member(p, "keyId"))).hasMatch());
    }

    void savingAgainKeepsTheKey() {
        wait(SecureStore::instance().set(QStringLiteral("cloud_key"), cloudKey()));
        QCOMPARE(wait(E2eeKeySetup::save(kPassword, QStringLiteral("42"))), Outcome::Saved);
        const Json first = storedParams();
        const QString firstKey = *stored("e2ee_key");
        // Moves the test clock on, so the second createdAt has to differ. The salt, the key and
        // its check value must stay as they were for the same user, password and cloud key, or
        // data sealed earlier could not be opened; only keyId and createdAt are renewed.
        TestKit::clock().advanceMs(1500);
        QCOMPARE(wait(E2eeKeySetup::save(kPassword, QStringLiteral("42"))), Outcome::Saved);
        const Json second = storedParams();
        QCOMPARE(member(second, "salt"), member(first, "salt"));
        QCOMPARE(member(second, "keyCheck"), member(first, "keyCheck"));
        QVERIFY(*stored("e2ee_key") == firstKey);
        QVERIFY(member(second, "keyId") != member(first, "keyId"));
        QVERIFY(member(second, "createdAt") != member(first, "createdAt"));
    }

    void randomSaltWithoutCloudKey_data() {
        QTest::addColumn<bool>("emptyKey");
        QTest::newRow("absent") << false;
        QTest::newRow("empty") << true;
    }
    void randomSaltWithoutCloudKey() {
        QFETCH(bool, emptyKey);
        // An empty cloud key must have the same effect as a missing one.
        if (emptyKey) wait(SecureStore::instance().set(QStringLiteral("cloud_key"), QString()));
        QCOMPARE(wait(E2eeKeySetup::save(kPassword, QStringLiteral("42"))), Outcome::Saved);
        const Json first = storedParams();
        QCOMPARE(member(first, "saltDerivedFrom"), std::string("random"));
        // 16 bytes take 24 characters in Base64, padding included.
        QCOMPARE(member(first, "salt").size(), size_t(24));
        QVERIFY(member(first, "salt") != "NWVj0dKKRVfOIBg3QeeHgw==");
        QCOMPARE(wait(E2eeKeySetup::save(kPassword, QStringLiteral("42"))), Outcome::Saved);
        QVERIFY(member(storedParams(), "salt") != member(first, "salt"));
    }

    // A refused save must leave no trace: neither record may be written, whether the password or
    // the user id is missing.
    void refusedSaves() {
        QCOMPARE(wait(E2eeKeySetup::save(QString(), QStringLiteral("42"))), Outcome::NoPassword);
        QCOMPARE(wait(E2eeKeySetup::save(kPassword, std::nullopt)), Outcome::NotLoggedIn);
        QVERIFY(!stored("e2ee_params"));
        QVERIFY(!stored("e2ee_key"));
    }

    // Standard PBKDF2-HMAC-SHA-256 for any password and salt.
    void derivationMatchesHashlib() {
        // The 100-byte password exceeds the 64-byte block of SHA-256, which HMAC handles by
        // hashing the key first. The others cover an empty password, a salt with a zero byte and
        // text outside ASCII.
        const QList<std::pair<QByteArray, QByteArray>> cases{
            {"", QByteArray(16, '\0')},
            {"p", "s"},
            {QByteArray(100, 'x'), QByteArray::fromHex("00ff10")},
            {QStringLiteral("密码").toUtf8(), "salt-of-any-length-at-all"}};
        QStringList args;
        // Four arguments per case: password, salt, the key for 1000 rounds and the key for the
        // default count, which the script expects to be 200000. Hex carries the zero bytes, which
        // a command-line argument cannot hold.
        for (const auto &[password, salt] : cases)
            args << QString::fromLatin1(password.toHex()) << QString::fromLatin1(salt.toHex())
                 << QString::fromLatin1(E2eeKeySetup::pbkdf2HmacSha256(password, salt, 1000).toHex())
                 << QString::fromLatin1(E2eeKeySetup::pbkdf2HmacSha256(password, salt).toHex());
        const auto ok = python(QStringLiteral(R"(
import sys, hashlib
a = sys.argv[1:]
for i in range(0, len(a), 4):
    p, s = bytes.fromhex(a[i]), bytes.fromhex(a[i + 1])
    assert hashlib.pbkdf2_hmac('sha256', p, s, 1000, 32).hex() == a[i + 2]
    assert hashlib.pbkdf2_hmac('sha256', p, s, 200000, 32).hex() == a[i + 3]
)"),
                               args);
        if (!ok) QSKIP("python3 is not installed");
        QVERIFY(*ok);
    }

    void resetAndOpening_data() {
        QTest::addColumn<QString>("params");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("kept");
        // A salt derived from the cloud key marks a legacy record, and load() removes it together
        // with the key. Unreadable or empty parameters give NotConfigured, but both records stay.
        // An object without the member counts as Configured.
        QTest::newRow("legacy") << R"({"salt":"x","saltDerivedFrom":"cloud_key#duzar-k7vb-w3"})" << State::LegacyRemoved
                                << false;
        QTest::newRow("list") << "[1]" << State::NotConfigured << true;
        QTest::newRow("not json") << "not json" << State::NotConfigured << true;
        QTest::newRow("user id") << R"({"saltDerivedFrom":"user_id#duzar-k7vb-w3"})" << State::Configured << true;
        QTest::newRow("no member") << "{}" << State::Configured << true;
        QTest::newRow("empty") << "" << State::NotConfigured << true;
    }
    void resetAndOpening() {
        QFETCH(QString, params);
        QFETCH(State, state);
        QFETCH(bool, kept);
        wait(SecureStore::instance().set(QStringLiteral("e2ee_params"), params));
        wait(SecureStore::instance().set(QStringLiteral("e2ee_key"), keyText()));
        QCOMPARE(wait(E2eeKeySetup::load()), state);
        QCOMPARE(stored("e2ee_params").has_value(), kept);
        QCOMPARE(stored("e2ee_key").has_value(), kept);
        if (kept) QCOMPARE(*stored("e2ee_params"), params);

        // In the legacy row load() has already removed both records, so reset() must also work
        // when there is nothing to delete.
        wait(E2eeKeySetup::reset());
        QVERIFY(!stored("e2ee_params"));
        QVERIFY(!stored("e2ee_key"));
        QCOMPARE(wait(E2eeKeySetup::load()), State::NotConfigured);
    }

    void generatedPasswords() {
        const QString alphabet = QString::fromLatin1(E2eeKeySetup::kPasswordAlphabet);
        QCOMPARE(alphabet.size(), 76);
        QSet<QChar> seen;
        QSet<QString> distinct;
        for (int i = 0; i < 1000; ++i) {
            const QString p = E2eeKeySetup::generatePassword();
            QCOMPARE(p.size(), 24);
            for (const QChar c : p) {
                QVERIFY(alphabet.contains(c));
                seen.insert(c);
            }
            distinct.insert(p);
        }
        // 24,000 characters over 76 symbols make about 316 of each, so with an even choice a
        // missing symbol is practically impossible.
        QCOMPARE(seen.size(), 76);
        QCOMPARE(distinct.size(), 1000);
    }

    // The records configure a fresh sync client, whose envelopes Python's AESGCM opens.
    void syncClientUsesTheKey() {
        store(QUrl(QStringLiteral("https://sync.example.test")), {true, true, false, false});
        QCOMPARE(wait(E2eeKeySetup::save(kPassword, QStringLiteral("42"))), Outcome::Saved);
        // Built after the save, since init() reads the records. store() above left both out, so
        // the encryption settings can come only from E2eeKeySetup.
        CloudSyncService client;
        wait(client.init());
        QVERIFY(client.isConfigured());
        const Json envelope = client.encryptData(QStringLiteral("hello 你好"));
        // AESGCM.decrypt() expects the tag at the end of the cipher text, and None means no
        // associated data; the envelope must match both.
        const auto ok = python(
            QStringLiteral(R"(
import sys, base64
try:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError:
    sys.exit(3)
key, cipher, nonce = (base64.b64decode(x) for x in sys.argv[1:4])
assert AESGCM(key).decrypt(nonce, cipher, None).decode('utf-8') == 'hello 你好'
)"),
            {*stored("e2ee_key"), toQString(member(envelope, "cipher")), toQString(member(envelope, "nonce"))});
        if (!ok) QSKIP("python3 with the cryptography module is not installed");
        QVERIFY(*ok);
    }
};

KOVRA_TEST_MAIN(TestE2eeKeySetup)
#include "tst_e2ee_key_setup.moc"
