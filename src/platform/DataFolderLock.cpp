#include "platform/DataFolderLock.h"

#include "platform/DataRoot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// A start that removes a lock holds the guard for a moment; one that is left behind (a crash
// right then) no longer counts after this long.
constexpr int kGuardStaleMs = 5000;

bool processRunning(qint64 pid) {
#ifdef Q_OS_UNIX
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#else
    // QLockFile finds dead holders here itself (their file can be removed).
    Q_UNUSED(pid);
    return true;
#endif
}

#ifdef Q_OS_UNIX
// The lock QLockFile holds on its open file while it holds the folder (flock): a descriptor of
// the file holding that lock when no other process does, released with the object.
class FileLockProbe {
public:
    enum Result { Held, Free, Unknown };
    explicit FileLockProbe(const QString &path) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (m_fd < 0) return;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) m_result = Free;
        else if (errno == EWOULDBLOCK) m_result = Held;
    }
    ~FileLockProbe() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileLockProbe(const FileLockProbe &) = delete;
    FileLockProbe &operator=(const FileLockProbe &) = delete;
    Result result() const { return m_result; }

private:
    int m_fd = -1;
    Result m_result = Unknown;
};
#endif

enum class Removal { Deleted, Held, Failed };

// Deletes a lock file that no process holds; the system's reason when it cannot.
Removal removeUnheld(const QString &file, QString *error) {
#ifdef Q_OS_UNIX
    // Holding the lock on the file while deleting it: a start that has just made it keeps it.
    const FileLockProbe probe(file);
    if (probe.result() == FileLockProbe::Held) return Removal::Held;
    if (::unlink(QFile::encodeName(file).constData()) == 0 || errno == ENOENT) return Removal::Deleted;
    *error = QString::fromLocal8Bit(std::strerror(errno));
#else
    QFile leftover(file);
    if (leftover.remove() || !QFileInfo::exists(file)) return Removal::Deleted;
    *error = leftover.errorString();
#endif
    return Removal::Failed;
}

} // namespace

DataFolderLock::DataFolderLock(const QString &documentsRoot)
    : m_folder(documentsRoot), m_lock(std::make_unique<QLockFile>(lockPath(documentsRoot))) {
    // Only a holder that is no longer running makes the lock stale, never its age: a Kovra
    // that runs for days keeps its folder.
    m_lock->setStaleLockTime(0);
    tryTake();
}

DataFolderLock::~DataFolderLock() = default;

QString DataFolderLock::path() const { return lockPath(m_folder); }

qint64 DataFolderLock::lockFileAgeMs() const {
    const QFileInfo info(path());
    if (!info.exists()) return 0;
    return std::max<qint64>(0, info.lastModified().msecsTo(QDateTime::currentDateTime()));
}

void DataFolderLock::tryTake() {
    const QString file = path();
    // A holder that lets go between the two looks leaves nothing to inspect: look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_blocker = Blocker::None;
        m_holderPid = 0;
        const QFileInfo info(file);
        if (info.isSymLink() || (info.exists() && !info.isFile())) {
            // Never made by a start: not read (a pipe would not answer), not removed.
            m_state = State::Blocked;
            m_blocker = info.isDir() && !info.isSymLink() ? Blocker::Folder : Blocker::NotAFile;
            return;
        }
        if (m_lock->tryLock(0)) {
            m_state = State::Held;
            return;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            qWarning().noquote() << "DataFolderLock - cannot make the lock file of" << m_folder << "(error"
                                 << int(m_lock->error()) << ")";
            m_state = State::NotMade;
            return;
        }
        inspect();
        if (m_state != State::Unproven || QFileInfo::exists(file)) return;
    }
}

void DataFolderLock::inspect() {
    qint64 pid = 0;
    QString hostname, appname;
    const bool readable = m_lock->getLockInfo(&pid, &hostname, &appname);
#ifdef Q_OS_UNIX
    // A holder keeps the lock on its file from the moment it has made it, before it writes it.
    if (FileLockProbe(path()).result() == FileLockProbe::Held) {
        m_state = State::HeldElsewhere;
        m_holderPid = readable ? pid : 0;
        return;
    }
#endif
    if (!readable) {
        m_state = State::Unproven;
        return;
    }
    m_holderPid = pid;
    const bool otherHost = !hostname.isEmpty() && hostname != QSysInfo::machineHostName();
    m_state = otherHost || processRunning(pid) ? State::HeldElsewhere : State::Abandoned;
}

DataFolderLock::State DataFolderLock::takeOver() {
    if (m_state != State::Unproven && m_state != State::Abandoned) return m_state;
    const QString file = path();
    QLockFile guard(file + QStringLiteral(".rmlock"));
    guard.setStaleLockTime(kGuardStaleMs);
    // Another start is removing it (it holds the lock next), unless no guard can be made at
    // all: then no start can make one, and deleting the file says why it fails.
    if (!guard.tryLock(0) && guard.error() == QLockFile::LockFailedError) return m_state;
    tryTake();
    if (m_state != State::Unproven && m_state != State::Abandoned) return m_state;
    switch (removeUnheld(file, &m_removeError)) {
    case Removal::Deleted: break;
    case Removal::Held: m_state = State::HeldElsewhere; return m_state;
    case Removal::Failed:
        qWarning().noquote() << "DataFolderLock - cannot delete the lock file" << file << ":" << m_removeError;
        m_state = State::Blocked;
        m_blocker = Blocker::CannotDelete;
        return m_state;
    }
    qInfo().noquote() << "DataFolderLock - took over the lock file" << file << "that no running process holds";
    tryTake();
    return m_state;
}

QString DataFolderLock::lockPath(const QString &documentsRoot) {
    return QDir(documentsRoot).filePath(QStringLiteral(".kovra.lock"));
}

QString DataFolderLock::serverName(const QString &documentsRoot) {
    QString canonical = QFileInfo(documentsRoot).canonicalFilePath();
    if (canonical.isEmpty()) canonical = QDir::cleanPath(QDir(documentsRoot).absolutePath());
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
#ifdef Q_OS_UNIX
    // In the private folder, so that no other user can listen in the holder's place.
    const QString folder = DataRoot::sharedTemporaryRoot();
    if (folder.isEmpty()) return QString();
    return folder + QStringLiteral("/instance-") + key;
#else
    return QStringLiteral("kovra-instance-") + key;
#endif
}
