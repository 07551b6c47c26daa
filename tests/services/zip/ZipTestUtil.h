#pragma once
// Helpers of the ZIP tests: fixtures, outside tools, file bytes and the records of an archive.
#include "services/zip/ZipError.h"
#include "services/zip/ZipReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <functional>

namespace ZipTest {

inline QString fixture(const char *name) { return QStringLiteral(KOVRA_ZIP_FIXTURES "/") + QLatin1String(name); }

inline QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Bytes that deflate poorly and well, in one reproducible sequence.
inline QByteArray sampleBytes(qsizetype size, quint32 seed = 1) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = (i / 4096) % 2 ? char('a' + (x >> 28)) : char(x >> 24);
    }
    return out;
}

// The code of the ZipError that fn throws; fails the test when it throws none.
inline std::optional<ZipError::Code> errorOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const ZipError &e) {
        return e.code();
    }
    return std::nullopt;
}

inline QByteArray readEntry(ZipReader &reader, const QString &name) {
    const ZipEntry *e = reader.find(name);
    if (!e) return QByteArray("<missing>");
    return reader.readAll(*e, 1 << 30);
}

// An outside tool's exit code (-1 when it did not start) and its output.
struct Run {
    int exitCode = -1;
    QByteArray output;
};
inline Run run(const QString &program, const QStringList &args, const QString &folder = {}) {
    QProcess p;
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000)) return {};
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

inline bool haveTool(const char *name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

} // namespace ZipTest

#define ZIP_REQUIRE_TOOL(name)                                                                                         \
    if (!ZipTest::haveTool(name)) QSKIP(name " is not installed (scripts/install-deps.sh)")
