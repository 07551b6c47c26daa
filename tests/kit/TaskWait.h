#pragma once
// Runs a task to its end on the event loop and hands back its value; its exception is
// rethrown here. A task that does not finish in 60 s fails with std::runtime_error.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

namespace TestKit {

namespace detail {
template <class T>
QCoro::Task<> captureResult(QCoro::Task<T> task, std::optional<T> &out, std::exception_ptr &error, bool &done) {
    try {
        out = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline QCoro::Task<> captureDone(QCoro::Task<> task, std::exception_ptr &error, bool &done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline void spinUntil(const bool &done) {
    // As TestKit::kPatienceMs: a busy machine stretches the wait, the limit only catches a hang.
    QDeadlineTimer deadline(60000);
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done) throw std::runtime_error("task did not finish in time");
}
} // namespace detail

template <class T>
T wait(QCoro::Task<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureResult(std::move(task), out, error, done);
    detail::spinUntil(done);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

inline void wait(QCoro::Task<> task) {
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureDone(std::move(task), error, done);
    detail::spinUntil(done);
    if (error) std::rethrow_exception(error);
}

// The message of the task's failure, or "" when it ends normally.
template <class T>
QString failureOf(QCoro::Task<T> task) {
    try {
        wait(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// "<returned …>" with the text the task gave, or the message of its failure.
inline QString outcomeOf(QCoro::Task<QString> task) {
    try {
        return QStringLiteral("<returned %1>").arg(wait(std::move(task)));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace TestKit
