/*
 * Drives the process-wide secure store through small coroutines, each run to its end by
 * TestKit::runTask, and checks what comes back, what gets reported and what lies on disk. The
 * store is shared by all the tests, so each one begins with a fresh home, and those that swap the
 * backend or mode put Memory back as their last step. Failures surface in two ways that are
 * checked together: the coroutine throws std::runtime_error, and the platform error sink gets a
 * message naming the operation and the key.
 */
#include "FileSizeLimit.h"
#include "TestKit.h"
#include "core/Redact.h"
#include "platform/PlatformErrors.h"
#include "platform/SecureStore.h"
#include "platform/SecureStoreBackend.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

namespace {
// The name and value are taken by copy so that they live in the coroutine frame across each
// suspension. The result goes through a reference, so the caller's variable must outlive the task.
// If set throws, get is not reached and out keeps its former value.
QCoro::Task<> roundTrip(QString name, QString value, std::optional<QString> &out) {
    co_await SecureStore::instance().set(name, value);
    out = co_await SecureStore::instance().get(name);
}
QCoro::Task<> readInto(QString name, std::optional<QString> &out) { out = co_await SecureStore::instance().get(name); }
QCoro::Task<> removeIt(QString name) { co_await SecureStore::instance().remove(name); }

// A keyring that answers the probe and then refuses every change.
class RefusingKeyring : public SecureStoreBackend {
public:
    // Success with an empty value makes the keyring look reachable, so the store stays with it
    // instead of turning to the fallback file; failingKeyringCallIsReported checks that at its
    // end.
    QCoro::Task<SecureStoreResult> read(QString) override { co_return SecureStoreResult{true, {}, {}}; }
    QCoro::Task<SecureStoreResult> write(QString, QString) override {
        co_return SecureStoreResult{false, {}, QStringLiteral("The keyring is locked")};
    }
    QCoro::Task<SecureStoreResult> erase(QString) override {
        co_return SecureStoreResult{false, {}, QStringLiteral("The keyring is locked")};
    }
};
} // namespace

class TestSecureStore : public QObject {
    Q_OBJECT
private slots:
    void memoryStore() {
        TestKit::freshHome();
        std::optional<QString> out;
        const QString secret = TestKit::markerSecret(10);
        QVERIFY(TestKit::runTask(roundTrip(QStringLiteral("api_key_1"), secret, out)));
        QCOMPARE(out, std::optional<QString>(secret));
        // out still holds the secret from the round trip, so finding it empty afterwards proves
        // that get returned no value for an unknown name.
        QVERIFY(TestKit::runTask(readInto(QStringLiteral("missing"), out)));
        QVERIFY(!out.has_value());
        QVERIFY(TestKit::runTask(removeIt(QStringLiteral("api_key_1"))));
        QVERIFY(TestKit::runTask(readInto(QStringLiteral("api_key_1"), out)));
        QVERIFY(!out.has_value());
        QVERIFY(!SecureStore::instance().usingFallbackFile());
    }

    // A keyring job that fails is reported once through the platform sink, without the value.
    void failingKeyringCallIsReported() {
        TestKit::freshHome();
        SecureStore::resetInstanceWithKeyring(std::make_unique<RefusingKeyring>());
        QStringList reports;
        // The handler captures the local list by reference, so it has to be cleared before this
        // function returns.
        PlatformErrors::setHandler(
            [&](const QString &where, const QString &message) { reports << where + ": " + message; });
        const QString secret = TestKit::markerSecret(11);
        std::optional<QString> out;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 TestKit::runTask(roundTrip(QStringLiteral("api_config/A"), secret, out)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TestKit::runTask(removeIt(QStringLiteral("api_config/A"))));
        PlatformErrors::setHandler(nullptr);
        // Comparing the whole list pins three things at once: one report for each failed call,
        // their order, and a text that has the key and the keyring's reason but not the secret.
        QCOMPARE(reports,
                 (QStringList{QStringLiteral("SecureStore.set: cannot write api_config/A: The keyring is locked"),
                              QStringLiteral("SecureStore.remove: cannot remove api_config/A: The keyring is locked")}));
        QVERIFY(!SecureStore::instance().usingFallbackFile());
        SecureStore::resetInstance(SecureStore::Mode::Memory);
    }

