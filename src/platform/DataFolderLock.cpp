#include "platform/DataFolderLock.h"

#include "platform/DataRoot.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

DataFolderLock::DataFolderLock(const QString &documentsRoot)
    : m_folder(documentsRoot), m_lock(std::make_unique<QLockFile>(lockPath(documentsRoot))) {
    // Only a holder that is no longer running makes the lock stale, never its age: a Kovra
    // that runs for days keeps its folder.
    m_lock->setStaleLockTime(0);
    m_held = m_lock->tryLock(0);
    if (m_held) return;
    m_heldElsewhere = m_lock->error() == QLockFile::LockFailedError;
    if (!m_heldElsewhere) {
        qWarning().noquote() << "DataFolderLock - cannot make the lock file of" << documentsRoot << "(error"
                             << int(m_lock->error()) << ")";
        return;
    }
    QString hostname, appname;
    m_lock->getLockInfo(&m_holderPid, &hostname, &appname);
}

DataFolderLock::~DataFolderLock() = default;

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
