#pragma once
// What the scheduled moments need of a periodic background-task scheduler: configure it with
// its settings and two handlers (a fetch and a time-out, each called with a task id), register
// a headless entry, start, stop, and finish a task by its id. The application talks to the
// one in instance(); where the platform has none, a stand-in serves (InProcessTaskScheduler).

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

struct BackgroundTaskSettings {
    int minimumFetchIntervalMinutes = 15;
    bool stopOnTerminate = false;
    bool startOnBoot = true;
    bool enableHeadless = true;
    bool requiresNetwork = false;
    bool requiresBatteryNotLow = false;
    bool requiresStorageNotLow = false;
    bool requiresCharging = false;
    bool requiresDeviceIdle = false;
};

// Thrown by a scheduler where the platform has no implementation of the call.
class BackgroundTaskUnavailable : public std::runtime_error {
public:
    BackgroundTaskUnavailable() : std::runtime_error("BackgroundTaskUnavailable") {}
};

class BackgroundTaskScheduler {
public:
    using TaskHandler = std::function<void(const QString &taskId)>;

    virtual ~BackgroundTaskScheduler() = default;
    // Each throws std::runtime_error when the scheduler refuses.
    virtual QCoro::Task<> configure(BackgroundTaskSettings settings, TaskHandler onFetch, TaskHandler onTimeout) = 0;
    // The entry a wake-up reaches when no fetch handler is configured in this process.
    virtual QCoro::Task<> registerHeadlessTask(TaskHandler entry) = 0;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> finish(QString taskId) = 0;

    // The in-process stand-in unless a test put its double in (nullptr restores it).
    static BackgroundTaskScheduler &instance();
    static void replace(std::unique_ptr<BackgroundTaskScheduler> scheduler);
};
