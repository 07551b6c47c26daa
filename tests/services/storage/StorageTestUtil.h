#pragma once
// Helpers of the storage tests: waiting for a task (exceptions included), a capture of log
// lines, a secure store that can be made to fail, and the file size limit of the kit.
#include "FileSizeLimit.h"
#include "TaskWait.h"
#include "services/storage/KeyVault.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QHash>
#include <QStringList>
#include <exception>
#include <optional>
#include <stdexcept>

namespace StorageTest {

using TestKit::wait;

// The message of the failure of a task, or "" when it succeeded.
using TestKit::failureOf;

// Every log line since install() (the lines still reach the previous handler).
class LogCapture {
public:
    static QStringList &lines() {
        static QStringList l;
        return l;
    }
    static void install() { previous() = qInstallMessageHandler(&LogCapture::handle); }
    static bool contains(const QString &part) {
        for (const QString &l : lines())
            if (l.contains(part)) return true;
        return false;
    }

private:
    static QtMessageHandler &previous() {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        lines() << message;
        if (previous()) previous()(type, context, message);
    }
};

// An in-memory vault whose reads or writes can fail.
class MemoryVault : public KeyVault {
public:
    QHash<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool slowWrites = false; // each write waits a little, as a keyring does
    QStringList writeOrder;
    QCoro::Task<std::optional<QString>> read(QString name) override {
        if (failReads) throw std::runtime_error("secure store unavailable");
        std::optional<QString> out;
        if (entries.contains(name)) out = entries.value(name);
        co_return out;
    }
    QCoro::Task<> write(QString name, QString value) override {
        if (failWrites) throw std::runtime_error("secure store unavailable");
        if (slowWrites) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        writeOrder << name;
        entries.insert(name, value);
        co_return;
    }
    QCoro::Task<> erase(QString name) override {
        entries.remove(name);
        co_return;
    }
};

using TestKit::FileSizeLimit;

} // namespace StorageTest
