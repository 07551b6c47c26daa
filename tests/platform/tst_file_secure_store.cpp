/*
 * Runs the file-backed secret store against a fresh home folder and checks its order of names, its
 * clean-up and its handling of a damaged file. The small coroutines below await one store call
 * each and hand its result out by reference; TestKit::runTask() drives them to their end. Two
 * outcomes are kept apart throughout: whether the task finished, and whether the store's result is
 * ok.
 */
#include "TestKit.h"
#include "platform/FileSecureStore.h"

#include <QFile>
#include <QFileInfo>

namespace {
// The name and value are taken by copy so they live in the coroutine while it is suspended. The
// store and the result are references and must outlive the task.
QCoro::Task<> writeInto(FileSecureStore &store, QString name, QString value, SecureStoreResult &out) {
    out = co_await store.write(name, value);
}
QCoro::Task<> readInto(FileSecureStore &store, QString name, SecureStoreResult &out) {
    out = co_await store.read(name);
}
QCoro::Task<> eraseInto(FileSecureStore &store, QString name, SecureStoreResult &out) {
    out = co_await store.erase(name);
}
} // namespace

// The private file behind the secure store when no keyring answers.
class TestFileSecureStore : public QObject {
    Q_OBJECT
private slots:
    // Entry names come back in the order they were first written.
    void entryNamesInWriteOrder() {
        const QString home = TestKit::freshHome();
        FileSecureStore store(home);
        QVERIFY(FileSecureStore::entryNames(home).isEmpty());
        SecureStoreResult r;
        // Neither sorted nor reversed, so a store that sorted its keys would be noticed.
        for (const char *name : {"b", "a", "c"}) {
            QVERIFY(TestKit::runTask(writeInto(store, QString::fromLatin1(name), QStringLiteral("v"), r)));
            QVERIFY(r.ok);
        }
        QCOMPARE(FileSecureStore::entryNames(home),
                 (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
    }

    // Erasing the last entry removes the file; erasing an absent entry is no error.
    void erasingTheLastEntryRemovesTheFile() {
        const QString home = TestKit::freshHome();
        const QString path = home + QStringLiteral("/secure-store.json");
        FileSecureStore store(home);
        SecureStoreResult r;
        QVERIFY(TestKit::runTask(writeInto(store, QStringLiteral("one"), QStringLiteral("v1"), r)));
        QVERIFY(TestKit::runTask(writeInto(store, QStringLiteral("two"), QStringLiteral("v2"), r)));
        QVERIFY(TestKit::runTask(eraseInto(store, QStringLiteral("missing"), r)));
        QVERIFY(r.ok);
        QVERIFY(TestKit::runTask(eraseInto(store, QStringLiteral("one"), r)));
        QVERIFY(r.ok);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(TestKit::runTask(readInto(store, QStringLiteral("one"), r)));
        QVERIFY(r.ok);
        // An absent entry reads as ok without a value, which a caller can tell from a failed read.
        QVERIFY(!r.value.has_value());
        QVERIFY(TestKit::runTask(eraseInto(store, QStringLiteral("two"), r)));
        QVERIFY(r.ok);
        QVERIFY(!QFileInfo::exists(path));
    }

    // A file that is no JSON object fails every call and lists no names.
    void unreadableFile_data() {
        QTest::addColumn<QByteArray>("content");
        // The first row is not valid JSON at all; the second parses, but is no object.
        QTest::newRow("cut short") << QByteArray("{\"a\": \"k");
        QTest::newRow("an array") << QByteArray("[\"a\"]");
    }
    void unreadableFile() {
        QFETCH(QByteArray, content);
        const QString home = TestKit::freshHome();
        {
            // The inner scope closes the file, so its bytes are on disk before the store reads
            // them.
            QFile f(home + QStringLiteral("/secure-store.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        FileSecureStore store(home);
        SecureStoreResult r;
        QVERIFY(TestKit::runTask(readInto(store, QStringLiteral("a"), r)));
        QVERIFY(!r.ok);
        QVERIFY(TestKit::runTask(writeInto(store, QStringLiteral("a"), QStringLiteral("v"), r)));
        QVERIFY(!r.ok);
        QVERIFY(TestKit::runTask(eraseInto(store, QStringLiteral("a"), r)));
        QVERIFY(!r.ok);
        QVERIFY(FileSecureStore::entryNames(home).isEmpty());
        QFile f(home + QStringLiteral("/secure-store.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The failed write and erase must leave the file byte for byte as it was, so its content
        // is not lost to an overwrite.
        QCOMPARE(f.readAll(), content);
    }
};

KOVRA_TEST_MAIN(TestFileSecureStore)
#include "tst_file_secure_store.moc"
