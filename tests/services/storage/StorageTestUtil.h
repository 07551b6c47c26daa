#pragma once
// Helpers of the storage tests: waiting for a task (exceptions included), a capture of log
// lines, a secure store that can be made to fail, the file size limit of the kit, and the
// fixture every storage test starts each case from.
#include "Fakes.h"
#include "FileSizeLimit.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "platform/Preferences.h"
#include "services/storage/KeyVault.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <exception>
#include <optional>
#include <stdexcept>

namespace StorageTest {

using TestKit::wait;

// The message of the failure of a task, or "" when it succeeded.
using TestKit::failureOf;

// Every log line since install() (the lines still reach the previous handler). Lines come from
// the worker threads too (the database worker, QtConcurrent tasks), so the list is guarded.
class LogCapture {
public:
    // A copy of the lines so far.
    static QStringList snapshot() {
        const QMutexLocker lock(&mutex());
        return lines();
    }
    static void clear() {
        const QMutexLocker lock(&mutex());
        lines().clear();
    }
    static void install() { previous() = qInstallMessageHandler(&LogCapture::handle); }
    static bool contains(const QString &part) {
        const QMutexLocker lock(&mutex());
        for (const QString &l : lines())
            if (l.contains(part)) return true;
        return false;
    }

private:
    static QStringList &lines() {
        static QStringList l;
        return l;
    }
    static QtMessageHandler &previous() {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static QMutex &mutex() {
        static QMutex m;
        return m;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        {
            const QMutexLocker lock(&mutex());
            lines() << message;
        }
        if (previous()) previous()(type, context, message);
    }
};

// An in-memory vault whose reads or writes can fail.
class MemoryVault : public KeyVault {
public:
    QHash<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failErases = false;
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
        if (failErases) throw std::runtime_error("secure store unavailable");
        entries.remove(name);
        co_return;
    }
};

using TestKit::FileSizeLimit;

// The start of each storage test case: a fresh documents root, a new in-memory secure store
// (`vault`), no log lines yet, and optionally a fixed clock and a language.
//
//     void init() { m_fixture.setUp({.clockMicros = 1700000000123000LL, .language = "en"}); }
class StorageFixture {
public:
    struct Options {
        std::optional<qint64> clockMicros;
        const char *language = nullptr;
    };
    void setUp() { setUp(Options()); }
    void setUp(Options options) {
        TestKit::freshHome();
        auto fresh = std::make_unique<MemoryVault>();
        vault = fresh.get();
        KeyVault::replace(std::move(fresh));
        LogCapture::clear();
        if (options.clockMicros) TestKit::clock().setMicros(*options.clockMicros);
        if (options.language) TestKit::switchLanguage(options.language);
    }
    static Preferences &prefs() { return Preferences::instance(); }

    MemoryVault *vault = nullptr; // owned by KeyVault
};

} // namespace StorageTest
