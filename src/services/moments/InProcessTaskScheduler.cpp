/*
 * Drives the wake-ups with one single-shot timer: start() arms it with the first delay, and wake()
 * arms it again with the interval before it calls a handler. The handler must report back through
 * finish() with the same task id, since m_running holds back further calls until then. The stored
 * preference is what lets registerHeadlessTask() pick up a schedule from an earlier run.
 */
#include "services/moments/InProcessTaskScheduler.h"

#include "platform/Preferences.h"
#include "platform/Replaceable.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

namespace {

const QString kStartedKey = QStringLiteral("moments_background_task_started");
constexpr int kFirstDelayMs = 60 * 1000;

struct TestDelays {
    int firstMs = 0;
    int intervalMs = 0;
};

TestDelays &testDelays() {
    static TestDelays delays;
    return delays;
}

using Slot = Replaceable<BackgroundTaskScheduler, InProcessTaskScheduler>;

} // namespace

BackgroundTaskScheduler &BackgroundTaskScheduler::instance() { return Slot::get(); }

void BackgroundTaskScheduler::replace(std::unique_ptr<BackgroundTaskScheduler> scheduler) {
    Slot::replace(std::move(scheduler));
}

InProcessTaskScheduler::InProcessTaskScheduler() = default;

// The timer's callback uses this object, so the timer must go with it. The application owns the
// timer as well and may have deleted it first; the QPointer is then null and the delete does
// nothing.
InProcessTaskScheduler::~InProcessTaskScheduler() { delete m_timer.data(); }

void InProcessTaskScheduler::setDelaysForTests(int firstDelayMs, int intervalMs) {
    testDelays() = TestDelays{firstDelayMs, intervalMs};
}

int InProcessTaskScheduler::firstDelayMs() const {
    return testDelays().firstMs > 0 ? testDelays().firstMs : kFirstDelayMs;
}

int InProcessTaskScheduler::intervalMs() const {
    if (testDelays().intervalMs > 0) return testDelays().intervalMs;
    // At least one minute, so a setting of 0 does not make the timer fire without pause. The
    // default of 15 gives 900000 ms.
    return std::max(1, m_settings.minimumFetchIntervalMinutes) * 60 * 1000;
}

QCoro::Task<> InProcessTaskScheduler::configure(BackgroundTaskSettings settings, TaskHandler onFetch,
                                                TaskHandler onTimeout) {
    // Nothing here times a task out, so the time-out handler is never called.
    (void)onTimeout;
    m_settings = settings;
    m_onFetch = std::move(onFetch);
    co_return;
}

QCoro::Task<> InProcessTaskScheduler::registerHeadlessTask(TaskHandler entry) {
    m_headless = std::move(entry);
    // A schedule started in an earlier run resumes: the first wake-up reads whether it was.
    if (!m_started && !(m_timer && m_timer->isActive())) {
        m_resumePending = true;
        arm(firstDelayMs());
    }
    co_return;
}

QCoro::Task<> InProcessTaskScheduler::start() {
    m_started = true;
    m_resumePending = false;
    Preferences::instance().setBool(kStartedKey, true);
    arm(firstDelayMs());
    co_return;
}

QCoro::Task<> InProcessTaskScheduler::stop() {
    m_started = false;
    m_resumePending = false;
    Preferences::instance().setBool(kStartedKey, false);
    if (m_timer) m_timer->stop();
    co_return;
}

QCoro::Task<> InProcessTaskScheduler::finish(QString taskId) {
    // Another id, or a second finish of the same task, changes nothing.
    if (m_running && *m_running == taskId) m_running.reset();
    co_return;
}

void InProcessTaskScheduler::arm(int delayMs) {
    if (!m_timer) {
        m_timer = new QTimer(QCoreApplication::instance());
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { wake(); });
    }
    m_timer->start(delayMs);
}

void InProcessTaskScheduler::wake() {
    if (m_resumePending) {
        m_resumePending = false;
        if (!Preferences::instance().getBool(kStartedKey, false)) return;
        m_started = true;
    }
    if (!m_started) return;
    // Armed before the checks below, so the rhythm goes on while a task is still running or no
    // handler is set.
    arm(intervalMs());
    if (m_running) return; // the last task has not finished
    const TaskHandler handler = m_onFetch ? m_onFetch : m_headless;
    if (!handler) return;
    // Set before the call, because a handler may finish the task before it returns.
    m_running = QString::fromLatin1(kTaskId);
    handler(*m_running);
}
