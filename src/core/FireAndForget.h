#pragma once
// Starts background work whose result nobody awaits. An exception that escapes it is
// handed to the process-wide handler of uncaught asynchronous errors.

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>

using UncaughtErrorHandler = std::function<void(const QString &message)>;

// Replaces the handler (the application shell installs its error hook here); an empty
// handler restores the default, which logs the error.
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(std::exception_ptr error);

void fireAndForget(QCoro::Task<> task);

// The message of an exception as text.
QString describeException(std::exception_ptr error);
