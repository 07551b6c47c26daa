#include "Fakes.h"
#include "FileSizeLimit.h"
#include "ReadOnlyFolder.h"
#include "TestKit.h"
#include "platform/Preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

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
