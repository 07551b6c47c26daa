/*
 * Writes and copies files through QSaveFile, which fills a temporary file and renames it over the
 * target on commit, so a failure before that leaves the old content in place. Writes and copies
 * both push their bytes through writeFully and commit only once it has taken them whole. Failures
 * of writing, reading and folder creation all end in fail, which throws with the path and the
 * cause.
 */
#include "services/storage/StorageFiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &error) {
    throw std::runtime_error((what + QLatin1Char(' ') + path + QStringLiteral(": ") + error).toStdString());
}

// Unbuffered, so that a short write (file size limit, full disk) is seen here: a buffered
// QSaveFile can commit a truncated file after a partial write.
bool writeFully(QSaveFile &file, const char *data, qint64 size) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from there: 10 bytes with 4
        // taken leaves 6 for the next pass.
        const qint64 n = file.write(data, size);
        // Zero counts as a failure too, otherwise a write that makes no progress would loop
        // forever.
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

QString failureText(const QSaveFile &file) {
    const QString error = file.errorString();
    return error.isEmpty() || error == QLatin1String("Unknown error")
               ? QStringLiteral("the file could not be written whole")
               : error;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void write(const QString &path, const QByteArray &bytes, bool ownerOnly) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    // Before the first byte, so the content is never readable by others.
    if (ownerOnly) file.setPermissions(kOwnerOnly);
    if (!writeFully(file, bytes.constData(), bytes.size())) {
        // Taken before cancelWriting, which puts its own error text in place of the cause.
        const QString error = failureText(file);
        file.cancelWriting();
        fail(QStringLiteral("Cannot write"), path, error);
    }
    if (!file.commit()) fail(QStringLiteral("Cannot write"), path, file.errorString());
    if (ownerOnly) QFile::setPermissions(path, kOwnerOnly);
}

} // namespace

namespace StorageFiles {

void writeAtomically(const QString &path, const QByteArray &bytes) { write(path, bytes, false); }

void writePrivately(const QString &path, const QByteArray &bytes) { write(path, bytes, true); }

void copyAtomically(const QString &source, const QString &target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) fail(QStringLiteral("Cannot read"), source, in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("Cannot write"), target, out.errorString());
    QByteArray buffer;
    while (!in.atEnd()) {
        // At most 1 << 20 = 1,048,576 bytes at a time, so memory use does not grow with the file.
        buffer = in.read(1 << 20);
        // An empty block is a failure only with an error set; the target then keeps its old
        // content.
        if (buffer.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            fail(QStringLiteral("Cannot read"), source, in.errorString());
        }
        if (!writeFully(out, buffer.constData(), buffer.size())) {
            const QString error = failureText(out);
            out.cancelWriting();
            fail(QStringLiteral("Cannot write"), target, error);
        }
    }
    if (!out.commit()) fail(QStringLiteral("Cannot write"), target, out.errorString());
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("Cannot read"), path, file.errorString());
    QByteArray bytes = file.readAll();
    // QFile::readAll returns what it got without reporting a failure, so the error state tells a
    // broken read from an empty file.
    if (file.error() != QFileDevice::NoError) fail(QStringLiteral("Cannot read"), path, file.errorString());
    return bytes;
}

void ensureFolder(const QString &path) {
    if (!QDir().mkpath(path)) fail(QStringLiteral("Cannot create"), path, QStringLiteral("mkpath failed"));
}

} // namespace StorageFiles
