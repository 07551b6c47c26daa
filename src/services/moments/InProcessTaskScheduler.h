#pragma once
// The desktop's stand-in for the platform's periodic background-task scheduler. Wake-ups
// happen only while the application runs: the first 60 s after the start, then every 15
// minutes, none while the task of the last wake-up is not finished; there are no time-out
// events. start() and stop() store the preference `moments_background_task_started`, so a
// started scheduler resumes in the next run once the headless entry is registered (as
// platform schedules survive a restart). A wake-up goes to the fetch handler when one is
// configured in this process, else to the headless entry, both in this process.

#include "services/moments/BackgroundTaskScheduler.h"

#include <QPointer>
#include <optional>

class QTimer;

class InProcessTaskScheduler : public BackgroundTaskScheduler {
public:
    static constexpr const char *kTaskId = "com.kovra.moments.fetch";

    InProcessTaskScheduler();
    ~InProcessTaskScheduler() override;

    QCoro::Task<> configure(BackgroundTaskSettings settings, TaskHandler onFetch, TaskHandler onTimeout) override;
    QCoro::Task<> registerHeadlessTask(TaskHandler entry) override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> finish(QString taskId) override;

    bool isStarted() const { return m_started; }
    bool taskRunning() const { return m_running.has_value(); }
    int firstDelayMs() const;
    int intervalMs() const;

    // Shortened delays (0 restores 60 s and the configured interval).
    static void setDelaysForTests(int firstDelayMs, int intervalMs);

private:
    void arm(int delayMs);
    void wake();

    QPointer<QTimer> m_timer;
    TaskHandler m_onFetch;
    TaskHandler m_headless;
    BackgroundTaskSettings m_settings;
    bool m_started = false;
    // Set when the headless entry arrived in a run started before: the first wake-up decides.
    bool m_resumePending = false;
    std::optional<QString> m_running;
};
