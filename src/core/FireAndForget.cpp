#include "core/FireAndForget.h"

#include <QDebug>
#include <stdexcept>

namespace {

UncaughtErrorHandler &handlerSlot() {
    static UncaughtErrorHandler handler;
    return handler;
}

QCoro::Task<> guarded(QCoro::Task<> task) {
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

void fireAndForget(QCoro::Task<> task) {
    // The guarding coroutine runs on by itself once its Task object is dropped.
    guarded(std::move(task));
}
