#include "Fakes.h"
#include "FileSizeLimit.h"
#include "ReadOnlyFolder.h"
#include "TestKit.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <optional>
#include <thread>

namespace {
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}
const QString kRoles = QStringLiteral("role_configs");
} // namespace

class TestPreferences : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }

    void typesSurviveARestart() {
        auto &p = Preferences::instance();
        p.setInt(QStringLiteral("i"), 10);
        p.setReal(QStringLiteral("r"), 10.0);
        p.setBool(QStringLiteral("b"), true);
        p.setString(QStringLiteral("s"), QStringLiteral("text"));
        p.setStringList(QStringLiteral("l"), {QStringLiteral("a"), QStringLiteral("b")});
        Preferences::resetInstance();

        auto &q = Preferences::instance();
        QCOMPARE(q.kind(QStringLiteral("i")), PrefKind::Int);
        QCOMPARE(q.kind(QStringLiteral("r")), PrefKind::Real);
        QCOMPARE(q.getInt(QStringLiteral("i")), qint64(10));
        QCOMPARE(q.getReal(QStringLiteral("r")), 10.0);
        QCOMPARE(q.getBool(QStringLiteral("b")), true);
        QCOMPARE(q.getString(QStringLiteral("s")), QStringLiteral("text"));
        QCOMPARE(q.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

        QFile file(q.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\"i\":10,"));
        QVERIFY(text.contains("\"r\":10.0"));
        const auto perms = QFileInfo(q.filePath()).permissions();
        QVERIFY(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                           QFileDevice::WriteOther)));
    }

    void wrongTypeIsReported() {
        auto &p = Preferences::instance();
        p.setString(QStringLiteral("theme_color"), QStringLiteral("red"));
        const auto r = p.readInt(QStringLiteral("theme_color"));
        QVERIFY(!r.present());
        QVERIFY(r.wrongType);
        QVERIFY(!p.readInt(QStringLiteral("absent")).wrongType);
        QCOMPARE(p.getInt(QStringLiteral("theme_color"), 7), qint64(7));
        // An integer is no real: a reader of reals applies its own rule to it.
        p.setInt(QStringLiteral("n"), 3);
        QVERIFY(p.readReal(QStringLiteral("n")).wrongType);
    }

    // A write that fails (here: the file size limit, which holds for root too) leaves the old file whole.
    void failedWriteKeepsOldFile() {
        auto &p = Preferences::instance();
        p.setString(QStringLiteral("k"), QStringLiteral("old"));
        QVERIFY(p.flush());
        p.setString(QStringLiteral("k"), QStringLiteral("new"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Preferences.flush - cannot write")));
        bool wrote = true;
        {
            const TestKit::FileSizeLimit limit(4);
            wrote = p.flush();
        }
        QVERIFY(!wrote);
        QFile file(p.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(R"({"k":"old"})"));
        QCOMPARE(p.getString(QStringLiteral("k")), QStringLiteral("new")); // kept in memory, written later
        QVERIFY(p.flush());
    }

    void unreadableFileMovedAside() {
        const QString home = TestKit::freshHome();
        {
            QFile f(home + QStringLiteral("/preferences.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{not json");
        }
        Preferences::resetInstance();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unreadable preferences file")));
        auto &p = Preferences::instance();
        QVERIFY(p.keys().isEmpty());
        const QStringList aside = QDir(home).entryList({QStringLiteral("preferences.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(home + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{not json"));
    }

    // A truncated file (a crash or a full disk in another program) is kept aside whole, and the
    // store says where.
    void truncatedFileKeptAside() {
        const QString home = TestKit::freshHome();
        const QByteArray truncated = "{\"k\":\"v\",\"apiConfigs\":[{\"id\":\"a\"},{\"id\"";
        {
            QFile f(home + QStringLiteral("/preferences.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(truncated);
        }
        Preferences::resetInstance();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unreadable preferences file")));
        auto &p = Preferences::instance();
        QVERIFY(p.keys().isEmpty());
        QVERIFY(p.keptAsidePath().startsWith(home + QStringLiteral("/preferences.json.unreadable-")));
        QFile kept(p.keptAsidePath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), truncated);
        // New settings go to a new file; the kept one stays as it was.
        p.setString(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(p.flush());
        kept.seek(0);
        QCOMPARE(kept.readAll(), truncated);
        Preferences::resetInstance();
        QVERIFY(Preferences::instance().keptAsidePath().isEmpty());
    }

    // A read-only data root: the change stays in memory, the failure is reported once per
    // run of failures, and the next write after the folder is writable again succeeds.
    void readOnlyRootReportsOnce() {
        const QString home = TestKit::freshHome();
        auto &p = Preferences::instance();
        p.setString(QStringLiteral("k"), QStringLiteral("old"));
        QVERIFY(p.flush());
        QSignalSpy failed(&p, &Preferences::writeFailed);
        {
            const TestKit::ReadOnlyFolder readOnly(home);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
            p.setString(QStringLiteral("k"), QStringLiteral("new"));
            QVERIFY(!p.flush());
            p.setString(QStringLiteral("k"), QStringLiteral("newer"));
            QVERIFY(!p.flush());
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), p.filePath());
        QVERIFY(!failed.first().at(1).toString().isEmpty());
        QVERIFY(!p.lastWriteError().isEmpty());
        QCOMPARE(p.getString(QStringLiteral("k")), QStringLiteral("newer"));
        QVERIFY(p.flush());
        QVERIFY(p.lastWriteError().isEmpty());
        Preferences::resetInstance();
        QCOMPARE(Preferences::instance().getString(QStringLiteral("k")), QStringLiteral("newer"));
    }

    void burstOfWritesCoalesces() {
        auto &p = Preferences::instance();
        const int before = p.fileWriteCount();
        for (int i = 0; i < 1000; ++i) {
            p.setInt(QStringLiteral("counter"), i);
            if (i % 100 == 0) QCoreApplication::processEvents();
        }
        // Not a condition wait: lets the coalesced writes happen; a slower machine writes no more often.
        QTest::qWait(300);
        QVERIFY(p.fileWriteCount() - before <= 5);
        p.setInt(QStringLiteral("counter"), 1000);
        Preferences::resetInstance(); // quitting flushes
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("counter")), qint64(1000));
    }

    // A large list lives in its own file: other settings never rewrite it, and it reads back
    // as it was, after the other keys.
    void largeListHasItsOwnFile() {
        auto &p = Preferences::instance();
        const QString list = QStringLiteral("[{\"id\":\"r\",\"name\":\"") + QString(4000, QLatin1Char('x')) +
                             QStringLiteral("\"}]");
        p.setString(QStringLiteral("k"), QStringLiteral("v"));
        p.setString(kRoles, list);
        QVERIFY(p.flush());
        const QString own = p.ownFilePath(kRoles);
        QCOMPARE(own, QFileInfo(p.filePath()).absolutePath() + QStringLiteral("/preferences/role_configs.json"));
        QVERIFY(!readAll(p.filePath()).contains("role_configs"));
        QCOMPARE(parseJson(readAll(own).toStdString())->get<std::string>(), list.toStdString());
        // A file of 1 KB holds the main file but not the list: a change of another key writes.
        {
            const TestKit::FileSizeLimit limit(1024);
            p.setString(QStringLiteral("k"), QStringLiteral("w"));
            QVERIFY(p.flush());
        }
        Preferences::resetInstance();
        auto &q = Preferences::instance();
        QCOMPARE(q.getString(kRoles), list);
        QCOMPARE(q.getString(QStringLiteral("k")), QStringLiteral("w"));
        QCOMPARE(q.keys(), (QStringList{QStringLiteral("k"), kRoles}));
        q.remove(kRoles);
        QVERIFY(q.flush());
        QVERIFY(!QFile::exists(own));
        Preferences::resetInstance();
        QVERIFY(!Preferences::instance().contains(kRoles));
    }

    // An older single file is read once; its lists move to their own files, the rest stays.
    void olderSingleFileIsMoved() {
        const QString home = TestKit::freshHome();
        writeFile(home + QStringLiteral("/preferences.json"),
                  "{\"k\":\"v\",\"role_configs\":\"[{\\\"id\\\":\\\"a\\\"}]\",\"mask_configs\":\"[]\",\"n\":3}");
        Preferences::resetInstance();
        auto &p = Preferences::instance();
        QCOMPARE(p.keys(),
                 (QStringList{QStringLiteral("k"), kRoles, QStringLiteral("mask_configs"), QStringLiteral("n")}));
        QCOMPARE(p.getString(kRoles), QStringLiteral(R"([{"id":"a"}])"));
        QVERIFY(p.writePending());
        QVERIFY(TestKit::waitFor([&] { return !p.writePending(); }));
        QCOMPARE(readAll(p.filePath()), QByteArray(R"({"k":"v","n":3})"));
        QCOMPARE(readAll(p.ownFilePath(kRoles)), QByteArray("\"[{\\\"id\\\":\\\"a\\\"}]\""));
        QCOMPARE(readAll(p.ownFilePath(QStringLiteral("mask_configs"))), QByteArray(R"("[]")"));
        Preferences::resetInstance();
        auto &q = Preferences::instance();
        QCOMPARE(q.getString(kRoles), QStringLiteral(R"([{"id":"a"}])"));
        QCOMPARE(q.getInt(QStringLiteral("n")), qint64(3));
        QVERIFY(!q.writePending());
    }

    // A stop between the two writes of a move (own file written, main file still the old
    // one) or in the middle of one (a temporary file left by the writer) leaves the newer list.
    void stopBetweenWritesLeavesAReadableList() {
        const QString home = TestKit::freshHome();
        writeFile(home + QStringLiteral("/preferences.json"),
                  "{\"k\":\"v\",\"role_configs\":\"[{\\\"id\\\":\\\"old\\\"}]\"}");
        writeFile(home + QStringLiteral("/preferences/role_configs.json"), "\"[{\\\"id\\\":\\\"new\\\"}]\"");
        writeFile(home + QStringLiteral("/preferences/role_configs.json.Ab12Cd"), "\"[{\\\"id\\\":\\\"newer\\\"},{\\\"i");
        Preferences::resetInstance();
        auto &p = Preferences::instance();
        QCOMPARE(p.getString(kRoles), QStringLiteral(R"([{"id":"new"}])"));
        QCOMPARE(p.getString(QStringLiteral("k")), QStringLiteral("v"));
        QVERIFY(p.flush());
        QCOMPARE(readAll(p.filePath()), QByteArray(R"({"k":"v"})"));
        QCOMPARE(readAll(p.ownFilePath(kRoles)), QByteArray("\"[{\\\"id\\\":\\\"new\\\"}]\""));
    }

    // Quick changes of a list make one write, off the event loop, of the last state; a
    // deferred text is made once, by the writer.
    void quickChangesWriteOnce() {
        auto &p = Preferences::instance();
        QVERIFY(p.flush());
        const int before = p.fileWriteCount();
        auto made = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 5; ++i)
            p.setDeferredString(kRoles, [made, i] {
                ++*made;
                return "[{\"id\":\"" + std::to_string(i) + "\"}]";
            });
        const quint64 revision = p.revision(kRoles);
        QVERIFY(TestKit::waitFor([&] { return !p.writePending(); }));
        QCOMPARE(p.fileWriteCount() - before, 1);
        QCOMPARE(made->load(), 1);
        QCOMPARE(readAll(p.ownFilePath(kRoles)), QByteArray("\"[{\\\"id\\\":\\\"4\\\"}]\""));
        QCOMPARE(p.getString(kRoles), QStringLiteral(R"([{"id":"4"}])"));
        QCOMPARE(made->load(), 1);
        QCOMPARE(p.revision(kRoles), revision);
        p.setString(kRoles, QStringLiteral("[]"));
        QVERIFY(p.revision(kRoles) != revision);
    }

    // A write on the worker that fails is told, keeps the old file whole and the value in
    // memory; the next write succeeds.
    void failedBackgroundWriteIsTold() {
        auto &p = Preferences::instance();
        p.setString(kRoles, QStringLiteral("[]"));
        QVERIFY(p.flush());
        QSignalSpy failed(&p, &Preferences::writeFailed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Preferences.flush - cannot write")));
        const QString big = QStringLiteral("[\"") + QString(100000, QLatin1Char('y')) + QStringLiteral("\"]");
        {
            const TestKit::FileSizeLimit limit(10000);
            p.setString(kRoles, big);
            QVERIFY(failed.wait(5000));
        }
        QCOMPARE(failed.first().at(0).toString(), p.ownFilePath(kRoles));
        QCOMPARE(readAll(p.ownFilePath(kRoles)), QByteArray(R"("[]")"));
        QCOMPARE(p.getString(kRoles), big);
        QVERIFY(!p.lastWriteError().isEmpty());
        QVERIFY(p.flush());
        QVERIFY(p.lastWriteError().isEmpty());
        Preferences::resetInstance();
        QCOMPARE(Preferences::instance().getString(kRoles), big);
    }

    // A folder that cannot be made (a file in its place) fails the worker's write too.
    void listFolderInTheWay() {
        const QString home = TestKit::freshHome();
        writeFile(home + QStringLiteral("/preferences"), "not a folder");
        Preferences::resetInstance();
        auto &p = Preferences::instance();
        QSignalSpy failed(&p, &Preferences::writeFailed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Preferences.flush - cannot write")));
        p.setString(kRoles, QStringLiteral("[]"));
        QVERIFY(failed.wait(5000));
        QFile::remove(home + QStringLiteral("/preferences"));
        QVERIFY(p.flush());
        Preferences::resetInstance();
        QCOMPARE(Preferences::instance().getString(kRoles), QStringLiteral("[]"));
    }

    // A write still waiting or running when the store goes (the application quits) is made.
    void pendingWriteMadeAtExit() {
        auto &p = Preferences::instance();
        p.setDeferredString(kRoles, [] { return std::string("[{\"id\":\"last\"}]"); });
        p.setInt(QStringLiteral("n"), 1);
        QVERIFY(p.writePending());
        Preferences::resetInstance();
        auto &q = Preferences::instance();
        QCOMPARE(q.getString(kRoles), QStringLiteral(R"([{"id":"last"}])"));
        QCOMPARE(q.getInt(QStringLiteral("n")), qint64(1));
    }

    // A held value stays what it was when taken, whatever is set later; a text still to be
    // made is made by its first reader, on that reader's thread, and only once.
    void heldValueIsImmutableAndMadeByItsReader() {
        auto &p = Preferences::instance();
        QVERIFY(!p.held(kRoles));
        p.setString(kRoles, QStringLiteral("[1]"));
        const std::optional<Preferences::Held> first = p.held(kRoles);
        QVERIFY(first);
        auto madeOn = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
        p.setDeferredString(kRoles, [madeOn] {
            madeOn->store(QThread::currentThreadId());
            return std::string("[2]");
        });
        const std::optional<Preferences::Held> second = p.held(kRoles);
        QVERIFY(second);
        p.setString(kRoles, QStringLiteral("[3]"));
        QVERIFY(first->value() == Json("[1]"));
        Qt::HANDLE reader = nullptr;
        bool madeThere = false;
        std::thread([&] {
            reader = QThread::currentThreadId();
            madeThere = second->value() == Json("[2]");
        }).join();
        QVERIFY(madeThere);
        QCOMPARE(madeOn->load(), reader);
        QCOMPARE(p.getString(kRoles), QStringLiteral("[3]"));
        p.setInt(QStringLiteral("n"), 4);
        QVERIFY(p.held(QStringLiteral("n"))->value() == Json(4));
    }

    void readsNeverTouchTheDisk() {
        auto &p = Preferences::instance();
        p.setString(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(p.flush());
        QFile::remove(p.filePath());
        QCOMPARE(p.getString(QStringLiteral("k")), QStringLiteral("v"));
    }
};

KOVRA_TEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
