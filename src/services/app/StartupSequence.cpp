/*
 * Runs the start-up steps one after another, awaiting each asynchronous step before going on, and
 * skips those that were not supplied. Steps wrapped in caught or caughtSync log their failure and
 * let the sequence continue; an exception from the others ends run(), and runGuarded turns it into
 * an error report and a call to onFailed. The hooks at the end are process-wide slots, returned by
 * reference so that they can be filled in place.
 */
#include "services/app/StartupSequence.h"

#include "core/FireAndForget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

void logStepFailure(const char *step, std::exception_ptr error) {
    qWarning().noquote() << "Start-up:" << step << "failed:" << describeException(error);
}

template <class F>
void callOptional(const F &f) {
    if (f) f();
}

QCoro::Task<> awaitOptional(const std::function<QCoro::Task<>()> &f) {
    if (f) co_await f();
}

// Steps that catch their own failures.
QCoro::Task<> caught(const char *step, const std::function<QCoro::Task<>()> &f) {
    try {
        // Awaited inside the try, since a coroutine's exception surfaces at the co_await and not
        // at the call.
        co_await awaitOptional(f);
    } catch (...) {
        logStepFailure(step, std::current_exception());
    }
}

void caughtSync(const char *step, const std::function<void()> &f) {
    try {
        callOptional(f);
    } catch (...) {
        logStepFailure(step, std::current_exception());
    }
}

// Taken by value: the coroutine frame keeps its own copy, which outlives the timer's lambda that
// started it.
QCoro::Task<> runPreInitialize(std::function<QCoro::Task<>()> preInitialize) {
    try {
        co_await awaitOptional(preInitialize);
    } catch (...) {
        logStepFailure("the persistent-memory pre-initialisation", std::current_exception());
    }
}

} // namespace

namespace StartupSequence {

// The steps are held by value in this coroutine's frame, so the references that caught() takes
// stay valid while it is suspended. Steps 1, 5, 6, 7, 9, 10, 13 and 14 are not wrapped: a failure
// in one of them skips everything after it.
QCoro::Task<> run(StartupSteps steps) {
    callOptional(steps.initializeBinding);                                        // 1
    co_await caught("registering the headless task", steps.registerHeadlessTask); // 2
    caughtSync("the audio backend", steps.initializeAudio);                       // 3
    co_await caught("restoring the window", steps.restoreWindow);                 // 4
    callOptional(steps.registerWindowListener);                                   // 5
    callOptional(steps.openPreferences);                                          // 6
    // Stays an invalid QColor when no step reads one, and startRoot receives it as it is.
    QColor seed;
    if (steps.readAndPublishThemeColor) seed = steps.readAndPublishThemeColor(); // 7
    caughtSync("resolving the folders", steps.initializePaths);                  // 8
    callOptional(steps.initializeLocale);                                        // 9
    co_await awaitOptional(steps.initializeLocalization);                        // 10
    co_await caught("registering the custom fonts", steps.initializeFonts);      // 11
    // 12: runs once the body has finished (after step 14); nobody waits for it.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [pre = steps.preInitialize] { fireAndForget(runPreInitialize(pre)); });
    callOptional(steps.installErrorHooks);               // 13
    if (steps.startRoot) co_await steps.startRoot(seed); // 14
}

QCoro::Task<> runGuarded(StartupSteps steps, std::function<void()> onFailed) {
    try {
        co_await run(std::move(steps));
    } catch (...) {
        reportUncaughtError(std::current_exception());
        if (onFailed) onFailed();
    }
}

} // namespace StartupSequence

namespace StartupHooks {
// A function-local static is built at its first use, so a hook can be set during static
// initialisation without depending on the order of the source files.
std::function<QCoro::Task<>()> &headlessTask() {
    static std::function<QCoro::Task<>()> f;
    return f;
}
std::function<QCoro::Task<>()> &fonts() {
    static std::function<QCoro::Task<>()> f;
    return f;
}
std::function<QCoro::Task<>()> &persistentMemory() {
    static std::function<QCoro::Task<>()> f;
    return f;
}
std::vector<std::function<void()>> &idleWarmups() {
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace StartupHooks