    // With the keyring out of reach, secrets go to a private file and the flag is raised once,
    // when the first secret is kept there.
    void fallbackFile() {
        const QString home = TestKit::freshHome();
        SecureStore::resetInstance(SecureStore::Mode::FileOnly);
        // The spies attach to the current instance, so they must come after the reset that
        // replaces it and before the first call that could raise a signal.
        QSignalSpy activated(&SecureStore::instance(), &SecureStore::fallbackActivated);
        QSignalSpy due(&SecureStore::instance(), &SecureStore::fallbackNoticeDue);
        std::optional<QString> out;
        // Read only: the file is in use, but holds nothing to tell of.
        QVERIFY(TestKit::runTask(readInto(QStringLiteral("cloud_key"), out)));
        QVERIFY(SecureStore::instance().usingFallbackFile());
        QVERIFY(!SecureStore::instance().fallbackNoticePending());
        QCOMPARE(due.size(), 0);
        const QString secret = TestKit::markerSecret(11);
        QVERIFY(TestKit::runTask(roundTrip(QStringLiteral("cloud_key"), secret, out)));
        QCOMPARE(out, std::optional<QString>(secret));
        QVERIFY(SecureStore::instance().fallbackNoticePending());
        QCOMPARE(due.size(), 1);
        SecureStore::instance().acknowledgeFallbackNotice();
        QVERIFY(!SecureStore::instance().fallbackNoticePending());
        // Storing a second key after the acknowledgement must not make the notice due again, so
        // the count below stays at 1.
        QVERIFY(TestKit::runTask(roundTrip(QStringLiteral("api_config/a"), secret, out)));
        QCOMPARE(due.size(), 1);
        QCOMPARE(activated.size(), 1);

        const QString path = home + QStringLiteral("/secure-store.json");
        QVERIFY(QFileInfo::exists(path));
        // The mask keeps just the group and other read and write bits, and none may remain. Mode
        // 0600 gives an empty set, while 0640 would leave ReadGroup and fail.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        // A new store (a restart) reads the file again, and the notice stays acknowledged.
        SecureStore::resetInstance(SecureStore::Mode::FileOnly);
        QVERIFY(TestKit::runTask(readInto(QStringLiteral("cloud_key"), out)));
        QCOMPARE(out, std::optional<QString>(secret));
        QVERIFY(SecureStore::instance().usingFallbackFile());
        QVERIFY(!SecureStore::instance().fallbackNoticePending());
        // Values read are registered for redaction.
        QCOMPARE(redactSecrets(QStringLiteral("x ") + secret), QStringLiteral("x [redacted]"));
        SecureStore::resetInstance(SecureStore::Mode::Memory);
    }

    // A write of the fallback file that stops short (full disk) fails the set and leaves the
    // file with the secrets stored before.
    void failedFileWriteKeepsTheOldFile() {
        const QString home = TestKit::freshHome();
        SecureStore::resetInstance(SecureStore::Mode::FileOnly);
        const QString secret = TestKit::markerSecret(12);
        std::optional<QString> out;
        QVERIFY(TestKit::runTask(roundTrip(QStringLiteral("api_config/a"), secret, out)));
        const QString path = home + QStringLiteral("/secure-store.json");
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray stored = before.readAll();
        before.close();
        {
            // Leaves room for the old content plus 16 bytes, while the new entry alone has a
            // 200-character value. With 40 bytes stored the limit is 56 and the new file needs
            // over 240, so the write starts but cannot finish. The block ends the limit before the
            // file is read back.
            const TestKit::FileSizeLimit limit(rlim_t(stored.size()) + 16);
            // With no handler set, the report comes out as a Qt warning. Qt Test also fails the
            // test if an announced message never arrives, so this line checks the report too.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("Platform error: SecureStore.set: cannot write")));
            QVERIFY_THROWS_EXCEPTION(
                std::runtime_error,
                TestKit::runTask(roundTrip(QStringLiteral("api_config/b"), QString(200, QLatin1Char('v')), out)));
        }
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QVERIFY(after.readAll() == stored); // not QCOMPARE: the file holds a secret
        // A new instance has to load from disk, so the read below cannot be answered from what the
        // old one held in memory.
        SecureStore::resetInstance(SecureStore::Mode::FileOnly);
        QVERIFY(TestKit::runTask(readInto(QStringLiteral("api_config/a"), out)));
        QVERIFY(out == std::optional<QString>(secret));
        SecureStore::resetInstance(SecureStore::Mode::Memory);
    }

    // A damaged file is never read as "no secrets" nor replaced by a write of one entry.
    void damagedFileIsLeftAlone() {
        const QString home = TestKit::freshHome();
        SecureStore::resetInstance(SecureStore::Mode::FileOnly);
        const QString path = home + QStringLiteral("/secure-store.json");
        {
            // The inner block closes the file, which flushes the bytes before the store opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The JSON breaks off inside the string value: the key asked for is visible, yet the
            // document does not parse.
            f.write("{\"api_config/a\": \"k");
        }
        std::optional<QString> out;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Platform error: SecureStore.get: cannot read")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TestKit::runTask(readInto(QStringLiteral("api_config/a"), out)));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Platform error: SecureStore.set: cannot write")));
        // The key differs from the damaged one on purpose: storing it would mean rewriting the
        // file without the entry that could not be read, so set must refuse as well.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TestKit::runTask(roundTrip(QStringLiteral("api_config/b"),
                                                                                QStringLiteral("v2v2"), out)));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("{\"api_config/a\": \"k"));
        SecureStore::resetInstance(SecureStore::Mode::Memory);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the meta-object code is missing at link time.
KOVRA_TEST_MAIN(TestSecureStore)
#include "tst_secure_store.moc"
