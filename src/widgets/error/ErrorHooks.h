#pragma once
// The three process-wide error hooks and their shared filter:
// - the async hook receives what escapes fireAndForget and the start-up body; after the
//   toast host is mounted it also shows "Application error: " + the text as an error toast;
// - the framework hook receives what escapes Qt's event delivery (paint, layout, input,
//   timers): logged, the event counts as unhandled;
// - the platform hook receives failures in callbacks that are not Qt events (D-Bus replies,
//   keyring jobs, libmpv events): logged and reported as handled. Installing it also routes
//   PlatformErrors (failures of desktop services the user asked for) to a log line and an
//   error toast.
// A text holding both "_server" and "LateInitializationError" is dropped after a debug line.

#include <QString>
#include <exception>
#include <functional>

namespace ErrorHooks {

// The trace where the error is caught (demangled), or "(no stack trace)".
QString captureStackTrace();

void asyncHook(const QString &message, const QString &stackTrace);
void frameworkHook(const QString &message, const QString &stackTrace);
// Returns true: the failure counts as handled.
bool platformHook(const QString &message, const QString &stackTrace);

// Installs asyncHook as the handler of fireAndForget.
void installAsyncHook();
// Steps of start-up: after these the framework and platform hooks are in force.
void installFrameworkHook();
void installPlatformHook();
bool frameworkHookInstalled();
bool platformHookInstalled();

// Runs one event delivery; what escapes it goes to the framework hook (when installed)
// and the delivery answers false (unhandled). Without the hook the error is rethrown.
bool guardEventDelivery(const std::function<bool()> &deliver);

// For callbacks outside Qt's event delivery: runs the callback and reports what escapes it.
void reportPlatformError(const QString &where, std::exception_ptr error);

} // namespace ErrorHooks
