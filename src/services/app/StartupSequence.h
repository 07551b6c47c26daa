#pragma once
// The start-up order of the application, as one asynchronous body. Each step is awaited
// before the next. Steps 2, 3, 4, 8 and 11 catch and log their own failures; any other step
// that throws ends the body there (the caller's guarded scope logs it) and the root is never
// started. Step 12 only queues the pre-initialisation: it runs after the body has finished
// (a zero-delay task), or while step 14 waits, and nothing waits for it; its failures are
// logged. Step 14 may wait (a question before the root) and may end the start instead.

#include <QColor>
#include <QCoro/QCoroTask>
#include <functional>
#include <vector>

struct StartupSteps {
    std::function<void()> initializeBinding;               // 1
    std::function<QCoro::Task<>()> registerHeadlessTask;   // 2
    std::function<void()> initializeAudio;                 // 3
    std::function<QCoro::Task<>()> restoreWindow;          // 4
    std::function<void()> registerWindowListener;          // 5
    std::function<void()> openPreferences;                 // 6
    std::function<QColor()> readAndPublishThemeColor;      // 7
    std::function<void()> initializePaths;                 // 8
    std::function<void()> initializeLocale;                // 9
    std::function<QCoro::Task<>()> initializeLocalization; // 10
    std::function<QCoro::Task<>()> initializeFonts;        // 11
    std::function<QCoro::Task<>()> preInitialize;          // queued by 12
    std::function<void()> installErrorHooks;               // 13
    std::function<QCoro::Task<>(QColor seed)> startRoot;   // 14
};

namespace StartupSequence {
QCoro::Task<> run(StartupSteps steps);
// run() inside the guarded scope: an escaped failure goes to the handler of uncaught
// asynchronous errors (which logs it), then onFailed runs (the application ends).
QCoro::Task<> runGuarded(StartupSteps steps, std::function<void()> onFailed);
} // namespace StartupSequence

// Filled by later features; each is a no-op until then.
namespace StartupHooks {
// Registers the headless task of scheduled moments (a no-op on the desktop so far).
std::function<QCoro::Task<>()> &headlessTask();
// Registers the user's custom fonts.
std::function<QCoro::Task<>()> &fonts();
// Opens persistent memory when any chat has it switched on.
std::function<QCoro::Task<>()> &persistentMemory();
// Work moved off a screen's first open, run once the home page is up and the window idle:
// one per event-loop turn, in the order registered.
std::vector<std::function<void()>> &idleWarmups();
} // namespace StartupHooks
