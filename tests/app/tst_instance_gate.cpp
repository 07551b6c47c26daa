// One running Kovra per data folder: a second start of the real application on a held folder
// ends without touching a file (showing the holder's window when the holder answers), a lock
// left by a killed process is taken over, and another folder starts side by side.

#include "FileBytes.h"
#include "TestKit.h"
#include "app/InstanceGate.h"
#include "platform/DataFolderLock.h"
#include "platform/DataRoot.h"
#include "services/storage/RestoreJournal.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Every entry under the folders with its size and modification time, so that a file or
// folder made, removed, written or touched shows as a difference.
QStringList listing(const QStringList &folders) {
    QStringList out;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            out << QStringLiteral("%1 %2 %3")
                       .arg(info.filePath())
                       .arg(info.isDir() ? -1 : info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
        }
        const QFileInfo self(folder);
        out << QStringLiteral("%1 %2").arg(folder).arg(self.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// What a restore cut off in the middle leaves: its journal in the data folder, its working
// folders in the temporary one, the part files beside their targets.
void plantRestoreLeftovers(const QString &home) {
    RestoreJournal::State journal;
    journal.archive = QStringLiteral("kovra_backup_1.zip");
    journal.started = QStringLiteral("2024-03-05T09:07:00.123");
    journal.step = QString::fromLatin1(RestoreJournal::kFiles);
    journal.targets = QStringList{QStringLiteral("chats/c1.json")};
    journal.parts = QStringList{QString::fromLatin1(RestoreJournal::kDatabase),
                                QString::fromLatin1(RestoreJournal::kFiles)};
    RestoreJournal::write(journal);
    QVERIFY(TestKit::writeBytes(home + QStringLiteral("/chats/c1.json.kovra-restore"), "{\"part\":true}"));
    QVERIFY(TestKit::writeBytes(home + QStringLiteral("/preferences.json"), "{\"theme_color\":4280391411}"));
    const QString temp = DataRoot::temporaryRoot();
    QVERIFY(!temp.isEmpty());
    QVERIFY(TestKit::writeBytes(temp + QStringLiteral("/restore/database/kovra_chat.db"), "staged"));
    QVERIFY(TestKit::writeBytes(temp + QStringLiteral("/temp_db/copy.db"), "copy"));
}

struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// The application on the documents root, offscreen, in this test's temporary folder.
ChildRun runApp(const QString &home, const QStringList &extraEnvironment = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KOVRA_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &pair : extraEnvironment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(KOVRA_APP_BINARY), {});
    ChildRun run;
    if (!child.waitForStarted()) return run;
    // The event loop runs meanwhile: a holder in this process answers the child.
    run.finished = TestKit::waitFor([&] { return child.state() == QProcess::NotRunning; });
    if (!run.finished) {
        child.kill();
        child.waitForFinished();
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromLocal8Bit(child.readAll());
    return run;
}

// The child of the stale-lock case: takes the folder's lock, says so and waits to be killed.
int holdLockChild(int argc, char **argv) {
    if (argc < 3) return 2;
    QCoreApplication app(argc, argv);
    DataFolderLock lock(QString::fromLocal8Bit(argv[2]));
    std::puts(lock.isHeld() ? "HELD" : "NOT HELD");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

class TestInstanceGate : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }

    // A start on a folder another live process holds reads, writes and removes nothing there
    // or in its temporary folder (the restore's recovery does not run), and ends: with the
    // message when the holder does not answer, after showing the holder's window when it does.
    void secondStartOnAHeldFolderChangesNothing_data() {
        QTest::addColumn<bool>("holderAnswers");
        QTest::newRow("the holder does not answer") << false;
        QTest::newRow("the holder shows its window") << true;
    }
    void secondStartOnAHeldFolderChangesNothing() {
        QFETCH(bool, holderAnswers);
        const QString home = DataRoot::documentsRoot();
        plantRestoreLeftovers(home);
        std::unique_ptr<DataFolderLock> plainHolder;
        std::unique_ptr<InstanceGate> gate;
        QWidget window;
        if (holderAnswers) {
            gate = std::make_unique<InstanceGate>();
            QVERIFY(gate->claim());
            gate->setWindow(&window);
            window.show();
            window.showMinimized();
            QVERIFY(window.isMinimized());
        } else {
            plainHolder = std::make_unique<DataFolderLock>(home);
            QVERIFY(plainHolder->isHeld());
        }
        const QStringList folders{home, DataRoot::sharedTemporaryRoot()};
        const QStringList before = listing(folders);
        QVERIFY(before.join('\n').contains(QStringLiteral("restore_journal.json")));

        const ChildRun run = runApp(home);
        QVERIFY(RestoreJournal::read().has_value());
        QCOMPARE(listing(folders), before);
        QVERIFY2(run.finished, qPrintable(run.output.right(4000)));
        if (holderAnswers) {
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.output.contains(InstanceGate::shownText(home)), qPrintable(run.output.right(4000)));
            QVERIFY(!window.isMinimized());
            QVERIFY(window.isVisible());
        } else {
            QCOMPARE(run.exitCode, InstanceGate::kInUseExitCode);
            const QString text = InstanceGate::inUseText(home);
            QVERIFY2(run.output.contains(text), qPrintable(run.output.right(4000)));
            QVERIFY(text.contains(QStringLiteral("is in use by another running Kovra")));
            QVERIFY(text.contains(QStringLiteral("正在被另一个运行中的 Kovra 使用")));
        }
    }

    // Where no live process holds the folder the application starts, holds the folder while
    // it runs and lets it go at its end: a lock left by a killed process, or another folder
    // held beside it.
    void startsWhereNoLiveProcessHoldsTheFolder_data() {
        QTest::addColumn<bool>("staleLock");
        QTest::newRow("a killed holder's lock") << true;
        QTest::newRow("another folder held") << false;
    }
    void startsWhereNoLiveProcessHoldsTheFolder() {
        QFETCH(bool, staleLock);
        const QString home = DataRoot::documentsRoot();
        std::unique_ptr<DataFolderLock> other;
        std::unique_ptr<QTemporaryDir> otherHome;
        if (staleLock) {
            QProcess holder;
            holder.setProcessChannelMode(QProcess::SeparateChannels);
            holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), home});
            QVERIFY(holder.waitForStarted());
            QByteArray out;
            QVERIFY(TestKit::waitFor([&] {
                out += holder.readAllStandardOutput();
                return out.contains("HELD") || holder.state() == QProcess::NotRunning;
            }));
            QVERIFY2(out.startsWith("HELD"), out.constData());
            holder.kill(); // SIGKILL: the lock file stays, naming a process that is gone
            QVERIFY(holder.waitForFinished());
            QVERIFY(QFileInfo::exists(DataFolderLock::lockPath(home)));
        } else {
            otherHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kovra-other-XXXXXX"));
            other = std::make_unique<DataFolderLock>(otherHome->path());
            QVERIFY(other->isHeld());
        }
        const ChildRun run = runApp(home, {QStringLiteral("KOVRA_STARTUP_PROBE=1")});
        QVERIFY2(run.finished, qPrintable(run.output.right(4000)));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral("startup probe: main window first painted")),
                 qPrintable(run.output.right(4000)));
        // Released at its end, so the next start takes it at once.
        QVERIFY(!QFileInfo::exists(DataFolderLock::lockPath(home)));
        QVERIFY(DataFolderLock(home).isHeld());
    }
};

KOVRA_TEST_MAIN_AFTER(TestInstanceGate,
                      if (argc > 1 && std::strcmp(argv[1], "--hold-lock") == 0) return holdLockChild(argc, argv))
#include "tst_instance_gate.moc"
