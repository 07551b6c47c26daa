#include "platform/DataRoot.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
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

QString temporaryRoot() {
    static QString cached;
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
    cached = systemTemp;
    return cached;
#endif
}

} // namespace DataRoot
