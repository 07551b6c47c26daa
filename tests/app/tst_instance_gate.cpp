// One running Kovra per data folder: a second start of the real application on a held folder
// ends without touching a file (showing the holder's window when the holder answers), a lock
// left by a killed process, a crash or a power cut is taken over, one that cannot be replaced
// is named, two starts at once show one window, a termination signal ends the application
// as its close does, and another folder starts side by side.

#include "FileBytes.h"
#include "ReadOnlyFolder.h"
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
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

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

// The application on the documents root, offscreen, in this test's temporary folder; started,
// not waited for.
std::unique_ptr<QProcess> startApp(const QString &home, const QStringList &extraEnvironment = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KOVRA_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &pair : extraEnvironment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QStringLiteral(KOVRA_APP_BINARY), {});
    return child;
}

// Waits for the child's end (killing it when it does not end in time).
ChildRun finish(QProcess &child) {
    ChildRun run;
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

ChildRun runApp(const QString &home, const QStringList &extraEnvironment = {}) {
    const std::unique_ptr<QProcess> child = startApp(home, extraEnvironment);
    if (!child->waitForStarted()) return {};
    return finish(*child);
}

// Asks the folder's holder to show its window, as a later start does: true when it says it did.
bool holderAnswers(const QString &home) {
    QLocalSocket socket;
    socket.connectToServer(DataFolderLock::serverName(home));
    if (!socket.waitForConnected(1000)) return false;
    socket.write("show\n");
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(1000)) return false;
    return socket.readLine().trimmed() == "shown";
}

