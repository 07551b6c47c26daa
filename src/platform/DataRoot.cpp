#include "platform/DataRoot.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace DataRoot {

bool ensurePrivateFolder(const QString &path) {
    if (!QDir().mkpath(path)) return false;
#ifdef Q_OS_UNIX
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0) return false;
#endif
    return true;
}

QString documentsRoot() {
    QString root = qEnvironmentVariable("KOVRA_HOME");
    if (root.isEmpty()) {
#ifdef Q_OS_WIN
        root = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
        root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kovra");
#endif
    }
    root = QDir::cleanPath(QDir(root).absolutePath());
    if (!QFileInfo(root).isDir() && !ensurePrivateFolder(root)) {
        qWarning().noquote() << "DataRoot.documentsRoot - cannot create" << root;
    }
    return root;
}

namespace {

#ifdef Q_OS_UNIX
// True when the path is a real folder (not a link) owned by us with mode 0700.
bool isOwnPrivateFolder(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}
#endif

} // namespace

namespace {

// The user's private folder under the system temp location (created): kovra-<uid>, or a fresh
// private folder when that name is taken by something else. Empty when none can be made.
QString userTemporaryRoot() {
    static QMutex mutex;
    static QString cached;
    const QMutexLocker lock(&mutex);
    if (!cached.isEmpty() && QFileInfo(cached).isDir()) return cached;
    const QString systemTemp = QDir::cleanPath(QDir::tempPath());
#ifdef Q_OS_UNIX
    const QString preferred = systemTemp + QStringLiteral("/kovra-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(preferred);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning().noquote() << "DataRoot.temporaryRoot - cannot create" << preferred;
    }
    if (isOwnPrivateFolder(preferred)) {
        cached = preferred;
        return cached;
    }
    // Someone else's folder, a link or loose permissions: use a fresh private one instead.
    char tmpl[4096];
    const QByteArray pattern = QFile::encodeName(systemTemp + QStringLiteral("/kovra-%1-XXXXXX").arg(::getuid()));
    qstrncpy(tmpl, pattern.constData(), sizeof tmpl);
    if (::mkdtemp(tmpl)) {
        cached = QFile::decodeName(tmpl);
        qWarning().noquote() << "DataRoot.temporaryRoot -" << preferred << "is not a private folder of this user; using"
                             << cached;
        return cached;
    }
    qWarning().noquote() << "DataRoot.temporaryRoot - cannot create a private temporary folder";
    return QString();
#else
    const QString folder = systemTemp + QStringLiteral("/kovra");
    if (!ensurePrivateFolder(folder)) {
        qWarning().noquote() << "DataRoot.temporaryRoot - cannot create" << folder;
        return QString();
    }
    cached = folder;
    return cached;
#endif
}

} // namespace

QString temporaryRoot() {
    const QString user = userTemporaryRoot();
    if (user.isEmpty()) return QString();
    const QByteArray key = QCryptographicHash::hash(documentsRoot().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString folder = user + QStringLiteral("/data-") + QString::fromLatin1(key);
#ifdef Q_OS_UNIX
    if (isOwnPrivateFolder(folder)) return folder;
    // Made here, or mended: a link or a folder of loose permissions in our own folder is
    // replaced by a private folder.
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno == EEXIST && !isOwnPrivateFolder(folder)) {
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            ::chmod(native.constData(), 0700);
        } else {
            ::unlink(native.constData());
            ::mkdir(native.constData(), 0700);
        }
    }
    if (isOwnPrivateFolder(folder)) return folder;
    qWarning().noquote() << "DataRoot.temporaryRoot - cannot create" << folder;
    return QString();
#else
    if (!ensurePrivateFolder(folder)) {
        qWarning().noquote() << "DataRoot.temporaryRoot - cannot create" << folder;
        return QString();
    }
    return folder;
#endif
}

QString sharedTemporaryRoot() {
#ifdef Q_OS_UNIX
    const QString preferred = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/kovra-%1").arg(::getuid());
    return isOwnPrivateFolder(preferred) ? preferred : QString();
#else
    return QString();
#endif
}

} // namespace DataRoot
