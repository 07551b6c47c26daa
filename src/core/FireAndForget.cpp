#include "core/FireAndForget.h"
#include "core/BackgroundTasks.h"

#include <QDebug>
#include <atomic>
#include <stdexcept>

namespace {

UncaughtErrorHandler &handlerSlot() {
    static UncaughtErrorHandler handler;
    return handler;
}

std::atomic<int> g_running{0};

// Counts the task from its start to its end, also when it ends by an exception.
struct Running {
    Running() { ++g_running; }
    ~Running() { --g_running; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
};

QCoro::Task<> guarded(QCoro::Task<> task) {
    const Running running;
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

} // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) { handlerSlot() = std::move(handler); }

QString describeException(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (const QString &s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return QString();
}

void reportUncaughtError(std::exception_ptr error) {
    const QString message = describeException(error);
    if (auto &handler = handlerSlot()) {
        handler(message);
    } else {
        qWarning().noquote() << "Uncaught asynchronous error:" << message;
    }
}

int backgroundTasksRunning() { return g_running.load(); }

void fireAndForget(QCoro::Task<> task) {
    // The guarding coroutine runs on by itself once its Task object is dropped.
    guarded(std::move(task));
}
