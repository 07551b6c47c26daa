// What the folder's lock makes of what it finds at its path: a live holder is never taken over
// (a lock on the file, or a process of this host named in it), a file without one is taken
// over, and what is no lock file is never read or removed.

#include "FileBytes.h"
#include "TestKit.h"
#include "platform/DataFolderLock.h"
#include "platform/DataRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using State = DataFolderLock::State;
using Blocker = DataFolderLock::Blocker;

enum class Shape { Nothing, Empty, Garbage, LiveProcessNamed, MadeNotWritten, Folder, Pipe, Link };

QByteArray garbage() {
    QRandomGenerator random(7);
    QByteArray bytes(200, Qt::Uninitialized);
    for (char &byte : bytes) byte = char(random.bounded(256));
    return bytes;
}

// What QLockFile writes for this process, on a lock file nobody holds a lock on.
QByteArray ownLockContent() {
    QLockFile probe(QDir::tempPath() + QStringLiteral("/content-probe.lock"));
    if (!probe.tryLock(0)) return {};
    const QByteArray content = TestKit::bytesOf(QDir::tempPath() + QStringLiteral("/content-probe.lock"));
    probe.unlock();
    return content;
}

} // namespace

class TestDataFolderLock : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }
    void cleanup() {
        if (m_madeFd >= 0) ::close(m_madeFd);
        m_madeFd = -1;
    }

    void findsWhatIsAtItsPath_data() {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<State>("found");
        QTest::addColumn<Blocker>("blocker");
        QTest::addColumn<State>("afterTakeOver");
        QTest::newRow("no lock file") << Shape::Nothing << State::Held << Blocker::None << State::Held;
        QTest::newRow("an empty file") << Shape::Empty << State::Unproven << Blocker::None << State::Held;
        QTest::newRow("200 random bytes") << Shape::Garbage << State::Unproven << Blocker::None << State::Held;
        QTest::newRow("a live process of this host named, no lock on the file")
            << Shape::LiveProcessNamed << State::HeldElsewhere << Blocker::None << State::HeldElsewhere;
        QTest::newRow("made by a start, locked, not yet written")
            << Shape::MadeNotWritten << State::HeldElsewhere << Blocker::None << State::HeldElsewhere;
        QTest::newRow("a folder") << Shape::Folder << State::Blocked << Blocker::Folder << State::Blocked;
        QTest::newRow("a pipe") << Shape::Pipe << State::Blocked << Blocker::NotAFile << State::Blocked;
        QTest::newRow("a link to an empty file") << Shape::Link << State::Blocked << Blocker::NotAFile << State::Blocked;
    }
    void findsWhatIsAtItsPath() {
        QFETCH(Shape, shape);
        QFETCH(State, found);
        QFETCH(Blocker, blocker);
        QFETCH(State, afterTakeOver);
        const QString home = DataRoot::documentsRoot();
        const QString path = DataFolderLock::lockPath(home);
        const QByteArray native = QFile::encodeName(path);
        switch (shape) {
        case Shape::Nothing: break;
        case Shape::Empty: QVERIFY(TestKit::writeBytes(path, {})); break;
        case Shape::Garbage: QVERIFY(TestKit::writeBytes(path, garbage())); break;
        case Shape::LiveProcessNamed: {
            const QByteArray content = ownLockContent();
            QVERIFY(content.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
            QVERIFY(TestKit::writeBytes(path, content));
            break;
        }
        case Shape::MadeNotWritten:
            // What a start holds between making the file and writing its pid into it.
            m_madeFd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(m_madeFd >= 0);
            QCOMPARE(::flock(m_madeFd, LOCK_EX | LOCK_NB), 0);
            break;
        case Shape::Folder:
            QVERIFY(QDir().mkpath(path));
            QVERIFY(TestKit::writeBytes(path + QStringLiteral("/kept.txt"), "kept"));
            break;
        case Shape::Pipe: QCOMPARE(::mkfifo(native.constData(), 0600), 0); break;
        case Shape::Link:
            QVERIFY(TestKit::writeBytes(home + QStringLiteral("/target"), {}));
            QVERIFY(QFile::link(home + QStringLiteral("/target"), path));
            break;
        }
        // A pipe is never opened: it would wait for a writer.
        const QByteArray before = shape == Shape::Pipe ? QByteArray() : TestKit::bytesOf(path);

        DataFolderLock lock(home);
        QCOMPARE(lock.state(), found);
        QCOMPARE(lock.blocker(), blocker);
        QCOMPARE(lock.takeOver(), afterTakeOver);
        QCOMPARE(lock.state(), afterTakeOver);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".rmlock")));
        if (afterTakeOver == State::Held) {
            // The file now names this process, the way QLockFile writes it.
            QVERIFY(TestKit::bytesOf(path).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
            return;
        }
        // Not taken: left as it was.
        QVERIFY(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        if (shape != Shape::Pipe) QCOMPARE(TestKit::bytesOf(path), before);
        if (shape == Shape::Folder) QCOMPARE(TestKit::bytesOf(path + QStringLiteral("/kept.txt")), QByteArray("kept"));
        if (shape == Shape::Link) QVERIFY(QFileInfo(path).isSymLink());
    }

    // Two starts that both found one leftover: the first to take it over holds the folder,
    // the second finds it held.
    void oneOfTwoTakesOverALeftover() {
        const QString home = DataRoot::documentsRoot();
        QVERIFY(TestKit::writeBytes(DataFolderLock::lockPath(home), {}));
        DataFolderLock first(home);
        DataFolderLock second(home);
        QCOMPARE(first.state(), State::Unproven);
        QCOMPARE(second.state(), State::Unproven);
        QCOMPARE(first.takeOver(), State::Held);
        QCOMPARE(second.takeOver(), State::HeldElsewhere);
        QCOMPARE(second.holderPid(), QCoreApplication::applicationPid());
    }

private:
    int m_madeFd = -1;
};

KOVRA_TEST_MAIN(TestDataFolderLock)
#include "tst_data_folder_lock.moc"
