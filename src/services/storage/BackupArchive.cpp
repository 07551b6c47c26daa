#include "services/storage/BackupArchive.h"

#include "platform/DataRoot.h"
#include "services/zip/ZipError.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipReader.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <openssl/crypto.h>
#include <stdexcept>
#include <variant>

namespace {

// A worker's outcome: its value, or the codec's failure carried back to the event loop.
template <class T>
using Outcome = std::variant<T, ZipError>;

template <class T>
T unwrap(Outcome<T> outcome) {
    if (auto *error = std::get_if<ZipError>(&outcome)) throw *error;
    return std::get<T>(std::move(outcome));
}

} // namespace

namespace BackupArchive {

QString archiveName(qint64 epochMillis) { return QStringLiteral("kovra_backup_%1.zip").arg(epochMillis); }

QString workFolder(const QString &name) { return DataRoot::temporaryRoot() + QLatin1Char('/') + name; }

namespace {

const QLatin1String kAside(".discarded-");

// Folders discardFolder moved aside from the path and did not get to delete.
void removeAsideFolders(const QString &path) {
    const QFileInfo info(path);
    QDir parent(info.path());
    for (const QString &name : parent.entryList({info.fileName() + kAside + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden))
        removeFolder(parent.filePath(name));
}

} // namespace

void resetFolder(const QString &path) {
    removeAsideFolders(path);
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively())
        throw std::runtime_error(QStringLiteral("cannot empty %1").arg(path).toStdString());
    if (!DataRoot::ensurePrivateFolder(path))
        throw std::runtime_error(QStringLiteral("cannot create %1").arg(path).toStdString());
}

void removeFolder(const QString &path) {
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively()) qWarning().noquote() << "BackupArchive - cannot remove" << path;
}

QCoro::Task<> resetFolderLater(QString path) {
    const std::optional<QString> failure = co_await QtConcurrent::run([path]() -> std::optional<QString> {
        try {
            resetFolder(path);
            return std::nullopt;
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    if (failure) throw std::runtime_error(failure->toStdString());
}

QCoro::Task<> removeFolderLater(QString path) {
    if (!QFileInfo::exists(path)) co_return;
    co_await QtConcurrent::run([path] { removeFolder(path); });
}

QCoro::Task<bool> copyFileLater(QString source, QString target) {
    co_return co_await QtConcurrent::run([source, target] { return QFile::copy(source, target); });
}

void discardFolder(const QString &path) {
    if (!QFileInfo::exists(path)) return;
    static std::atomic<quint64> counter{0};
    const QString aside = path + kAside + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') +
                          QString::number(++counter);
    if (!QDir().rename(path, aside)) {
        removeFolder(path);
        return;
    }
    QThreadPool::globalInstance()->start([aside] { removeFolder(aside); });
}

void removeTemporaryArchives() {
    QDir temp(DataRoot::temporaryRoot());
    for (const QString &name : temp.entryList({QStringLiteral("kovra_backup_*.zip")}, QDir::Files))
        if (!temp.remove(name)) qWarning().noquote() << "BackupArchive - cannot remove" << temp.filePath(name);
}

QCoro::Task<> extractZipToDirectory(QString archivePath, QString targetFolder, std::optional<QString> password) {
    Outcome<int> outcome = co_await QtConcurrent::run([archivePath, targetFolder, password]() -> Outcome<int> {
        // The pool thread's OpenSSL state goes with the work (see E2eeKeySetup::save).
        const auto releaseCrypto = qScopeGuard([] { OPENSSL_thread_stop(); });
        try {
            return ZipExtractor::extractToDirectory(archivePath, targetFolder, password).filesWritten;
        } catch (const ZipError &e) {
            return e;
        }
    });
    unwrap(std::move(outcome));
}

QCoro::Task<bool> isEncrypted(QString archivePath) {
    Outcome<bool> outcome = co_await QtConcurrent::run([archivePath]() -> Outcome<bool> {
        try {
            return ZipReader(archivePath).isEncrypted();
        } catch (const ZipError &e) {
            return e;
        }
    });
    co_return unwrap(std::move(outcome));
}

} // namespace BackupArchive
