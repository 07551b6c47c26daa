#pragma once
// Helpers of the backup tests: a documents tree to back up, and the archive's contents.
#include "TestKit.h"
#include "core/Json.h"
#include "services/zip/ZipError.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Compares two JSON values by their texts (a failure shows both).
#define JCOMPARE(actual, expected) QCOMPARE(dumpJson(actual), dumpJson(expected))

namespace BackupTest {

// JSON texts are written with single quotes (Q turns them into double quotes), which keeps
// them readable and out of the way of moc.
inline QByteArray Q(const char *text) { return QByteArray(text).replace('\'', '"'); }
inline Json J(const QByteArray &text) { return Json::parse(text.toStdString()); }

inline QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }

inline void put(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write a fixture file");
    f.write(bytes);
}

inline QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The entry names of an archive, in archive order.
inline QStringList entryNames(const QString &archive) {
    QStringList out;
    ZipReader reader(archive);
    for (const ZipEntry &e : reader.entries()) out << e.name;
    return out;
}

inline QByteArray entryBytes(const QString &archive, const QString &name, const QString &password = {}) {
    ZipReader reader(archive);
    reader.setPassword(password);
    const ZipEntry *e = reader.find(name);
    return e ? reader.readAll(*e, 1 << 30) : QByteArray();
}

// Every file under the folder (relative paths, sorted), links included.
inline QStringList filesUnder(const QString &folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// True when some file under the folder holds the text.
inline bool anyFileHolds(const QString &folder, const QByteArray &text, QStringList *where = nullptr) {
    bool found = false;
    for (const QString &file : filesUnder(folder)) {
        if (bytesOf(folder + "/" + file).contains(text)) {
            found = true;
            if (where) *where << file;
        }
    }
    return found;
}

inline bool haveTool(const char *name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

} // namespace BackupTest