// What the process writes to stderr meanwhile.
class StderrCapture {
public:
    StderrCapture() {
        if (!m_file.open()) return;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    QString take() {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

QByteArray randomBytes(int count) {
    QRandomGenerator random(1234);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &byte : bytes) byte = char(random.bounded(256));
    return bytes;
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

// A start caught between making the lock file and writing its pid into it: the file is made
// and locked, and stays empty until the child is killed.
int holdEmptyLockChild(int argc, char **argv) {
    if (argc < 3) return 2;
    const QByteArray path = QFile::encodeName(DataFolderLock::lockPath(QString::fromLocal8Bit(argv[2])));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::puts(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "HELD" : "NOT HELD");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Starts this test program as one of the holders above and waits until it holds the lock.
bool startHolder(QProcess &holder, const char *option, const QString &home) {
    holder.setProcessChannelMode(QProcess::SeparateChannels);
    holder.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(option), home});
    if (!holder.waitForStarted()) return false;
    QByteArray out;
    TestKit::waitFor([&] {
        out += holder.readAllStandardOutput();
        return out.contains("HELD") || holder.state() == QProcess::NotRunning;
    });
    return out.startsWith("HELD");
}

} // namespace

enum class Holder { Silent, Answering, MadeNotWritten, LiveProcessNamed };
enum class Leftover { KilledHolder, OtherFolderHeld, EmptyFile, RandomBytes, ReadOnlyEmptyFile };

class TestInstanceGate : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }

    // A start on a folder another live process holds reads, writes and removes nothing there
    // or in its temporary folder (the restore's recovery does not run), and ends: with the
    // message when the holder does not answer, after showing the holder's window when it does.
    // A live holder is one with a lock on its file (also before it has written it) or one whose
    // process the file names and runs.
    void secondStartOnAHeldFolderChangesNothing_data() {
        QTest::addColumn<Holder>("holder");
        QTest::newRow("the holder does not answer") << Holder::Silent;
        QTest::newRow("the holder shows its window") << Holder::Answering;
        QTest::newRow("a start that has made the lock and not written it") << Holder::MadeNotWritten;
        QTest::newRow("a running process named, no lock on the file") << Holder::LiveProcessNamed;
    }
    void secondStartOnAHeldFolderChangesNothing() {
        QFETCH(Holder, holder);
        const QString home = DataRoot::documentsRoot();
        plantRestoreLeftovers(home);
        std::unique_ptr<DataFolderLock> plainHolder;
        std::unique_ptr<InstanceGate> gate;
        QProcess child;
        QWidget window;
        switch (holder) {
        case Holder::Answering:
            gate = std::make_unique<InstanceGate>();
            QVERIFY(gate->claim());
            gate->setWindow(&window);
            window.show();
            window.showMinimized();
            QVERIFY(window.isMinimized());
            break;
        case Holder::Silent:
            plainHolder = std::make_unique<DataFolderLock>(home);
            QVERIFY(plainHolder->isHeld());
            break;
        case Holder::MadeNotWritten: QVERIFY(startHolder(child, "--hold-empty-lock", home)); break;
        case Holder::LiveProcessNamed: {
            // What QLockFile writes for this process, with no lock held on the file.
            const QString scratch = QDir::tempPath() + QStringLiteral("/named.lock");
            {
                QLockFile named(scratch);
                QVERIFY(named.tryLock(0));
                QVERIFY(TestKit::writeBytes(DataFolderLock::lockPath(home), TestKit::bytesOf(scratch)));
            }
            break;
        }
        }
        const QStringList folders{home, DataRoot::sharedTemporaryRoot()};
        const QStringList before = listing(folders);
        QVERIFY(before.join('\n').contains(QStringLiteral("restore_journal.json")));

        const ChildRun run = runApp(home);
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY(RestoreJournal::read().has_value());
        QCOMPARE(listing(folders), before);
        QVERIFY2(run.finished, qPrintable(run.output.right(4000)));
        if (holder == Holder::Answering) {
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
    // it runs and lets it go at its end: a lock left by a killed process, what a crash or a
    // power cut between making and writing the lock leaves (an empty file, a read-only one,
    // garbage), or another folder held beside it.
    void startsWhereNoLiveProcessHoldsTheFolder_data() {
        QTest::addColumn<Leftover>("leftover");
        QTest::newRow("a killed holder's lock") << Leftover::KilledHolder;
        QTest::newRow("another folder held") << Leftover::OtherFolderHeld;
        QTest::newRow("an empty lock") << Leftover::EmptyFile;
        QTest::newRow("200 random bytes") << Leftover::RandomBytes;
        QTest::newRow("a read-only empty lock") << Leftover::ReadOnlyEmptyFile;
    }
    void startsWhereNoLiveProcessHoldsTheFolder() {
        QFETCH(Leftover, leftover);
        const QString home = DataRoot::documentsRoot();
        const QString lockFile = DataFolderLock::lockPath(home);
        std::unique_ptr<DataFolderLock> other;
        std::unique_ptr<QTemporaryDir> otherHome;
        switch (leftover) {
        case Leftover::KilledHolder: {
            QProcess holder;
            QVERIFY(startHolder(holder, "--hold-lock", home));
            holder.kill(); // SIGKILL: the lock file stays, naming a process that is gone
            QVERIFY(holder.waitForFinished());
            QVERIFY(QFileInfo::exists(lockFile));
            break;
        }
        case Leftover::OtherFolderHeld:
            otherHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kovra-other-XXXXXX"));
            other = std::make_unique<DataFolderLock>(otherHome->path());
            QVERIFY(other->isHeld());
            break;
        case Leftover::EmptyFile: QVERIFY(TestKit::writeBytes(lockFile, {})); break;
        case Leftover::RandomBytes: QVERIFY(TestKit::writeBytes(lockFile, randomBytes(200))); break;
        case Leftover::ReadOnlyEmptyFile:
            QVERIFY(TestKit::writeBytes(lockFile, {}));
            QVERIFY(QFile::setPermissions(lockFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            break;
        }
        if (leftover != Leftover::KilledHolder && leftover != Leftover::OtherFolderHeld) {
            qint64 pid = 0;
            QString hostname, appname;
            QVERIFY(!QLockFile(lockFile).getLockInfo(&pid, &hostname, &appname)); // no holder to read
        }
        const ChildRun run = runApp(home, {QStringLiteral("KOVRA_STARTUP_PROBE=1")});
        QVERIFY2(run.finished, qPrintable(run.output.right(4000)));
        QVERIFY2(!run.output.contains(QStringLiteral("is in use by another running Kovra")),
                 qPrintable(run.output.right(4000)));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral("startup probe: main window first painted")),
                 qPrintable(run.output.right(4000)));
        // Released at its end, so the next start takes it at once.
        QVERIFY(!QFileInfo::exists(lockFile));
        QVERIFY(DataFolderLock(home).isHeld());
    }

    // A folder where the lock file goes is not a lock: the start names it and what to do,
    // removes nothing, and ends.
    void aFolderInTheLocksPlaceIsNamed() {
        const QString home = DataRoot::documentsRoot();
        const QString lockFile = DataFolderLock::lockPath(home);
        QVERIFY(TestKit::writeBytes(lockFile + QStringLiteral("/notes.txt"), "kept"));
        const QStringList folders{home, DataRoot::sharedTemporaryRoot()};
        const QStringList before = listing(folders);

        const ChildRun run = runApp(home);
        QVERIFY2(run.finished, qPrintable(run.output.right(4000)));
        QCOMPARE(run.exitCode, InstanceGate::kBlockedExitCode);
        const QString text = InstanceGate::blockedText(home, lockFile, DataFolderLock::Blocker::Folder);
        QVERIFY2(run.output.contains(text), qPrintable(run.output.right(4000)));
        QVERIFY(!run.output.contains(QStringLiteral("is in use by another running Kovra")));
        QVERIFY(text.contains(QStringLiteral("its lock file ") + lockFile + QStringLiteral(" is a folder")));
        QVERIFY(text.contains(QStringLiteral("delete ") + lockFile));
        QVERIFY(text.contains(QStringLiteral("它的锁文件 ") + lockFile + QStringLiteral(" 是一个文件夹")));
        QCOMPARE(listing(folders), before);
    }

    // A leftover lock in a data folder that cannot be written cannot be deleted: the start
    // names it with the system's reason and what to do, and ends, the file as it was. (In
    // this process: a child of a root test would have every right again.)
    void aLockThatCannotBeDeletedIsNamed() {
        const QString home = DataRoot::documentsRoot();
        const QString lockFile = DataFolderLock::lockPath(home);
        QVERIFY(TestKit::writeBytes(lockFile, {}));
        const TestKit::ReadOnlyFolder readOnly(home);
        QVERIFY(!QFile(home + QStringLiteral("/probe")).open(QIODevice::WriteOnly));
        InstanceGate gate;
        StderrCapture captured;
        QVERIFY(!gate.claim());
        const QString said = captured.take();
        QCOMPARE(gate.exitCode(), InstanceGate::kBlockedExitCode);
        const QString reason = QString::fromLocal8Bit(std::strerror(EACCES));
        const QString text = InstanceGate::blockedText(home, lockFile, DataFolderLock::Blocker::CannotDelete, reason);
        QVERIFY2(said.contains(text), qPrintable(said));
        QVERIFY(text.contains(QStringLiteral(" cannot be deleted (%1)").arg(reason)));
        QVERIFY(!said.contains(QStringLiteral("is in use by another running Kovra")));
        QVERIFY(QFileInfo(lockFile).isFile());
        QCOMPARE(QFileInfo(lockFile).size(), 0);
    }

    // Two starts in the same instant (a double click): one holds the folder and the other is
    // shown its window, never told the folder is in use, never both running. Every other
    // round in a system temporary folder without the user's private folder yet (as after a
    // restart), which the first start makes while the other looks for its socket.
    void twoStartsAtOnceShowOneWindow() {
        for (int round = 0; round < 10; ++round) {
            const QString home = TestKit::freshHome();
            QTemporaryDir freshTemp(QDir::tempPath() + QStringLiteral("/restarted-XXXXXX"));
            QVERIFY(freshTemp.isValid());
            const QStringList environment = round % 2 == 0 ? QStringList{QStringLiteral("TMPDIR=") + freshTemp.path()}
                                                           : QStringList{};
            const std::unique_ptr<QProcess> first = startApp(home, environment);
            const std::unique_ptr<QProcess> second = startApp(home, environment);
            QVERIFY(first->waitForStarted());
            QVERIFY(second->waitForStarted());
            const bool oneEnded = TestKit::waitFor(
                [&] { return first->state() == QProcess::NotRunning || second->state() == QProcess::NotRunning; });
            QProcess &holder = first->state() == QProcess::NotRunning ? *second : *first;
            QProcess &later = &holder == first.get() ? *second : *first;
            const ChildRun laterRun = finish(later);
            QVERIFY2(oneEnded, qPrintable(QStringLiteral("round %1: both running").arg(round)));
            QVERIFY2(laterRun.exitCode == 0 && laterRun.output.contains(InstanceGate::shownText(home)),
                     qPrintable(QStringLiteral("round %1, exit code %2: %3")
                                    .arg(round)
                                    .arg(laterRun.exitCode)
                                    .arg(laterRun.output.right(4000))));
            QCOMPARE(holder.state(), QProcess::Running);
            holder.terminate();
            const ChildRun holderRun = finish(holder);
            QVERIFY2(holderRun.exitCode == 0, qPrintable(holderRun.output.right(4000)));
            QVERIFY(!QFileInfo::exists(DataFolderLock::lockPath(home)));
        }
    }

    // SIGTERM and SIGINT end the application as its window's close does: the lock and the
    // socket go with it.
    void aTerminationSignalEndsItAsTheCloseDoes_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void aTerminationSignalEndsItAsTheCloseDoes() {
        QFETCH(int, signalNumber);
        const QString home = DataRoot::documentsRoot();
        const std::unique_ptr<QProcess> app = startApp(home);
        QVERIFY(app->waitForStarted());
        // Answering from its event loop: the signal's handler is in place.
        QVERIFY(TestKit::waitFor([&] { return app->state() == QProcess::NotRunning || holderAnswers(home); }));
        QCOMPARE(app->state(), QProcess::Running);
        const QString socket = DataFolderLock::serverName(home);
        QVERIFY(QFileInfo::exists(DataFolderLock::lockPath(home)));
        QVERIFY(QFileInfo::exists(socket));
        QCOMPARE(::kill(pid_t(app->processId()), signalNumber), 0);
        const ChildRun run = finish(*app);
        QVERIFY2(run.finished, qPrintable(run.output.right(4000)));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(DataFolderLock::lockPath(home)));
        QVERIFY(!QFileInfo::exists(socket));
    }
};

KOVRA_TEST_MAIN_AFTER(TestInstanceGate, {
    if (argc > 1 && std::strcmp(argv[1], "--hold-lock") == 0) return holdLockChild(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--hold-empty-lock") == 0) return holdEmptyLockChild(argc, argv);
})
#include "tst_instance_gate.moc"
