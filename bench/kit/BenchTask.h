#pragma once
// Runs a task to its end on the event loop and hands back its value; its exception is
// rethrown here. No time limit: a benchmark step may take as long as it takes.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <exception>
#include <optional>

namespace BenchKit {

namespace detail {

template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &out, std::exception_ptr &error, bool &done) {
    try {
        out = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr &error, bool &done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline void spin(const bool &done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace detail

template <class T>
T run(QCoro::Task<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture<T>(std::move(task), out, error, done);
    detail::spin(done);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

inline void run(QCoro::Task<> task) {
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureVoid(std::move(task), error, done);
    detail::spin(done);
    if (error) std::rethrow_exception(error);
}

} // namespace BenchKit
