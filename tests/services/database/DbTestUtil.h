#pragma once
// Helpers of the database tests: waiting for a task (exceptions included), the sqlite3
// command-line tool for building and inspecting files, and a capture of log lines.

#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

#include "TaskWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <exception>
#include <optional>

namespace DbTest {

using TestKit::wait;

// The message of the exception a task ends with, or nothing when it succeeds.
template <class T>
std::optional<QString> failureOf(QCoro::Task<T> task) {
    try {
        wait(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

// Runs SQL text through the sqlite3 command-line tool on a file; stdout, trimmed.
inline QString cli(const QString &path, const QString &sql, bool *ok = nullptr) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), path});
    if (!process.waitForStarted(5000)) {
        if (ok) *ok = false;
        return QStringLiteral("sqlite3 did not start");
    }
    process.write(sql.toUtf8());
    process.closeWriteChannel();
    process.waitForFinished(30000);
    const bool success = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok) *ok = success;
    if (!success) return QString::fromUtf8(process.readAllStandardError()).trimmed();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Runs a Python check over values (one per argument); nothing when no python3 is installed,
// true when the script exits with 0.
inline std::optional<bool> pythonCheck(const QString &code, const QStringList &values) {
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), code} + values);
    if (!process.waitForStarted(5000)) return std::nullopt;
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline QString scriptText(const QString &name) {
    QFile file(QStringLiteral(KOVRA_DB_SQL_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Collects every log line while alive (and passes it on).
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        types().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
        previous() = m_previous;
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList all() const { return lines(); }
    int count(const QString &part, std::optional<QtMsgType> type = std::nullopt) const {
        int n = 0;
        for (int i = 0; i < lines().size(); ++i)
            if (lines()[i].contains(part) && (!type || types()[i] == *type)) ++n;
        return n;
    }
    int countType(QtMsgType type) const { return int(types().count(type)); }

private:
    static QStringList &lines() {
        static QStringList list;
        return list;
    }
    static QList<QtMsgType> &types() {
        static QList<QtMsgType> list;
        return list;
    }
    static QtMessageHandler &previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        lines() << message;
        types() << type;
        if (previous()) previous()(type, context, message);
    }
    QtMessageHandler m_previous = nullptr;
};

inline const QRegularExpression &uuidV4Pattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern;
}

// Closes whatever connection the registry holds for the current database file.
inline void closeShared() {
    if (SqlConnection::isOpen(DbService::getDatabasePath())) SqlConnection::open(DbService::getDatabasePath())->close();
}

// A database service over the current home's file, with its connection open.
inline void openDbService(DbService *&service, SqlConnectionPtr &db) {
    service = new DbService;
    db = wait(service->database());
}

// Ends what openDbService made, then the registry's connection to the file.
inline void closeDbService(DbService *&service, SqlConnectionPtr &db) {
    db.reset();
    delete service;
    service = nullptr;
    closeShared();
}

inline QString dumpOf(const Json &value) { return QString::fromStdString(value.dump()); }

inline QString text(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace DbTest

// Compares two JSON values by their compact text (QCOMPARE cannot take Json directly).
#define JSON_COMPARE(actual, expected) QCOMPARE(DbTest::dumpOf(actual), DbTest::dumpOf(expected))
